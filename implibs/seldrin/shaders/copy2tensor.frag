#version 330 core
// One texture layer of a tensor, unchanged.
in vec2 vUV;
uniform sampler2DArray inTensor;
uniform int layer;
out vec4 vColor;

void main()
{
    vColor = texture(inTensor, vec3(vUV, float(layer)));
}
