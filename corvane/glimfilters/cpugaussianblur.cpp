#include "glimfilters/cpugaussianblur.h"
#include "glimfilters/cpugpusampling.h"
#include "glimfilters/glgausianblur.h"
#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/core/utility.hpp>
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>


namespace {

// The weights of gaussian1d(_rgba).frag folded onto texels: reads at
// pos + i and pos - i for i = 1.. while i <= radius, each linear between two
// texels. Per output pixel: the first texel and 2 * taps + 2 weights.
struct GaussTaps
{
    int taps = 0;
    std::vector<int> first;
    std::vector<float> weights; // (2 * taps + 2) per output pixel
};

// out[i] = sum over the taps of weights[t] * rows[t][i], summed in tap order
// from 0 and stored as a 16-bit target stores it (rounded to nearest even,
// saturated), kept as floats. Each run of samples sums in registers over all
// taps, so the sum never goes through memory between taps.
void verticalSum16(const ushort* const* rows, const float* weights, size_t taps, size_t len, float* out)
{
    size_t i = 0;
    const cv::v_int32x4 lo = cv::v_setzero_s32(), hi = cv::v_setall_s32(65535);
    auto store = [&](float* o, const cv::v_float32x4& v) {
        cv::v_store(o, cv::v_cvt_f32(cv::v_min(cv::v_max(cv::v_round(v), lo), hi)));
    };
    for (; i + 8 <= len; i += 8) {
        cv::v_float32x4 a0 = cv::v_setzero_f32(), a1 = cv::v_setzero_f32();
        for (size_t t = 0; t < taps; ++t) {
            cv::v_uint32x4 r0, r1;
            cv::v_expand(cv::v_load(rows[t] + i), r0, r1);
            const cv::v_float32x4 w = cv::v_setall_f32(weights[t]);
            a0 = a0 + w * cv::v_cvt_f32(cv::v_reinterpret_as_s32(r0));
            a1 = a1 + w * cv::v_cvt_f32(cv::v_reinterpret_as_s32(r1));
        }
        store(out + i, a0);
        store(out + i + 4, a1);
    }
    for (; i < len; ++i) {
        float acc = 0.0f;
        for (size_t t = 0; t < taps; ++t)
            acc += weights[t] * float(rows[t][i]);
        out[i] = float(cv::saturate_cast<ushort>(acc));
    }
}

GaussTaps gaussTaps(int src, int dst, float sigma, float radius)
{
    GaussTaps g;
    while (float(g.taps + 1) <= radius)
        ++g.taps;
    const int n = 2 * g.taps + 2;
    g.first.resize(size_t(dst));
    g.weights.assign(size_t(dst) * size_t(n), 0.0f);
    const float k = -1.0f / (2.0f * sigma * sigma);
    std::vector<float> w(size_t(g.taps) + 1);
    float total = 1.0f;
    w[0] = 1.0f;
    for (int i = 1; i <= g.taps; ++i) {
        w[size_t(i)] = std::exp(float(i) * float(i) * k);
        total += 2.0f * w[size_t(i)];
    }
    for (int o = 0; o < dst; ++o) {
        const float pos = (float(o) + 0.5f) / float(dst) * float(src) - 0.5f;
        const float fl = std::floor(pos);
        const float f = pos - fl;
        g.first[size_t(o)] = int(fl) - g.taps;
        float* ww = &g.weights[size_t(o) * size_t(n)];
        for (int i = -g.taps; i <= g.taps; ++i) {
            const float wi = w[size_t(std::abs(i))] / total;
            ww[i + g.taps] += wi * (1.0f - f);
            ww[i + g.taps + 1] += wi * f;
        }
    }
    return g;
}

}

