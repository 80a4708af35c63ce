// Daylight white points, the slider mapping of temperature and tint, and the
// grey-point search, against their published anchors.
#include "seldrin/colorscience.h"
#include "seldrin/glbasicimageadjustment.h"
#include <QtCore/QtGlobal>
#include <gtest/gtest.h>
#include <cmath>

class ColorScienceTestAccess
{
public:
    static cv::Vec3f whitePoint(double k)
    {
        cv::Vec3f xyY(-1, -1, -1);
        EXPECT_TRUE(ColorScience::whitePointFromTemp(xyY, k)) << k;
        return xyY;
    }
    static bool whitePointOk(double k)
    {
        cv::Vec3f xyY;
        return ColorScience::whitePointFromTemp(xyY, k);
    }
};

class GLBasicImageAdjustmentTestAccess
{
public:
    static QMatrix3x3 slider(float t, float n) { return GLBasicImageAdjustment::adaptationMatrixSRGB(t, n); }
};

namespace {

cv::Matx33f toMatx(const QMatrix3x3& q)
{
    cv::Matx33f m;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            m(r, c) = q(r, c);
    return m;
}

double maxDiff(const cv::Matx33f& a, const cv::Matx33f& b)
{
    return cv::norm(a - b, cv::NORM_INF);
}

// The target kelvin of a slider matrix: adapt 5000 K white by its inverse and find
// the daylight temperature that gives the same matrix.
double sliderKelvin(float t)
{
    const cv::Matx33f m = toMatx(GLBasicImageAdjustmentTestAccess::slider(t, 0));
    double best = 0, bestErr = 1e30;
    for (double k = 3998; k < 15000; k += 1.0) {
        const double e = maxDiff(m, ColorScience::getAdaptationMatrix(5000.0f, float(k), 0).inv());
        if (e < bestErr) {
            bestErr = e;
            best = k;
        }
    }
    return best;
}

}

TEST(ColorScience, DaylightLocusAnchors)
{
    // D50 and D65 by their correlated colour temperatures on the 1968 scale.
    const cv::Vec3f d50 = ColorScienceTestAccess::whitePoint(5003);
    EXPECT_NEAR(d50[0], 0.3457, 5e-4);
    EXPECT_NEAR(d50[1], 0.3585, 5e-4);
    const cv::Vec3f d65 = ColorScienceTestAccess::whitePoint(6504);
    EXPECT_NEAR(d65[0], 0.3127, 5e-4);
    EXPECT_NEAR(d65[1], 0.3290, 5e-4);
    EXPECT_FLOAT_EQ(d65[2], 1.0f);

    // The formula changes above 7001 K; the range ends are 3997.9 and 25002 K.
    const double x7001 = -4.607e9 / std::pow(7001.0, 3) + 2.9678e6 / std::pow(7001.0, 2) + 0.09911e3 / 7001 + 0.244063;
    EXPECT_FLOAT_EQ(ColorScienceTestAccess::whitePoint(7001)[0], float(x7001));
    const double T = 7001.5;
    const double x7001b = -2.0064e9 / (T * T * T) + 1.9018e6 / (T * T) + 0.24748e3 / T + 0.23704;
    EXPECT_FLOAT_EQ(ColorScienceTestAccess::whitePoint(T)[0], float(x7001b));

    // Outside the range the temperature is clamped, never thrown; NaN is refused.
    EXPECT_EQ(ColorScienceTestAccess::whitePoint(3997.8), ColorScienceTestAccess::whitePoint(3997.9));
    EXPECT_EQ(ColorScienceTestAccess::whitePoint(1e6), ColorScienceTestAccess::whitePoint(25002));
    EXPECT_FALSE(ColorScienceTestAccess::whitePointOk(std::nan("")));
    EXPECT_EQ(ColorScience::getAdaptationMatrix(5000, std::nanf(""), 0), cv::Matx33f::eye());
    EXPECT_EQ(ColorScience::getAdaptationMatrix(5000, 3997.8f, 0), ColorScience::getAdaptationMatrix(5000, 3997.9f, 0));
}

