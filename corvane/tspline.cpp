/*
 * Fits a piecewise cubic through a set of control points and evaluates it. Five parallel arrays of
 * equal length hold the points and three coefficients per point; update() derives the coefficients
 * and value() reads them, so a moved point needs update() before the curve fits again.
 * Neighbouring x values must differ, since their differences are divisors, and evaluation expects
 * them in rising order.
 */
#include "tspline.h"
#include <algorithm>
#include <vector>

TSpline::TSpline(int n)
{
    allocate(n);
    for (int i = 0; i < m_n; ++i) {
        // A single point has no line to lie on: it sits at the origin.
        const float v = m_n > 1 ? float(i) / float(m_n - 1) : 0.0f;
        m_x[i] = v;
        m_y[i] = v;
    }
}

TSpline::TSpline(const TSpline& other)
{
    allocate(other.m_n);
    std::copy(other.m_x, other.m_x + m_n, m_x);
    std::copy(other.m_y, other.m_y + m_n, m_y);
    std::copy(other.m_b, other.m_b + m_n, m_b);
    std::copy(other.m_c, other.m_c + m_n, m_c);
    std::copy(other.m_d, other.m_d + m_n, m_d);
}

TSpline& TSpline::operator=(const TSpline& other)
{
    if (this != &other) {
        // The copy is complete before anything here changes, so a failed allocation leaves this
        // object as it was. After the swaps the local's destructor frees the old arrays.
        TSpline copy(other);
        std::swap(m_n, copy.m_n);
        std::swap(m_x, copy.m_x);
        std::swap(m_y, copy.m_y);
        std::swap(m_b, copy.m_b);
        std::swap(m_c, copy.m_c);
        std::swap(m_d, copy.m_d);
    }
    return *this;
}

TSpline::~TSpline()
{
    release();
}

void TSpline::allocate(int n)
{
    m_n = std::max(0, n);
    // Coefficients start at 0 so that value() before update() reads no garbage.
    m_x = new float[size_t(m_n)]();
    m_y = new float[size_t(m_n)]();
    m_b = new float[size_t(m_n)]();
    m_c = new float[size_t(m_n)]();
    m_d = new float[size_t(m_n)]();
}

void TSpline::release()
{
    delete[] m_x;
    delete[] m_y;
    delete[] m_b;
    delete[] m_c;
    delete[] m_d;
    m_x = m_y = m_b = m_c = m_d = nullptr;
    m_n = 0;
}

void TSpline::update()
{
    cubic_nak(m_n, m_x, m_y, m_b, m_c, m_d);
}

float TSpline::value(float t)
{
    return spline_eval(m_n, m_x, m_y, m_b, m_c, m_d, t);
}

// Neville's scheme: after pass i, q[j] is the value at t of the polynomial through points j-i to
// j. j runs downwards so that q[j-1] still holds the previous pass. For (0,0), (1,1), (2,4) and t
// = 3, pass 1 gives 3 and 7, and pass 2 gives 9.
float TSpline::neville(int n, float* x, float* y, float t)
{
    if (n <= 0)
        return 0.0f;
    std::vector<float> q(y, y + n);
    for (int i = 1; i < n; ++i)
        for (int j = n - 1; j >= i; --j)
            q[size_t(j)] = ((t - x[j - i]) * q[size_t(j)] - (t - x[j]) * q[size_t(j - 1)]) / (x[j] - x[j - i]);
    return q[size_t(n - 1)];
}

// Newton's divided differences, built in place from the back; the caller must delete[] the result.
// For (0,0), (1,1), (2,4) it holds 0, 1, 1.
float* TSpline::divdiff(int n, float* x, float* y)
{
    float* a = new float[size_t(std::max(0, n))];
    std::copy(y, y + std::max(0, n), a);
    for (int i = 1; i < n; ++i)
        for (int j = n - 1; j >= i; --j)
            a[j] = (a[j] - a[j - 1]) / (x[j] - x[j - i]);
    return a;
}

float TSpline::nf_eval(int n, float* x, float* a, float t)
{
    if (n <= 0)
        return 0.0f;
    // Horner's rule on the Newton form; a must come from divdiff() with the same x.
    float r = a[n - 1];
    for (int j = n - 2; j >= 0; --j)
        r = (t - x[j]) * r + a[j];
    return r;
}

// Eliminates without pivoting, so no diagonal entry may become 0 on the way. The solution replaces
// rhs, and diag and sup are overwritten. sub[i] belongs to row i + 1, sup[i] to row i.
void TSpline::tridiagonal(int n, float* sub, float* diag, float* sup, float* rhs)
{
    if (n <= 0)
        return;
    for (int i = 0; i < n - 1; ++i) {
        sup[i] /= diag[i];
        diag[i + 1] -= sup[i] * sub[i];
    }
    rhs[0] /= diag[0];
    for (int i = 1; i < n; ++i)
        rhs[i] = (rhs[i] - sub[i - 1] * rhs[i - 1]) / diag[i];
    for (int i = n - 2; i >= 0; --i)
        rhs[i] -= sup[i] * rhs[i + 1];
}

namespace {
// Linear and quadratic coefficients from the quadratic ones, per segment.
void finishCoefficients(int n, const float* x, const float* y, float* b, const float* c, float* d)
{
    for (int k = 0; k < n - 1; ++k) {
        const float h = x[k + 1] - x[k];
        // d makes the quadratic coefficient run linearly from c[k] to c[k+1]; b then makes the
        // piece reach y[k+1] at its right end. Entry n - 1 of b and d is not written here.
        d[k] = (c[k + 1] - c[k]) / (3.0f * h);
        b[k] = (y[k + 1] - y[k]) / h - (2.0f * c[k] + c[k + 1]) * h / 3.0f;
    }
}

// The interior rows shared by the not-a-knot and the clamped systems:
// row k couples c[k-1], c[k], c[k+1].
float interiorRhs(const float* x, const float* y, int k)
{
    const double h0 = double(x[k] - x[k - 1]), h1 = double(x[k + 1] - x[k]);
    return float((3.0 / h1) * double(y[k + 1] - y[k]) - (3.0 / h0) * double(y[k] - y[k - 1]));
}
}

