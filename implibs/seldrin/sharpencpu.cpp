#include "sharpencpu.h"
#include "cpuvectormath.h"
#include "corvane/glimfilters/glgausianblur.h"
#include "corvane/largemat.h"
#include "ninetapcpu_p.h"
#include <opencv2/core/utility.hpp>

namespace {

constexpr int kStripRows = 16;

using namespace CpuVector;

// smoothstep(e0, e1, x); a step at e0 when the two meet.
VF sstep(float e0, float e1, const VF& x)
{
    if (e1 == e0)
        return step(vf(e0), x);
    return smoothstep01((x - vf(e0)) / vf(e1 - e0));
}

}

void SharpenCpu::quantize16(cv::Mat& m)
{
    CV_Assert(m.depth() == CV_32F);
    cv::parallel_for_(cv::Range(0, m.rows), [&](const cv::Range& r) {
        for (int y = r.start; y < r.end; ++y) {
            float* p = m.ptr<float>(y);
            forGroups(m.cols * m.channels(), [&](int x, int n) { store(p + x, stored16(load(p + x, n)), n); });
        }
    }, std::max(1, m.rows / 8));
}

cv::Mat SharpenCpu::deblur(const cv::Mat& luma, float sigma, float threshold, float K, int iterations)
{
    // Images whose memory is kept from one block to the next (largemat.h):
    // faulting fresh ones in page by page costs more than the passes.
    cv::Mat y = largeMat(luma.size(), CV_32FC(luma.channels()));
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
    cv::Mat x = largeMat(y.size(), y.type());
    y.copyTo(x);
    quantize16(x);
    cv::Mat next = largeMat(y.size(), CV_32F);
    const int cycles = iterations >= 2 ? iterations / 2 : 1;
    for (int pass = 0; pass < 2 * cycles; ++pass) {
        NineTapCpu::forStrips(y.rows, kStripRows, [&](int r0, int r1, std::vector<float>& work) {
            H.run(r0, r1, [&](int i) { return x.ptr<float>(i); }, next, work);
            for (int r = r0; r < r1; ++r) {
                const float* xs = x.ptr<float>(r);
                const float* ys = y.ptr<float>(r);
                float* o = next.ptr<float>(r);
                forGroups(y.cols, [&](int c, int n) {
                    store(o + c, stored16(load(xs + c, n) + vf(K) * (load(ys + c, n) - load(o + c, n))), n);
                });
            }
        });
        std::swap(x, next);
    }
    if (!(threshold > 0.001f))
        return x;
    // sharpthreshold_c1.frag: the sharpened value only where it moved by more
    // than the threshold band.
    cv::Mat out = largeMat(y.size(), CV_32F);
    cv::parallel_for_(cv::Range(0, y.rows), [&](const cv::Range& rr) {
        for (int r = rr.start; r < rr.end; ++r) {
            const float* o = y.ptr<float>(r);
            const float* s = x.ptr<float>(r);
            float* d = out.ptr<float>(r);
            forGroups(y.cols, [&](int c, int n) {
                const VF orig = load(o + c, n), moved = load(s + c, n) - orig;
                store(d + c, stored16(orig + moved * sstep(0.5f * threshold, 1.5f * threshold, cv::v_abs(moved))), n);
            });
        }
    }, std::max(1, y.rows / 8));
    return out;
}
