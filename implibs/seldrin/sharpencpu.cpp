#include "sharpencpu.h"
#include "glimfilters/glgausianblur.h"
#include "ninetapcpu_p.h"
#include <opencv2/core/utility.hpp>

namespace {

constexpr int kStripRows = 16;

float sstep(float e0, float e1, float x)
{
    if (e1 == e0)
        return x < e0 ? 0.0f : 1.0f;
    const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

float q16(float v)
{
    return std::nearbyint(std::clamp(v, 0.0f, 1.0f) * 65535.0f) / 65535.0f;
}

}

void SharpenCpu::quantize16(cv::Mat& m)
{
    CV_Assert(m.depth() == CV_32F);
    cv::parallel_for_(cv::Range(0, m.rows), [&](const cv::Range& r) {
        for (int y = r.start; y < r.end; ++y) {
            float* p = m.ptr<float>(y);
            for (int x = 0; x < m.cols * m.channels(); ++x)
                p[x] = q16(p[x]);
        }
    });
}

cv::Mat SharpenCpu::deblur(const cv::Mat& luma, float sigma, float threshold, float K, int iterations)
{
    cv::Mat y;
    luma.convertTo(y, CV_32F);
    if (y.empty() || iterations <= 0 || K < 0.001f || sigma < 0.1f) {
        quantize16(y);
        return y;
    }
    // deblur5x5c1.frag: x + K (y - H x), H the nine-fetch form of the blur at
    // the texel itself; two passes per cycle as the GPU form ping-pongs.
    NineTapCpu::Shape k;
    float totalWt = 0;
    GLGausianBlur::compute5x5BlurParams(sigma, k.axisOffset, k.axisWeight, k.diagOffset, k.diagWeight, totalWt);
    k.norm = totalWt;
    const NineTapCpu::Filter H(y.size(), NineTapCpu::coordinates(0.0f, 1.0f, y.cols),
                               NineTapCpu::coordinates(0.0f, 1.0f, y.rows), k);
    cv::Mat x = y.clone();
    quantize16(x);
    cv::Mat next(y.size(), CV_32F);
    const int cycles = iterations >= 2 ? iterations / 2 : 1;
    for (int pass = 0; pass < 2 * cycles; ++pass) {
        NineTapCpu::forStrips(y.rows, kStripRows, [&](int r0, int r1, std::vector<float>& work) {
            H.run(r0, r1, [&](int i) { return x.ptr<float>(i); }, next, work);
            for (int r = r0; r < r1; ++r) {
                const float* xs = x.ptr<float>(r);
                const float* ys = y.ptr<float>(r);
                float* o = next.ptr<float>(r);
                for (int c = 0; c < y.cols; ++c)
                    o[c] = q16(xs[c] + K * (ys[c] - o[c]));
            }
        });
        std::swap(x, next);
    }
    if (!(threshold > 0.001f))
        return x;
    // sharpthreshold_c1.frag: the sharpened value only where it moved by more
    // than the threshold band.
    cv::Mat out(y.size(), CV_32F);
    cv::parallel_for_(cv::Range(0, y.rows), [&](const cv::Range& rr) {
        for (int r = rr.start; r < rr.end; ++r) {
            const float* o = y.ptr<float>(r);
            const float* s = x.ptr<float>(r);
            float* d = out.ptr<float>(r);
            for (int c = 0; c < y.cols; ++c)
                d[c] = q16(o[c] + (s[c] - o[c]) * sstep(0.5f * threshold, 1.5f * threshold, std::fabs(s[c] - o[c])));
        }
    });
    return out;
}
