#pragma once
#include "seldrin_global.h"
#include <QtCore/QList>
#include <QtCore/QPointF>
#include <QtCore/QVariant>
#include <QtCore/QVector>

// An editable monotone cubic curve on 0..1 (Fritsch-Carlson tangents through its
// control points); a new curve is the identity through (0, 0) and (1, 1).
class SELDRIN_EXPORT MCubicSpline
{
public:
    MCubicSpline();
    MCubicSpline(const MCubicSpline&) = default;
    MCubicSpline& operator=(const MCubicSpline&) = default;
    virtual ~MCubicSpline();

    // Inserts (x, y), both clamped to 0..1, or replaces the point in the same
    // 1/100 cell of x.
    void setControlPoint(float x, float y);
    // Replaces all points by the list as it is.
    void setControlPoint(const QList<QVariant>& points);
    void deleteControlPoint(int index);
    QPointF getControlPoint(int index) const;
    QList<QVariant> getControlPointList() const { return m_points; }
    int numberOfControlPoints() const { return m_points.size(); }
    void reset();
    // The curve at x, in 0..1. Outside the points' span it continues flat from the
    // nearest point.
    float value(float x) const;

private:
    void update();
    static bool lessThan(const QVariant& a, const QVariant& b);
    static float H00(float t) { return 2 * t * t * t - 3 * t * t + 1; }
    static float H10(float t) { return t * t * t - 2 * t * t + t; }
    static float H01(float t) { return 3 * t * t - 2 * t * t * t; }
    static float H11(float t) { return t * t * t - t * t; }
    static bool isMonotoneCoeff(float a, float b) { return a * a + b * b <= 9.0f; }

    QList<QVariant> m_points;
    QVector<float> m_secants;
    QVector<float> m_tangents;
};
