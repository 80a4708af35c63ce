#version 330 core
in vec2 vUV;
uniform sampler2D inputTexture0;
uniform sampler2D inputTexture1;
out vec4 vColor;

void main()
{
    vColor = texture(inputTexture0, vUV) * texture(inputTexture1, vUV);
}
