#version 330 core
in vec2 vUV;
uniform sampler2D fromTexture;
uniform sampler2D toTexture;
out vec4 vColor;

void main()
{
    vColor = vec4(texture(toTexture, vUV).rgb, texture(fromTexture, vUV).a);
}
