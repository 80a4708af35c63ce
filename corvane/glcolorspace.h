#pragma once
#include "corvane_global.h"
#include <QtGui/QVector4D>
#include <opencv2/core.hpp>

class TSFbo;

// One-pass re-encodings of GPU images: transfer curves, luma and chroma, the
// HSV/HSL/HCY cylinders, and the descrambling of channel-mixed stored images.
class CORVANE_EXPORT GlColorSpace
{
public:
    static void sRGB2Linear(const TSFbo& in, TSFbo& out);
    static void linear2SRGB(const TSFbo& in, TSFbo& out);
    static TSFbo gamma(const TSFbo& in, float gamma, uint format = 0);
    static void RGB2YUV(const TSFbo& in, TSFbo& out);
    static void YUV2RGB(const TSFbo& in, TSFbo& out);
    static void RGB2Y(const TSFbo& in, TSFbo& out);
    static void RGB2UV(const TSFbo& in, TSFbo& out);
    static void YUV2RGB(const TSFbo& y, const TSFbo& uv, TSFbo& out);
    static void YModifyRGB(const TSFbo& y, const TSFbo& rgb, TSFbo& out);
    static void RGB2HSV(const TSFbo& in, TSFbo& out);
    static void HSV2RGB(const TSFbo& in, TSFbo& out);
    static void RGB2HSL(const TSFbo& in, TSFbo& out);
    static void HSL2RGB(const TSFbo& in, TSFbo& out);
    static void RGB2HCY(const TSFbo& in, TSFbo& out);
    static void HCY2RGB(const TSFbo& in, TSFbo& out);
    static void clearRGBA(const QVector4D& color, TSFbo& out);
    static TSFbo deScrambeRGBA(const TSFbo& in, bool invAlpha);
    static void scrambleRGB(cv::Mat& image);
    static void scrambleA(cv::Mat& alpha);

    // Row i gives the weights of output channel i over the input channels.
    static const float kMixingTable[3][3];
};
