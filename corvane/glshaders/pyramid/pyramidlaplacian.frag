#version 330 core
// Band image: detail of either sign stored around 0.5 so normalised formats keep it.
in vec4 vtUV;
out vec4 vColor;
uniform sampler2D inImage;
uniform sampler2D inImageDs2;

void main()
{
    vColor = texture(inImage, vtUV.xy) - texture(inImageDs2, vtUV.zw) + 0.5;
}
