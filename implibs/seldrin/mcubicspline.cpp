/*
 * Keeps a list of control points and evaluates a cubic Hermite curve through them. Each edit ends
 * in update(), which rebuilds the slopes and tangents that value() reads, so code that changes
 * m_points must call it too. Points are expected in ascending x, because slopes are taken between
 * list neighbours and nothing here sorts them.
 */
#include "mcubicspline.h"
#include <algorithm>
#include <cmath>

MCubicSpline::MCubicSpline()
{
    reset();
}

MCubicSpline::~MCubicSpline() = default;

bool MCubicSpline::lessThan(const QVariant& a, const QVariant& b)
{
    return a.toPointF().x() < b.toPointF().x();
}

void MCubicSpline::reset()
{
    m_points = {QVariant(QPointF(0, 0)), QVariant(QPointF(1, 1))};
    update();
}

void MCubicSpline::setControlPoint(float x, float y)
{
    x = std::min(std::max(x, 0.0f), 1.0f);
    y = std::min(std::max(y, 0.0f), 1.0f);
    const int cell = int(100.0f * x);
    // Looks for the first point whose cell is not below the new one. With points at 0.25 and 0.5,
    // x = 0.257 (cell 25) replaces the first, while x = 0.3 is inserted before the second.
    for (int i = 0; i < m_points.size(); ++i) {
        const int c = int(100.0f * float(m_points[i].toPointF().x()));
        if (c < cell)
            continue;
        if (c == cell)
            m_points[i] = QVariant(QPointF(x, y));
        else
            m_points.insert(i, QVariant(QPointF(x, y)));
        break;
    }
    update();
}

void MCubicSpline::setControlPoint(const QList<QVariant>& points)
{
    m_points = points;
    update();
}

void MCubicSpline::deleteControlPoint(int index)
{
    if (index < 0 || index >= m_points.size())
        return;
    m_points.removeAt(index);
    update();
}

QPointF MCubicSpline::getControlPoint(int index) const
{
    return index >= 0 && index < m_points.size() ? m_points[index].toPointF() : QPointF();
}

void MCubicSpline::update()
{
    const int n = m_points.size();
    m_secants.fill(0.0f, std::max(0, n - 1));
    m_tangents.fill(0.0f, n);
    // The arrays are already sized and zeroed, which is enough for value() with a single point.
    if (n < 2)
        return;
    for (int i = 0; i + 1 < n; ++i) {
        const QPointF a = m_points[i].toPointF(), b = m_points[i + 1].toPointF();
        const double dx = b.x() - a.x();
        m_secants[i] = dx != 0.0 ? float((b.y() - a.y()) / dx) : 0.0f;
    }
    m_tangents[0] = m_secants[0];
    for (int i = 1; i + 1 < n; ++i)
        m_tangents[i] = 0.5f * (m_secants[i - 1] + m_secants[i]);
    m_tangents[n - 1] = m_secants[n - 2];
    // Limits the tangents so that no segment overshoots. Through (0, 0), (0.5, 0.1), (1, 1) the
    // slopes are 0.2 and 1.8 and the tangents 0.2, 1, 1.8; the first segment has a = 1, b = 5, so
    // tau = 3 / sqrt(26), about 0.588, cuts its tangents to 0.118 and 0.588.
    for (int i = 0; i + 1 < n; ++i) {
        const float d = m_secants[i];
        // A level segment needs level ends, and this also avoids dividing by zero below.
        if (d == 0.0f) {
            m_tangents[i] = 0.0f;
            m_tangents[i + 1] = 0.0f;
            continue;
        }
        const float a = m_tangents[i] / d;
        const float b = m_tangents[i + 1] / d;
        if (!isMonotoneCoeff(a, b)) {
            const float tau = 3.0f / std::sqrt(a * a + b * b);
            m_tangents[i] = tau * a * d;
            m_tangents[i + 1] = tau * b * d;
        }
    }
}

float MCubicSpline::value(float x) const
{
    int lo = -1, hi = -1;
    for (int i = 0; i < m_points.size(); ++i) {
        const double px = m_points[i].toPointF().x();
        if (px <= x && (lo < 0 || px >= m_points[lo].toPointF().x()))
            lo = i;
        if (px >= x && (hi < 0 || px < m_points[hi].toPointF().x()))
            hi = i;
    }
    if (lo < 0 && hi < 0)
        return std::min(std::max(x, 0.0f), 1.0f);
    if (lo < 0)
        lo = hi;
    if (hi < 0)
        hi = lo;
    const QPointF a = m_points[lo].toPointF(), b = m_points[hi].toPointF();
    const float h = float(b.x() - a.x());
    float v;
    // Covers an exact hit on a point, a single point and x outside the span, where lo and hi
    // coincide; dividing by h would fail there.
    if (h < 1e-6f) {
        v = float(b.y());
    } else {
        const float t = (x - float(a.x())) / h;
        // The tangents are per unit of x but t runs over 0..1, hence the factor h.
        v = H00(t) * float(a.y()) + H10(t) * h * m_tangents[lo] + H01(t) * float(b.y()) + H11(t) * h * m_tangents[hi];
    }
    return std::min(std::max(v, 0.0f), 1.0f);
}
