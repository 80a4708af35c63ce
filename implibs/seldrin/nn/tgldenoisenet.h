#pragma once
// Hand-wired denoising networks, and one four-times enlarging network of the
// same build. Each colour channel is split into its four Haar sub-bands at half
// resolution (Y, U and V of the whole image for the enlarging one); a stem, a
// short dense block, a long window of feature groups moved round a ring and a
// two-layer head predict a correction of the bands, and the inverse transform
// rebuilds the image. The weights come from one weight matrix file (rows of
// RGBA float texels) whose rows the layers address directly; no weight table.
//
// Faults are logged with "ERROR!!!" and give the null image: a weight file that
// cannot be read or is too small for its network, an input that is empty or has
// neither 3 nor 1 colour channels.
// Threads: the processing thread, with the engine's context current
// (CNN_txt2bin anywhere).
#include "seldrin/nn/tglconvnet.h"
#include "seldrin/seldrin_global.h"
#include <QtGui/QVector2D>
#include <string>

struct DenoisePlan;

class SELDRIN_EXPORT TGLDenoiseNet : public TGLConvNet
{
public:
    TGLDenoiseNet();
    TGLDenoiseNet(const TGLDenoiseNet&);
    TGLDenoiseNet(TGLDenoiseNet&&);
    ~TGLDenoiseNet() override;

    // Nothing to set up: every call finds (or reads) its own weights. True.
    bool setup(QString) override;
    // type: 0 denoise_32L12R ("deNoiseWeight_test.bin"), 1 and 2 denoise_32L16R
    // (normal and high), 3 denoise_24L08R (a resource no build holds), 4
    // skellan_32L16R; the files lie in Corvane::tgrcFolder(). Any other type
    // gives the null image.
    TSFbo inference(const TSFbo& input, int type, bool yield) override;

    // The denoisers: the input's size rounded up to even sides, in its internal
    // format, alpha 1. The first two keep their weights in GLCache under the path.
    TSFbo denoise_32L12R(QString path, const TSFbo& input, bool yield);
    TSFbo denoise_32L16R(QString path, const TSFbo& input, bool yield);
    TSFbo denoise_24L12R(QString path, const TSFbo& input, bool yield);
    TSFbo denoise_24L08R(QString path, const TSFbo& input, bool yield);
    // Four times the input's size, in its internal format, alpha 1.
    TSFbo skellan_32L16R(QString path, const TSFbo& input, bool yield);
    // Development wirings of the first two, with tensor reports in the log and
    // images in the debug folder (VL_DEBUG_DIR) when one is set.
    TSFbo denoise_32L12R_debug(QString path, const TSFbo& input, bool yield);
    TSFbo denoise_32L16R_debug(QString path, const TSFbo& input, bool yield);

    // Per pixel and channel the median of the four images (mean of the middle
    // two), a GL_RGBA16 image of a's size; the null image when one is empty.
    TSFbo median(const TSFbo& a, const TSFbo& b, const TSFbo& c, const TSFbo& d);

    // Converts a text weight matrix (one line a row, comma-separated values,
    // four to a texel) into a weight matrix file of size.x rows by size.y texels.
    // Texels the text does not reach are 0; text beyond the size is read but
    // not kept. A field that is not a number throws std::invalid_argument
    // ("invalid stold argument"), one out of range std::out_of_range ("stold
    // argument out of range"); nothing is written then.
    void CNN_txt2bin(std::string textPath, std::string matrixPath, QVector2D size);

protected:
    // Every convolution of the layer sequences goes through here, so that the
    // wiring can be traced; runs TGLConvNet::conv2DLayer.
    virtual ESTensorFbo denoiseLayer(const ESTensorFbo& in, ESTensorFbo& out, const TSFbo& W, const QVector4D& shape,
                                     int firstRow, bool elu, bool append);

private:
    struct Frame;
    TSFbo loadMatrix(const QString& path, const DenoisePlan& plan, bool cached);
    TSFbo runDenoiser(const DenoisePlan& plan, const Frame& frame, const QString& path, const TSFbo& input,
                      bool yield);
    // The plan's layer sequence from the working tensor into the stack tensor.
    void runLayers(const DenoisePlan& plan, const ESTensorFbo& working, ESTensorFbo& stack, const TSFbo& W, bool yield,
                   bool report);
};
