/*
 * Fits a piecewise cubic through samples and evaluates it. set_points turns the slope conditions
 * at the samples into a tridiagonal system, which SplineBandSolver factors and solves for the
 * quadratic coefficients; the remaining coefficients follow from those. operator() then picks a
 * segment and evaluates its polynomial, or a low-order extension beyond the ends. generateCurve
 * wraps this for plotting with a local spline, so its calls share no state.
 */
#include "spline.h"
#include <algorithm>

SplineBandSolver::SplineBandSolver(int dim, int upperBands, int lowerBands)
{
    resize(dim, upperBands, lowerBands);
}

// Drops the old elements along with any factorisation; every band is stored at full length dim, so
// row i indexes each of them directly.
void SplineBandSolver::resize(int dim, int upperBands, int lowerBands)
{
    m_upper.assign(size_t(upperBands + 1), std::vector<double>(size_t(dim), 0.0));
    m_lower.assign(size_t(lowerBands + 1), std::vector<double>(size_t(dim), 0.0));
    m_decomposed = false;
}

double& SplineBandSolver::operator()(int i, int j)
{
    const int k = j - i;
    // Offset 0 goes to m_upper, so m_lower[0] is out of reach here and free to hold the row
    // scales.
    return k >= 0 ? m_upper[size_t(k)][size_t(i)] : m_lower[size_t(-k)][size_t(i)];
}

double SplineBandSolver::operator()(int i, int j) const
{
    const int k = j - i;
    return k >= 0 ? m_upper[size_t(k)][size_t(i)] : m_lower[size_t(-k)][size_t(i)];
}

void SplineBandSolver::luDecompose()
{
    const int n = dim(), up = numUpper(), lo = numLower();
    SplineBandSolver& a = *this;
    // Scale each row so the diagonal is 1, keeping the factor for the forward pass.
    for (int i = 0; i < n; ++i) {
        savedDiag(i) = 1.0 / a(i, i);
        const int jMin = std::max(0, i - lo), jMax = std::min(n - 1, i + up);
        for (int j = jMin; j <= jMax; ++j)
            a(i, j) *= savedDiag(i);
        a(i, i) = 1.0;
    }
    for (int k = 0; k < n; ++k) {
        const int iMax = std::min(n - 1, k + lo);
        for (int i = k + 1; i <= iMax; ++i) {
            // The multiplier replaces the element it eliminates, so L (unit diagonal, not stored)
            // and U share the bands. Row k ends at k + up, so no fill falls outside them.
            const double f = a(i, k) / a(k, k);
            a(i, k) = f;
            const int jMax = std::min(n - 1, k + up);
            for (int j = k + 1; j <= jMax; ++j)
                a(i, j) -= f * a(k, j);
        }
    }
    m_decomposed = true;
}

std::vector<double> SplineBandSolver::forward(const std::vector<double>& b) const
{
    const int n = dim(), lo = numLower();
    const SplineBandSolver& a = *this;
    std::vector<double> z(size_t(n), 0.0);
    for (int i = 0; i < n; ++i) {
        double sum = 0.0;
        for (int j = std::max(0, i - lo); j < i; ++j)
            sum += a(i, j) * z[size_t(j)];
        // The right side gets the same row scale as the matrix did; L's diagonal is 1, so nothing
        // is divided.
        z[size_t(i)] = b[size_t(i)] * m_lower[0][size_t(i)] - sum;
    }
    return z;
}

std::vector<double> SplineBandSolver::backward(const std::vector<double>& z) const
{
    const int n = dim(), up = numUpper();
    const SplineBandSolver& a = *this;
    std::vector<double> x(size_t(n), 0.0);
    for (int i = n - 1; i >= 0; --i) {
        double sum = 0.0;
        for (int j = i + 1; j <= std::min(n - 1, i + up); ++j)
            sum += a(i, j) * x[size_t(j)];
        x[size_t(i)] = (z[size_t(i)] - sum) / a(i, i);
    }
    return x;
}

std::vector<double> SplineBandSolver::luSolve(const std::vector<double>& b)
{
    // Later calls reuse the factors. Elements written after the first solve would alter the
    // factors, not the matrix; resize first.
    if (!m_decomposed)
        luDecompose();
    return backward(forward(b));
}

void spline::set_boundary(bd_type left, double leftValue, bd_type right, double rightValue,
                          bool forceLinearExtrapolation)
{
    m_left = left;
    m_right = right;
    m_leftValue = leftValue;
    m_rightValue = rightValue;
    m_forceLinearExtrapolation = forceLinearExtrapolation;
}

