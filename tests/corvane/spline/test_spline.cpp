/*
 * Checks two spline classes, a band matrix solver and a curve generator mostly against functions
 * they must reproduce, such as lines, parabolas and cubics, so the expected values come from a
 * formula and not from stored output. For spline, the end conditions are set before set_points,
 * and the object is then called like a function. TSpline takes its control points first, then
 * update(), and only then value(). Its private routines are reached through a small forwarding
 * class. Tolerances are tight for the double-based spline and looser for the float-based TSpline.
 */
#include "corvane/spline.h"
#include "corvane/tspline.h"

#include <gtest/gtest.h>
#include <cmath>
#include <functional>

// Reaches the private interpolation routines of TSpline.
class TSplineTester
{
public:
    // In the initializer the outer s is the member and the inner one the parameter. Only a
    // reference is kept, so the TSpline must outlive the tester.
    explicit TSplineTester(TSpline& s) : s(s) {}
    float neville(int n, float* x, float* y, float t) { return s.neville(n, x, y, t); }
    // The returned coefficients are a heap array that the caller must free with delete[].
    float* divdiff(int n, float* x, float* y) { return s.divdiff(n, x, y); }
    float nf_eval(int n, float* x, float* a, float t) { return s.nf_eval(n, x, a, t); }
    // The solution replaces the contents of rhs; there is no separate result array.
    void tridiagonal(int n, float* sub, float* diag, float* sup, float* rhs) { s.tridiagonal(n, sub, diag, sup, rhs); }
    // b, c and d are outputs with room for n values each, while l and r are the slopes demanded at
    // the first and last sample.
    void cubic_clamped(int n, float* x, float* y, float* b, float* c, float* d, float l, float r)
    {
        s.cubic_clamped(n, x, y, b, c, d, l, r);
    }
    float spline_eval(int n, float* x, float* y, float* b, float* c, float* d, float t)
    {
        return s.spline_eval(n, x, y, b, c, d, t);
    }

private:
    TSpline& s;
};

