#version 330 core
// Per-channel affine combination of two images.
in vec2 vUV;
out vec4 vColor;
uniform sampler2D A;
uniform sampler2D B;
uniform vec4 Ka;
uniform vec4 Kb;
uniform vec4 Kc;

void main()
{
    vColor = Ka * texture(A, vUV) + Kb * texture(B, vUV) + Kc;
}
