#version 330 core
// Hue rotation and a saturation curve that spares dark and grey pixels.
in vec2 vUV;
out vec4 vColor;
uniform sampler2D inputTexture0;
uniform float hue;
uniform vec4 uSat;   // gamma above the knee, gamma below it, knee, protection width
uniform float deSat;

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

void main()
{
    vec4 src = texture(inputTexture0, vUV);
    vec3 hsv = rgb2hsv(clamp(src.rgb, 0.0, 1.0));
    float h = hsv.x + hue;
    if (h < 0.0)
        h += 1.0;
    if (h > 1.0)
        h -= 1.0;
    float s = hsv.y;
    float sc = s > uSat.z ? pow(s, uSat.x) : pow(s, uSat.y) * pow(uSat.z, uSat.x) / (pow(uSat.z, uSat.y) + 1.0e-5);
    float t = sstep(0.0, uSat.w, s * hsv.z);
    sc = (1.0 - t) * s + t * sc;
    sc = clamp(mix(sc, 0.0, deSat), 0.0, 1.0);
    vColor = vec4(hsv2rgb(vec3(h, sc, hsv.z)), src.a);
}
