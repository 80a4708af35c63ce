#version 330 core
// The table is the first row of an image.
in vec2 vUV;
uniform sampler2D inputTexture0;
uniform sampler2D lutRGB;
uniform vec2 uOffsetK;
out vec4 vColor;

void main()
{
    vec4 s = texture(inputTexture0, vUV);
    vec3 x = s.rgb * uOffsetK.y + uOffsetK.x;
    vColor = vec4(texture(lutRGB, vec2(x.r, 0.0)).r, texture(lutRGB, vec2(x.g, 0.0)).g,
                  texture(lutRGB, vec2(x.b, 0.0)).b, s.a);
}
