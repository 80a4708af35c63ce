#version 330 core
// One step of the edge-aware refinement: the filtered alpha pushed on along
// its last change by tKT.x, then clamped to the trimap's sure regions (below
// tKT.y: outside, above 1 - tKT.y: inside).
in vec2 vUV;
uniform sampler2D tTrimap;
uniform sampler2D tAlpha;
uniform sampler2D tAlphaFlt;
uniform vec2 tKT;
out vec4 vColor;

void main()
{
    float m = texture(tTrimap, vUV).r;
    float a = texture(tAlpha, vUV).r;
    float f = texture(tAlphaFlt, vUV).r;
    float o = clamp(f + (f - a) * tKT.x, 0.0, 1.0);
    if (m < tKT.y)
        o = 0.0;
    else if (m > 1.0 - tKT.y)
        o = 1.0;
    vColor = vec4(o, o, o, 1.0);
}
