#version 330 core
in vec2 vUV;
uniform sampler2D inRGB;
uniform sampler2D inA;
out vec4 vColor;

void main()
{
    vColor = vec4(texture(inRGB, vUV).rgb, texture(inA, vUV).r);
}
