#pragma once
#include "corvane_global.h"
#include "tsfbo.h"
#include <QSize>
#include <qopengl.h>

// Blurs, decimation, sharpening and medians of GPU images. Static functions only;
// each returns a new image, or its input where a parameter is below the threshold of
// effect.
class CORVANE_EXPORT GLGausianBlur
{
public:
    enum MedianFilter { MEDIAN_3X3_R = 0, MEDIAN_3X3_RGB = 1, MEDIAN_5X5_R = 3, MEDIAN_5X5_RGB = 4 };

    GLGausianBlur() {}
    GLGausianBlur& operator=(const GLGausianBlur&) { return *this; }

    // Separable Gaussian computed at a size reduced by up to 8 (sigma and radius stay
    // in input pixels); with restoreSize the result is enlarged back.
    static TSFbo lowpass(const TSFbo& in, float sigma, bool restoreSize = true, bool rgba = false, uint format = 0,
                         float radiusScale = 2.5f, float decimationScale = 0.5f, uint wrap = GL_MIRRORED_REPEAT,
                         float* borderColor = nullptr);
    static TSFbo lowpass1d(const TSFbo& in, float sigma, bool horizontal, bool restoreSize = true, bool rgba = false,
                           uint format = 0, float radiusScale = 2.5f);
    static TSFbo downSize(const TSFbo& in, const QSize& size, float sigmaScale, uint format = 0);
    static TSFbo sharpen(const TSFbo& in, float sigma, float gain, float power, float threshold, bool rgba = true,
                         uint format = 0);
    static TSFbo lowpass5x5(const TSFbo& in, float sigma, uint format = 0);
    static TSFbo highpass5x5(const TSFbo& in, float sigma, uint format = 0);
    static void compute5x5BlurParams(float sigma, float& cOffset, float& cWt, float& dOffset, float& dWt,
                                     float& totalWt);
    static TSFbo addDetails(const TSFbo& in, const TSFbo& detail, float gain, float power, float max,
                            uint format = 0);
    static TSFbo median(TSFbo in, MedianFilter type);
    static TSFbo boxFilter(const TSFbo& in, int radius, int decimation = 1, int format = 0);
    static TSFbo greenFilter(const TSFbo& in, int radius, int decimation = 1);
};
