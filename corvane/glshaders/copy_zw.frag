#version 330 core
// Copies the input at the mapped coordinate (resampling through uvscale.vert or transform.vert).
in vec4 vtUV;
uniform sampler2D inputTexture0;
out vec4 vColor;

void main()
{
    vColor = texture(inputTexture0, vtUV.zw);
}
