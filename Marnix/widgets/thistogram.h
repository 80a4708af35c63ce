#pragma once
#include "corvane/tsmat.h"
#include <QtCore/QMutex>
#include <QtQuick/QQuickPaintedItem>
#include <opencv2/core.hpp>

// A histogram of a small image (the preview thumbnail), computed at every
// paint: RGB curves, a hue wheel with saturation and luminance bars, or the
// gradient magnitudes.
// Threads: setters on the GUI thread, paint on the render thread; the image is
// guarded by the item's mutex only while paint takes its copy.
class THistogram : public QQuickPaintedItem
{
    Q_OBJECT
    Q_PROPERTY(int type READ type WRITE setType NOTIFY typeChanged)
    Q_PROPERTY(float brightness READ brightness WRITE setBrightness NOTIFY brightnessChanged)
    Q_PROPERTY(TSMat tsmat READ tsmat WRITE setTsmat NOTIFY tsmatChanged)
public:
    enum Type { RGB = 0, HSL = 1, DY = 2, IMAGE = 3, NONE = 4 };
    Q_ENUM(Type)

    explicit THistogram(QQuickItem* parent = nullptr);

    int type() const { return m_type; }
    float brightness() const { return m_brightness; }
    TSMat tsmat() const;
    void setType(int type);
    void setBrightness(float brightness);
    void setTsmat(TSMat tsmat);

    void paint(QPainter* painter) override;

signals:
    void typeChanged(int type);
    void brightnessChanged(float brightness);
    void tsmatChanged(TSMat tsmat);

private:
    // Counts of the image as the RGB, HSL or DY view shows them, into the
    // histograms and maxima below.
    void computeRgb(const cv::Mat& image);
    void computeHsl(const cv::Mat& image);
    void computeDy(const cv::Mat& image);
    void paintRgb(QPainter* painter) const;
    void paintHsl(QPainter* painter) const;
    void paintDy(QPainter* painter) const;

    mutable QMutex m_mutex;
    TSMat m_tsmat;
    TSMat m_painted;
    int m_type = RGB;
    float m_brightness = 1.0f;
    cv::Mat m_hist[3];
    double m_max[3] = {0.0, 0.0, 0.0};
};
