#pragma once
#include <QString>
#include <opencv2/core.hpp>

namespace vltest {
// A shared test photograph in the library's red-first channel order with 1, 3 or
// 4 channels, converted to depth with convertTo's scale. Empty when it cannot be read.
cv::Mat loadPhoto(const QString& name, int channels, int depth = CV_8U, double scale = 1.0);
}
