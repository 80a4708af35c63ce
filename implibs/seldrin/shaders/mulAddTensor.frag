#version 330 core
// ka x A + kb x B + c for one layer of each tensor, all four channels.
in vec2 vUV;
uniform sampler2DArray ATensor;
uniform sampler2DArray BTensor;
uniform float Alayer;
uniform float Blayer;
uniform float ka;
uniform float kb;
uniform float c;
out vec4 vColor;

void main()
{
    vColor = ka * texture(ATensor, vec3(vUV, Alayer)) + kb * texture(BTensor, vec3(vUV, Blayer)) + c;
}
