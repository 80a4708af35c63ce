#pragma once
#include "corvane_global.h"
#include "tsfbo.h"
#include <opencv2/core.hpp>

// Applies lookup tables that arrive as OpenCV matrices to GPU images: a tone
// curve over the colour channels or a 3D colour table, each uploaded to a
// temporary texture for one pass.
class CORVANE_EXPORT LookUpTableFilter
{
public:
    // Two-dimensional matrices become GL_TEXTURE_2D, three-dimensional ones
    // GL_TEXTURE_3D; anything else leaves textureId unchanged.
    static void setLookUpTableTexture(cv::Mat table, uint& textureId);
    // The table's red entries applied to red, green and blue alike; a
    // one-channel input yields (v, v, v, 1).
    static TSFbo lookUpTableFilte_1D(TSFbo& in, cv::Mat table);
    static TSFbo lookUpTableFilte_3D(const TSFbo& in, cv::Mat table);
    // out = the colour negative of in, through a 64^3 table.
    static void test(TSFbo& in, TSFbo& out);
    // A 64-entry tone curve from slider-like shadows, mid-tones and highlights.
    static cv::Mat calLUTMat3Level(float shadows, float midtones, float highlights);

private:
    static TSFbo apply(const TSFbo& in, const cv::Mat& table, bool threeD);
};
