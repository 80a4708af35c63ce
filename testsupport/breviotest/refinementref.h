#pragma once
// The AI step's guided up-sampling on the CPU, from its definition: a
// Gaussian detail transfer from the full-size image onto the enlarged network
// result, then two passes of OpenCV's colour-guided filter.
#include <QtCore/QSize>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/ximgproc.hpp>
#include <algorithm>

namespace vltest {

// guide16 the full-size 16-bit image, coarse16 the network result enlarged
// linearly to its size, full the whole image's size (the filters' sizes
// follow it). The filter is given the 16-bit guide and 16-bit units (eps 0.01
// squared on values in 0..1): its float-guide path loses the small variances
// (a photo filtered by itself moves by 9 % there).
inline cv::Mat refinementReference(const cv::Mat& guide16, const cv::Mat& coarse16, QSize full)
{
    cv::Mat g, k;
    guide16.convertTo(g, CV_32F);
    coarse16.convertTo(k, CV_32F);
    const double sigma = std::max(full.width(), full.height()) / 512.0;
    cv::Mat gb, kb;
    cv::GaussianBlur(g, gb, cv::Size(), sigma, sigma, cv::BORDER_REFLECT);
    cv::GaussianBlur(k, kb, cv::Size(), sigma, sigma, cv::BORDER_REFLECT);
    cv::Mat d = kb + 1.5 * (g - gb);
    cv::min(cv::max(d, 0.0), 65535.0, d);
    const int radius = int(float(std::min(full.width(), full.height())) / 30.0f + 10.0f);
    const double eps = 1e-4 * 65535.0 * 65535.0;
    cv::Mat once, twice;
    cv::ximgproc::guidedFilter(guide16, d, once, radius, eps);
    cv::min(cv::max(once, 0.0), 65535.0, once);
    cv::ximgproc::guidedFilter(guide16, once, twice, radius, eps);
    cv::Mat out;
    twice.convertTo(out, CV_16U);
    return out;
}

} // namespace vltest
