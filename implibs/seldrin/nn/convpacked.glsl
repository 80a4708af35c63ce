// One draw of a packed-weight convolution: up to 16 outputs into four layers.
// Each program's file starts with "#version 330 core" and its defines:
//   KSIDE    kernel side (0: Ncols taps across and Nrows down, from uniforms)
//   PER_TAP  outputs read at each tap (0: the draw's output count uniform)
//   PARAMS   network parameters whose weights are added after the bias (0..2)
//   EXT      the any-size program's uniforms (bias flag, validOutput)
// Weights come packed by output block: per input layer, kernel column, kernel
// row, one texel per output of the block, each holding the weights of the
// layer's four inputs. Samples outside the image read zero; channels past the
// block's outputs stay zero.
in vec2 vUV;
uniform sampler2DArray inputTensor;
uniform sampler2D W;
uniform vec2 dxdy;
uniform vec2 inputTensorInfo; // start layer, capacity
uniform int weightWidth;
uniform int nInput;
uniform int preRelu; // 0 none, 1 ELU, 2 ReLU, 3 leaky ReLU (0.1)
uniform vec2 startPosition; // first weight texel: (row, column)
uniform vec2 biasLoc; // (-1, -1) without bias
#if EXT
uniform bool bias;
uniform int Ncols;
uniform int Nrows;
uniform int validOutput;
#define OUTPUTS validOutput
#define MAX_LAYERS 250
#else
#define MAX_LAYERS 300
#if PER_TAP > 0
#define OUTPUTS PER_TAP
#else
uniform int nOutput;
#define OUTPUTS nOutput
#endif
#endif
#if KSIDE > 0
#define KW KSIDE
#define KH KSIDE
#else
#define KW Ncols
#define KH Nrows
#endif
#if PARAMS > 0
uniform float InParam;
uniform vec2 paramLoc;
#endif
#if PARAMS > 1
uniform float InParam1;
uniform vec2 param1Loc;
#endif
layout(location = 0) out vec4 out0;
layout(location = 1) out vec4 out1;
layout(location = 2) out vec4 out2;
layout(location = 3) out vec4 out3;

vec4 weightAt(int i)
{
    return texelFetch(W, ivec2(i % weightWidth, i / weightWidth), 0);
}

int texelIndex(vec2 rowColumn)
{
    return int(rowColumn.x) * weightWidth + int(rowColumn.y);
}

vec4 activate(vec4 x, int act)
{
    if (act == 1)
        return mix(exp(x) - 1.0, x, greaterThan(x, vec4(0.0)));
    if (act == 2)
        return max(x, vec4(0.0));
    if (act == 3)
        return mix(0.1 * x, x, greaterThan(x, vec4(0.0)));
    return x;
}

void main()
{
    vec4 acc[4] = vec4[4](vec4(0.0), vec4(0.0), vec4(0.0), vec4(0.0));
    int layers = (nInput + 3) / 4;
    int start = int(inputTensorInfo.x);
    int capacity = int(inputTensorInfo.y);
    int w = texelIndex(startPosition);
    for (int l = 0; l < MAX_LAYERS; ++l) {
        if (l >= layers)
            break;
        int layer = start + l;
        if (layer >= capacity)
            layer -= capacity;
        for (int x = 0; x < KW; ++x) {
            for (int y = 0; y < KH; ++y) {
                vec4 v = texture(inputTensor, vec3(vUV + dxdy * vec2(x - KW / 2, y - KH / 2), float(layer)));
                for (int j = 0; j < OUTPUTS; ++j)
                    acc[j >> 2][j & 3] += dot(v, weightAt(w + j));
                w += OUTPUTS;
            }
        }
    }
    for (int q = 0; q < 4; ++q) {
#if EXT
        if (bias)
#else
        if (biasLoc.x >= 0.0 && biasLoc.y >= 0.0)
#endif
            acc[q] += weightAt(texelIndex(biasLoc) + q);
#if PARAMS > 0
        acc[q] += InParam * weightAt(texelIndex(paramLoc) + q);
#endif
#if PARAMS > 1
        acc[q] += InParam1 * weightAt(texelIndex(param1Loc) + q);
#endif
        vec4 r = activate(acc[q], preRelu);
        for (int k = 0; k < 4; ++k)
            if (4 * q + k >= OUTPUTS)
                r[k] = 0.0;
        acc[q] = r;
    }
    out0 = acc[0];
    out1 = acc[1];
    out2 = acc[2];
    out3 = acc[3];
}
