#version 330 core
// One level of the Haar transform of the red channel: band texel (i, j) takes
// the 2x2 block of input columns 2i - 1, 2i and rows 2j - 1, 2j, index -1
// mirroring index 0. Texels are chosen by integer index, so one-texel images,
// odd sizes and wide images pair alike.
// Data in -1..1: the detail bands are scaled by 1/2 without offset.
in vec4 vtUV;
uniform sampler2D inImage;
uniform vec2 inPixelDxDy;
out vec4 vColor;

// GL_MIRRORED_REPEAT on an index: -1 reads 0, n reads n - 1.
int mirrored(int p, int n)
{
    if (p < 0)
        p = -p - 1;
    if (p >= n)
        p = 2 * n - 1 - p;
    return clamp(p, 0, n - 1);
}

float at(ivec2 p)
{
    ivec2 size = textureSize(inImage, 0);
    return texelFetch(inImage, ivec2(mirrored(p.x, size.x), mirrored(p.y, size.y)), 0).r;
}

void main()
{
    ivec2 q = 2 * ivec2(gl_FragCoord.xy);
    float lt = at(q - 1), rt = at(q + ivec2(0, -1)), lb = at(q + ivec2(-1, 0)), rb = at(q);
    vColor = vec4((lt + rt + lb + rb) * 0.25, vec3(lt + rt - lb - rb, lt - rt + lb - rb, lt - rt - lb + rb) * 0.5);
}
