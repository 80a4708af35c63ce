#pragma once
// Shared by Seldrin's GPU tests: the GL fixture with Corvane's shaders registered,
// 16-bit test photographs, upload and read-back, and image comparisons.
#include "corvaneresources.h"
#include "glfixture.h"
#include "testimages.h"
#include "tsfbo.h"
#include <QtGui/QOpenGLFramebufferObject>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <cmath>

namespace seldrintest {

class SeldrinGlTest : public vltest::GlTest
{
protected:
    void SetUp() override
    {
        vltest::GlTest::SetUp();
        CorvaneResources::registerAll();
    }
};

// A crop of a test photograph enlarged by `enlarge` in 16 bits (so its values use
// the whole 16-bit range, not 256 steps), as float RGBA (or grey) in 0..1.
inline cv::Mat photo16(const char* name, cv::Rect crop, double enlarge = 2.0, int channels = 4)
{
    cv::Mat m = vltest::loadPhoto(name, channels, CV_16U, 257.0);
    EXPECT_FALSE(m.empty()) << name;
    if (m.empty())
        return m;
    m = m(crop).clone();
    cv::Mat big;
    cv::resize(m, big, cv::Size(), enlarge, enlarge, cv::INTER_CUBIC);
    cv::Mat f;
    big.convertTo(f, CV_32F, 1.0 / 65535.0);
    return f;
}

inline TSFbo upload(const cv::Mat& m, uint internalFormat)
{
    return TSFbo(m, internalFormat, true);
}

// Read back as float with the image's channel count (RGB formats come back as RGBA).
inline cv::Mat download(const TSFbo& f, int channels = 4)
{
    return f.dataToMat(CV_MAKETYPE(CV_32F, channels), true, false);
}

inline double maxAbs(const cv::Mat& a, const cv::Mat& b)
{
    return cv::norm(a.reshape(1), b.reshape(1), cv::NORM_INF);
}

// Peak signal-to-noise ratio in dB of two 0..1 images.
inline double psnr(const cv::Mat& a, const cv::Mat& b)
{
    const double mse = cv::norm(a.reshape(1), b.reshape(1), cv::NORM_L2SQR) / double(a.total() * a.channels());
    return mse <= 0 ? 200.0 : 10.0 * std::log10(1.0 / mse);
}

inline bool allFinite(const cv::Mat& m)
{
    return cv::checkRange(m, true, nullptr, -1e30, 1e30);
}

// Applies f(Vec4f) -> Vec4f to every pixel of a float RGBA image.
template <typename F>
cv::Mat perPixel(const cv::Mat& rgba, F f)
{
    cv::Mat out(rgba.size(), CV_32FC4);
    for (int y = 0; y < rgba.rows; ++y)
        for (int x = 0; x < rgba.cols; ++x)
            out.at<cv::Vec4f>(y, x) = f(rgba.at<cv::Vec4f>(y, x), x, y);
    return out;
}

inline cv::Mat channelOf(const cv::Mat& m, int c)
{
    cv::Mat out;
    cv::extractChannel(m, out, c);
    return out;
}

inline float smoothstepf(float e0, float e1, float x)
{
    if (e1 == e0)
        return x < e0 ? 0.0f : 1.0f;
    float t = std::min(std::max((x - e0) / (e1 - e0), 0.0f), 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

inline cv::Vec4f clamp01(cv::Vec4f c)
{
    for (int i = 0; i < 4; ++i)
        c[i] = std::min(std::max(c[i], 0.0f), 1.0f);
    return c;
}

inline float mixf(float a, float b, float t)
{
    return a + (b - a) * t;
}

}
