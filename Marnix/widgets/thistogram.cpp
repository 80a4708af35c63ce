#include "widgets/thistogram.h"
#include <QtCore/QDebug>
#include <QtCore/QMutexLocker>
#include <QtGui/QPainter>
#include <algorithm>
#include <cmath>
#include <exception>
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
        const cv::Mat image8 = to8Bit(image);
        painter->save();
        if (m_type == RGB) {
            computeRgb(image8);
            paintRgb(painter);
        } else if (m_type == HSL) {
            computeHsl(toRgb(image8));
            paintHsl(painter);
        } else {
            computeDy(toRgb(image8));
            paintDy(painter);
        }
        painter->restore();
    } catch (const std::exception& e) {
        qWarning().noquote() << "THistogram: cannot paint:" << e.what();
    }
}

void THistogram::computeRgb(const cv::Mat& image8)
{
    for (int c = 0; c < 3; ++c) {
        m_hist[c] = histogram(image8, c, 256);
        m_max[c] = maxOf(m_hist[c], 8, 246);
    }
}

void THistogram::paintRgb(QPainter* painter) const
{
    const qreal w = width(), h = height();
    painter->setCompositionMode(QPainter::CompositionMode_Plus);
    painter->fillRect(QRectF(0, 0, w, h), QColor(0, 0, 0));
    const double d = (m_max[0] + m_max[1] + m_max[2]) * 1.75 / 3.0;
    const int k = int(m_brightness * 255.0f);
    const QColor colours[3] = {QColor(k, 0, 0), QColor(0, k, 0), QColor(0, 0, k)};
    for (int c = 0; c < 3; ++c) {
        painter->setPen(barPen(colours[c], 1));
        for (int j = 0; j < 256; ++j) {
            const qreal x = w * j / 256.0;
            qreal y = h - h * m_hist[c].at<float>(j) / d;
            if (!std::isfinite(y))
                y = h;
            painter->drawLine(QPointF(x, h), QPointF(x, y));
        }
    }
}

void THistogram::computeHsl(const cv::Mat& rgb8)
{
    cv::Mat hsv;
    cv::cvtColor(rgb8, hsv, cv::COLOR_RGB2HSV);
    // Nearly grey pixels have no meaningful hue. Hue is in two-degree steps.
    cv::Mat chromatic;
    cv::extractChannel(hsv, chromatic, 1);
    chromatic = chromatic > 7;
    const cv::Mat hue180 = histogram(hsv, 0, 180, chromatic, 180.0f);
    cv::resize(hue180, m_hist[0], cv::Size(1, 360), 0, 0, cv::INTER_CUBIC);
    m_max[0] = maxOf(m_hist[0], 0, 359);
    m_hist[1] = histogram(hsv, 1, 64);
    m_max[1] = maxOf(m_hist[1], 2, 61);
    cv::Mat grey;
    cv::cvtColor(rgb8, grey, cv::COLOR_RGB2GRAY);
    m_hist[2] = histogram(grey, 0, 64);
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

void THistogram::computeDy(const cv::Mat& rgb8)
{
    cv::Mat grey;
    cv::cvtColor(rgb8, grey, cv::COLOR_RGB2GRAY);
    cv::Mat magnitude8;
    if (grey.rows > 1 && grey.cols > 1) {
        const cv::Rect inner(0, 0, grey.cols - 1, grey.rows - 1);
        cv::Mat g, below, right, gx, gy, magnitude;
        grey(inner).convertTo(g, CV_32F);
        grey(inner + cv::Point(0, 1)).convertTo(below, CV_32F);
        grey(inner + cv::Point(1, 0)).convertTo(right, CV_32F);
        cv::subtract(g, below, gy);
        cv::subtract(g, right, gx);
        cv::magnitude(gx, gy, magnitude);
        magnitude.convertTo(magnitude8, CV_8U);
        m_hist[0] = histogram(magnitude8, 0, 256);
    } else {
        m_hist[0] = cv::Mat::zeros(256, 1, CV_32F);
    }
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
    for (int j = 0; j < 128; ++j) {
        const qreal x = j * w / 128;
        painter->drawLine(QPointF(x, h), QPointF(x, h - m_hist[0].at<float>(j) * scale));
    }
}
