/*
 * Builds the matrix that moves linear sRGB colours from one daylight white to another. Both
 * temperatures become chromaticities on the daylight locus, the target is shifted by the tint in
 * uv coordinates, and both whites go to XYZ, where their cone responses give the scaling. No state
 * is shared between calls.
 */
#include "colorscience.h"
#include <QtCore/QtDebug>
#include <cmath>

namespace {

const cv::Matx33f kCAT02(0.7328f, 0.4296f, -0.1624f, -0.7036f, 1.6975f, 0.0061f, 0.0030f, 0.0136f, 0.9834f);
const cv::Matx33f kSRGB2XYZ(0.4124564f, 0.3575761f, 0.1804375f, 0.2126729f, 0.7151522f, 0.072175f, 0.0193339f,
                            0.119192f, 0.9503041f);

// Closed-form inverse; a singular matrix inverts to zero.
cv::Matx33f inverse3x3(const cv::Matx33f& m)
{
    const double a = m(0, 0), b = m(0, 1), c = m(0, 2), d = m(1, 0), e = m(1, 1), f = m(1, 2), g = m(2, 0),
                 h = m(2, 1), i = m(2, 2);
    // Cofactors of the first row: they give the determinant here and, scaled by 1 / det, the first
    // column of the inverse.
    const double A = e * i - f * h, B = -(d * i - f * g), C = d * h - e * g;
    const double det = a * A + b * B + c * C;
    if (det == 0.0)
        return cv::Matx33f::zeros();
    const double k = 1.0 / det;
    return cv::Matx33f(float(A * k), float(-(b * i - c * h) * k), float((b * f - c * e) * k), float(B * k),
                       float((a * i - c * g) * k), float(-(a * f - c * d) * k), float(C * k),
                       float(-(a * h - b * g) * k), float((a * e - b * d) * k));
}

// CIE 1960 u, v from x, y; the Y component is ignored. For x = y = 1/3, den is 6.333, giving u =
// 0.2105 and v = 0.3158.
cv::Vec2d xy2uv(const cv::Vec3f& xyY)
{
    const double x = xyY[0], y = xyY[1];
    const double den = -2.0 * x + 12.0 * y + 3.0;
    return cv::Vec2d(4.0 * x / den, 6.0 * y / den);
}

}

ColorScience::~ColorScience() = default;

bool ColorScience::whitePointFromTemp(cv::Vec3f& xyY, double T)
{
    if (std::isnan(T)) {
        qWarning() << "whitePointFromTemp: invalid temp" << T;
        return false;
    }
    // The daylight formulas hold from 4000 K to 25000 K; the bounds leave room for
    // the +-2 K probes of the isotherm direction.
    if (T < 3997.9 || T > 25002.0) {
        qWarning() << "whitePointFromTemp: temperature" << T << "clamped to the daylight range";
        T = std::min(std::max(T, 3997.9), 25002.0);
    }
    // At T = 6504 the first branch gives x = 0.3127, and y then follows as 0.3291.
    double x;
    if (T <= 7001.0)
        x = -4.607e9 / (T * T * T) + 2.9678e6 / (T * T) + 0.09911e3 / T + 0.244063;
    else
        x = -2.0064e9 / (T * T * T) + 1.9018e6 / (T * T) + 0.24748e3 / T + 0.23704;
    const double y = 2.87 * x - 3.0 * x * x - 0.275;
    xyY = cv::Vec3f(float(x), float(y), 1.0f);
    return true;
}

bool ColorScience::xyY2XYZ(cv::Vec3f& XYZ, const cv::Vec3f& xyY)
{
    XYZ = cv::Vec3f(xyY[0] / xyY[1] * xyY[2], xyY[2], (1.0f - xyY[0] - xyY[1]) / xyY[1] * xyY[2]);
    return true;
}

bool ColorScience::cvComputeChromaticAdaptation(cv::Matx33f& out, const cv::Vec3f& srcXYZ, const cv::Vec3f& dstXYZ,
                                                 const cv::Matx33f& cone)
{
    const cv::Vec3f s = cone * srcXYZ;
    const cv::Vec3f t = cone * dstXYZ;
    // Scales each cone response by target over source, so equal whites make D the identity. The
    // product below applies right to left: sRGB to XYZ, to cones, scaling, then back again.
    const cv::Matx33f D = cv::Matx33f::diag(cv::Vec3f(t[0] / s[0], t[1] / s[1], t[2] / s[2]));
    out = inverse3x3(kSRGB2XYZ) * inverse3x3(cone) * D * cone * kSRGB2XYZ;
    return true;
}

cv::Matx33f ColorScience::getAdaptationMatrix(float sourceK, float targetK, float tint)
{
    cv::Vec3f srcxyY, t0, tp, tm;
    if (std::isnan(tint) || !whitePointFromTemp(srcxyY, sourceK) || !whitePointFromTemp(t0, targetK)
        || !whitePointFromTemp(tp, targetK + 2.0f) || !whitePointFromTemp(tm, targetK - 2.0f))
        return cv::Matx33f::eye();
    cv::Vec3f srcXYZ;
    xyY2XYZ(srcXYZ, srcxyY);

    const cv::Vec2d uv = xy2uv(t0);
    const cv::Vec2d uvp = xy2uv(tp);
    const cv::Vec2d uvm = xy2uv(tm);
    // The locus direction at the target, taken from the chord between the probes 2 K either side.
    const float theta = std::atan2(float(uvp[1] - uvm[1]), float(uvp[0] - uvm[0]));
    // The tint moves along the isotherm (perpendicular to the locus) by tint in u.
    const double u = uv[0] + double(tint);
    // tan(theta + 90 degrees) is the slope of the perpendicular: with theta at 45 degrees, a tint
    // of 0.01 raises u by 0.01 and lowers v by 0.01.
    const double v = uv[1] + double(tint) * std::tan(double(theta) + M_PI / 2.0);
    // Inverts xy2uv: u = 0.2105, v = 0.3158 give den = 1.895 and x = y = 1/3 again.
    const double den = 2.0 * u - 8.0 * v + 4.0;
    const cv::Vec3f dstxyY(float(3.0 * u / den), float(2.0 * v / den), 1.0f);
    cv::Vec3f dstXYZ;
    xyY2XYZ(dstXYZ, dstxyY);

    cv::Matx33f m;
    cvComputeChromaticAdaptation(m, srcXYZ, dstXYZ, kCAT02);
    return m;
}
