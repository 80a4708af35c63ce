#version 330 core
// White balance and a saturation curve on the linear colour; the result is scaled
// back to the input's luma.
in vec2 vUV;
out vec4 vColor;
uniform sampler2D inputTexture0;
uniform mat3 adaptationMatrix;
uniform float gamma;
uniform vec4 uSat;   // gamma above the knee, gamma below it, knee, protection width
uniform float deSat;

const vec3 kLuma709 = vec3(0.2126, 0.7152, 0.0722);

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

float sstep(float e0, float e1, float x)
{
    if (e1 == e0)
        return x < e0 ? 0.0 : 1.0;
    float t = clamp((x - e0) / (e1 - e0), 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}

float saturationCurve(float s, float v)
{
    float sc = s > uSat.z ? pow(s, uSat.x) : pow(s, uSat.y) * pow(uSat.z, uSat.x) / (pow(uSat.z, uSat.y) + 1.0e-5);
    float t = sstep(0.0, uSat.w, s * v);
    sc = (1.0 - t) * s + t * sc;
    return clamp(mix(sc, 0.0, deSat), 0.0, 1.0);
}

vec3 protectedClamp(vec3 rgb, float y)
{
    float m = max(max(rgb.r, rgb.g), rgb.b);
    float a = m > 1.0 ? clamp((m - 1.0) / (m - y), 0.0, 1.0) : 0.0;
    return mix(rgb, vec3(y), a);
}

void main()
{
    vec4 src = texture(inputTexture0, vUV);
    vec3 l = pow(max(src.rgb, vec3(0.0)), vec3(gamma));
    float yIn = dot(kLuma709, l);
    vec3 rgb = clamp(adaptationMatrix * l, 0.0, 1.0);
    vec3 hsv = rgb2hsv(rgb);
    hsv.y = saturationCurve(hsv.y, hsv.z);
    rgb = hsv2rgb(hsv);
    float yOut = dot(kLuma709, rgb);
    rgb *= (yIn + 0.01) / (yOut + 0.01);
    rgb = protectedClamp(rgb, yIn);
    vColor = vec4(pow(max(rgb, vec3(0.0)), vec3(1.0 / gamma)), src.a);
}
