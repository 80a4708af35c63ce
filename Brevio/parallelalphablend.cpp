#include "parallelalphablend.h"
#include <algorithm>

ParallelAlphaBlend::ParallelAlphaBlend(const cv::Mat* first, const cv::Mat* second, float alpha, cv::Mat* output)
    : m_first(first)
    , m_second(second)
    , m_alpha(alpha)
    , m_output(output)
{
}

void ParallelAlphaBlend::operator()(const cv::Range& rows) const
{
    const float a = m_alpha;
    const float b = 1.0f - m_alpha;
    const int n = m_first->cols * 3;
    for (int y = rows.start; y < rows.end; ++y) {
        const ushort* p = m_first->ptr<ushort>(y);
        const ushort* q = m_second->ptr<ushort>(y);
        ushort* o = m_output->ptr<ushort>(y);
        for (int i = 0; i < n; ++i) {
            // The float sum may land a hair above 65535 at full white.
            const float v = std::min(std::max(float(p[i]) * a + float(q[i]) * b, 0.0f), 65535.0f);
            o[i] = ushort(v);
        }
    }
}

bool ParallelAlphaBlend::run(const cv::Mat& first, const cv::Mat& second, float alpha, cv::Mat& output)
{
    if (first.type() != CV_16UC3 || second.type() != CV_16UC3 || first.size() != second.size()) {
        output.release();
        return false;
    }
    // NaN fades nothing in: the first image whole.
    const float a = alpha >= 0.0f ? std::min(alpha, 1.0f) : (alpha < 0.0f ? 0.0f : 1.0f);
    output.create(first.size(), CV_16UC3);
    cv::parallel_for_(cv::Range(0, first.rows), ParallelAlphaBlend(&first, &second, a, &output));
    return true;
}
