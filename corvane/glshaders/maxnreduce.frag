#version 330 core
// One reduction step: the per-channel maximum of a 2x2 block.
in vec4 vtUV;
out vec4 vColor;
uniform sampler2D inImage;
uniform vec2 inPixelDxDy;

void main()
{
    vec2 p = vtUV.zw;
    vec4 a = texture(inImage, p - inPixelDxDy);
    vec4 b = texture(inImage, p - vec2(inPixelDxDy.x, 0.0));
    vec4 c = texture(inImage, p - vec2(0.0, inPixelDxDy.y));
    vec4 d = texture(inImage, p);
    vColor = max(max(a, b), max(c, d));
}
