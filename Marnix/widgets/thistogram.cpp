#include "widgets/thistogram.h"
#include <QtCore/QDebug>
#include <QtCore/QMutexLocker>
#include <QtGui/QPainter>
#include <algorithm>
#include <cmath>
#include <exception>
#include <functional>
#include <mutex>
#include <vector>
#include <opencv2/imgproc.hpp>

namespace {

constexpr double kTurn = 2.0 * M_PI;

// Counts of one channel of an 8-bit image in bins equal parts of [0, end),
// only where mask is set (an empty mask counts every pixel).
cv::Mat histogram(const cv::Mat& image, int channel, int bins, const cv::Mat& mask = cv::Mat(), float end = 256.0f)
{
    const float range[] = {0.0f, end};
    const float* ranges[] = {range};
    cv::Mat hist;
    cv::calcHist(&image, 1, &channel, mask, hist, 1, &bins, ranges);
    return hist;
}

// The largest count among bins first..last (inclusive).
double maxOf(const cv::Mat& hist, int first, int last)
{
    double max = 0.0;
    cv::minMaxLoc(hist.rowRange(first, last + 1), nullptr, &max);
    return max;
}

// The image at 8 bits per channel, scaled by its depth as the thumbnails are
// stored (16-bit by 1/255, float by 255), saturating.
cv::Mat to8Bit(const cv::Mat& image)
{
    if (image.depth() == CV_8U)
        return image;
    double factor = 1.0;
    if (image.depth() == CV_16U)
        factor = 1.0 / 255.0;
    else if (image.depth() == CV_32F || image.depth() == CV_64F)
        factor = 255.0;
    cv::Mat out;
    image.convertTo(out, CV_8U, factor);
    return out;
}

// The 8-bit value to8Bit gives each 16-bit sample, made by convertTo itself so
// that counting through it gives the same histograms as converting first.
const uchar* eightBitOf16Bit()
{
    static const std::vector<uchar> table = [] {
        cv::Mat all(1, 65536, CV_16U), out;
        for (int v = 0; v < 65536; ++v)
            all.at<ushort>(0, v) = ushort(v);
        all.convertTo(out, CV_8U, 1.0 / 255.0);
        return std::vector<uchar>(out.data, out.data + 65536);
    }();
    return table.data();
}

// The red, green and blue counts (256 bins) of rows [first, last) of an 8-bit
// or 16-bit image in one pass, without an 8-bit copy of the rows.
template <typename T>
void countRgb(const cv::Mat& image, int first, int last, const uchar* toBin, cv::Mat* counts)
{
    int bins[3][256] = {};
    const int cn = image.channels(), cols = image.cols;
    for (int y = first; y < last; ++y) {
        const T* p = image.ptr<T>(y);
        for (int x = 0; x < cols; ++x, p += cn) {
            ++bins[0][toBin ? toBin[p[0]] : p[0]];
            ++bins[1][toBin ? toBin[p[1]] : p[1]];
            ++bins[2][toBin ? toBin[p[2]] : p[2]];
        }
    }
    for (int c = 0; c < 3; ++c) {
        counts[c].create(256, 1, CV_32F);
        for (int i = 0; i < 256; ++i)
            counts[c].at<float>(i) = float(bins[c][i]);
    }
}

// cv::cvtColor's integer arithmetic for 8-bit RGB to HSV (hue in two-degree
// steps) and to grey, so that counting from it gives the histograms of the
// converted image without making it.
struct HsvTables
{
    int sdiv[256];
    int hdiv[256];
    HsvTables()
    {
        sdiv[0] = hdiv[0] = 0;
        for (int i = 1; i < 256; ++i) {
            sdiv[i] = cv::saturate_cast<int>((255 << 12) / (1.0 * i));
            hdiv[i] = cv::saturate_cast<int>((180 << 12) / (6.0 * i));
        }
    }
};

// The hue (where the saturation is above 7: nearly grey pixels have none),
// saturation (64 bins) and grey (64 bins) counts of rows [first, last) of an
// 8-bit or 16-bit image in one pass.
template <typename T>
void countHsl(const cv::Mat& image, int first, int last, const uchar* toBin, cv::Mat* counts)
{
    static const HsvTables tables;
    int hue[180] = {}, saturation[64] = {}, grey[64] = {};
    const int cn = image.channels(), cols = image.cols;
    for (int y = first; y < last; ++y) {
        const T* p = image.ptr<T>(y);
        for (int x = 0; x < cols; ++x, p += cn) {
            const int r = toBin ? toBin[p[0]] : p[0], g = toBin ? toBin[p[1]] : p[1], b = toBin ? toBin[p[2]] : p[2];
            const int v = std::max(r, std::max(g, b)), diff = v - std::min(r, std::min(g, b));
            const int vr = v == r ? -1 : 0, vg = v == g ? -1 : 0;
            const int sat = (diff * tables.sdiv[v] + (1 << 11)) >> 12;
            int h = (vr & (g - b)) + (~vr & ((vg & (b - r + 2 * diff)) + (~vg & (r - g + 4 * diff))));
            h = (h * tables.hdiv[diff] + (1 << 11)) >> 12;
            h += h < 0 ? 180 : 0;
            if (sat > 7 && h < 180)
                ++hue[h];
            ++saturation[sat >> 2];
            ++grey[(r * 9798 + g * 19235 + b * 3735 + (1 << 14)) >> 17];
        }
    }
    const int* all[3] = {hue, saturation, grey};
    const int bins[3] = {180, 64, 64};
    for (int c = 0; c < 3; ++c) {
        counts[c].create(bins[c], 1, CV_32F);
        for (int i = 0; i < bins[c]; ++i)
            counts[c].at<float>(i) = float(all[c][i]);
    }
}

// Red, green and blue only; a fourth channel is dropped.
cv::Mat toRgb(const cv::Mat& image8)
{
    if (image8.channels() == 3)
        return image8;
    cv::Mat rgb(image8.size(), CV_8UC3);
    const int fromTo[] = {0, 0, 1, 1, 2, 2};
    cv::mixChannels(&image8, 1, &rgb, 1, fromTo, 3);
    return rgb;
}

// The histograms of rows [first, last) of an image, added into the totals.
using StripeCounter = std::function<void(int first, int last, cv::Mat* counts)>;

// Counts the image's rows in stripes on all cores and sums the stripes'
// histograms into n totals (counts add up, so the result is the whole
// image's). A full-size photograph would otherwise take the render thread for
// most of a second; a thumbnail is counted on the calling thread, faster than
// the pool's threads could be woken for it.
void countInStripes(int rows, int cols, int n, const StripeCounter& count, cv::Mat* totals)
{
    constexpr int kStripeRows = 64;
    constexpr double kParallelPixels = 1 << 20;
    const int stripes = (rows + kStripeRows - 1) / kStripeRows;
    std::mutex lock;
    for (int i = 0; i < n; ++i)
        totals[i].release();
    const double parts = double(rows) * cols < kParallelPixels ? 1.0 : -1.0;
    cv::parallel_for_(cv::Range(0, stripes), [&](const cv::Range& range) {
        for (int s = range.start; s < range.end; ++s) {
            cv::Mat counts[3];
            count(s * kStripeRows, std::min(rows, (s + 1) * kStripeRows), counts);
            std::lock_guard<std::mutex> guard(lock);
            for (int i = 0; i < n; ++i) {
                if (totals[i].empty())
                    totals[i] = counts[i].clone();
                else
                    totals[i] += counts[i];
            }
        }
    }, parts);
}

QPen barPen(const QColor& colour, qreal width)
{
    QPen pen(colour, width);
    pen.setCapStyle(Qt::FlatCap);
    return pen;
}

}

