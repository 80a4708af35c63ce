#pragma once
#include <QByteArray>
#include <QString>
#include <opencv2/core.hpp>
#include <cstdint>

namespace vltest {
// A shared test photograph in the library's red-first channel order with 1, 3 or
// 4 channels, converted to depth with convertTo's scale. Empty when it cannot be read.
cv::Mat loadPhoto(const QString& name, int channels, int depth = CV_8U, double scale = 1.0);

// Uniform noise over the depth's range (0..1 for floats), the same for a seed.
cv::Mat randomMat(int rows, int cols, int type, std::uint64_t seed = 1234);

// A 16-bit three-channel image whose values follow the pixel position, so a
// tile written to the wrong place shows; cheap to make at full size.
cv::Mat positionCoded16UC3(int rows, int cols);

// Largest absolute difference over all channels of two same-shaped matrices
// (1e30 when their shapes differ).
double maxAbsDiff(const cv::Mat& a, const cv::Mat& b);

// How far two pictures of the same shape are apart in 8-bit levels (a 16-bit
// image read as 0..65535, a float one as 0..1): the mean and the largest
// absolute difference over all channels; 1e30 for both when their shapes or
// depths differ.
struct Agreement
{
    double meanLevels;
    double maxLevels;
};
Agreement agreement8(const cv::Mat& a, const cv::Mat& b);

// A PNG whose header claims the size and that holds no real pixel data (a
// picture too large to read, without the bytes of one).
QByteArray pngHeaderOnly(int width, int height);
}
