#pragma once
#include "seldrin_global.h"
#include <QtCore/QList>
#include <QtCore/QPointF>
#include <opencv2/core.hpp>

// 256-bin histograms (n x 1 CV_32F columns), their cumulative distributions and the
// lookup that maps one distribution onto another.
class SELDRIN_EXPORT Histogram
{
public:
    // count bins all equal to value.
    static cv::Mat histogramC1(float value, int count);
    // count bins shaped by a cubic spline through points (x in 0..1), times scale,
    // at least minimum.
    static cv::Mat histogramC1(const QList<QPointF>& points, float scale, float minimum, int count);
    // Channel 0 of an 8-bit image.
    static cv::Mat histogramY(const cv::Mat& image);
    // Channels 0, 1 and 2.
    static QList<cv::Mat> histogramRGB(const cv::Mat& image);
    // Running sum normalised to end at 1.
    static cv::Mat CDF(const cv::Mat& histogram);
    // For each source entry, the target position (0..1) with the same cumulative value.
    static cv::Mat equalizationLut(const cv::Mat& sourceCdf, const cv::Mat& targetCdf);
};
