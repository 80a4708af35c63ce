#version 330 core
// Keeps a sharpened luma only where it moved by more than the threshold band.
in vec2 vUV;
out vec4 vColor;
uniform sampler2D origY;
uniform sampler2D sharpY;
uniform float uTh;

float sstep(float e0, float e1, float x)
{
    if (e1 == e0)
        return x < e0 ? 0.0 : 1.0;
    float t = clamp((x - e0) / (e1 - e0), 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}

void main()
{
    float o = texture(origY, vUV).r;
    float s = texture(sharpY, vUV).r;
    float r = mix(o, s, sstep(0.5 * uTh, 1.5 * uTh, abs(s - o)));
    vColor = vec4(r, r, r, 1.0);
}
