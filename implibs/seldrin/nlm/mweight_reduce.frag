#version 330 core
// Minimum of each 2 by 2 group, per channel (the last row or column of an odd
// size is its own group's edge).
out vec4 vColor;
uniform sampler2D inputTexture0;

void main()
{
    ivec2 last = textureSize(inputTexture0, 0) - 1;
    ivec2 p = ivec2(gl_FragCoord.xy) * 2;
    vec4 a = texelFetch(inputTexture0, min(p, last), 0);
    vec4 b = texelFetch(inputTexture0, min(p + ivec2(1, 0), last), 0);
    vec4 c = texelFetch(inputTexture0, min(p + ivec2(0, 1), last), 0);
    vec4 d = texelFetch(inputTexture0, min(p + ivec2(1, 1), last), 0);
    vColor = min(min(a, b), min(c, d));
}
