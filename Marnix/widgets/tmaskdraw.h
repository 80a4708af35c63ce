#pragma once
#include <QtCore/QPointF>
#include <QtGui/QImage>
#include <QtQuick/QQuickPaintedItem>
#include <memory>

// The preview of a brush stroke being painted: soft red dots stamped along the
// pointer path into an image of the item's size. Points are in unit
// coordinates of the item ((0, 0) top-left, (1, 1) bottom-right).
// Threads: GUI thread, paint on the render thread while the GUI thread waits.
class TMaskDraw : public QQuickPaintedItem
{
    Q_OBJECT
    Q_PROPERTY(float radius READ radius WRITE setRadius NOTIFY radiusChanged)
    Q_PROPERTY(float softness READ softness WRITE setSoftness NOTIFY softnessChanged)
public:
    explicit TMaskDraw(QQuickItem* parent = nullptr);
    ~TMaskDraw() override;

    float radius() const { return m_radius; }
    float softness() const { return m_softness; }
    void setRadius(float radius);

    Q_INVOKABLE void drawStart(QPointF nowPoint);
    Q_INVOKABLE void drawDot(QPointF nowPoint);
    Q_INVOKABLE void drawEnd();

    void paint(QPainter* painter) override;

public slots:
    void setSoftness(float arg);

signals:
    void radiusChanged(float arg);
    void softnessChanged(float arg);
    // One per stamped dot.
    void paintDone();

private slots:
    void onPaintDone();

private:
    void stamp(QPainter& painter, const QPointF& at);

    float m_radius = 0.1f;
    float m_softness = 0.0f;
    float m_outerRadius = 0.0f;
    QPointF m_last;
    std::unique_ptr<QImage> m_image;
    bool m_firstDot = false;
};
