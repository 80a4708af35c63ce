#pragma once
#include "seldrin_global.h"
#include "corvane/tsfbo.h"

// Sharpening and deblurring. Each returns a new image (or, below a parameter's
// threshold of effect, the input handle); an empty input gives an empty image.
class SELDRIN_EXPORT GLSharpen
{
public:
    // Unsharp mask against a Gaussian of sigma; edges above the threshold band are
    // raised to power.
    static TSFbo unsharpMask(const TSFbo& image, float power, float sigma, float threshold);
    // Luma moved toward the nearer local extreme over a (2 radius + 1)^2 window.
    static TSFbo extreme(const TSFbo& image, float gain, int radius, float threshold);
    // Van Cittert deconvolution of a 5x5 Gaussian of sigma on the luma, K the step,
    // changes below the threshold band dropped; colour images are rebuilt around the
    // new luma.
    static TSFbo deblur(const TSFbo& image, float sigma, float threshold, float K, int iterations);

private:
    static TSFbo extremeY(const TSFbo& luma, float gain, int radius, float threshold);
    static TSFbo extremeRGB(const TSFbo& image, float gain, int radius, float threshold);
    static TSFbo deblur5x5C1(const TSFbo& luma, float sigma, float K, int iterations);
    static TSFbo thresholdC1(const TSFbo& orig, const TSFbo& sharp, float threshold);
};
