#pragma once
#include "corvane_global.h"
#include <QtCore/QList>
#include <QtCore/QPointF>
#include <QtCore/QVariant>
#include <vector>

// Square band matrix stored by diagonals; LU without pivoting is enough for
// the diagonally dominant systems of the spline.
class CORVANE_EXPORT SplineBandSolver
{
public:
    SplineBandSolver() = default;
    SplineBandSolver(int dim, int upperBands, int lowerBands);
    void resize(int dim, int upperBands, int lowerBands);

    int dim() const { return m_upper.empty() ? 0 : int(m_upper[0].size()); }
    int numUpper() const { return int(m_upper.size()) - 1; }
    int numLower() const { return int(m_lower.size()) - 1; }

    // Element (i, j); must lie inside the bands.
    double& operator()(int i, int j);
    double operator()(int i, int j) const;

    // Solves A x = b. The matrix is decomposed in place on the first call.
    std::vector<double> luSolve(const std::vector<double>& b);

private:
    double& savedDiag(int i) { return m_lower[0][size_t(i)]; }
    void luDecompose();
    std::vector<double> forward(const std::vector<double>& b) const;
    std::vector<double> backward(const std::vector<double>& z) const;

    std::vector<std::vector<double>> m_upper; // band k: elements (i, i + k)
    std::vector<std::vector<double>> m_lower; // band k: elements (i, i - k); band 0: 1 / diagonal before scaling
    bool m_decomposed = false;
};

// Double-precision cubic spline with first- or second-derivative end
// conditions and low-order extrapolation outside the samples.
class CORVANE_EXPORT spline
{
public:
    enum bd_type { first_deriv = 1, second_deriv = 2 };

    spline() = default;

    // Takes effect at the next set_points.
    void set_boundary(bd_type left, double leftValue, bd_type right, double rightValue,
                      bool forceLinearExtrapolation);
    // x strictly increasing, x and y of equal length; cubic false gives the polyline.
    void set_points(const std::vector<double>& x, const std::vector<double>& y, bool cubic = true);
    double operator()(double t) const;

    // count samples over 0..1 of the curve through points (ordered by x), clamped to low..high.
    static QList<QPointF> generateCurve(const QList<QPointF>& points, int count, float low, float high);
    static QList<QPointF> generateCurve(const QList<QVariant>& points, int count, float low, float high);

private:
    std::vector<double> m_x, m_y;
    std::vector<double> m_a, m_b, m_c;
    double m_b0 = 0.0, m_c0 = 0.0;
    int m_left = second_deriv, m_right = second_deriv;
    double m_leftValue = 0.0, m_rightValue = 0.0;
    bool m_forceLinearExtrapolation = false;
};