cv::Mat CpuGaussianBlur::lowpassReduced(const cv::Mat& in, float sigma, float radiusScale, float decimationScale)
{
    CV_Assert(in.type() == CV_16UC3);
    if (in.empty() || sigma < 0.3f)
        return in;
    const int k = std::min(std::max(int(sigma * decimationScale), 1), 8);
    const float radius = sigma * radiusScale + 1.0f;
    const int W = in.cols, H = in.rows;
    const int Wk = std::max(1, W / k), Hk = std::max(1, H / k);
    const GaussTaps hx = gaussTaps(W, Wk, sigma, radius);
    const GaussTaps vy = gaussTaps(H, Hk, sigma, radius);
    const int nx = 2 * hx.taps + 2, ny = 2 * vy.taps + 2;

    // Each output row at once: the vertical sum over the source rows it reads
    // (full width, rounded to 16 bits as the pass between stores it), then
    // the horizontal sum into the reduced row. The GPU runs the horizontal
    // pass first; the other order moves a value by at most a 16-bit step and
    // keeps every intermediate row in cache, with no intermediate image.
    cv::Mat v(Hk, Wk, CV_16UC3);
    cv::parallel_for_(cv::Range(0, Hk), [&](const cv::Range& range) {
        const int pad = hx.taps + 2;
        const size_t len = size_t(W) * 3;
        // One float past the padded row: each tap below reads a texel's three
        // channels as one four-lane vector.
        std::vector<float> row(size_t(W + 2 * pad) * 3 + 1);
        std::vector<const ushort*> rows(static_cast<size_t>(ny));
        std::vector<float> weights(static_cast<size_t>(ny));
        for (int o = range.start; o < range.end; ++o) {
            const float* w = &vy.weights[size_t(o) * size_t(ny)];
            size_t taps = 0;
            for (int t = 0; t < ny; ++t) {
                if (w[t] == 0.0f)
                    continue;
                rows[taps] = in.ptr<ushort>(CpuGpuSampling::mirrorIndex(vy.first[size_t(o)] + t, H));
                weights[taps++] = w[t];
            }
            float* mid = row.data() + size_t(pad) * 3;
            verticalSum16(rows.data(), weights.data(), taps, len, mid);
            for (int x = 1; x <= pad; ++x) {
                const int l = CpuGpuSampling::mirrorIndex(-x, W), r = CpuGpuSampling::mirrorIndex(W - 1 + x, W);
                for (int c = 0; c < 3; ++c) {
                    mid[3 * (-x) + c] = mid[3 * l + c];
                    mid[3 * (W - 1 + x) + c] = mid[3 * r + c];
                }
            }
            ushort* dst = v.ptr<ushort>(o);
            for (int x = 0; x < Wk; ++x) {
                const float* wx = &hx.weights[size_t(x) * size_t(nx)];
                const float* r = mid + std::ptrdiff_t(hx.first[size_t(x)]) * 3;
                // The three channels in the first lanes of one vector.
                cv::v_float32x4 sum = cv::v_setzero_f32();
                for (int t = 0; t < nx; ++t)
                    sum = sum + cv::v_setall_f32(wx[t]) * cv::v_load(r + 3 * t);
                float s3[4];
                cv::v_store(s3, sum);
                dst[3 * x] = cv::saturate_cast<ushort>(s3[0]);
                dst[3 * x + 1] = cv::saturate_cast<ushort>(s3[1]);
                dst[3 * x + 2] = cv::saturate_cast<ushort>(s3[2]);
            }
        }
    });
    return v;
}

cv::Mat CpuGaussianBlur::enlargeLinear(const cv::Mat& small, cv::Size size)
{
    CV_Assert(small.type() == CV_16UC3);
    if (small.size() == size)
        return small;
    const CpuGpuSampling::LinearAxis ax = CpuGpuSampling::linearAxis(small.cols, size.width);
    const CpuGpuSampling::LinearAxis ay = CpuGpuSampling::linearAxis(small.rows, size.height);
    cv::Mat out(size, CV_16UC3);
    cv::parallel_for_(cv::Range(0, size.height), [&](const cv::Range& range) {
        std::vector<float> row(size_t(small.cols) * 3);
        for (int y = range.start; y < range.end; ++y) {
            const ushort* r0 = small.ptr<ushort>(ay.i0[size_t(y)]);
            const ushort* r1 = small.ptr<ushort>(ay.i1[size_t(y)]);
            const float fy = ay.f[size_t(y)];
            for (size_t i = 0; i < row.size(); ++i)
                row[i] = float(r0[i]) + fy * (float(r1[i]) - float(r0[i]));
            ushort* dst = out.ptr<ushort>(y);
            for (int x = 0; x < size.width; ++x) {
                const float* a = &row[size_t(ax.i0[size_t(x)]) * 3];
                const float* b = &row[size_t(ax.i1[size_t(x)]) * 3];
                const float fx = ax.f[size_t(x)];
                for (int c = 0; c < 3; ++c)
                    dst[3 * x + c] = cv::saturate_cast<ushort>(a[c] + fx * (b[c] - a[c]));
            }
        }
    });
    return out;
}

