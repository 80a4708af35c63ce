#version 330 core
// Up-step: the coarse image read bilinearly at the matching point.
in vec4 vtUV;
out vec4 vColor;
uniform sampler2D inImage;

void main()
{
    vColor = texture(inImage, vtUV.zw);
}
