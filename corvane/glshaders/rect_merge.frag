#version 330 core
// vtUV.zw is the output pixel's position in patch coordinates.
in vec4 vtUV;
uniform sampler2D inputTexture0;
uniform sampler2D inputTexture1;
out vec4 vColor;

void main()
{
    if (vtUV.z >= 0.0 && vtUV.z <= 1.0 && vtUV.w >= 0.0 && vtUV.w <= 1.0)
        vColor = texture(inputTexture1, vtUV.zw);
    else
        vColor = texture(inputTexture0, vtUV.xy);
}
