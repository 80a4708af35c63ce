#pragma once
// The base of every network of the engine: owns the weights (shared by copies
// of a network, released once) and runs the layer operations as shader passes
// over tensors. Packed-weight convolutions take their kernel (and parameter
// and bias tensors) at the weight cursor and move it past them on success.
// Faults of a call (no weights, a kernel without a program, too many inputs)
// are logged with "ERROR!!!" and the call returns false without drawing.
// Threads: the processing thread, with the engine's context current.
#include "seldrin/nn/estensorfbo.h"
#include "seldrin/nn/tglweights.h"
#include "seldrin/seldrin_global.h"
#include "corvane/tsfbo.h"
#include <QtGui/QVector4D>
#include <memory>

class SELDRIN_EXPORT TGLConvNet
{
public:
    // The activation after bias and parameters.
    enum RECTIFICATION { NONE = 0, ELU = 1, RELU = 2, LEAKY_RELU = 3 };

    TGLConvNet();
    TGLConvNet(const TGLConvNet&) = default;
    TGLConvNet& operator=(const TGLConvNet&) = default;
    virtual ~TGLConvNet();

    virtual bool setup(QString path) = 0;
    virtual TSFbo inference(const TSFbo& input, int, bool) = 0;
    // Lets go of the weights.
    virtual void clear();

    // Takes ownership of w (replacing the current weights); false with "Failed to
    // set weights" when its texture is empty (w is kept all the same).
    bool setWeights(TGLWEIGHTS* w);
    TGLWEIGHTS* weightsObject() const { return weights.get(); }

    // Convolution with an explicit weight matrix W from row rowOffset; shape =
    // (kh, kw, inputs, outputs); ELU when elu. With append the result goes after
    // out's used layers. Returns a handle on out.
    ESTensorFbo conv2DLayer(const ESTensorFbo& in, ESTensorFbo& out, const TSFbo& W, const QVector4D& shape,
                            const int rowOffset, bool elu, bool append);
    // Kernel (3x3, 5x5 or 9x9) and, with bias, the bias after it.
    bool conv2D(const ESTensorFbo& in, ESTensorFbo& out, TGLWEIGHTS& w, RECTIFICATION act, bool bias,
                bool = false);
    // 3x3 kernel, the weights of p, bias; always leaky ReLU.
    bool conv2D_p(const ESTensorFbo& in, ESTensorFbo& out, TGLWEIGHTS& w, const float p,
                  RECTIFICATION = LEAKY_RELU, bool = false, bool = false, bool = true);
    // 3x3 kernel, the weights of p0 and of p1, bias; always leaky ReLU.
    bool conv2D_2p(const ESTensorFbo& in, ESTensorFbo& out, TGLWEIGHTS& w, const float p0, const float p1,
                   RECTIFICATION = LEAKY_RELU, bool = false, bool = false, bool = true, bool = true);
    // Any odd square kernel up to 11x11; ReLU when relu; the bias after the kernel when bias.
    bool conv2DExt(const ESTensorFbo& in, ESTensorFbo& out, TGLWEIGHTS& w, bool relu, bool, bool bias);

    // Layer operations. Unless said otherwise layer i of a tensor is its ring
    // position (startLayer + i) mod capacity.

    // Instance normalisation with the scale and shift tensors at the cursor
    // (mean and variance in double); the output takes the input's texture
    // layers. in and out must be different tensors of equal capacity.
    bool instantNorm(ESTensorFbo& in, ESTensorFbo& out, TGLWEIGHTS& w, bool relu);
    // out = in + IN(conv(ReLU(IN(conv(in))))), six weight tensors.
    bool residualBlock(const ESTensorFbo& in, ESTensorFbo& out, TGLWEIGHTS& w);
    // tanh of red, green, blue; alpha 1.
    TSFbo tanh(const TSFbo& image);
    // 2x2 average of every layer into an output half the input's size.
    bool pool2D(const ESTensorFbo& in, ESTensorFbo& out, int = 0);
    // Bilinear 2x upsampling of every layer, zero beyond the input's edge;
    // appended after out's used layers or from its layer 0.
    bool unpool2D(const ESTensorFbo& in, ESTensorFbo& out, bool append);
    // The same with the edge values beyond the edge, always from layer 0.
    bool unpool2D_1(const ESTensorFbo& in, ESTensorFbo& out, bool = false);
    // A + B[channel] added to A's red.
    TSFbo residue(const TSFbo& A, const TSFbo& B, int channel);
    // Appends in's layers to out; returns a handle on out.
    ESTensorFbo copyTensor(const ESTensorFbo& in, ESTensorFbo& out, bool = false);
    // A tensor for the input (or output) channels of the kernel at index, plus
    // extra layers; an empty tensor without weights or kernel.
    ESTensorFbo allocateTensor(QSize size, int index, bool input, int extra);
    // The image appended as the tensor's next layer (edge clamped, bilinear).
    void fboToTensorLayer(const TSFbo& image, ESTensorFbo& tensor);
    // Texture layer `layer` as an RGBA16F image.
    TSFbo tensorLayerToFbo(const ESTensorFbo& tensor, int layer);
    // Per channel the median of texture layers 0..3, as a 16-bit image (0..1).
    TSFbo tensorLayerMedian(const ESTensorFbo& tensor);
    // Texture layer `layer` of A minus (or plus) that of B.
    TSFbo subtractTensorLayer(const ESTensorFbo& A, const ESTensorFbo& B, int layer, bool add);

protected:
    std::shared_ptr<TGLWEIGHTS> weights;

private:
    struct PackedConv;
    bool runPacked(const ESTensorFbo& in, ESTensorFbo& out, TGLWEIGHTS& w, const PackedConv& c);
};
