#version 330 core
// Output of the colour-guided filter: a . I + b with the coefficients read bilinearly.
in vec2 vUV;
out vec4 vColor;
uniform sampler2D tGuide;
uniform sampler2D tex_Ab;

void main()
{
    vec4 ab = texture(tex_Ab, vUV);
    float q = dot(ab.xyz, texture(tGuide, vUV).rgb) + ab.w;
    vColor = vec4(q, q, q, 1.0);
}