void TSpline::cubic_nak(int n, float* x, float* y, float* b, float* c, float* d)
{
    if (n <= 0)
        return;
    std::fill(b, b + n, 0.0f);
    std::fill(c, c + n, 0.0f);
    std::fill(d, d + n, 0.0f);
    // Below four points the not-a-knot spline is the interpolating polynomial
    // itself: the line through two points, the parabola through three.
    if (n == 2) {
        b[0] = (y[1] - y[0]) / (x[1] - x[0]);
        return;
    }
    if (n == 3) {
        float* a = divdiff(3, x, y);
        for (int k = 0; k < 2; ++k) {
            // Derivative at x[k] of a0 + a1 (t - x0) + a2 (t - x0)(t - x1).
            b[k] = a[1] + a[2] * ((x[k] - x[0]) + (x[k] - x[1]));
            c[k] = a[2];
        }
        c[2] = a[2];
        delete[] a;
        return;
    }
    if (n < 4)
        return;

    const int m = n - 2;
    std::vector<float> h(size_t(n - 1));
    for (int i = 0; i < n - 1; ++i)
        h[size_t(i)] = x[i + 1] - x[i];
    std::vector<float> sub(size_t(m), 0.0f), diag(size_t(m), 0.0f), sup(size_t(m), 0.0f), rhs(size_t(m), 0.0f);
    for (int k = 1; k <= n - 2; ++k) {
        const int r = k - 1;
        if (r > 0)
            sub[size_t(r - 1)] = h[size_t(k - 1)];
        diag[size_t(r)] = 2.0f * (h[size_t(k - 1)] + h[size_t(k)]);
        if (r < m - 1)
            sup[size_t(r)] = h[size_t(k)];
        rhs[size_t(r)] = interiorRhs(x, y, k);
    }
    const float h0 = h[0], h1 = h[1], hl = h[size_t(n - 2)], hl1 = h[size_t(n - 3)];
    // Requiring one third derivative on both sides of x[1] gives c[0] = (1 + h0/h1) c[1] - (h0/h1)
    // c[2]; putting that into row 0 removes c[0]. With unit spacing the diagonal goes from 4 to 6
    // and sup from 1 to 0. The last row mirrors this.
    diag[0] += h0 + h0 * h0 / h1;
    sup[0] -= h0 * h0 / h1;
    diag[size_t(m - 1)] += hl + hl * hl / hl1;
    sub[size_t(m - 2)] -= hl * hl / hl1;

    tridiagonal(m, sub.data(), diag.data(), sup.data(), rhs.data());
    for (int k = 1; k <= n - 2; ++k)
        c[k] = rhs[size_t(k - 1)];
    c[0] = (1.0f + h0 / h1) * c[1] - (h0 / h1) * c[2];
    c[n - 1] = (1.0f + hl / hl1) * c[n - 2] - (hl / hl1) * c[n - 3];
    finishCoefficients(n, x, y, b, c, d);
}

void TSpline::cubic_clamped(int n, float* x, float* y, float* b, float* c, float* d, float slopeLeft,
                            float slopeRight)
{
    if (n < 2)
        return;
    std::vector<float> sub(size_t(n), 0.0f), diag(size_t(n), 0.0f), sup(size_t(n), 0.0f), rhs(size_t(n), 0.0f);
    const float h0 = x[1] - x[0], hl = x[n - 1] - x[n - 2];
    // Row 0 states that b[0] equals slopeLeft, written in terms of c[0] and c[1]; the last row
    // does the same for slopeRight.
    diag[0] = 2.0f * h0;
    sup[0] = h0;
    rhs[0] = float((3.0 / double(h0)) * double(y[1] - y[0]) - 3.0 * double(slopeLeft));
    for (int k = 1; k <= n - 2; ++k) {
        const float hk0 = x[k] - x[k - 1], hk1 = x[k + 1] - x[k];
        sub[size_t(k - 1)] = hk0;
        diag[size_t(k)] = 2.0f * (hk0 + hk1);
        sup[size_t(k)] = hk1;
        rhs[size_t(k)] = interiorRhs(x, y, k);
    }
    sub[size_t(n - 2)] = hl;
    diag[size_t(n - 1)] = 2.0f * hl;
    rhs[size_t(n - 1)] = float(3.0 * double(slopeRight) - (3.0 / double(hl)) * double(y[n - 1] - y[n - 2]));
    tridiagonal(n, sub.data(), diag.data(), sup.data(), rhs.data());
    std::copy(rhs.begin(), rhs.end(), c);
    finishCoefficients(n, x, y, b, c, d);
    b[n - 1] = 0.0f;
    d[n - 1] = 0.0f;
}

float TSpline::spline_eval(int n, float* x, float* y, float* b, float* c, float* d, float t)
{
    if (n <= 0)
        return 0.0f;
    // A t equal to an inner x[k] belongs to the piece on its right. Left of x[0] the search stops
    // at piece 0, right of the last point at piece n - 2.
    int k = 1;
    while (k < n - 1 && !(t < x[k]))
        ++k;
    const int s = std::max(0, std::min(k - 1, n - 1));
    const float h = t - x[s];
    return ((d[s] * h + c[s]) * h + b[s]) * h + y[s];
}
