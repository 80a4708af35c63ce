#version 330 core
in vec2 vUV;
uniform sampler2D inputTexture0;
uniform sampler1D lutRGB;
uniform vec2 uOffsetK;
out vec4 vColor;

void main()
{
    vec4 s = texture(inputTexture0, vUV);
    vec3 x = s.rgb * uOffsetK.y + uOffsetK.x;
    vColor = vec4(texture(lutRGB, x.r).r, texture(lutRGB, x.g).g, texture(lutRGB, x.b).b, s.a);
}
