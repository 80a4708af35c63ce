#pragma once
#include "corvane_global.h"
#include <opencv2/core.hpp>
#include <vector>

class TWorkerProgress;

// Fills a masked hole in an 8-bit colour image with texture from the rest of the
// image, without a visible seam, by the statistics of patch offsets: at a reduced
// scale every known 8x8 patch is matched elsewhere (PatchMatch), the most
// frequent displacements become candidate offsets, every hole pixel picks one by
// graph cuts (OffsetLabeler), the hole is filled along the chosen offsets, the
// band along its edge is refined at full resolution, and the fill is blended
// into its surroundings (ConvPyr).
// One brush per stroke, on the caller's thread. Failures are thrown as C strings
// beginning "ERROR - ".
class CORVANE_EXPORT SpotHealingBrush
{
public:
    static constexpr int kMaxOffsets = 61;

    explicit SpotHealingBrush(TWorkerProgress* progress = nullptr);
    ~SpotHealingBrush();

    // Takes CV_16UC4 (scaled by 1/257), CV_8UC4 or CV_8UC3 and makes the 8-bit
    // colour and working images and an all-zero hole mask of in's size. The
    // flags are not read. False for an empty image or another type.
    bool setInImage(const cv::Mat& in, bool = false, bool = false);
    // The hole in image coordinates, right and bottom one past the last pixel.
    void setHoleBox(int left, int top, int right, int bottom);
    // Heals image (CV_8UC3 or CV_16UC3) in place inside the search region around
    // the hole box; only pixels where mask (non-zero = hole) is set change.
    void setup(cv::Mat& image, const cv::Mat& mask);
    cv::Mat output() const { return m_working; }
    cv::Mat& workingImage() { return m_working; }
    cv::Mat& holeMask() { return m_holeMask; }
    void reset();

    // Every pixel outside mask that touches it takes the colour of its first
    // masked neighbour (left, right, up, down, then the diagonals).
    static void expandImageData(cv::Mat& dst, const cv::Mat& src, const cv::Mat& mask);
    // The reduction of a w x h search region: 2 up to 400 x 300, then grows so
    // that the longer side stays at most 400 (800) pixels.
    static int reductionFactor(int w, int h);
    // (0, 0) followed by the peaks of the smoothed histogram of the displacement
    // field (CV_32FC2) over the known positions, largest first, at most 61.
    static std::vector<cv::Point> dominantOffsets(const cv::Mat& field, const cv::Mat& known);
    // Every hole pixel becomes the mean of the colours that its label's source
    // patches (a x a) vote for it from outside the hole; 0 without votes.
    static void fillFromOffsets(cv::Mat& img, const cv::Mat& mask, const cv::Mat& labels, int a);

    // What the last setup() worked with.
    const std::vector<cv::Point>& offsets() const { return m_offsets; }
    cv::Rect searchRegion() const { return m_region; }
    cv::Size smallSize() const { return m_small.size(); }
    bool reduced() const { return m_reduced; }

private:
    void setProgress(float p);
    void findOffsets(const cv::Mat& small, const cv::Mat& smallMask, int tau);
    cv::Mat synthesize(const cv::Mat& small, const cv::Mat& smallMask);

    TWorkerProgress* m_progress; // not owned
    cv::Mat m_input;
    cv::Mat m_colour;
    cv::Mat m_search;
    cv::Mat m_dilatedMask;
    cv::Mat m_holeMask;
    cv::Mat m_small;
    cv::Mat m_smallMask;
    bool m_reduced = false;
    std::vector<cv::Point> m_offsets;
    cv::Mat m_working;
    int m_left = 0, m_top = 0, m_right = 0, m_bottom = 0;
    cv::Rect m_region;
};