THistogram::THistogram(QQuickItem* parent) : QQuickPaintedItem(parent)
{
    setWidth(256);
    setHeight(171);
    setAntialiasing(true);
}

TSMat THistogram::tsmat() const
{
    QMutexLocker locker(&m_mutex);
    return m_tsmat;
}

void THistogram::setTsmat(TSMat tsmat)
{
    {
        QMutexLocker locker(&m_mutex);
        if (tsmat == m_tsmat)
            return;
        m_tsmat = tsmat;
    }
    update();
    emit tsmatChanged(tsmat);
}

void THistogram::setType(int type)
{
    if (type == m_type)
        return;
    m_type = type;
    update();
    emit typeChanged(type);
}

void THistogram::setBrightness(float brightness)
{
    brightness = std::min(1.0f, std::max(0.0f, brightness));
    if (brightness == m_brightness)
        return;
    m_brightness = brightness;
    update();
    emit brightnessChanged(brightness);
}

void THistogram::paint(QPainter* painter)
{
    {
        QMutexLocker locker(&m_mutex);
        m_painted = m_tsmat;
    }
    if (m_painted.isEmpty())
        return;
    if (m_type == NONE)
        return;
    if (m_type != RGB && m_type != HSL && m_type != DY) {
        qWarning().noquote() << QStringLiteral("ERROR!!! not supported type: %1").arg(m_type);
        return;
    }
    const cv::Mat& image = m_painted.mat();
    if (image.channels() < 3) {
        qWarning().noquote() << QStringLiteral("THistogram: an image of %1 channel(s) has no colour histogram")
                                    .arg(image.channels());
        return;
    }
    // Runs on the render thread: nothing may escape from here.
    try {
        painter->save();
        if (m_type == RGB) {
            computeRgb(image);
            paintRgb(painter);
        } else if (m_type == HSL) {
            computeHsl(image);
            paintHsl(painter);
        } else {
            computeDy(image);
            paintDy(painter);
        }
        painter->restore();
    } catch (const std::exception& e) {
        qWarning().noquote() << "THistogram: cannot paint:" << e.what();
    }
}

