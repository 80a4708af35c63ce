#pragma once
#include "corvane_global.h"
#include "tsfbo.h"

// Guided filters on GPU images in the "fast" form: window statistics are gathered on
// a grid reduced by an integer factor (1 to 8), coefficients are computed and
// smoothed there, and the last pass reads them back bilinearly at full resolution.
// The object form prepares a colour guide once and filters any number of inputs
// against it. Radii are in full-resolution pixels; eps is used squared.
class CORVANE_EXPORT GLGuidedFilterFast
{
public:
    GLGuidedFilterFast();
    GLGuidedFilterFast(const GLGuidedFilterFast&);
    GLGuidedFilterFast& operator=(const GLGuidedFilterFast&);
    GLGuidedFilterFast(GLGuidedFilterFast&&);
    GLGuidedFilterFast& operator=(GLGuidedFilterFast&&);
    ~GLGuidedFilterFast();

    // One-channel filter of the input's first channel, self-guided.
    static TSFbo proc(const TSFbo& input, int r, float eps);
    // One-channel filter guided by the guide's first channel; guide's size.
    static TSFbo proc(const TSFbo& input, const TSFbo& guide, int r, float eps);
    // Each colour channel self-guided, then refined `iterations` times with the
    // previous result as guide and radius and eps grown by their gains.
    static TSFbo procRGB(const TSFbo& input, float* const radii, float* const epsilons, uint format, int iterations,
                         float radiusGain, float epsGain);
    // Channel c of the input guided by channel c of the guide.
    static TSFbo procRGB(const TSFbo& input, const TSFbo& guide, float* const radii, float* const epsilons,
                         uint format);
    // Self-guided colour filter with one eps per channel.
    static TSFbo procRGB(const TSFbo& input, int r, float* const epsilons);

    // Single-pass adaptive filters and detail shaping.
    static TSFbo procAdaptive(const TSFbo& input, const TSFbo& guide, int r, float sigma, float eps);
    static TSFbo procRGBSepAdaptive(const TSFbo& input, const TSFbo& guide, int r, float sigma, float eps);
    static TSFbo procRGBSepAdaptive(const TSFbo& input, const TSFbo& guide, float sigmaSpace, int r, float sigma,
                                    float eps);
    static TSFbo detailEnhance(const TSFbo& image, const TSFbo& base, float powerAbove, float powerBelow,
                               float threshold, bool colourOnly);

    // Gathers the colour guide's statistics; an empty guide or r < 1 empties the filter.
    void rgbGuidedImageSetup(const TSFbo& guide, int r);
    // The input's first channel filtered against the prepared guide, at the guide's size.
    // Before any setup it returns the input; after clear, the empty image.
    TSFbo rgbGuidedImageProc(const TSFbo& input, float eps);
    // Releases the statistics; set the guide up again before the next rgbGuidedImageProc.
    void clear();

private:
    TSFbo m_guide;
    int m_radius = 0;
    int m_factor = 1;
    TSFbo m_mean;
    TSFbo m_prodA;
    TSFbo m_prodB;
};
