#pragma once
// CPU reference of the one-level Haar transform the engine runs on the GPU:
// band column i pairs input columns 2i - 1 and 2i (index -1 mirrors index 0),
// rows alike; the inverse rebuilds column I from band column (I + 1) / 2, past
// the last band mirrored. Float images, one channel in, four bands out.
#include <opencv2/core.hpp>
#include <algorithm>

namespace haarref {

inline int mirrored(int p, int n)
{
    if (p < 0)
        p = -p - 1;
    if (p >= n)
        p = 2 * n - 1 - p;
    return std::min(std::max(p, 0), n - 1);
}

// (A, H, V, D) per band texel; with oneToOne the details are halves without
// offset, otherwise quarters offset by 0.5.
inline cv::Mat forward(const cv::Mat& in, bool oneToOne)
{
    cv::Mat out((in.rows + 1) / 2, (in.cols + 1) / 2, CV_32FC4);
    auto at = [&](int y, int x) { return in.at<float>(mirrored(y, in.rows), mirrored(x, in.cols)); };
    for (int j = 0; j < out.rows; ++j)
        for (int i = 0; i < out.cols; ++i) {
            const float lt = at(2 * j - 1, 2 * i - 1), rt = at(2 * j - 1, 2 * i), lb = at(2 * j, 2 * i - 1),
                        rb = at(2 * j, 2 * i);
            const float k = oneToOne ? 0.5f : 0.25f, off = oneToOne ? 0.0f : 0.5f;
            out.at<cv::Vec4f>(j, i) = cv::Vec4f((lt + rt + lb + rb) * 0.25f, (lt + rt - lb - rb) * k + off,
                                                (lt - rt + lb - rb) * k + off, (lt - rt - lb + rb) * k + off);
        }
    return out;
}

inline cv::Mat inverse(const cv::Mat& bands, bool oneToOne)
{
    cv::Mat out(bands.rows * 2, bands.cols * 2, CV_32F);
    for (int y = 0; y < out.rows; ++y)
        for (int x = 0; x < out.cols; ++x) {
            const cv::Vec4f t = bands.at<cv::Vec4f>(mirrored((y + 1) / 2, bands.rows), mirrored((x + 1) / 2, bands.cols));
            const float h = oneToOne ? t[1] * 0.5f : t[1] - 0.5f, v = oneToOne ? t[2] * 0.5f : t[2] - 0.5f,
                        e = oneToOne ? t[3] * 0.5f : t[3] - 0.5f;
            const float sx = x % 2 == 0 ? -1.0f : 1.0f, sy = y % 2 == 0 ? -1.0f : 1.0f;
            const float value = t[0] + sy * h + sx * v + sx * sy * e;
            out.at<float>(y, x) = oneToOne ? std::min(std::max(value, -1.0f), 1.0f) : value;
        }
    return out;
}

}