void spline::set_points(const std::vector<double>& x, const std::vector<double>& y, bool cubic)
{
    const size_t count = std::min(x.size(), y.size());
    m_x.assign(x.begin(), x.begin() + long(count));
    m_y.assign(y.begin(), y.begin() + long(count));
    const int n = int(count);
    m_a.assign(count, 0.0);
    m_b.assign(count, 0.0);
    m_c.assign(count, 0.0);
    m_b0 = m_c0 = 0.0;
    // Fewer than two samples define no segment: the curve is constant (or 0).
    if (n < 2)
        return;

    auto h = [&](int i) { return m_x[size_t(i + 1)] - m_x[size_t(i)]; };
    auto slope = [&](int i) { return (m_y[size_t(i + 1)] - m_y[size_t(i)]) / h(i); };

    if (cubic) {
        SplineBandSolver A(n, 1, 1);
        std::vector<double> r(size_t(n), 0.0);
        // Each inner row makes the slopes of two neighbouring segments agree at their shared
        // sample. For x = 0, 1, 2 and y = 0, 1, 0 the row is 1/3, 4/3, 1/3 with right side -2;
        // with zero end values this gives b = 0, -1.5, 0.
        for (int i = 1; i < n - 1; ++i) {
            A(i, i - 1) = h(i - 1) / 3.0;
            A(i, i) = 2.0 * (m_x[size_t(i + 1)] - m_x[size_t(i - 1)]) / 3.0;
            A(i, i + 1) = h(i) / 3.0;
            r[size_t(i)] = slope(i) - slope(i - 1);
        }
        if (m_left == second_deriv) {
            A(0, 0) = 2.0;
            A(0, 1) = 0.0;
            // The unknown b is half the second derivative, hence the 2 on the diagonal.
            r[0] = m_leftValue;
        } else {
            A(0, 0) = 2.0 * h(0);
            A(0, 1) = h(0);
            // This is the formula for m_c[0] below, solved for a start slope of m_leftValue.
            r[0] = 3.0 * (slope(0) - m_leftValue);
        }
        if (m_right == second_deriv) {
            A(n - 1, n - 1) = 2.0;
            A(n - 1, n - 2) = 0.0;
            r[size_t(n - 1)] = m_rightValue;
        } else {
            A(n - 1, n - 1) = 2.0 * h(n - 2);
            A(n - 1, n - 2) = h(n - 2);
            r[size_t(n - 1)] = 3.0 * (m_rightValue - slope(n - 2));
        }
        m_b = A.luSolve(r);
        for (int i = 0; i < n - 1; ++i) {
            m_a[size_t(i)] = (m_b[size_t(i + 1)] - m_b[size_t(i)]) / (3.0 * h(i));
            m_c[size_t(i)] = slope(i) - (2.0 * m_b[size_t(i)] + m_b[size_t(i + 1)]) * h(i) / 3.0;
        }
    } else {
        for (int i = 0; i < n - 1; ++i)
            m_c[size_t(i)] = slope(i);
    }

    // The left extension has its own quadratic term because m_b[0] still belongs to the first
    // segment.
    m_b0 = m_forceLinearExtrapolation ? 0.0 : m_b[0];
    m_c0 = m_c[0];

    const double hl = h(n - 2);
    m_a[size_t(n - 1)] = 0.0;
    // The slope at the end of the last segment, so the right extension joins smoothly. In the
    // example above: 3 * 0.5 + 2 * -1.5 + 0 = -1.5.
    m_c[size_t(n - 1)] = 3.0 * m_a[size_t(n - 2)] * hl * hl + 2.0 * m_b[size_t(n - 2)] * hl + m_c[size_t(n - 2)];
    // Cleared only now, since the last segment's a and c were computed from this value.
    if (m_forceLinearExtrapolation)
        m_b[size_t(n - 1)] = 0.0;
}

double spline::operator()(double t) const
{
    const size_t n = m_x.size();
    if (n == 0)
        return 0.0;
    if (n == 1)
        return m_y[0];
    const auto it = std::lower_bound(m_x.begin(), m_x.end(), t);
    // A t equal to a sample uses the segment ending there: with x = 0, 1, 2, t = 1 gives idx 0 and
    // h = 1. Beyond the last sample idx is n - 1; before the first it is 0 and h is negative.
    const size_t idx = size_t(std::max(int(it - m_x.begin()) - 1, 0));
    const double h = t - m_x[idx];
    if (t < m_x[0])
        return (m_b0 * h + m_c0) * h + m_y[0];
    if (t > m_x[n - 1])
        return (m_b[n - 1] * h + m_c[n - 1]) * h + m_y[n - 1];
    return ((m_a[idx] * h + m_b[idx]) * h + m_c[idx]) * h + m_y[idx];
}

QList<QPointF> spline::generateCurve(const QList<QPointF>& points, int count, float low, float high)
{
    QList<QPointF> out;
    if (count <= 0 || points.isEmpty())
        return out;
    auto clamp = [&](double v) { return std::max(double(low), std::min(v, double(high))); };
    // A single sample sits at the start of the range rather than at 0 / 0.
    auto position = [&](int i) { return count > 1 ? float(i) / float(count - 1) : 0.0f; };
    out.reserve(count);

    if (points.size() == 1) {
        const QPointF p(points[0].x(), clamp(points[0].y()));
        for (int i = 0; i < count; ++i)
            out.append(p);
        return out;
    }
    // Two points give a straight line continued past both, then clamped: (0.25, 0) and (0.75, 1)
    // give about -0.5 at t = 0, which becomes low when low is 0.
    if (points.size() == 2) {
        const QPointF p0 = points[0], p1 = points[1];
        // The 1e-9 keeps two points with equal x from dividing by zero.
        const float s = float((p1.y() - p0.y()) / (p1.x() - p0.x() + 1e-9));
        for (int i = 0; i < count; ++i) {
            const float t = position(i);
            out.append(QPointF(t, clamp((t - p0.x()) * s + p0.y())));
        }
        return out;
    }
    std::vector<double> xs, ys;
    xs.reserve(size_t(points.size()));
    ys.reserve(size_t(points.size()));
    for (const QPointF& p : points) {
        xs.push_back(p.x());
        ys.push_back(p.y());
    }
    // The default ends have zero second derivative, so the curve runs straight outside the points
    // until the clamp.
    spline s;
    s.set_points(xs, ys, true);
    for (int i = 0; i < count; ++i) {
        const float t = position(i);
        out.append(QPointF(t, clamp(s(t))));
    }
    return out;
}

QList<QPointF> spline::generateCurve(const QList<QVariant>& points, int count, float low, float high)
{
    QList<QPointF> pts;
    pts.reserve(points.size());
    // A variant that cannot convert becomes the point (0, 0) and still counts as a point.
    for (const QVariant& v : points)
        pts.append(v.toPointF());
    return generateCurve(pts, count, low, high);
}
