#pragma once
#include <opencv2/core.hpp>

// One band of detailadj.frag's uniforms: the three gains (overall, shadow,
// highlight) and the boosts with the threshold.
struct Band
{
    float k[3];
    float g[4];
};

// detailadj.frag's uniforms as the CPU kernels take them.
struct DetailBands
{
    Band small, medium, large;
    float mid[4];
    float bw[4];
};

// One width's build of the kernels (breviocpukernels_p.h; see breviocpu.h).
struct BrevioKernels
{
    cv::Mat (*luma)(const cv::Mat& rgb);
    cv::Mat (*rgbFromLuma)(const cv::Mat& rgb, const cv::Mat& adjustedY, float satFactor, bool satCompensation);
    cv::Mat (*withLuma)(const cv::Mat& y, const cv::Mat& rgb);
    cv::Mat (*detail)(const cv::Mat& y, const cv::Mat& small, const cv::Mat& medium, const cv::Mat& large,
                      const DetailBands& u);
};
