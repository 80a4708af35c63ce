#version 330 core
// Split tone: highlights pulled toward one pure hue and shadows toward another,
// both at the pixel's own lightness; the luma decides how much of each.
in vec2 vUV;
out vec4 vColor;
uniform sampler2D inputTexture0;
uniform vec4 uHSHueSat;   // highlight hue, highlight amount, shadow hue, shadow amount
uniform vec2 transition;  // luma where the shadow tint ends and the highlight tint is full

// smoothstep with meeting edges taken as a step (0 below, 1 at or above).
float sstep(float e0, float e1, float x)
{
    if (e1 == e0)
        return x < e0 ? 0.0 : 1.0;
    float t = clamp((x - e0) / (e1 - e0), 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}

vec3 hsl2rgb(float h, float s, float l)
{
    vec3 rgb = clamp(abs(fract(h + vec3(1.0, 2.0 / 3.0, 1.0 / 3.0)) * 6.0 - 3.0) - 1.0, 0.0, 1.0);
    float c = (1.0 - abs(2.0 * l - 1.0)) * s;
    return rgb * c + (l - 0.5 * c);
}

void main()
{
    vec4 src = texture(inputTexture0, vUV);
    vec3 c = src.rgb;
    float l = 0.5 * (max(max(c.r, c.g), c.b) + min(min(c.r, c.g), c.b));
    vec3 th = hsl2rgb(uHSHueSat.x, 1.0, l);
    vec3 ts = hsl2rgb(uHSHueSat.z, 1.0, l);
    float a = sstep(transition.x, transition.y, dot(c, vec3(0.2126, 0.7152, 0.0722)));
    c = mix(c, th, uHSHueSat.y * a);
    c = mix(c, ts, uHSHueSat.w * (1.0 - a));
    vColor = vec4(c, src.a);
}
