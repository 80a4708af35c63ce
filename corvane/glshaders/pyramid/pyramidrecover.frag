#version 330 core
// Collapse of one level: the enlarged coarse image plus the band's detail.
in vec4 vtUV;
out vec4 vColor;
uniform sampler2D inLaplacian;
uniform sampler2D inImageDs2;

void main()
{
    vColor = texture(inImageDs2, vtUV.zw) + (texture(inLaplacian, vtUV.xy) - 0.5);
}
