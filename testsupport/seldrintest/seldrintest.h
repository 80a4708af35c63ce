#pragma once
// Shared by Seldrin's GPU tests: the GL fixture with Corvane's shaders registered,
// 16-bit test photographs, upload and read-back, and image comparisons.
#include "corvane/corvaneresources.h"
#include "gl/glfixture.h"
#include "core/testimages.h"
#include "corvane/tsfbo.h"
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

// HSV (hue 0..1) to RGB, as the colour shaders compute it.
inline cv::Vec3f hsv2rgb(cv::Vec3f c)
{
    const float off[3] = {1.0f, 2.0f / 3.0f, 1.0f / 3.0f};
    cv::Vec3f out;
    for (int i = 0; i < 3; ++i) {
        float f = c[0] + off[i];
        f -= std::floor(f);
        const float p = std::min(std::max(std::abs(f * 6 - 3) - 1, 0.0f), 1.0f);
        out[i] = c[2] * mixf(1.0f, p, c[1]);
    }
    return out;
}

// Bilinear sample of a one-channel float image at normalised (u, v), clamped to the
// edge, as a linear texture reads it.
inline float sampleClamp(const cv::Mat& img, float u, float v)
{
    const float x = u * img.cols - 0.5f, y = v * img.rows - 0.5f;
    const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
    const float fx = x - x0, fy = y - y0;
    auto at = [&](int xx, int yy) {
        return img.at<float>(std::min(std::max(yy, 0), img.rows - 1), std::min(std::max(xx, 0), img.cols - 1));
    };
    return (at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx) * (1 - fy) + (at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx) * fy;
}

// Clipped to 0..1 and rounded to 16 bits, as a GL_R16 image stores it.
inline cv::Mat quant16(const cv::Mat& m)
{
    cv::Mat c = cv::min(cv::max(m, 0.0), 1.0), q;
    c.convertTo(q, CV_16U, 65535.0);
    q.convertTo(q, CV_32F, 1.0 / 65535.0);
    return q;
}

// The luma curve with midtone, shadow and highlight amounts (one channel).
inline cv::Mat cpuMidShadowHighlight(const cv::Mat& y, float m, float s, float h)
{
    auto sp = [](float v, int n) { return std::copysign(std::pow(std::abs(v), float(n)), v); };
    const float m2 = sp(m, 2), s3 = sp(s, 3), h3 = sp(h, 3);
    const float pw = m2 >= 0 ? 1 / (2 * m2 + 1) : 1 - 2 * m2;
    const float k0 = s3 >= 0 ? 1 - 0.95f * s3 : 0.5f / (0.5f + 0.33f * s3);
    const float k1 = h3 < 0 ? 1 + 0.95f * h3 : 0.5f / (0.5f - 0.33f * h3);
    cv::Mat out(y.size(), CV_32F);
    for (int i = 0; i < int(y.total()); ++i) {
        const float d = std::pow(y.at<float>(i), pw) - 0.5f;
        out.at<float>(i) = 0.5f + mixf(k0, k1, smoothstepf(-0.075f, 0.075f, d)) * d;
    }
    return out;
}

}
