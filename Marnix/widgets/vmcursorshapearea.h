#pragma once
#include <QtGui/QColor>
#include <QtGui/QPixmap>
#include <QtQuick/QQuickItem>

// An invisible item that sets the mouse cursor over its area: a named cursor
// (standard, or one of the module's cursor images, the rotation family turned
// by an angle) or a brush cursor showing a brush's inner and outer radius.
// Threads: GUI thread.
class VmCursorShapeArea : public QQuickItem
{
    Q_OBJECT
    Q_PROPERTY(int maxBrushSize READ maxBrushSize WRITE setMaxBrushSize)
public:
    explicit VmCursorShapeArea(QQuickItem* parent = nullptr);

    int maxBrushSize() const { return m_maxBrushSize; }
    void setMaxBrushSize(int size) { m_maxBrushSize = size; }

    Q_INVOKABLE void setCursorShape(QString cursorShape, int degrees);
    Q_INVOKABLE void setCursorShape(QString cursorShape) { setCursorShape(cursorShape, 0); }
    // radius is a fraction of the item's shorter side.
    Q_INVOKABLE void setBrushCursor(float radius, float softness, QColor brushColor, bool triMapWhenSoft);
    Q_INVOKABLE void setBrushCursor(float radius, float softness, QColor brushColor)
    {
        setBrushCursor(radius, softness, brushColor, true);
    }
    Q_INVOKABLE void setBrushCursor(float radius, float softness)
    {
        setBrushCursor(radius, softness, QColor(Qt::white), true);
    }
    Q_INVOKABLE void setBrushCursor(float radius) { setBrushCursor(radius, 0.0f, QColor(Qt::white), true); }

private:
    void drawBrush(float radius, float softness, const QColor& colour, bool triMap);

    QPixmap m_brush;
    int m_brushHash = 0;
    int m_maxBrushSize = 2000;
};
