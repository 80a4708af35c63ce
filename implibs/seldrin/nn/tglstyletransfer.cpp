/*
 * Runs an image through a feed-forward stylising network on the GPU. Set-up accepts a weight set
 * only when its kernels fit the tensors that inference allocates. Inference then takes the weights
 * strictly in stored order through the cursor in the shared weights object, so the sequence of
 * layer calls must match the order of the tensors. It yields between stages, and one flag carries
 * the first failure to the end.
 */
#include "nn/tglstyletransfer.h"
#include "corvane/glimfilters/glops.h"
#include "corvane/glprog.h"
#include <QtCore/QDebug>

namespace {

constexpr int kTensors = 42;

// Weight index of each convolution kernel and the most output channels its
// tensor holds (16 channels per 4 layers; the output writes one layer).
struct KernelSlot
{
    int index;
    int maxOutputs;
};
// Kernels lie two apart where a bias follows and three apart in the residual blocks, where scale
// and shift follow; 40 and its bias at 41 end the 42 tensors. The limits must agree with the
// capacities in inference: 32 outputs fill the 8 layers of t3.
constexpr KernelSlot kKernels[] = {{0, 16},  {2, 32},  {4, 64},  {6, 64},  {9, 64},  {12, 64}, {15, 64},
                                   {18, 64}, {21, 64}, {24, 64}, {27, 64}, {30, 64}, {33, 64}, {36, 32},
                                   {38, 16}, {40, 4}};

QSize half(const QSize& s)
{
    return s * 0.5;
}

}

TGLStyleTransfer::TGLStyleTransfer() = default;

TGLStyleTransfer::~TGLStyleTransfer() = default;

// Inference recognises a usable set-up by the weights alone, so both failure paths clear them.
bool TGLStyleTransfer::setup(QString path)
{
    if (!TGLUNet::setup(path)) {
        clear();
        return false;
    }
    QString why;
    if (weights->tensorCount < kTensors)
        why = QStringLiteral("needs %1 weight tensors, the weights hold %2").arg(kTensors).arg(weights->tensorCount);
    for (const KernelSlot& k : kKernels) {
        if (!why.isEmpty())
            break;
        // An index past the list yields an empty shape, which the size test rejects before
        // shape[3] is read.
        const QList<int> shape = weights->tensorShapes.value(k.index);
        if (shape.size() != 4)
            why = QStringLiteral("expects a convolution kernel at weight tensor %1").arg(k.index);
        else if (shape[3] > k.maxOutputs)
            why = QStringLiteral("weight tensor %1 has %2 outputs, more than the %3 its layer holds")
                      .arg(k.index).arg(shape[3]).arg(k.maxOutputs);
    }
    if (why.isEmpty())
        return true;
    qDebug() << "ERROR!!!" << "TGLStyleTransfer" << why;
    clear();
    return false;
}

TSFbo TGLStyleTransfer::inference(const TSFbo& input, int, bool)
{
    if (!weights || weights->weightTexture.isEmpty()) {
        qDebug() << "ERROR!!!" << "TGLStyleTransfer inference before a successful setup";
        return TSFbo();
    }
    // Other sizes would not come back to themselves: a width of 642 halves to 321, then rounds to
    // 161, and doubling twice gives 644.
    if (input.isEmpty() || input.width() % 4 != 0 || input.height() % 4 != 0 || input.width() < 4
        || input.height() < 4) {
        qDebug() << "ERROR!!!" << "TGLStyleTransfer pools twice: the image's sides must be divisible by 4, not"
                 << input.size();
        return TSFbo();
    }
    TGLWEIGHTS& w = *weights;
    // The convolutions advance the cursor, so a repeated inference must rewind it to the first
    // kernel.
    w.currentTensor = 0;
    const QSize s = input.size();
    ESTensorFbo t0(s, 0, 0, 1);
    t0.fboToTensorLayer(GLOps::convertTo(input, 255.0f, 0.0f, GL_RGBA16F));
    ESTensorFbo t1(s, 0, 0, 4);
    bool ok = conv2DExt(t0, t1, w, true, false, true);
    GLProg::yield();
    ESTensorFbo t2(half(s), 0, 0, 4);
    // From here on a failure short-circuits every later layer, while the yields still run.
    ok = ok && pool2D(t1, t2);
    ESTensorFbo t3(t2.size(), 0, 0, 8);
    ok = ok && conv2DExt(t2, t3, w, true, false, true);
    GLProg::yield();
    ESTensorFbo t4(half(t3.size()), 0, 0, 8);
    ok = ok && pool2D(t3, t4);
    ESTensorFbo r(t4.size(), 0, 0, 16);
    ok = ok && conv2DExt(t4, r, w, true, false, true);
    GLProg::yield();
    for (int k = 0; k < 5 && ok; ++k) {
        ESTensorFbo next;
        ok = residualBlock(r, next, w);
        r = next;
        GLProg::yield();
    }
    ESTensorFbo u1(r.size() * 2, 0, 0, 16);
    ok = ok && unpool2D(r, u1, false);
    ESTensorFbo c1(u1.size(), 0, 0, 8);
    ok = ok && conv2DExt(u1, c1, w, true, false, true);
    GLProg::yield();
    ESTensorFbo u2(c1.size() * 2, 0, 0, 8);
    ok = ok && unpool2D(c1, u2, false);
    ESTensorFbo c2(u2.size(), 0, 0, 4);
    ok = ok && conv2DExt(u2, c2, w, true, false, true);
    GLProg::yield();
    ESTensorFbo c3(c2.size(), 0, 0, 1);
    ok = ok && conv2DExt(c2, c3, w, false, false, true);
    TSFbo out;
    // Maps tanh's range to image values: -1 becomes 0, 0 becomes 0.5 and 1 becomes 1.
    if (ok)
        out = GLOps::convertTo(tanh(tensorLayerToFbo(c3, 0)), 0.5f, 0.5f, input.internalFormat());
    else
        qDebug() << "ERROR!!!" << "TGLStyleTransfer" << "a layer failed; the inference gives no image";
    GLProg::yield();
    return out;
}