TEST(ColorScience, AdaptationMapsSourceWhiteToTargetWhite)
{
    // White as seen under 5000 K, adapted to 6500 K, is 6500 K's white in linear sRGB:
    // the result applied to the linear sRGB of the source white is the target white.
    const cv::Matx33f srgb2xyz(0.4124564f, 0.3575761f, 0.1804375f, 0.2126729f, 0.7151522f, 0.072175f, 0.0193339f,
                               0.119192f, 0.9503041f);
    cv::Vec3f srcXYZ, dstXYZ;
    ColorScience::xyY2XYZ(srcXYZ, ColorScienceTestAccess::whitePoint(5000));
    ColorScience::xyY2XYZ(dstXYZ, ColorScienceTestAccess::whitePoint(6500));
    const cv::Vec3f mapped = srgb2xyz * (ColorScience::getAdaptationMatrix(5000, 6500, 0) * (srgb2xyz.inv() * srcXYZ));
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(mapped[i], dstXYZ[i], 2e-3) << i;
    // Same white both sides: the identity.
    EXPECT_LT(maxDiff(ColorScience::getAdaptationMatrix(5600, 5600, 0), cv::Matx33f::eye()), 1e-5);
}

TEST(ColorScience, SliderMappingOfTemperature)
{
    EXPECT_LT(maxDiff(toMatx(GLBasicImageAdjustmentTestAccess::slider(0, 0)), cv::Matx33f::eye()), 1e-5);
    // Temperature 1: 71.44 mired, about 13998 K; 2 is held at 71.4 mired (14006 K).
    EXPECT_NEAR(sliderKelvin(1.0f), 1e6 / (200.0 * (1 - 0.6428)), 3.0);
    EXPECT_NEAR(sliderKelvin(2.0f), 1e6 / 71.4, 3.0);
    // Temperature -1 is 4000 K, the cold end; colder sliders stay there.
    EXPECT_NEAR(sliderKelvin(-1.0f), 4000.0, 3.0);
    EXPECT_EQ(GLBasicImageAdjustmentTestAccess::slider(-3.0f, 0.2f), GLBasicImageAdjustmentTestAccess::slider(-1.0f, 0.2f));
    EXPECT_TRUE(GLBasicImageAdjustmentTestAccess::slider(std::nanf(""), 0).isIdentity());
    // Positive temperatures warm the picture: more red than blue from grey.
    const cv::Vec3f warm = toMatx(GLBasicImageAdjustmentTestAccess::slider(0.5f, 0)) * cv::Vec3f(0.5f, 0.5f, 0.5f);
    EXPECT_GT(warm[0], warm[2] + 0.02f);
}

TEST(ColorScience, TemperatureTintFromRGBRecoversACast)
{
    struct Case { float t, n; };
    for (const Case& c : {Case{0.4f, 0.3f}, Case{-0.5f, -0.2f}, Case{0.1f, -0.6f}}) {
        // The grey that the correction (t, n) turns neutral.
        const cv::Vec3f cast = toMatx(GLBasicImageAdjustmentTestAccess::slider(c.t, c.n)).inv() * cv::Vec3f(0.5f, 0.5f, 0.5f);
        const QVector2D found = GLBasicImageAdjustment::temperatureTint_fromRGB(QColor::fromRgbF(cast[0], cast[1], cast[2]));
        EXPECT_NEAR(found.x(), c.t, 0.03) << c.t << " " << c.n;
        EXPECT_NEAR(found.y(), c.n, 0.03) << c.t << " " << c.n;
    }
    const QVector2D grey = GLBasicImageAdjustment::temperatureTint_fromRGB(QColor::fromRgbF(0.4, 0.4, 0.4));
    EXPECT_NEAR(grey.x(), 0.0f, 1e-3);
    EXPECT_NEAR(grey.y(), 0.0f, 1e-3);
}

TEST(ColorScience, BlackAndWhiteLevelsFromAColour)
{
    const QVector2D dark = GLBasicImageAdjustment::yBlackWhite_setBWLevel(0.1f);
    EXPECT_NEAR(dark.x(), -0.588235f, 1e-5);
    EXPECT_FLOAT_EQ(dark.y(), 1.0f);
    const QVector2D bright = GLBasicImageAdjustment::yBlackWhite_setBWLevel(0.9f);
    EXPECT_FLOAT_EQ(bright.x(), -1.0f);
    EXPECT_NEAR(bright.y(), 0.588235f, 1e-5);
    const QVector2D rgb = GLBasicImageAdjustment::rgbBlackWhite_setBWLevel(QColor::fromRgbF(0.2, 0.5, 0.7));
    EXPECT_NEAR(rgb.x(), -0.2f, 1e-4);
    EXPECT_NEAR(rgb.y(), 0.7f, 1e-4);
}
