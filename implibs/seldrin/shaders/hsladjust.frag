#version 330 core
// Hue, saturation and lightness in eight overlapping hue bands, overall and for
// low-chroma (grey) colours.
in vec2 vUV;
out vec4 vColor;
uniform sampler2D inputTexture0;
uniform float uHueCenter[8];
uniform float uHueCWidth[8];
uniform float uSigma2Inv;
uniform float uColorT;

vec3 rgb2hsv(vec3 c)
{
    vec4 K = vec4(0.0, -1.0 / 3.0, 2.0 / 3.0, -1.0);
    vec4 p = mix(vec4(c.bg, K.wz), vec4(c.gb, K.xy), step(c.b, c.g));
    vec4 q = mix(vec4(p.xyw, c.r), vec4(c.r, p.yzx), step(p.x, c.r));
    float d = q.x - min(q.w, q.y);
    return vec3(abs(q.z + (q.w - q.y) / (6.0 * d + 1e-5)), d / (q.x + 1e-5), q.x);
}

vec3 hsv2rgb(vec3 c)
{
    vec3 p = abs(fract(c.xxx + vec3(1.0, 2.0 / 3.0, 1.0 / 3.0)) * 6.0 - 3.0);
    return c.z * mix(vec3(1.0), clamp(p - 1.0, 0.0, 1.0), c.y);
}

// Lowers by a * (1 - lowK) for a <= 0, raises by a power for a > 0.
float adjust(float v, float a, float lowK, float hiP)
{
    return a <= 0.0 ? (1.0 + a * (1.0 - lowK)) * v : pow(max(v, 0.0), 1.0 / (1.0 + hiP * a));
}

float wrapHue(float h)
{
    return h < 0.0 ? h + 1.0 : (h >= 1.0 ? h - 1.0 : h);
}

// Meeting or crossed edges make a step at the first edge.
float sstep(float e0, float e1, float x)
{
    if (e1 <= e0)
        return x < e0 ? 0.0 : 1.0;
    return smoothstep(e0, e1, x);
}

float bandWeight(float h, int i)
{
    float d = abs(h - uHueCenter[i]);
    d = d > 0.5 ? 1.0 - d : d;
    d = max(d - uHueCWidth[i], 0.0);
    return exp(-d * d * uSigma2Inv);
}

uniform float uHslAG[6];
uniform float uHue[8];
uniform float uSat[8];
uniform float uLum[8];

void main()
{
    vec4 inC = texture(inputTexture0, vUV);
    vec3 hsv = rgb2hsv(inC.rgb);
    float yIn = dot(inC.rgb, vec3(0.2126, 0.7152, 0.0722));
    float sv = hsv.y * hsv.z;
    float cTh = smoothstep(0.0, 0.075, sv);
    float hA = wrapHue(hsv.x + uHslAG[0]);
    float sA = mix(hsv.y, adjust(hsv.y, uHslAG[1], 0.0, 2.5), cTh);
    float yA = adjust(yIn, uHslAG[2], 0.25, 1.5);

    vec3 sum = 0.00001 * inC.rgb;
    float wsum = 0.00001;
    for (int i = 0; i < 8; ++i) {
        float w = bandWeight(hsv.x, i);
        float hB = wrapHue(hA + uHue[i]);
        float sB = adjust(sA, uSat[i], 0.0, 2.5);
        float yB = adjust(yA, uLum[i], 0.25, 1.5);
        sum += w * hsv2rgb(vec3(hB, sB, hsv.z)) * (yB + 0.01) / (yIn + 0.01);
        wsum += w;
    }
    vec3 band = sum / wsum;

    float hG = wrapHue(hA + uHslAG[3]);
    float sG = mix(sA, adjust(sA, uHslAG[4], 0.0, 2.5), cTh);
    float yG = adjust(yA, uHslAG[5], 0.25, 1.5);
    vec3 grey = hsv2rgb(vec3(hG, sG, hsv.z)) * (yG + 0.01) / (yIn + 0.01);

    vec3 outC = mix(grey, band, sstep(0.333 * uColorT, 1.666 * uColorT, sv));
    // An overflowing colour moves toward grey of its luma instead of clipping.
    float Y = dot(outC, vec3(0.2126, 0.7152, 0.0722));
    float M = max(outC.r, max(outC.g, outC.b));
    if (M > 1.0)
        outC = mix(outC, vec3(Y), clamp((M - 1.0) / (M - Y), 0.0, 1.0));
    vColor = vec4(outC, inC.a);
}
