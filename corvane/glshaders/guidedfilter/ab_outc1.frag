#version 330 core
// Output of a one-channel guided filter: a*I + b with the coefficients read bilinearly
// from their (possibly smaller) grid.
in vec2 vUV;
out vec4 vColor;
uniform sampler2D inputGuide;
uniform sampler2D tAB;

void main()
{
    vec2 ab = texture(tAB, vUV).xy;
    float q = ab.x * texture(inputGuide, vUV).r + ab.y;
    vColor = vec4(q, q, q, 1.0);
}
