#version 330 core
in vec2 vUV;
uniform sampler2D inR;
uniform sampler2D inG;
uniform sampler2D inB;
out vec4 vColor;

void main()
{
    vColor = vec4(texture(inR, vUV).r, texture(inG, vUV).r, texture(inB, vUV).r, 1.0);
}
