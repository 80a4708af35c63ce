#pragma once
#include "seldrin_global.h"
#include <opencv2/core.hpp>
#include <string>

// Joint weighted median on the CPU: every pixel becomes the weighted median of the
// values in the square window of `radius` around it, each neighbour weighted by how
// similar its feature (a grey or colour guide) is to the centre's. The joint
// histogram of value and feature is updated one row in, one row out, with a
// balance counting box, so the cost does not grow with the window area.
// Threads: reentrant; every call keeps its tables to itself. Columns are filtered
// in parallel stripes (OpenCV's parallel loop), each with its own histogram.
class SELDRIN_EXPORT TJointWMF
{
public:
    // image: 8-bit, 32-bit integer (bins 0..levels-1) or 32-bit float channels;
    // feature: one channel of values 0..255, or three 8-bit channels (clustered into
    // featureLevels colours); weightType "exp", "iv1", "iv2", "cos", "jac" or "off"
    // (others act as "exp"); mask: empty, or 8-bit of the image's size, 0 leaving a
    // pixel out of every window. Returns the image's size and type, or an empty
    // matrix (with a warning) for inputs it cannot bin.
    static cv::Mat filter(cv::Mat& image, cv::Mat& feature, int radius, float sigma = 25.5f, int levels = 256,
                          int featureLevels = 256, int iterations = 1, std::string weightType = "exp",
                          cv::Mat mask = cv::Mat());

    // One pass over one channel of bins (CV_32S, 0..levels-1) with feature indices
    // (CV_32S, 0..featureLevels-1) and a featureLevels x featureLevels weight table.
    static cv::Mat filterCore(cv::Mat& bins, cv::Mat& features, float** weights, int radius, int featureLevels,
                              int levels, cv::Mat mask = cv::Mat());

private:
    struct Weights;
    static bool featureIndexing(cv::Mat& feature, Weights& weights, int& featureLevels, float sigma,
                                std::string weightType);
    static void from32FTo32S(cv::Mat& in, cv::Mat& out, int levels, float* mapping);
    static void from32STo32F(cv::Mat& in, cv::Mat& out, float* mapping);
    static void updateBCB(int& count, int* forward, int* backward, int index, int delta);
};
