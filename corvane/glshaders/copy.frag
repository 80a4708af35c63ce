#version 330 core
in vec2 vUV;
uniform sampler2D inputTexture0;
out vec4 vColor;

void main()
{
    vColor = texture(inputTexture0, vUV);
}