void THistogram::computeRgb(const cv::Mat& image)
{
    countInStripes(image.rows, image.cols, 3, [&](int first, int last, cv::Mat* counts) {
        if (image.depth() == CV_8U)
            return countRgb<uchar>(image, first, last, nullptr, counts);
        if (image.depth() == CV_16U)
            return countRgb<ushort>(image, first, last, eightBitOf16Bit(), counts);
        const cv::Mat image8 = to8Bit(image.rowRange(first, last));
        for (int c = 0; c < 3; ++c)
            counts[c] = histogram(image8, c, 256);
    }, m_hist);
    for (int c = 0; c < 3; ++c)
        m_max[c] = maxOf(m_hist[c], 8, 246);
}

void THistogram::paintRgb(QPainter* painter) const
{
    const qreal w = width(), h = height();
    painter->setCompositionMode(QPainter::CompositionMode_Plus);
    painter->fillRect(QRectF(0, 0, w, h), QColor(0, 0, 0));
    const double d = (m_max[0] + m_max[1] + m_max[2]) * 1.75 / 3.0;
    const int k = int(m_brightness * 255.0f);
    const QColor colours[3] = {QColor(k, 0, 0), QColor(0, k, 0), QColor(0, 0, k)};
    // A channel's bars in one call: the same lines drawn in the same order,
    // without the painter's set-up for each.
    QLineF bars[256];
    for (int c = 0; c < 3; ++c) {
        painter->setPen(barPen(colours[c], 1));
        for (int j = 0; j < 256; ++j) {
            const qreal x = w * j / 256.0;
            qreal y = h - h * m_hist[c].at<float>(j) / d;
            if (!std::isfinite(y))
                y = h;
            bars[j] = QLineF(QPointF(x, h), QPointF(x, y));
        }
        painter->drawLines(bars, 256);
    }
}

void THistogram::computeHsl(const cv::Mat& image)
{
    countInStripes(image.rows, image.cols, 3, [&](int first, int last, cv::Mat* counts) {
        if (image.depth() == CV_8U)
            return countHsl<uchar>(image, first, last, nullptr, counts);
        if (image.depth() == CV_16U)
            return countHsl<ushort>(image, first, last, eightBitOf16Bit(), counts);
        const cv::Mat rgb8 = toRgb(to8Bit(image.rowRange(first, last)));
        cv::Mat hsv;
        cv::cvtColor(rgb8, hsv, cv::COLOR_RGB2HSV);
        // Nearly grey pixels have no meaningful hue. Hue is in two-degree steps.
        cv::Mat chromatic;
        cv::extractChannel(hsv, chromatic, 1);
        chromatic = chromatic > 7;
        counts[0] = histogram(hsv, 0, 180, chromatic, 180.0f);
        counts[1] = histogram(hsv, 1, 64);
        cv::Mat grey;
        cv::cvtColor(rgb8, grey, cv::COLOR_RGB2GRAY);
        counts[2] = histogram(grey, 0, 64);
    }, m_hist);
    const cv::Mat hue180 = m_hist[0];
    cv::resize(hue180, m_hist[0], cv::Size(1, 360), 0, 0, cv::INTER_CUBIC);
    m_max[0] = maxOf(m_hist[0], 0, 359);
    m_max[1] = maxOf(m_hist[1], 2, 61);
    m_max[2] = maxOf(m_hist[2], 1, 62);
}

