#version 330 core
// Copies up to four layers from input layer inStart (wrapping at the capacity).
in vec2 vUV;
uniform sampler2DArray inputTensor;
uniform int inStart;
uniform int inCapacity;
layout(location = 0) out vec4 out0;
layout(location = 1) out vec4 out1;
layout(location = 2) out vec4 out2;
layout(location = 3) out vec4 out3;

vec4 layerAt(int k)
{
    return texture(inputTensor, vec3(vUV, float((inStart + k) % inCapacity)));
}

void main()
{
    out0 = layerAt(0);
    out1 = layerAt(1);
    out2 = layerAt(2);
    out3 = layerAt(3);
}
