/*
 * Raises local contrast by splitting the luma into Gaussian and Laplacian pyramids and adding
 * detail taken from remapped copies of it. For each reference level the luma goes through the
 * curve around that level, and the copy's detail is added where the Gaussian pyramid lies near the
 * level; collapsing the sum gives the picture. The pyramids line up because they share one list of
 * sizes. Detail levels are stored 0.5 too high and the coarsest is not, so code that reads a level
 * has to know which kind it holds.
 */
#pragma once
// A CPU float port of the GPU local Laplacian contrast with the same discretisation:
// the pyramid steps of Corvane's shaders (bilinear taps at the same points), the
// same reference levels, curve sampling and merge, and the storage precision of
// each intermediate image (16-bit normalised or half float).
#include "corvane/glimfilters/glpyramidbase.h"
#include "seldrintest/seldrintest.h"
#include <opencv2/core.hpp>
#include <QtCore/QPointF>
#include <QtCore/QVector>
#include <algorithm>
#include <cmath>
#include <vector>

namespace llfref {

// The AI adjustment's curve: four contrast amounts at differences 0.04 to 0.32.
inline QVector<QPointF> contrastPoints(float c1, float c2, float c3, float c4)
{
    return {QPointF(0, 0), QPointF(0.04, c1), QPointF(0.08, c2), QPointF(0.16, c3), QPointF(0.32, c4)};
}

inline float sample(const cv::Mat& img, float u, float v)
{
    return seldrintest::sampleClamp(img, u, v);
}

// Unorm16 cannot hold negative numbers, which is why signed detail is stored with 0.5 added.
enum class Store { Unorm16, Half, Float };

inline cv::Mat store(const cv::Mat& m, Store s)
{
    cv::Mat out;
    if (s == Store::Unorm16) {
        out = seldrintest::quant16(m);
    } else if (s == Store::Half) {
        // The trip through half float leaves steps of about 0.0005 between 0.5 and 1, and finer
        // ones below.
        m.convertTo(out, CV_16F);
        out.convertTo(out, CV_32F);
    } else {
        out = m.clone();
    }
    return out;
}

template <typename F>
cv::Mat mapped(cv::Size out, const QVector4D& k, F f)
{
    cv::Mat o(out, CV_32F);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            const float u = (x + 0.5f) / out.width, v = (y + 0.5f) / out.height;
            // The function gets the output position and, through offset plus scale, the matching
            // position in an image of another size.
            o.at<float>(y, x) = f(u, v, k.x() + k.z() * u, k.y() + k.w() * v);
        }
    return o;
}

inline QSize qs(const cv::Mat& m)
{
    return QSize(m.cols, m.rows);
}

inline cv::Mat reduce(const cv::Mat& in, cv::Size out)
{
    const QVector4D k = GLPyramidBase::uvXY0Scale(qs(in), 0.5f, QSize(out.width, out.height));
    // The offsets are in input pixels, fall between pixel centres and so let each bilinear tap
    // blend neighbours. The nine weights add up to 1 after the final factor, so a flat area keeps
    // its value.
    const float ax = 1.182425523806356f / in.cols, ay = 1.182425523806356f / in.rows;
    const float dx = 1.047425873177567f / in.cols, dy = 1.047425873177567f / in.rows;
    return mapped(out, k, [&](float, float, float cu, float cv) {
        float s = sample(in, cu, cv);
        s += 0.741865942949246f * (sample(in, cu + ax, cv) + sample(in, cu - ax, cv) + sample(in, cu, cv + ay)
                                   + sample(in, cu, cv - ay));
        s += 0.550365077307974f * (sample(in, cu + dx, cv + dy) + sample(in, cu - dx, cv - dy)
                                   + sample(in, cu + dx, cv - dy) + sample(in, cu - dx, cv + dy));
        return 0.162102821637127f * s;
    });
}

// a + sign * expand(half) + offset, at a's size.
inline cv::Mat withExpanded(const cv::Mat& a, const cv::Mat& half, float sign, float offset)
{
    // Splitting uses sign -1 and offset 0.5, collapsing the opposite. With a = 0.7 and an expanded
    // 0.6 the stored detail is 0.6, and 0.6 + 0.6 - 0.5 gives 0.7 again.
    const QVector4D k = GLPyramidBase::uvXY0Scale(qs(half), 2.0f, qs(a));
    return mapped(a.size(), k, [&](float u, float v, float cu, float cv) {
        return sample(a, u, v) + sign * sample(half, cu, cv) + offset;
    });
}

inline std::vector<cv::Size> levelSizes(cv::Size s, int minSize)
{
    const int n = GLPyramidBase::numLevels(QSize(s.width, s.height), minSize);
    std::vector<cv::Size> out;
    for (int i = 0; i < n; ++i) {
        out.push_back(s);
        // Odd sides round up: 5 goes to 3, then to 2.
        s = cv::Size((s.width + 1) / 2, (s.height + 1) / 2);
    }
    return out;
}

inline std::vector<cv::Mat> gaussian(const cv::Mat& in, int minSize, Store s)
{
    const std::vector<cv::Size> sizes = levelSizes(in.size(), minSize);
    std::vector<cv::Mat> g{store(in, s)};
    for (size_t i = 1; i < sizes.size(); ++i)
        g.push_back(store(reduce(g.back(), sizes[i]), s));
    return g;
}

