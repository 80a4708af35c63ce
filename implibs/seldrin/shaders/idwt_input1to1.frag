#version 330 core
// The inverse of one Haar level: output column I is the right half of band
// column I / 2 for even I and the left half of band column (I + 1) / 2 for odd
// I (rows alike: even rows the lower half), band indices past the edge
// mirrored. Texels are chosen by integer index.
// Data in -1..1: the detail bands are halves; the value is clamped to -1..1.
in vec4 vtUV;
uniform sampler2D inImage;
uniform vec2 inPixelDxDy;
out vec4 vColor;

void main()
{
    ivec2 o = ivec2(gl_FragCoord.xy);
    ivec2 size = textureSize(inImage, 0);
    ivec2 b = (o + 1) / 2;
    if (b.x >= size.x)
        b.x = 2 * size.x - 1 - b.x;
    if (b.y >= size.y)
        b.y = 2 * size.y - 1 - b.y;
    b = clamp(b, ivec2(0), size - 1);
    vec4 t = texelFetch(inImage, b, 0);
    vec3 hve = t.gba * 0.5;
    // +1 for the left (upper) half, -1 for the right (lower) half.
    vec2 s = mix(vec2(1.0), vec2(-1.0), equal(o % 2, ivec2(0)));
    float value = t.r + s.y * hve.x + s.x * hve.y + s.x * s.y * hve.z;
    vColor = vec4(clamp(value, -1.0, 1.0), 0.0, 0.0, 1.0);
}
