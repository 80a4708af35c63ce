#pragma once
#include "corvane_global.h"
#include <opencv2/core.hpp>
#include <functional>
#include <memory>

// The colour-guided form of GLGuidedFilterFast computed on the CPU: the same
// reduced grid, the same sample positions (read through GLPyramidBase's
// mapping), the same box radii and the same 16-bit storage of the guide's
// means, so both give the same picture within float rounding. Where the GPU
// streams whole textures through each of its passes, here the decimating
// statistics go row by row straight into the reduced grid and the
// full-resolution output is one fused pass; every loop runs on OpenCV's pool.
//
// Images are three-channel, CV_16UC3 (0..65535 as 0..1) or CV_32FC3.
class CORVANE_EXPORT CpuGuidedFilterFast
{
public:
    // Gathers the colour guide's statistics for radius r (full-resolution
    // pixels); an empty guide or r < 1 leaves the filter without a guide.
    void rgbGuidedImageSetup(const cv::Mat& guide, int r);
    // Each of the input's three channels filtered against the prepared guide,
    // as three runs of GLGuidedFilterFast::rgbGuidedImageProc would, into a
    // CV_32FC3 image (not clamped: the GPU's float targets are not either).
    // Without a guide, or for an input of another size, the input as float.
    cv::Mat rgbGuidedImageProc(const cv::Mat& input, float eps) const;
    // The same result stored as the GPU's 16-bit targets store it (CV_16UC3,
    // what rgbGuidedImageProc gives converted to 16 bits), without a
    // full-size float image between. out may be the input itself: it is
    // filtered in place.
    void rgbGuidedImageProc16(const cv::Mat& input, float eps, cv::Mat& out) const;

    // The filter in its two halves, for a caller that makes the input row by
    // row and takes the result row by row, so that neither is ever held as a
    // whole image. inputRow(y, rgb) writes the input's row y as the guide's
    // width of interleaved R G B floats; it is called from several threads at
    // once, each with a row of its own. With a guide only.
    using InputRow = std::function<void(int y, float* rgb)>;
    cv::Mat coefficients(const InputRow& inputRow, float eps) const;
    class ResultRows
    {
    public:
        virtual ~ResultRows() = default;
        // Row y of the result as rgbGuidedImageProc gives it (interleaved
        // R G B floats); any number of threads at once.
        virtual void row(int y, float* rgb) const = 0;
    };
    // A reader of the result's rows for coefficients.
    std::unique_ptr<ResultRows> resultRows(const cv::Mat& coefficients) const;

    bool hasGuide() const { return !m_guide.empty(); }
    int factor() const { return m_factor; }
    int reducedRadius() const { return m_radius; }

private:
    bool accepts(const cv::Mat& input) const;
    // The per-channel coefficients (a, b) of the input on the reduced grid.
    cv::Mat coefficientsFor(const cv::Mat& input, float eps) const;

    cv::Mat m_guide;  // the guide as given (CV_16UC3 or CV_32FC3)
    int m_factor = 1;
    int m_radius = 0; // box radius on the reduced grid
    cv::Mat m_stats;  // reduced grid, 9 channels: mean R G B, RR RG RB GG, GB BB
};

namespace CpuGpuStorage {
// A float written to a 16-bit unsigned normalised target: clamped to 0..1 and
// rounded to the nearest of 65536 steps, returned in 0..1.
inline float unorm16(float v)
{
    const float c = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
    return float(int(c * 65535.0f + 0.5f)) * (1.0f / 65535.0f);
}
}
