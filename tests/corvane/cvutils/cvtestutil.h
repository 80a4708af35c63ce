#pragma once
#include <opencv2/core.hpp>
#include <cstring>

namespace cvtest_util {

// Byte equality of the pixel data, row by row, so regions compare by content.
inline bool sameBytes(const cv::Mat& a, const cv::Mat& b)
{
    if (a.type() != b.type() || a.size() != b.size())
        return false;
    for (int r = 0; r < a.rows; ++r)
        if (std::memcmp(a.ptr(r), b.ptr(r), a.elemSize() * size_t(a.cols)) != 0)
            return false;
    return true;
}

} // namespace cvtest_util
