#version 330 core
// Fades a processed block in over its left and upper neighbours; right and
// bottom edges need no ramp because a later block fades in over them.
in vec4 vtUV;
uniform sampler2D fullTxr;
uniform sampler2D blockTxr;
uniform vec2 overlapXY;
uniform vec2 ignoreXY;
out vec4 vColor;

void main()
{
    vec4 full = texture(fullTxr, vtUV.xy);
    vec4 block = texture(blockTxr, vtUV.zw);
    float inside = (vtUV.z >= 0.0 && vtUV.z <= 1.0 && vtUV.w >= 0.0 && vtUV.w <= 1.0) ? 1.0 : 0.0;
    vec2 pos = (vtUV.zw - 0.5 * ignoreXY) / (1.0 - ignoreXY);
    vec2 ramp = clamp(pos * overlapXY, 0.0, 1.0);
    float w = ramp.x * ramp.y * inside;
    vColor = mix(full, block, w);
}
