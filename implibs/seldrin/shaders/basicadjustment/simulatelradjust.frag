#version 330 core
// The basic tone and colour adjustment in one pass: exposure, contrast, shadows,
// highlights, blacks and whites on the luma; saturation and white balance on the
// linear colour, which then takes the new luma.
in vec2 vUV;
out vec4 vColor;
uniform sampler2D inputTexture0;
uniform mat3 adaptationMatrix;
uniform float gamma;
uniform vec2 pSatVib;  // saturation, unused
uniform vec4 pECSH;    // exposure power, contrast, shadow power, highlight power
uniform vec2 pBWab;    // y * a + b for blacks and whites

const vec3 kLuma = vec3(0.299, 0.518, 0.183);

vec3 rgb2hsv(vec3 c)
{
    vec4 K = vec4(0.0, -1.0 / 3.0, 2.0 / 3.0, -1.0);
    vec4 p = mix(vec4(c.bg, K.wz), vec4(c.gb, K.xy), step(c.b, c.g));
    vec4 q = mix(vec4(p.xyw, c.r), vec4(c.r, p.yzx), step(p.x, c.r));
    float d = q.x - min(q.w, q.y);
    float e = 1.0e-5;
    return vec3(abs(q.z + (q.w - q.y) / (6.0 * d + e)), d / (q.x + e), q.x);
}

vec3 hsv2rgb(vec3 c)
{
    vec3 p = clamp(abs(fract(c.xxx + vec3(1.0, 2.0 / 3.0, 1.0 / 3.0)) * 6.0 - 3.0) - 1.0, 0.0, 1.0);
    return c.z * mix(vec3(1.0), p, c.y);
}

// Pulls an overflowing colour toward grey of luma y instead of clipping channels.
vec3 protectedClamp(vec3 rgb, float y)
{
    float m = max(max(rgb.r, rgb.g), rgb.b);
    float a = m > 1.0 ? clamp((m - 1.0) / (m - y), 0.0, 1.0) : 0.0;
    return mix(rgb, vec3(y), a);
}

void main()
{
    vec4 src = texture(inputTexture0, vUV);
    vec3 c = src.rgb;
    float yIn = dot(kLuma, c);
    float y = pow(max(yIn, 0.0), pECSH.x);
    float s2 = smoothstep(0.0, 1.0, smoothstep(0.0, 1.0, y));
    y = mix(y, s2, pECSH.y);
    if (y >= 0.5)
        y = pow(y + 0.5, pECSH.w) - 0.5;
    else
        y = 0.5 - pow(0.5 - y, pECSH.z);
    y = pBWab.x * y + pBWab.y;
    y = min(y, 0.15 * yIn + 0.85);
    y = clamp(y, 0.0, 1.0);

    vec3 l = pow(max(c, vec3(0.0)), vec3(gamma));
    float sat = pSatVib.x;
    // Saturation 0 leaves the colour as it is; skipping the HSV round trip keeps
    // dark colours exact.
    if (sat != 0.0) {
        vec3 hsv = rgb2hsv(l);
        hsv.y = sat > 0.0 ? pow(hsv.y, 1.0 / (1.0 + 3.0 * sat)) : hsv.y * (1.0 + sat);
        l = hsv2rgb(hsv);
    }
    l = adaptationMatrix * l;
    vec3 rgb = pow(clamp(l, 0.0, 2.0), vec3(1.0 / gamma));

    float gain = (y + 0.01) / (yIn + 0.01);
    rgb *= gain;
    float gL = clamp(gain, 0.25, 1.0);
    float yC = dot(kLuma, rgb);
    rgb = mix(vec3(yC), rgb, 1.0 / gL);
    vColor = vec4(protectedClamp(rgb, y), src.a);
}
