#version 330 core
// Bilinear upsampling of one layer: the input sampled where uvscale.vert maps
// the output pixel (the sampler's wrap decides what lies beyond the edge).
in vec4 vtUV;
uniform sampler2DArray inputTensor;
uniform int currentLayer;
out vec4 vColor;

void main()
{
    vColor = texture(inputTensor, vec3(vtUV.zw, float(currentLayer)));
}
