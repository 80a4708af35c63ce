#version 330 core
// A + B or A - B on all four channels.
in vec2 vUV;
uniform sampler2D A;
uniform sampler2D B;
uniform bool addTensor;
out vec4 vColor;

void main()
{
    vec4 a = texture(A, vUV);
    vec4 b = texture(B, vUV);
    vColor = addTensor ? a + b : a - b;
}
