#pragma once
#include "corvane/tsmat.h"
#include <QtCore/QMutex>
#include <QtQuick/QQuickPaintedItem>

class QScreen;

// A CPU image (thumbnails, the navigator) painted at its pixel size with an
// optional brightness and contrast, converted to the display profile.
// Threads: setters on the GUI thread, paint on the render thread; the image
// is guarded by the item's mutex between the two.
class TSMatView : public QQuickPaintedItem
{
    Q_OBJECT
    Q_PROPERTY(TSMat tsmat READ tsmat WRITE setTsmat NOTIFY tsmatChanged)
    Q_PROPERTY(float brightness READ brightness WRITE setBrightness NOTIFY brightnesslChanged)
    Q_PROPERTY(float contrast READ contrast WRITE setContrast NOTIFY contrastlChanged)
public:
    explicit TSMatView(QQuickItem* parent = nullptr);

    TSMat tsmat() const;
    float brightness() const { return m_brightness; }
    float contrast() const { return m_contrast; }
    void setTsmat(TSMat tsmat);
    void setBrightness(float bl);
    void setContrast(float wl);

    void paint(QPainter* painter) override;

signals:
    void tsmatChanged(TSMat tsmat);
    void brightnesslChanged(float brightness);
    void contrastlChanged(float contrast);

protected slots:
    void screenChange(QScreen* screen);
    void initialize();

private:
    TSMat m_tsmat;
    float m_brightness = 0.0f;
    float m_contrast = 1.0f;
    mutable QMutex m_mutex;
};