inline std::vector<cv::Mat> laplacian(const cv::Mat& in, int minSize, Store s)
{
    const std::vector<cv::Size> sizes = levelSizes(in.size(), minSize);
    std::vector<cv::Mat> l(sizes.size());
    cv::Mat cur = store(in, s);
    // A single level has no detail to split off, so it stays without the 0.5 offset; reconstruct
    // treats it the same way.
    if (sizes.size() == 1) {
        l[0] = cur;
        return l;
    }
    for (size_t i = 0; i + 1 < sizes.size(); ++i) {
        // The coarser level is rounded before the detail is taken against it, so collapsing adds
        // back the same rounded values.
        l[i + 1] = store(reduce(cur, sizes[i + 1]), s);
        l[i] = store(withExpanded(cur, l[i + 1], -1.0f, 0.5f), s);
        cur = l[i + 1];
    }
    return l;
}

inline cv::Mat reconstruct(std::vector<cv::Mat> l, Store levelStore, Store outStore)
{
    const int n = int(l.size());
    if (n == 1)
        return store(l[0], outStore);
    // Works from coarse to fine, as each level needs the finished one below it. Level 0 is left
    // for the return, which uses the output's storage.
    for (int k = n - 2; k >= 1; --k)
        l[k] = store(withExpanded(l[k], l[k + 1], 1.0f, -0.5f), levelStore);
    return store(withExpanded(l[0], l[1], 1.0f, -0.5f), outStore);
}

// The curve as stored (128 entries of 0.5 v + 0.5), sampled like a linear texture.
inline float curveAt(const std::vector<float>& c, float d)
{
    // Entries sit at half steps: with 128 of them, 0.25 lands at 31.5, midway between entries 31
    // and 32. At 0 both taps clamp to the first entry.
    const float x = d * float(c.size()) - 0.5f;
    const int x0 = int(std::floor(x));
    const float f = x - x0;
    auto at = [&](int i) { return c[size_t(std::min(std::max(i, 0), int(c.size()) - 1))]; };
    return at(x0) * (1 - f) + at(x0 + 1) * f;
}

inline float signf(float v)
{
    return v > 0 ? 1.0f : (v < 0 ? -1.0f : 0.0f);
}

// procContrast with midtone, shadow and highlight 0 on the coarsest level unless
// coarse is given (it maps the coarsest Gaussian level).
template <typename Coarse>
cv::Mat procContrast(const cv::Mat& luma, const std::vector<float>& curve, int minLevelSize, int steps,
                     float preScale, Coarse coarse)
{
    const int bound = std::max(minLevelSize, 3);
    std::vector<cv::Mat> L = laplacian(luma, bound, Store::Half);
    const std::vector<cv::Mat> G = gaussian(luma, bound, Store::Unorm16);
    const int levels = int(L.size());
    L[size_t(levels - 1)] = store(coarse(G[size_t(levels - 1)]), Store::Half);
    const int n = 4 * steps;
    // Reference levels are e apart and centred on 0.5: two steps and preScale 1 give e = 0.125 and
    // levels from 0.0625 to 0.9375. With no steps e is unused, and 1 avoids dividing by zero.
    const float e = n > 0 ? preScale / float(n) : 1.0f;
    for (int s = 0; s < steps; ++s) {
        float refs[4];
        for (int c = 0; c < 4; ++c)
            refs[c] = 0.5f - 0.5f * preScale + (float(4 * s + c) + 0.5f) * e;
        std::vector<cv::Mat> acc(size_t(levels - 1));
        for (int i = 0; i + 1 < levels; ++i)
            acc[size_t(i)] = cv::Mat::zeros(L[size_t(i)].size(), CV_32F);
        for (int c = 0; c < 4; ++c) {
            cv::Mat R(luma.size(), CV_32F);
            for (int i = 0; i < int(luma.total()); ++i) {
                const float d = luma.at<float>(i) - refs[c];
                // Undoes the curve's 0.5 v + 0.5 storage and restores the sign. A pixel equal to
                // the reference gives exactly 0.5, whatever the curve holds.
                R.at<float>(i) = 2.0f * signf(d) * (curveAt(curve, std::abs(d)) - 0.5f) + 0.5f;
            }
            const std::vector<cv::Mat> P = laplacian(R, bound, Store::Unorm16);
            for (int i = 0; i + 1 < levels; ++i) {
                const cv::Mat& g = G[size_t(i)];
                for (int p = 0; p < int(g.total()); ++p) {
                    // Neighbouring references share a pixel: with e = 0.125 a value of 0.1 takes
                    // 0.7 from level 0.0625 and 0.3 from 0.1875.
                    const float w = 1.0f - std::min(std::abs(g.at<float>(p) - refs[c]) / e, 1.0f);
                    acc[size_t(i)].at<float>(p) += (P[size_t(i)].at<float>(p) - 0.5f) * w;
                }
            }
        }
        // The detail is added to the original's own, so a curve of zeros changes nothing. Rounding
        // happens once per four references, not after each.
        for (int i = 0; i + 1 < levels; ++i)
            L[size_t(i)] = store(L[size_t(i)] + acc[size_t(i)], Store::Half);
    }
    return reconstruct(L, Store::Half, Store::Unorm16);
}

}
