#version 330 core
// Down-step of a pyramid: a 5x5 Gaussian-like support from nine bilinear fetches
// placed between texels, sampled around the matching point of the finer image.
in vec4 vtUV;
out vec4 vColor;
uniform sampler2D inImage;
uniform vec2 inPixelDxDy;

void main()
{
    vec2 c = vtUV.zw;
    vec2 a = 1.182425523806356 * inPixelDxDy;
    vec2 d = 1.047425873177567 * inPixelDxDy;
    vec4 s = texture(inImage, c);
    s += 0.741865942949246 * (texture(inImage, c + vec2(a.x, 0.0)) + texture(inImage, c - vec2(a.x, 0.0))
                              + texture(inImage, c + vec2(0.0, a.y)) + texture(inImage, c - vec2(0.0, a.y)));
    s += 0.550365077307974 * (texture(inImage, c + d) + texture(inImage, c - d)
                              + texture(inImage, c + vec2(d.x, -d.y)) + texture(inImage, c + vec2(-d.x, d.y)));
    vColor = 0.162102821637127 * s;
}
