/*
 * Corrects an image at its own size with a U-Net of five poolings, into which two numbers are fed
 * just before the last pooling. setup() sizes the tensors in T from the weights and stores the two
 * numbers; inference() runs the encoder, the conditioned convolution, the bottom and the decoder,
 * then adds the head to the base image. The position in the weight sequence is shared by all
 * layers, so it has to be kept in step with the calls.
 */
#include "nn/tglunet5pool_2pcenter_3scale.h"
#include "corvane/glprog.h"
#include "nn/unetmodel_p.h"

TGLUNet5Pool_2pcenter_3scale::TGLUNet5Pool_2pcenter_3scale() = default;

TGLUNet5Pool_2pcenter_3scale::~TGLUNet5Pool_2pcenter_3scale() = default;

// The skips T[1] to T[5] take the input width of their level's first decoder convolution, so the
// upsampled layers fit beside the encoder's. A 64x64 set-up is 4x4 in T[5] and T[6] and 2x2 in
// T[7] and T[8].
bool TGLUNet5Pool_2pcenter_3scale::setup(QString path, QSize size, float param, float param1)
{
    // As TGLUNet6Pool_2p, with the conditioned convolution's output T6 at the
    // fourth level's size.
    const bool ok = TGLUNet::setup(path)
                    && UNetModel::allocate(*this, "TGLUNet5Pool_2pcenter_3scale", size, 62,
                                           {{&T[0], 1, 0, true, 0},     {&T[1], 1, 56, true, 0},
                                            {&T[2], 0.5f, 48, true, 0}, {&T[3], 0.5f, 40, true, 0},
                                            {&T[4], 0.5f, 36, true, 0}, {&T[5], 0.5f, 32, true, 0},
                                            {&T[6], 1, 20, false, 0},   {&T[7], 0.5f, 28, false, 0},
                                            {&T[8], 1, 30, false, 0},   {&T[9], 2, 32, false, 0},
                                            {&T[10], 1, 34, false, 0},  {&T[11], 2, 36, false, 0},
                                            {&T[12], 1, 38, false, 0},  {&T[13], 2, 40, false, 0},
                                            {&T[14], 1, 42, false, 0},  {&T[15], 2, 48, false, 0},
                                            {&T[16], 1, 50, false, 0},  {&T[17], 2, 56, false, 0},
                                            {&T[18], 1, 58, false, 0},  {&T[19], 1, 60, false, 0}});
    if (!ok) {
        clear();
        return false;
    }
    // Stored only after success; clear() does not touch them, so a failed set-up leaves the
    // earlier values in place.
    inParam = param;
    inParam1 = param1;
    return true;
}

void TGLUNet5Pool_2pcenter_3scale::clear()
{
    TGLUNet::clear();
    T.fill(ESTensorFbo());
}

void TGLUNet5Pool_2pcenter_3scale::reset()
{
    UNetModel::reset(*weights, T);
}

TSFbo TGLUNet5Pool_2pcenter_3scale::inference(const TSFbo &input, int, bool)
{
    if (!UNetModel::ready(*this, T[0], input, "TGLUNet5Pool_2pcenter_3scale"))
        return TSFbo();
    reset();
    GLProg::yieldLoopBegin();
    TGLWEIGHTS &w = *weights;
    const TSFbo base = UNetModel::inputLayer(input, T[0], false);
    bool ok = conv2D(T[0], T[17], w, LEAKY_RELU, true) && conv2D(T[17], T[1], w, LEAKY_RELU, true);
    GLProg::yieldLoop();
    // Encoder: {in, scratch, out}; the parameters enter before the fifth
    // pooling, while the level-4 skip keeps the features before them.
    static const int down[4][3] = {{1, 15, 2}, {2, 13, 3}, {3, 11, 4}, {4, 9, 5}};
    for (const auto &b : down) {
        ok = ok && pool_conv_conv(T[b[0]], T[b[1]], T[b[2]], w);
        GLProg::yieldLoop();
    }
    ok = ok && conv2D_2p(T[5], T[6], w, inParam, inParam1);
    ok = ok && pool_conv_conv(T[6], T[7], T[8], w);
    GLProg::yieldLoop();
    // The bottom goes out to T[7] and back, so source and target differ and the result ends in
    // T[8], where the decoder starts.
    ok = ok && conv2D(T[8], T[7], w, LEAKY_RELU, true) && conv2D(T[7], T[8], w, LEAKY_RELU, true);
    GLProg::yieldLoop();
    // Decoder: {in, skip, scratch, out, weight tensors passed over before the
    // block}; the trained files carry two blocks this network does not run.
    static const int up[5][5] = {{8, 5, 9, 10, 0}, {10, 4, 11, 12, 0}, {12, 3, 13, 14, 0},
                                 {14, 2, 15, 16, 4}, {16, 1, 17, 18, 4}};
    for (const auto &b : up) {
        // The third block ends with kernel 42 and bias 43; passing over 44 to 47 puts the fourth
        // at 48, and passing over 52 to 55 puts the fifth at 56. These are the indices setup()
        // sizes T[15] and T[17] by, so both places must change together.
        w.currentTensor += b[4];
        ok = ok && unpool_conv_conv(T[b[0]], T[b[1]], T[b[2]], T[b[3]], w, true);
        GLProg::yieldLoop();
    }
    ok = ok && conv2D(T[18], T[19], w, NONE, true);
    const TSFbo head = ok ? tensorLayerToFbo(T[19], 0) : TSFbo();
    GLProg::yieldLoop();
    return UNetModel::output(ok, base, head, input, "TGLUNet5Pool_2pcenter_3scale");
}
