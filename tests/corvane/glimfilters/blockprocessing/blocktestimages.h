/*
 * Builds 16-bit matrices that repeat exactly from run to run, either from a seeded generator or
 * from pixel coordinates, for tests that compare results sample by sample.
 */
#pragma once
#include <opencv2/core.hpp>

namespace blocktest {
// Deterministic 16-bit test images.
inline cv::Mat noise16(int w, int h, int seed, int channels = 3)
{
    cv::Mat m(h, w, CV_16UC(channels));
    cv::RNG rng(uint64(seed) * 7919u + 17u);
    // The upper bound is exclusive, so 65535 can occur.
    rng.fill(m, cv::RNG::UNIFORM, 0, 65536);
    return m;
}

inline cv::Mat gradient16(int w, int h)
{
    cv::Mat m(h, w, CV_16UC3);
    // Values wrap past 65535, in the first channel from j = 1093 on.
    for (int i = 0; i < h; ++i)
        for (int j = 0; j < w; ++j)
            m.at<cv::Vec3w>(i, j) = cv::Vec3w(ushort(j * 60), ushort(i * 100), ushort((i + j) * 30));
    return m;
}
}
