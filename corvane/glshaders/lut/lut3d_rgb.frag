#version 330 core
// Red runs along the table's width, green along its height, blue along its depth.
in vec2 vUV;
uniform sampler2D inputTexture0;
uniform sampler3D lut3D;
uniform vec2 uOffsetK;
out vec4 vColor;

void main()
{
    vec4 s = texture(inputTexture0, vUV);
    vColor = vec4(texture(lut3D, uOffsetK.x + s.rgb * uOffsetK.y).rgb, s.a);
}
