#version 330 core
// Instance normalisation of up to four layers from targetLayer (wrapping once
// at the capacity): (x - mean) x inverse deviation x scale + shift per channel,
// the scale and shift texels k after scaleLoc and shiftLoc; ReLU when relu.
in vec2 vUV;
uniform sampler2DArray inputTensor;
uniform sampler2D W;
uniform vec2 inputTensorInfo; // start layer, capacity
uniform int weightWidth;
uniform int targetLayer;
uniform vec2 scaleLoc; // (row, column)
uniform vec2 shiftLoc;
uniform vec4 instMean0;
uniform vec4 instMean1;
uniform vec4 instMean2;
uniform vec4 instMean3;
uniform vec4 instVarModified0;
uniform vec4 instVarModified1;
uniform vec4 instVarModified2;
uniform vec4 instVarModified3;
uniform bool relu;
layout(location = 0) out vec4 out0;
layout(location = 1) out vec4 out1;
layout(location = 2) out vec4 out2;
layout(location = 3) out vec4 out3;

vec4 weightAt(int i)
{
    return texelFetch(W, ivec2(i % weightWidth, i / weightWidth), 0);
}

vec4 normalised(int k, vec4 mean, vec4 inv)
{
    int layer = targetLayer + k;
    int capacity = int(inputTensorInfo.y);
    if (layer >= capacity)
        layer -= capacity;
    vec4 x = texture(inputTensor, vec3(vUV, float(layer)));
    int scale = int(scaleLoc.x) * weightWidth + int(scaleLoc.y) + k;
    int shift = int(shiftLoc.x) * weightWidth + int(shiftLoc.y) + k;
    vec4 y = (x - mean) * inv * weightAt(scale) + weightAt(shift);
    return relu ? max(y, vec4(0.0)) : y;
}

void main()
{
    out0 = normalised(0, instMean0, instVarModified0);
    out1 = normalised(1, instMean1, instVarModified1);
    out2 = normalised(2, instMean2, instVarModified2);
    out3 = normalised(3, instMean3, instVarModified3);
}