void THistogram::paintHsl(QPainter* painter) const
{
    const int w = int(width()), h = int(height());
    painter->setCompositionMode(QPainter::CompositionMode_SourceOver);

    // The hue wheel in the bottom-left square; angles turn clockwise on screen.
    const int b = std::min(w / 2, h / 2);
    const double scale = b - 2;
    const QPointF centre(b, h - b);
    auto at = [&](double r, double turn) {
        return centre + QPointF(r * std::cos(turn * kTurn), r * std::sin(turn * kTurn));
    };
    for (int k = 0; k < 6; ++k) {
        const double v = m_brightness * (k % 2 == 0 ? 0.6 : 0.2);
        painter->setPen(barPen(QColor::fromHsvF(k / 6.0, 1.0, v), 2));
        painter->drawLine(centre, at(b, k / 6.0));
    }
    for (int i = 0; i < 360; ++i) {
        const double r = (1.0 - m_hist[0].at<float>(i) / (m_max[0] + 10.0)) * scale;
        painter->setPen(barPen(QColor::fromHsvF(i / 360.0, 1.0, m_brightness), 2));
        painter->drawLine(at(r, i / 360.0), at(b, i / 360.0));
    }

    // Saturation (grey to red) above, luminance below, in the right-most 64 pixels.
    const int x0 = w - 64, h2 = h / 2, yb = h2 - 6;
    const int k = int(m_brightness * 255.0f);
    for (int i = 0; i < 64; ++i) {
        const qreal x = x0 + i;
        const int gb = int(k * (1.0 - i / 64.0));
        painter->setPen(barPen(QColor(k, gb, gb), 1));
        const double s = 1.0 - m_hist[1].at<float>(i) / (m_max[1] * 1.1 + 10.0);
        painter->drawLine(QPointF(x, yb), QPointF(x, s * yb));
        const int grey = int(m_brightness * 255.0 * (0.75 * i / 64.0 + 0.25));
        painter->setPen(barPen(QColor(grey, grey, grey), 1));
        const double l = 1.0 - std::min(1.0, m_hist[2].at<float>(i) / (m_max[2] * 1.1 + 10.0));
        painter->drawLine(QPointF(x, h), QPointF(x, l * yb + h2));
    }
}

void THistogram::computeDy(const cv::Mat& image)
{
    // A pixel's gradient needs the row below it: each stripe reads one row
    // more, and the last image row has no gradient of its own.
    countInStripes(image.rows - 1, image.cols, 1, [&](int first, int last, cv::Mat* counts) {
        cv::Mat grey;
        cv::cvtColor(toRgb(to8Bit(image.rowRange(first, last + 1))), grey, cv::COLOR_RGB2GRAY);
        if (grey.cols < 2) {
            counts[0] = cv::Mat::zeros(256, 1, CV_32F);
            return;
        }
        const cv::Rect inner(0, 0, grey.cols - 1, grey.rows - 1);
        cv::Mat g, below, right, gx, gy, magnitude, magnitude8;
        grey(inner).convertTo(g, CV_32F);
        grey(inner + cv::Point(0, 1)).convertTo(below, CV_32F);
        grey(inner + cv::Point(1, 0)).convertTo(right, CV_32F);
        cv::subtract(g, below, gy);
        cv::subtract(g, right, gx);
        cv::magnitude(gx, gy, magnitude);
        magnitude.convertTo(magnitude8, CV_8U);
        counts[0] = histogram(magnitude8, 0, 256);
    }, m_hist);
    if (m_hist[0].empty())
        m_hist[0] = cv::Mat::zeros(256, 1, CV_32F);
    m_max[0] = maxOf(m_hist[0], 1, 254);
}

void THistogram::paintDy(QPainter* painter) const
{
    const qreal h = height();
    const int w = int(width());
    painter->setCompositionMode(QPainter::CompositionMode_SourceOver);
    const int k = int(m_brightness * 255.0f);
    painter->setPen(barPen(QColor(k, k, k), 2));
    // A flat image has no gradients to scale by: its bars have no length.
    const double scale = m_max[0] > 0.0 ? h / (m_max[0] * 1.1) : 0.0;
    QLineF bars[128];
    for (int j = 0; j < 128; ++j) {
        const qreal x = j * w / 128;
        bars[j] = QLineF(QPointF(x, h), QPointF(x, h - m_hist[0].at<float>(j) * scale));
    }
    painter->drawLines(bars, 128);
}
