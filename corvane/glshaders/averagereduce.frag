#version 330 core
// One reduction step: the sum of a 2x2 block, scaled (1 for sums, 0.25 for means).
in vec4 vtUV;
out vec4 vColor;
uniform sampler2D inImage;
uniform vec2 inPixelDxDy;
uniform float uNormK;

void main()
{
    vec2 p = vtUV.zw;
    vec4 a = texture(inImage, p - inPixelDxDy);
    vec4 b = texture(inImage, p - vec2(inPixelDxDy.x, 0.0));
    vec4 c = texture(inImage, p - vec2(0.0, inPixelDxDy.y));
    vec4 d = texture(inImage, p);
    vColor = uNormK * (a + b + c + d);
}
