#version 330 core
// A spot in its own frame (vtUV.zw, 0.5 at the centre, 0 and 1 at the spot's
// edge): rectangle (roundness 0), ellipse (1) or a superellipse between them,
// with a soft edge from the inner to the outer radius (a hard step when both
// are equal). Writes 1 inside, or outside when inverted.
in vec4 vtUV;
uniform vec2 innerOuterRadius;
uniform float roundness;
uniform bool isInvert;
out vec4 outAlpha;

float edge(float x)
{
    if (innerOuterRadius.y > innerOuterRadius.x)
        return smoothstep(innerOuterRadius.x, innerOuterRadius.y, x);
    return step(innerOuterRadius.y, x);
}

void main()
{
    float x = abs(vtUV.z - 0.5);
    float y = abs(vtUV.w - 0.5);
    float a;
    if (roundness == 0.0) {
        a = max(edge(x), edge(y));
    } else if (roundness == 1.0) {
        a = edge(length(vec2(x, y)));
    } else {
        float n = 2.0 + 20.0 * (1.0 - roundness);
        // Scaled by the larger coordinate so that the powers cannot overflow far outside the spot.
        float m = max(x, y);
        float r = m > 0.0 ? m * pow(pow(x / m, n) + pow(y / m, n), 1.0 / n) : 0.0;
        a = edge(r);
    }
    float v = isInvert ? a : 1.0 - a;
    outAlpha = vec4(v, v, v, 1.0);
}