cv::Mat CpuGaussianBlur::lowpass(const cv::Mat& in, float sigma, float radiusScale, float decimationScale)
{
    const cv::Mat reduced = lowpassReduced(in, sigma, radiusScale, decimationScale);
    return enlargeLinear(reduced, in.size());
}

cv::Mat CpuGaussianBlur::lowpass5x5(const cv::Mat& in, float sigma)
{
    CV_Assert(in.type() == CV_32FC3);
    if (in.empty() || sigma < 0.1f)
        return in;
    // gaussian5x5.frag's nine linear reads folded onto a 5 x 5 kernel.
    float cOffset, cWt, dOffset, dWt, totalWt;
    GLGausianBlur::compute5x5BlurParams(std::min(sigma, 2.0f), cOffset, cWt, dOffset, dWt, totalWt);
    float kernel[5][5] = {};
    auto addRead = [&](float dx, float dy, float w) {
        const float fx = std::floor(dx), fy = std::floor(dy);
        const float ax = dx - fx, ay = dy - fy;
        const int ix = int(fx) + 2, iy = int(fy) + 2;
        const float wx[2] = {1.0f - ax, ax}, wy[2] = {1.0f - ay, ay};
        for (int j = 0; j < 2; ++j)
            for (int i = 0; i < 2; ++i)
                if (wx[i] * wy[j] != 0.0f)
                    kernel[iy + j][ix + i] += w * wx[i] * wy[j];
    };
    addRead(0, 0, totalWt);
    addRead(cOffset, 0, totalWt * cWt);
    addRead(-cOffset, 0, totalWt * cWt);
    addRead(0, cOffset, totalWt * cWt);
    addRead(0, -cOffset, totalWt * cWt);
    addRead(dOffset, dOffset, totalWt * dWt);
    addRead(-dOffset, -dOffset, totalWt * dWt);
    addRead(dOffset, -dOffset, totalWt * dWt);
    addRead(-dOffset, dOffset, totalWt * dWt);
    const int W = in.cols, H = in.rows;
    cv::Mat out(in.size(), CV_32FC3);
    cv::parallel_for_(cv::Range(0, H), [&](const cv::Range& range) {
        std::vector<float> rows(size_t(5) * size_t(W + 4) * 3);
        for (int y = range.start; y < range.end; ++y) {
            for (int j = 0; j < 5; ++j) {
                const float* src = in.ptr<float>(CpuGpuSampling::clampIndex(y + j - 2, H));
                float* r = &rows[size_t(j) * size_t(W + 4) * 3];
                for (int x = -2; x < W + 2; ++x) {
                    const float* p = src + 3 * CpuGpuSampling::clampIndex(x, W);
                    r[3 * (x + 2)] = p[0];
                    r[3 * (x + 2) + 1] = p[1];
                    r[3 * (x + 2) + 2] = p[2];
                }
            }
            float* dst = out.ptr<float>(y);
            std::fill(dst, dst + 3 * W, 0.0f);
            for (int j = 0; j < 5; ++j) {
                const float* r = &rows[size_t(j) * size_t(W + 4) * 3];
                for (int i = 0; i < 5; ++i) {
                    const float k = kernel[j][i];
                    if (k == 0.0f)
                        continue;
                    const float* s = r + 3 * i;
                    for (int x = 0; x < 3 * W; ++x)
                        dst[x] += k * s[x];
                }
            }
        }
    });
    return out;
}
