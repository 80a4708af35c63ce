#pragma once
// CPU references for GPU filter tests: photo loading, upload and read-back, and
// samplers and passes that follow OpenGL's texel-centre conventions.
#include "core/testimages.h"
#include "core/testpaths.h"
#include "corvane/tsfbo.h"
#include <QVector4D>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <cmath>

namespace vltest {

// A photo as float RGB (or grey) in 0..1, optionally cropped.
inline cv::Mat photoFloat(const char* name, int channels = 3, cv::Rect crop = cv::Rect())
{
    cv::Mat m = loadPhoto(name, channels, CV_32F, 1.0 / 255.0);
    EXPECT_FALSE(m.empty()) << name;
    if (m.empty())
        return m;
    if (crop.area() > 0)
        m = m(crop).clone();
    return m;
}

// Any 1, 3 or 4 channel float image as RGBA (grey goes to all three colours), alpha 1.
inline cv::Mat toRGBA(const cv::Mat& m)
{
    cv::Mat out;
    if (m.channels() == 4)
        return m.clone();
    cv::cvtColor(m, out, m.channels() == 1 ? cv::COLOR_GRAY2RGBA : cv::COLOR_RGB2RGBA);
    return out;
}

inline TSFbo upload(const cv::Mat& m, uint internalFormat)
{
    return TSFbo(m, internalFormat, true);
}

inline cv::Mat download(const TSFbo& f, int type = CV_32FC4)
{
    return f.dataToMat(type, true, false);
}

inline int clampi(int v, int lo, int hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

// GL_MIRRORED_REPEAT on texel indices.
inline int mirrorIndex(int i, int n)
{
    const int period = 2 * n;
    int m = ((i % period) + period) % period;
    return m < n ? m : period - 1 - m;
}

// Bilinear sample of a float image at normalised coordinates with GL_CLAMP_TO_EDGE.
template <int CN>
inline cv::Vec<float, CN> sampleLinear(const cv::Mat& img, float u, float v)
{
    const float x = u * img.cols - 0.5f;
    const float y = v * img.rows - 0.5f;
    const int x0 = int(std::floor(x));
    const int y0 = int(std::floor(y));
    const float fx = x - x0;
    const float fy = y - y0;
    auto at = [&](int xx, int yy) {
        return img.at<cv::Vec<float, CN>>(clampi(yy, 0, img.rows - 1), clampi(xx, 0, img.cols - 1));
    };
    return (at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx) * (1 - fy)
        + (at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx) * fy;
}

// Largest absolute difference over the rectangle inside a margin, all channels.
inline double maxAbsInterior(const cv::Mat& a, const cv::Mat& b, int margin)
{
    const cv::Rect in(margin, margin, a.cols - 2 * margin, a.rows - 2 * margin);
    return cv::norm(a(in), b(in), cv::NORM_INF);
}

// The point of the source image that output pixel (x, y) of an image of size b reads
// through texXY0K, as uvscale.vert computes it.
inline cv::Point2f uvMapped(const QVector4D& k, cv::Size b, int x, int y)
{
    return cv::Point2f(k.x() + k.z() * (x + 0.5f) / b.width, k.y() + k.w() * (y + 0.5f) / b.height);
}

// gaussian1d(_rgba).frag on the CPU: each output pixel reads the input at its own
// normalised coordinate, the centre with weight 1 and pairs at +-i offset.
inline cv::Mat cpuGaussianPass(const cv::Mat& in, cv::Size out, float sigma, float radius, cv::Point2f offset,
                               bool keepAlpha)
{
    cv::Mat o(out, CV_32FC4);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            const cv::Point2f c((x + 0.5f) / out.width, (y + 0.5f) / out.height);
            const cv::Vec4f centre = sampleLinear<4>(in, c.x, c.y);
            cv::Vec4f sum = centre;
            float total = 1;
            for (int i = 1; float(i) <= radius; ++i) {
                const float w = std::exp(-float(i * i) / (2 * sigma * sigma));
                sum += w * (sampleLinear<4>(in, c.x + i * offset.x, c.y + i * offset.y)
                            + sampleLinear<4>(in, c.x - i * offset.x, c.y - i * offset.y));
                total += 2 * w;
            }
            sum /= total;
            if (keepAlpha)
                sum[3] = centre[3];
            o.at<cv::Vec4f>(y, x) = sum;
        }
    return o;
}

// box1d.frag on the CPU: the mean of 2r+1 samples around the mapped point.
inline cv::Mat cpuBoxPass(const cv::Mat& in, cv::Size out, int radius, const QVector4D& texXY0K, cv::Point2f offset)
{
    cv::Mat o(out, CV_32FC4);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            const cv::Point2f c = uvMapped(texXY0K, out, x, y);
            cv::Vec4f sum(0, 0, 0, 0);
            for (int i = -radius; i <= radius; ++i)
                sum += sampleLinear<4>(in, c.x + i * offset.x, c.y + i * offset.y);
            o.at<cv::Vec4f>(y, x) = sum / float(2 * radius + 1);
        }
    return o;
}

inline cv::Mat channel(const cv::Mat& m, int c)
{
    cv::Mat out;
    cv::extractChannel(m, out, c);
    return out;
}

inline cv::Mat rgbOf(const cv::Mat& rgba)
{
    cv::Mat out;
    cv::cvtColor(rgba, out, cv::COLOR_RGBA2RGB);
    return out;
}

}
