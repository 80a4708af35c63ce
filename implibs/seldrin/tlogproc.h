#pragma once
#include "seldrin_global.h"
#include "corvane/tsmat.h"
#include <opencv2/core.hpp>

// Compresses the dynamic range of a 16-bit RGB image (CV_16UC3) for a later
// processing step and restores it afterwards: a logarithmic mapping, a blurred base
// scaled down by k, and on the way back the removed part of the base re-added and
// the logarithm undone. One object serves one image at a time: preProcImage keeps
// the base that deProcImage needs. Anything but CV_16UC3 (and, for deProcImage, an
// image of another size than the kept base) gives an empty image with a warning.
class SELDRIN_EXPORT TLogProc
{
public:
    TLogProc() = default;

    void setup(float a, float k, double sigma);
    TSMat preProcImage(const cv::Mat& image);
    TSMat deProcImage(const cv::Mat& image) const;

private:
    cv::Mat imLog(const cv::Mat& image, float a) const;
    cv::Mat imLogInv(const cv::Mat& image, float a) const;

    float m_a = 12.0f / 255.0f;
    float m_k = 0.5f;
    double m_sigma = 23.0;
    cv::Mat m_base;
};

// Moves the low frequencies of one 16-bit RGB image into another, keeping the
// other's fine detail. Both images must be CV_16UC3 of one size; otherwise the
// target stays as it is and a warning is logged.
class SELDRIN_EXPORT TPostDetailProcessing
{
public:
    TPostDetailProcessing() = default;

    void setup(double sigma);
    void postDetailProcessing(const TSMat& source, TSMat& target) const;

private:
    double m_sigma = 24.0;
};
