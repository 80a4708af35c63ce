#pragma once
#include <opencv2/core.hpp>

// Fades two 16-bit three-channel images row by row on OpenCV's pool:
// output = first x alpha + second x (1 - alpha), computed in float, truncated
// and saturated to 0..65535. Rows and columns stop at the smallest of the
// three images, so a caller's mismatch can never read or write past one.
// Used for the AI strength and for the opacity.
class ParallelAlphaBlend : public cv::ParallelLoopBody
{
public:
    ParallelAlphaBlend(const cv::Mat* first, const cv::Mat* second, float alpha, cv::Mat* output);
    void operator()(const cv::Range& range) const override;

    // The fade of first and second (CV_16UC3) by alpha, clamped to 0..1 (NaN
    // as 0), into a new image of first's size. A second image of another size
    // is resized to first's size (linear) with a warning; an empty or
    // non-16-bit-RGB argument gives an empty image.
    static cv::Mat blend(const cv::Mat& first, const cv::Mat& second, float alpha);
    // The same fade on one row of cols pixels: o = p x alpha + q x (1 - alpha),
    // alpha clamped as above; o may be p.
    static void blendRow(const ushort* p, const ushort* q, float alpha, int cols, ushort* o);

private:
    const cv::Mat* m_first;
    const cv::Mat* m_second;
    float m_alpha;
    cv::Mat* m_output;
};
