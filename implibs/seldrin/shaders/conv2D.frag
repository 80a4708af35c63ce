#version 330 core
// One draw of a convolution with an explicit weight matrix: row outputLayer + c
// holds output channel c's weights, column l x kh x kw + x x kw + y the four
// inputs of layer l at tap (x, y); the biases lie in row biasLoc.y from column
// biasLoc.x, four to a texel. Samples outside the image read zero.
in vec2 vUV;
uniform sampler2DArray inputTensor;
uniform sampler2D W;
uniform vec2 dxdy;
uniform vec2 inputTensorInfo; // start layer, capacity
uniform bool preRelu; // ELU
uniform int target; // layers of this draw
uniform vec4 tensorShape; // kh, kw, inputs, channels of this draw
uniform int outputLayer;
uniform vec2 biasLoc;
layout(location = 0) out vec4 out0;
layout(location = 1) out vec4 out1;
layout(location = 2) out vec4 out2;
layout(location = 3) out vec4 out3;

void main()
{
    vec4 acc[4] = vec4[4](vec4(0.0), vec4(0.0), vec4(0.0), vec4(0.0));
    int kh = int(tensorShape.x);
    int kw = int(tensorShape.y);
    int layers = (int(tensorShape.z) + 3) / 4;
    int channels = int(tensorShape.w);
    int start = int(inputTensorInfo.x);
    int capacity = int(inputTensorInfo.y);
    for (int l = 0; l < layers; ++l) {
        int layer = start + l;
        if (layer >= capacity)
            layer -= capacity;
        for (int x = 0; x < kw; ++x) {
            for (int y = 0; y < kh; ++y) {
                vec4 v = texture(inputTensor, vec3(vUV + dxdy * vec2(x - kw / 2, y - kh / 2), float(layer)));
                int column = (l * kh + x) * kw + y;
                for (int c = 0; c < channels; ++c)
                    acc[c >> 2][c & 3] += dot(v, texelFetch(W, ivec2(column, outputLayer + c), 0));
            }
        }
    }
    for (int q = 0; q < 4; ++q) {
        vec4 r = acc[q];
        if (q < target)
            r += texelFetch(W, ivec2(int(biasLoc.x) + q, int(biasLoc.y)), 0);
        if (preRelu)
            r = mix(exp(r) - 1.0, r, greaterThan(r, vec4(0.0)));
        for (int k = 0; k < 4; ++k)
            if (4 * q + k >= channels)
                r[k] = 0.0;
        acc[q] = r;
    }
    out0 = acc[0];
    out1 = acc[1];
    out2 = acc[2];
    out3 = acc[3];
}
