#pragma once
#include <opencv2/core.hpp>

// The fade of two 16-bit three-channel images of one size, row by row:
// first x alpha + second x (1 - alpha), computed in float, truncated toward
// zero and held to 0..65535. Used for the AI strength and for the opacity.
// The loop body only reads the first image's columns of each row; run() checks
// the images before any row is touched.
class ParallelAlphaBlend : public cv::ParallelLoopBody
{
public:
    ParallelAlphaBlend(const cv::Mat* first, const cv::Mat* second, float alpha, cv::Mat* output);
    // Rows from the range's start up to, not including, its end.
    void operator()(const cv::Range& rows) const override;

    // The whole fade on OpenCV's pool: alpha clamped to 0..1, the output
    // allocated as CV_16UC3 of the first image's size. False, with the output
    // left empty, when either image is not CV_16UC3 or their sizes differ.
    static bool run(const cv::Mat& first, const cv::Mat& second, float alpha, cv::Mat& output);

private:
    const cv::Mat* m_first;
    const cv::Mat* m_second;
    float m_alpha;
    cv::Mat* m_output;
};
