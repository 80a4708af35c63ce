#version 330 core
// Moves the luma toward the nearer of its local maximum and minimum; changes below
// the threshold band are dropped.
in vec2 vUV;
out vec4 vColor;
uniform sampler2D origY;
uniform sampler2D maxMinY;
uniform float gain;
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
    float y = texture(origY, vUV).r;
    vec2 mm = texture(maxMinY, vUV).rg;
    float maxE = (mm.x - y) * gain;
    float minE = (y - mm.y) * gain;
    float e = maxE <= minE ? y + maxE : y - minE;
    float o = mix(y, e, sstep(0.5 * uTh, 1.5 * uTh, abs(e - y)));
    vColor = vec4(o, o, o, 1.0);
}
