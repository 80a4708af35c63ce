#version 330 core
// Per channel, the median of texture layers layer .. layer + 3: the four values
// and the constant 2.0 go through a sorting network for five, and half the sum
// of the second and third smallest is the result.
in vec2 vUV;
uniform sampler2DArray inTensor;
uniform int layer;
out vec4 vColor;

void order(inout vec4 a, inout vec4 b)
{
    vec4 lo = min(a, b);
    b = max(a, b);
    a = lo;
}

void main()
{
    vec4 v0 = texture(inTensor, vec3(vUV, float(layer)));
    vec4 v1 = texture(inTensor, vec3(vUV, float(layer + 1)));
    vec4 v2 = texture(inTensor, vec3(vUV, float(layer + 2)));
    vec4 v3 = texture(inTensor, vec3(vUV, float(layer + 3)));
    vec4 v4 = vec4(2.0);
    order(v0, v1);
    order(v3, v4);
    order(v0, v2);
    order(v1, v2);
    order(v0, v3);
    order(v2, v3);
    order(v1, v4);
    order(v1, v2);
    order(v3, v4);
    vColor = 0.5 * (v1 + v2);
}
