#pragma once
#include "corvane_global.h"
#include <opencv2/core.hpp>

// A convolution pyramid: a fixed multi-scale filter that approximates the
// membrane (harmonic) interpolation of scattered values in linear time.
// Filtering the boundary values and the boundary's indicator and dividing the
// two spreads a seam correction smoothly over a hole.
class CORVANE_EXPORT ConvPyr
{
public:
    ConvPyr();
    virtual ~ConvPyr();

    // in, out: CV_32FC1; out gets in's size. Linear in its input.
    bool filter(const cv::Mat& in, cv::Mat& out);
    // One level down (smooth with h1, keep every second pixel) and up
    // (spread onto the finer grid, smooth with h2, add fine smoothed with g).
    void down(const cv::Mat& in, cv::Mat& out);
    void up(const cv::Mat& coarse, const cv::Mat& fine, cv::Mat& out);

    // Removes the seam between image and fill: the difference on the ring just
    // outside the hole is spread over the hole and added to the fill, which is
    // written into image where mask is set. image, fill: 8- or 16-bit
    // three-channel of one size; mask: CV_8UC1 (non-zero = hole) or CV_32FC1.
    static void blend(cv::Mat& image, const cv::Mat& fill, const cv::Mat& mask);
    // The hole's bounding box widened by 5 pixels and clipped to the mask; the
    // whole mask when it holds no hole pixel.
    static cv::Rect maskBounds(const cv::Mat& mask);

    cv::Mat h1;
    cv::Mat h2;
    cv::Mat g;
    int depth = 0;
};
