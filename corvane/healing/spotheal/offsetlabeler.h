#pragma once
#include "corvane_global.h"
#include <opencv2/core.hpp>
#include <vector>

// Gives every hole pixel one offset from a short list, so that it copies its
// colour from outside the hole and neighbouring pixels copy from places that fit
// together. Minimises a data term (the source must lie in the image and outside
// the hole; pixels of the outside ring may only keep themselves) plus a seam term
// (how different the two candidate sources look at both neighbours) by
// alpha-expansion, one min-cut (CutGraph) per label and cycle.
// One object per thread; run() may be called again after release().
class CORVANE_EXPORT OffsetLabeler
{
public:
    // labels: CV_16SC2 of mask's size (dx, dy). Every hole pixel's entry grows by
    // its chosen offset, clamped so that the source lies inside the image; other
    // entries are not written. image: CV_8UC3; mask: CV_8UC1, non-zero = hole.
    void run(cv::Mat& labels, const cv::Mat& image, const cv::Mat& mask, const std::vector<cv::Point>& offsets);
    void release();

    // The energy of the labelling before the first move and after every move
    // of the last run.
    const std::vector<double>& energies() const { return m_energies; }
    // Node positions and their chosen label indices of the last run (hole
    // pixels and their outside ring), kept until release().
    const std::vector<cv::Point>& nodePositions() const { return m_positions; }
    const std::vector<int>& nodeLabels() const { return m_labels; }

    static constexpr float kInfeasible = 1000000000.0f;

private:
    void optimize();
    double energy() const;
    double expand(int alpha, double e);
    float dataCost(int n, int k) const;
    float smoothCost(int i, int j, int a, int b) const;
    bool inside(const cv::Point& p) const { return p.x >= 0 && p.y >= 0 && p.x < m_image.cols && p.y < m_image.rows; }
    bool isHole(const cv::Point& p) const { return m_mask.at<uchar>(p) != 0; }

    cv::Mat m_image;
    cv::Mat m_mask;
    std::vector<cv::Point> m_offsets;
    std::vector<cv::Point> m_positions;
    std::vector<unsigned char> m_nodeInHole;
    int m_nodeCount = 0;
    int m_labelCount = 0;
    std::vector<int> m_labels;
    std::vector<int> m_neighbourCount;
    std::vector<int> m_neighbours; // four slots per node: left, right, above, below as present
    std::vector<int> m_graphIndex;
    std::vector<double> m_energies;
};