namespace {

// Samples f at each x and leaves the end conditions at their defaults; cubic = false asks for
// straight segments instead.
spline makeSpline(const std::vector<double>& x, const std::function<double(double)>& f, bool cubic = true)
{
    std::vector<double> y;
    for (double v : x)
        y.push_back(f(v));
    spline s;
    s.set_points(x, y, cubic);
    return s;
}

TEST(Spline, StraightLineIsReproducedInsideAndOutside)
{
    const spline s = makeSpline({0.0, 0.5, 1.0}, [](double t) { return t; });
    // The last two positions lie outside the samples and test the continuation beyond both ends.
    for (double t : {0.0, 0.1, 0.25, 0.5, 0.77, 1.0, 2.0, -1.0})
        EXPECT_NEAR(s(t), t, 1e-12) << t;
}

TEST(Spline, CubicWithMatchingSlopesAtBothEndsIsExact)
{
    // With first derivatives given, a cubic spline reproduces any cubic.
    auto f = [](double t) { return 2 * t * t * t - 3 * t * t + 0.5 * t + 1; };
    auto df = [](double t) { return 6 * t * t - 6 * t + 0.5; };
    const std::vector<double> x = {-1.0, -0.2, 0.3, 1.0, 2.5};
    std::vector<double> y;
    for (double v : x)
        y.push_back(f(v));
    spline s;
    // The slopes are the exact derivatives, 12.5 at -1 and 23 at 2.5. With any other slope the
    // spline would no longer coincide with f.
    s.set_boundary(spline::first_deriv, df(x.front()), spline::first_deriv, df(x.back()), false);
    s.set_points(x, y);
    // The step is a power of two, so t carries no rounding error and the loop reaches 2.5 exactly.
    for (double t = -1.0; t <= 2.5; t += 0.0625)
        EXPECT_NEAR(s(t), f(t), 1e-10) << t;
}

TEST(Spline, SecondDerivativeEndConditionsHoldForACubic)
{
    // Natural-style ends with the true second derivatives also reproduce a cubic.
    auto f = [](double t) { return t * t * t; };
    const std::vector<double> x = {0.0, 0.4, 1.0, 1.5, 2.0};
    std::vector<double> y;
    for (double v : x)
        y.push_back(f(v));
    spline s;
    // The second derivative of t^3 is 6t, hence 0 at the left end and 12 at t = 2.
    s.set_boundary(spline::second_deriv, 0.0, spline::second_deriv, 6.0 * 2.0, false);
    s.set_points(x, y);
    for (double t = 0.0; t <= 2.0; t += 0.05)
        EXPECT_NEAR(s(t), f(t), 1e-10) << t;
}

TEST(Spline, FirstDerivativeGivenAtTheLeftEnd)
{
    spline s;
    s.set_boundary(spline::first_deriv, 0.0, spline::second_deriv, 0.0, false);
    s.set_points({0.0, 1.0, 2.0}, {0.0, 1.0, 0.0});
    const double e = 1e-6;
    // The difference quotient deviates from the true slope by roughly half the curvature times e,
    // so the tolerance is wider than e itself.
    EXPECT_NEAR((s(e) - s(0.0)) / e, 0.0, 1e-5);
    // Samples are hit exactly, also where two segments meet.
    EXPECT_NEAR(s(0.0), 0.0, 1e-12);
    EXPECT_NEAR(s(1.0), 1.0, 1e-12);
    EXPECT_NEAR(s(2.0), 0.0, 1e-12);
}

TEST(Spline, ExtrapolationAtTheEnds)
{
    const std::vector<double> x = {0.0, 1.0, 2.0, 3.0};
    const std::vector<double> y = {0.0, 2.0, 1.0, 3.0};
    spline quad;
    quad.set_points(x, y);
    spline lin;
    // Zero curvature at both ends is meant to match what quad gets by default; the last argument
    // forces straight continuation.
    lin.set_boundary(spline::second_deriv, 0.0, spline::second_deriv, 0.0, true);
    lin.set_points(x, y);

    // The slope at the ends from inside, by a one-sided difference.
    const double e = 1e-7;
    const double rightSlope = (lin(3.0) - lin(3.0 - e)) / e;
    const double leftSlope = (lin(e) - lin(0.0)) / e;
    for (double d : {0.5, 1.0, 4.0}) {
        EXPECT_NEAR(lin(3.0 + d), 3.0 + rightSlope * d, 1e-5) << d;
        EXPECT_NEAR(lin(0.0 - d), 0.0 - leftSlope * d, 1e-5) << d;
    }
    // Natural ends have zero curvature, so quadratic extrapolation is linear here too,
    // and it agrees with the forced-linear curve.
    EXPECT_NEAR(quad(5.0), lin(5.0), 1e-9);
    EXPECT_NEAR(quad(-2.0), lin(-2.0), 1e-9);
}

TEST(Spline, QuadraticExtrapolationKeepsTheEndCurvature)
{
    // Clamped ends leave curvature at the last sample; left alone it bends the
    // continuation, forced linear it does not.
    const std::vector<double> x = {0.0, 1.0, 2.0};
    const std::vector<double> y = {0.0, 1.0, 4.0};
    // Both get the same samples and end slopes and differ only in the last set_boundary argument.
    spline q, l;
    q.set_boundary(spline::first_deriv, 0.0, spline::first_deriv, 4.0, false);
    l.set_boundary(spline::first_deriv, 0.0, spline::first_deriv, 4.0, true);
    q.set_points(x, y);
    l.set_points(x, y);
    // t^2 is reproduced, and its continuation too.
    EXPECT_NEAR(q(3.0), 9.0, 1e-10);
    EXPECT_NEAR(q(-1.0), 1.0, 1e-10);
    // From the value 4 and the slope 4 at t = 2, one step further gives 8 and not the 9 of the
    // parabola. On the left the slope is 0, so the value stays at 0.
    EXPECT_NEAR(l(3.0), 4.0 + 4.0 * 1.0, 1e-10);
    EXPECT_NEAR(l(-1.0), 0.0, 1e-10);
}

TEST(Spline, PolylineMode)
{
    // The samples are (0, 0), (1, 2) and (3, 0), so the segments have slopes 2 and -1. Past the
    // end the last segment goes on, which gives -1 at t = 4.
    const spline s = makeSpline({0.0, 1.0, 3.0}, [](double t) { return t == 1.0 ? 2.0 : 0.0; }, false);
    EXPECT_DOUBLE_EQ(s(0.0), 0.0);
    EXPECT_DOUBLE_EQ(s(1.0), 2.0);
    EXPECT_DOUBLE_EQ(s(0.5), 1.0);
    EXPECT_DOUBLE_EQ(s(2.0), 1.0);
    EXPECT_DOUBLE_EQ(s(3.0), 0.0);
    EXPECT_DOUBLE_EQ(s(4.0), -1.0);
}

TEST(Spline, FewerThanTwoSamplesGiveAConstant)
{
    spline none;
    EXPECT_EQ(none(0.5), 0.0);
    none.set_points({}, {});
    EXPECT_EQ(none(0.5), 0.0);
    spline one;
    // A single sample defines no slope, so its value holds on both sides as well as at the sample.
    one.set_points({0.3}, {0.7});
    EXPECT_EQ(one(-1.0), 0.7);
    EXPECT_EQ(one(0.3), 0.7);
    EXPECT_EQ(one(2.0), 0.7);
}

TEST(Spline, CopiesAreIndependent)
{
    spline a = makeSpline({0.0, 1.0, 2.0}, [](double t) { return t; });
    spline b = a;
    // a becomes a constant 5 after the copy, so b would return 5 at 1.5 if the two shared their
    // data.
    a.set_points({0.0, 1.0}, {5.0, 5.0});
    EXPECT_NEAR(b(1.5), 1.5, 1e-12);
    EXPECT_NEAR(a(1.5), 5.0, 1e-12);
}

TEST(SplineBandSolver, SolvesATridiagonalSystem)
{
    // Size 4 with one band on each side of the diagonal. The loops below write only entries with
    // |i - j| <= 1, as the others have no storage in such a matrix.
    SplineBandSolver A(4, 1, 1);
    const double m[4][4] = {{4, 1, 0, 0}, {1, 4, 1, 0}, {0, 2, 5, 1}, {0, 0, 1, 3}};
    for (int i = 0; i < 4; ++i)
        for (int j = std::max(0, i - 1); j <= std::min(3, i + 1); ++j)
            A(i, j) = m[i][j];
    // The right side is computed from a chosen solution; row 0, for example, gives 4 * 1 + 1 * -2
    // = 2.
    const std::vector<double> xTrue = {1.0, -2.0, 0.5, 3.0};
    std::vector<double> b(4, 0.0);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            b[size_t(i)] += m[i][j] * xTrue[size_t(j)];
    const std::vector<double> x = A.luSolve(b);
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(x[size_t(i)], xTrue[size_t(i)], 1e-12);
    // The decomposition is kept: a second right side solves too.
    const std::vector<double> x2 = A.luSolve({4.0, 1.0, 0.0, 0.0});
    EXPECT_NEAR(x2[0], 1.0, 1e-12);
    EXPECT_NEAR(x2[1], 0.0, 1e-12);
}

TEST(GenerateCurve, DegenerateInputs)
{
    EXPECT_TRUE(spline::generateCurve(QList<QPointF>{}, 5, 0, 1).isEmpty());
    EXPECT_TRUE(spline::generateCurve(QList<QPointF>{{0, 0}, {1, 1}}, 0, 0, 1).isEmpty());
    EXPECT_TRUE(spline::generateCurve(QList<QPointF>{{0, 0}, {1, 1}}, -3, 0, 1).isEmpty());

    // One point is repeated for the requested count. Its x stays at 0.3, while its y of 1.5 is
    // clamped to the upper limit 1.
    const QList<QPointF> one = spline::generateCurve(QList<QPointF>{{0.3, 1.5}}, 3, 0, 1);
    ASSERT_EQ(one.size(), 3);
    for (const QPointF& p : one)
        EXPECT_EQ(p, QPointF(0.3, 1.0));

    // One sample of a real curve is its start, not 0 / 0.
    for (const QList<QPointF>& pts : {QList<QPointF>{{0, 0.2}, {1, 1}}, QList<QPointF>{{0, 0.2}, {0.5, 0.4}, {1, 1}}}) {
        const QList<QPointF> c = spline::generateCurve(pts, 1, 0, 1);
        ASSERT_EQ(c.size(), 1);
        EXPECT_EQ(c[0].x(), 0.0);
        EXPECT_NEAR(c[0].y(), 0.2, 1e-6);
    }
}

TEST(GenerateCurve, TwoPointsGiveTheLine)
{
    // Five samples include both ends, so they lie 1/4 apart.
    const QList<QPointF> c = spline::generateCurve(QList<QPointF>{{0, 0}, {1, 1}}, 5, 0, 1);
    ASSERT_EQ(c.size(), 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_FLOAT_EQ(float(c[i].x()), i * 0.25f);
        EXPECT_NEAR(c[i].y(), c[i].x(), 1e-6);
    }
    // Equal x positions do not divide by zero.
    for (const QPointF& p : spline::generateCurve(QList<QPointF>{{0.5, 0}, {0.5, 1}}, 4, -10, 10))
        EXPECT_TRUE(std::isfinite(p.y()));
}

TEST(GenerateCurve, SplineOvershootIsClamped)
{
    // The steep rise to 1 within a tenth of the range, followed by a slow fall, makes the cubic
    // swing above its highest sample.
    const QList<QPointF> pts = {{0, 0}, {0.1, 1}, {1, 0}};
    std::vector<double> xs = {0, 0.1, 1}, ys = {0, 1, 0};
    spline raw;
    raw.set_points(xs, ys);
    bool overshoots = false;
    for (int i = 0; i < 256; ++i)
        overshoots |= raw(i / 255.0) > 1.0;
    // If the unclamped curve stayed within 0 and 1, the range checks below would pass even without
    // clamping.
    ASSERT_TRUE(overshoots) << "the fixture must overshoot for the clamp to show";

    const QList<QPointF> c = spline::generateCurve(pts, 256, 0, 1);
    ASSERT_EQ(c.size(), 256);
    for (const QPointF& p : c) {
        EXPECT_LE(p.y(), 1.0);
        EXPECT_GE(p.y(), 0.0);
    }
    // The variant form gives the same curve.
    const QList<QVariant> vpts = {QPointF(0, 0), QPointF(0.1, 1), QPointF(1, 0)};
    EXPECT_EQ(spline::generateCurve(vpts, 256, 0, 1), c);
}

TEST(TSpline, IdentityPointsAndNotAKnotLine)
{
    // A new TSpline places its points on the identity line, point i at i / (n - 1) in both
    // coordinates.
    TSpline s(5);
    ASSERT_EQ(s.numPoints(), 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_FLOAT_EQ(s.ctrPx(i), i * 0.25f);
        EXPECT_FLOAT_EQ(s.ctrPy(i), i * 0.25f);
    }
    s.update();
    EXPECT_NEAR(s.value(0.6f), 0.6f, 1e-6);
    EXPECT_NEAR(s.value(1.2f), 1.2f, 1e-6);
    EXPECT_NEAR(s.value(-0.3f), -0.3f, 1e-6);
}

TEST(TSpline, NotAKnotReproducesACubic)
{
    auto f = [](float t) { return t * t * t - 2.0f * t + 0.5f; };
    TSpline s(6);
    const float xs[6] = {-1.0f, -0.4f, 0.0f, 0.5f, 1.2f, 2.0f};
    for (int i = 0; i < 6; ++i)
        s.setCtrPoint(i, xs[i], f(xs[i]));
    s.update();
    // The range reaches half a unit past both end points, so the end pieces must continue as the
    // same cubic.
    for (float t = -1.5f; t <= 2.5f; t += 0.125f)
        EXPECT_NEAR(s.value(t), f(t), 2e-4f) << t;
}

TEST(TSpline, FewPointsFallBackToThePolynomial)
{
    TSpline one(1);
    one.update();
    EXPECT_EQ(one.value(0.7f), 0.0f);

    TSpline two(2);
    // Only the second point moves; the first keeps its default (0, 0). The line is therefore 3t,
    // giving 1.5 at 0.5 and 6 at 2.
    two.setCtrPoint(1, 1.0f, 3.0f);
    two.update();
    EXPECT_NEAR(two.value(0.5f), 1.5f, 1e-6);
    EXPECT_NEAR(two.value(2.0f), 6.0f, 1e-6);

    TSpline three(3); // through (0, 1), (1, 2), (2, 5): t^2 + 1
    three.setCtrPoint(0, 0, 1);
    three.setCtrPoint(1, 1, 2);
    three.setCtrPoint(2, 2, 5);
    three.update();
    for (float t : {-1.0f, 0.5f, 1.5f, 3.0f})
        EXPECT_NEAR(three.value(t), t * t + 1, 1e-5) << t;
}

TEST(TSpline, CopiesOwnTheirPoints)
{
    TSpline a(4);
    TSpline b(a);
    // Built with a different count, so the assignment has to replace the storage and not just copy
    // values into it.
    TSpline c(7);
    c = a;
    // Changed after both copies were made; shared arrays would show 9 in b and c instead of the
    // default 2/3.
    a.setCtrPoint(2, 0.5f, 9.0f);
    EXPECT_FLOAT_EQ(b.ctrPy(2), 2.0f / 3.0f);
    EXPECT_FLOAT_EQ(c.ctrPy(2), 2.0f / 3.0f);
    EXPECT_EQ(c.numPoints(), 4);
}

TEST(TSplineRoutines, NevilleAndNewtonFormOnAParabola)
{
    TSpline s(2);
    TSplineTester t(s);
    float x[3] = {0, 1, 2}, y[3] = {1, 2, 5};
    // The samples come from t^2 + 1, so 3 gives 10, outside the sampled range, and 0.5 gives 1.25.
    EXPECT_FLOAT_EQ(t.neville(3, x, y, 3.0f), 10.0f);
    EXPECT_FLOAT_EQ(t.neville(3, x, y, 0.5f), 1.25f);
    float* a = t.divdiff(3, x, y);
    EXPECT_FLOAT_EQ(a[0], 1.0f);
    EXPECT_FLOAT_EQ(a[1], 1.0f);
    EXPECT_FLOAT_EQ(a[2], 1.0f);
    // With all coefficients 1, the Newton form at 3 is 1 + 3 + 3 * 2 = 10, the same as Neville's
    // result.
    EXPECT_FLOAT_EQ(t.nf_eval(3, x, a, 3.0f), 10.0f);
    delete[] a;
}

TEST(TSplineRoutines, TridiagonalSolve)
{
    TSpline s(2);
    TSplineTester t(s);
    // [2 1 0; 1 3 1; 0 1 2] x = [4, 10, 8] has x = (1, 2, 3).
    float sub[2] = {1, 1}, diag[3] = {2, 3, 2}, sup[2] = {1, 1}, rhs[3] = {4, 10, 8};
    t.tridiagonal(3, sub, diag, sup, rhs);
    EXPECT_NEAR(rhs[0], 1.0f, 1e-6);
    EXPECT_NEAR(rhs[1], 2.0f, 1e-6);
    EXPECT_NEAR(rhs[2], 3.0f, 1e-6);
}

TEST(TSplineRoutines, ClampedSplineReproducesACubic)
{
    // The object only provides access to the routines; the data comes from the arrays below.
    TSpline s(2);
    TSplineTester t(s);
    auto f = [](float v) { return 0.5f * v * v * v - v * v + 2.0f; };
    auto df = [](float v) { return 1.5f * v * v - 2.0f * v; };
    float x[5] = {0.0f, 0.3f, 1.0f, 1.6f, 2.0f}, y[5], b[5], c[5], d[5];
    for (int i = 0; i < 5; ++i)
        y[i] = f(x[i]);
    // Fills b, c and d, which are uninitialised until here, so it must run before spline_eval. The
    // end slopes are df(0) = 0 and df(2) = 2.
    t.cubic_clamped(5, x, y, b, c, d, df(0.0f), df(2.0f));
    for (float v = 0.0f; v <= 2.0f; v += 0.1f)
        EXPECT_NEAR(t.spline_eval(5, x, y, b, c, d, v), f(v), 1e-4f) << v;
}

}
