#include "parallelalphablend.h"
#include <QtCore/QDebug>
#include <algorithm>
#include "corvane/largemat.h"
#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>

ParallelAlphaBlend::ParallelAlphaBlend(const cv::Mat* first, const cv::Mat* second, float alpha, cv::Mat* output)
    : m_first(first)
    , m_second(second)
    , m_alpha(alpha)
    , m_output(output)
{
}

void ParallelAlphaBlend::operator()(const cv::Range& range) const
{
    const int rows = std::min({m_first->rows, m_second->rows, m_output->rows});
    const int cols = std::min({m_first->cols, m_second->cols, m_output->cols});
    for (int y = range.start; y < std::min(range.end, rows); ++y)
        blendRow(m_first->ptr<ushort>(y), m_second->ptr<ushort>(y), m_alpha, cols, m_output->ptr<ushort>(y));
}

void ParallelAlphaBlend::blendRow(const ushort* p, const ushort* q, float alpha, int cols, ushort* o)
{
    const float a = alpha >= 1.0f ? 1.0f : alpha > 0.0f ? alpha : 0.0f;
    const float b = 1.0f - a;
    const int n = cols * 3;
    int i = 0;
#if CV_SIMD128
    // Eight values at a time with the same float products and sum as the
    // tail below (a multiply and an add, never fused), truncated toward
    // zero and saturated by the pack: the same bits, several times faster.
    const cv::v_float32x4 va = cv::v_setall_f32(a), vb = cv::v_setall_f32(b);
    for (; i + 8 <= n; i += 8) {
        cv::v_uint32x4 p0, p1, q0, q1;
        cv::v_expand(cv::v_load(p + i), p0, p1);
        cv::v_expand(cv::v_load(q + i), q0, q1);
        const cv::v_float32x4 v0 =
            cv::v_cvt_f32(cv::v_reinterpret_as_s32(p0)) * va + cv::v_cvt_f32(cv::v_reinterpret_as_s32(q0)) * vb;
        const cv::v_float32x4 v1 =
            cv::v_cvt_f32(cv::v_reinterpret_as_s32(p1)) * va + cv::v_cvt_f32(cv::v_reinterpret_as_s32(q1)) * vb;
        cv::v_store(o + i, cv::v_pack_u(cv::v_trunc(v0), cv::v_trunc(v1)));
    }
#endif
    for (; i < n; ++i) {
        // The float sum may land a hair above 65535 at full white.
        const float v = float(p[i]) * a + float(q[i]) * b;
        o[i] = v <= 0.0f ? 0 : v >= 65535.0f ? 65535 : ushort(v);
    }
}

cv::Mat ParallelAlphaBlend::blend(const cv::Mat& first, const cv::Mat& second, float alpha)
{
    if (first.empty() || second.empty() || first.type() != CV_16UC3 || second.type() != CV_16UC3)
        return cv::Mat();
    cv::Mat other = second;
    if (second.size() != first.size()) {
        qWarning() << "ParallelAlphaBlend: the second image" << second.cols << "x" << second.rows
                   << "is resized to" << first.cols << "x" << first.rows;
        cv::resize(second, other, first.size(), 0, 0, cv::INTER_LINEAR);
    }
    // A fade of a whole photograph is written once: memory kept from the last
    // one of its size spares it a page fault per 4 KiB, which costs more than
    // the fade. blendRow clamps alpha (NaN to 0).
    cv::Mat out = largeMat(first.rows, first.cols, CV_16UC3);
    cv::parallel_for_(cv::Range(0, first.rows), ParallelAlphaBlend(&first, &other, alpha, &out));
    return out;
}
