#version 330 core
in vec4 vtUV;
uniform sampler2D inputTexture0;
out vec4 vColor;

void main()
{
    vColor = texture(inputTexture0, vtUV.xy);
}
