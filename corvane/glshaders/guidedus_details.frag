#version 330 core
// Local detail of the input's and of the result's luminance at the reduced
// size: each value minus the mean of its 8 neighbours (sides weighted 2,
// corners 1), plus the result's luminance for the range weight of the gain.
in vec2 vUV;
uniform sampler2D origY;
uniform sampler2D procY;
uniform vec2 inPixelDxDy;
out vec3 vColor;

float neighbourMean(sampler2D t)
{
    vec2 d = inPixelDxDy;
    float corners = texture(t, vUV + vec2(-d.x, -d.y)).r + texture(t, vUV + vec2(d.x, -d.y)).r
                  + texture(t, vUV + vec2(-d.x, d.y)).r + texture(t, vUV + vec2(d.x, d.y)).r;
    float sides = texture(t, vUV + vec2(-d.x, 0.0)).r + texture(t, vUV + vec2(d.x, 0.0)).r
                + texture(t, vUV + vec2(0.0, -d.y)).r + texture(t, vUV + vec2(0.0, d.y)).r;
    return (corners + 2.0 * sides) / 12.0;
}

void main()
{
    float iy = texture(origY, vUV).r;
    float py = texture(procY, vUV).r;
    vColor = vec3(iy - neighbourMean(origY), py - neighbourMean(procY), py);
}
