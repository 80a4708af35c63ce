#pragma once
#include "corvane_global.h"

// Single-precision spline through a fixed number of control points
// (not-a-knot ends), with the classical interpolation routines it rests on.
class CORVANE_EXPORT TSpline
{
public:
    // n control points on the identity line: point i is (i / (n - 1), i / (n - 1)).
    explicit TSpline(int n);
    TSpline(const TSpline& other);
    TSpline& operator=(const TSpline& other);
    virtual ~TSpline();

    void setCtrPoint(int i, float x, float y)
    {
        m_x[i] = x;
        m_y[i] = y;
    }
    float ctrPx(int i) { return m_x[i]; }
    float ctrPy(int i) { return m_y[i]; }
    int numPoints() const { return m_n; }

    // Recomputes the coefficients from the control points.
    void update();
    // The curve at t; outside the control points the end pieces extend.
    float value(float t);

private:
    friend class TSplineTester;

    float neville(int n, float* x, float* y, float t);
    float* divdiff(int n, float* x, float* y);
    float nf_eval(int n, float* x, float* a, float t);
    void tridiagonal(int n, float* sub, float* diag, float* sup, float* rhs);
    void cubic_nak(int n, float* x, float* y, float* b, float* c, float* d);
    void cubic_clamped(int n, float* x, float* y, float* b, float* c, float* d, float slopeLeft, float slopeRight);
    float spline_eval(int n, float* x, float* y, float* b, float* c, float* d, float t);

    void allocate(int n);
    void release();

    int m_n = 0;
    float* m_x = nullptr;
    float* m_y = nullptr;
    float* m_b = nullptr; // linear
    float* m_c = nullptr; // quadratic
    float* m_d = nullptr; // cubic
};
