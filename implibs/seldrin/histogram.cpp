/*
 * Makes histograms, either counted from 8-bit images or synthesised from a constant or a curve,
 * and derives matching tables from them. A histogram goes through CDF first, and two such results
 * then feed equalizationLut. The columns are read as floats, so they must be CV_32F.
 */
#include "histogram.h"
#include "corvane/spline.h"
#include <opencv2/imgproc.hpp>
#include <vector>

cv::Mat Histogram::histogramC1(float value, int count)
{
    return cv::Mat(count, 1, CV_32F, cv::Scalar(value));
}

cv::Mat Histogram::histogramC1(const QList<QPointF>& points, float scale, float minimum, int count)
{
    std::vector<double> x, y;
    for (const QPointF& p : points) {
        x.push_back(p.x());
        y.push_back(p.y());
    }
    spline s;
    s.set_boundary(spline::second_deriv, 0.0, spline::second_deriv, 1.0, false);
    s.set_points(x, y, true);
    cv::Mat h(count, 1, CV_32F);
    for (int i = 0; i < count; ++i) {
        // Bins spread over 0..1 with both ends included; a single bin samples x = 0, which avoids
        // dividing by zero.
        const float v = float(s(count > 1 ? double(i) / (count - 1) : 0.0)) * scale;
        h.at<float>(i) = std::max(v, minimum);
    }
    return h;
}

namespace {
cv::Mat channelHistogram(const cv::Mat& image, int channel)
{
    const int histSize = 256;
    // The upper bound is exclusive, so each bin holds exactly one 8-bit level and 255 falls in the
    // last.
    const float range[] = {0.0f, 256.0f};
    const float* ranges[] = {range};
    cv::Mat h;
    cv::calcHist(&image, 1, &channel, cv::Mat(), h, 1, &histSize, ranges, true, false);
    return h;
}
}

cv::Mat Histogram::histogramY(const cv::Mat& image)
{
    return channelHistogram(image, 0);
}

QList<cv::Mat> Histogram::histogramRGB(const cv::Mat& image)
{
    return {channelHistogram(image, 0), channelHistogram(image, 1), channelHistogram(image, 2)};
}

cv::Mat Histogram::CDF(const cv::Mat& histogram)
{
    cv::Mat c(histogram.rows, 1, CV_32F);
    float sum = 0.0f;
    for (int i = 0; i < histogram.rows; ++i) {
        sum += histogram.at<float>(i);
        c.at<float>(i) = sum;
    }
    if (histogram.rows > 0)
        c /= c.at<float>(histogram.rows - 1);
    return c;
}

cv::Mat Histogram::equalizationLut(const cv::Mat& source, const cv::Mat& target)
{
    const int n = source.rows;
    cv::Mat lut(n, 1, CV_32F, cv::Scalar(1.0f));
    // k only moves forward across source entries, which relies on both inputs being
    // non-decreasing.
    int k = 0;
    for (int i = 0; i < n; ++i) {
        const float c = source.at<float>(i);
        while (k < target.rows && c > target.at<float>(k))
            ++k;
        if (k >= target.rows) {
            // Beyond every target value (distributions that are not normalised):
            // the top of the range.
            lut.at<float>(i) = 1.0f;
        } else if (k == 0) {
            lut.at<float>(i) = 0.0f;
        } else {
            const float t0 = target.at<float>(k - 1), t1 = target.at<float>(k);
            // Here t0 < c <= t1, so the fraction interpolates between neighbouring bins. With
            // target 0.2, 0.6, 1.0 and c = 0.4, k is 1 and the result (0 + 0.5) / 2 = 0.25.
            // Dividing by the source's n - 1 presumes equally long columns.
            lut.at<float>(i) = (float(k - 1) + (c - t0) / (t1 - t0 + 1e-8f)) / float(n - 1);
        }
    }
    return lut;
}
