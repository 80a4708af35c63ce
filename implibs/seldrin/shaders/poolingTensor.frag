#version 330 core
// 2x2 pooling of one layer: output texel (x, y) takes input texels (2x, 2y) to
// (2x + 1, 2y + 1), averaged (poolingType 1) or their maximum (0).
in vec4 vtUV;
uniform sampler2DArray inputTensor;
uniform vec2 dxdy;
uniform float poolingType;
uniform vec2 inputInformation; // start layer, capacity
uniform int currentLayer;
out vec4 vColor;

void main()
{
    ivec3 p = ivec3(ivec2(gl_FragCoord.xy) * 2, currentLayer);
    vec4 a = texelFetch(inputTensor, p, 0);
    vec4 b = texelFetch(inputTensor, p + ivec3(1, 0, 0), 0);
    vec4 c = texelFetch(inputTensor, p + ivec3(0, 1, 0), 0);
    vec4 d = texelFetch(inputTensor, p + ivec3(1, 1, 0), 0);
    vColor = poolingType == 0.0 ? max(max(a, b), max(c, d)) : 0.25 * (a + b + c + d);
}
