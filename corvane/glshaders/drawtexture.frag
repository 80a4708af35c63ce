#version 330 core
// Draws an sRGB texture as linear light with an opacity.
in vec4 vtUV;
uniform sampler2D inputTexture0;
uniform float opacity;
out vec4 vColor;

void main()
{
    vec4 s = texture(inputTexture0, vtUV.xy);
    vec3 linear = max(s.rgb * 0.0773993808, pow(s.rgb * 0.94786729857 + 0.05213270142, vec3(2.4)));
    vColor = vec4(linear, opacity * s.a);
}
