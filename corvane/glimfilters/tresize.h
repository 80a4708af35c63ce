#pragma once
#include "corvane_global.h"
#include <opencv2/core.hpp>
#include <vector>

// Mitchell-Netravali resampling of 8- and 16-bit images (1, 3 or 4 channels)
// on the CPU, separable and spread over OpenCV's worker threads. Reductions
// widen the kernel so that it also low-passes. Output pixel 0 sits on source
// pixel 0 (corner-aligned), which the uid-keyed caches of derived images rely on.
class CORVANE_EXPORT TResize
{
public:
    TResize() = default;
    TResize(const TResize&) = default;
    TResize& operator=(const TResize&) = default;

    // Scales by fx horizontally and fy vertically (fy below 1e-6 means fy = fx).
    // height and width, when above 0, cap the output size (they are caps, not
    // targets). Unsupported types come back unchanged.
    static cv::Mat resize(const cv::Mat& src, double fx, double fy = 0, int height = 0, int width = 0,
                          float B = 0.33333f, float C = 0.33333f);

    // Enlarges by factor in equal steps of at most about maxStep each; large
    // single-step enlargements of a cubic kernel ring visibly.
    static cv::Mat upsample(const cv::Mat& src, float factor, int height, int width, float maxStep);

    // The top-left height x width part of src (src itself when it is not larger).
    static cv::Mat cropSize(const cv::Mat& src, int height, int width);

private:
    // Weights and sums are kept in double precision: with 16-bit samples,
    // single precision flips the rounding of about one sample in fifty.
    static double MitchellNetravali(double x, double B, double C);
    static std::vector<double> createWeights(int count, float B, float C, double scale, int& radius);
};
