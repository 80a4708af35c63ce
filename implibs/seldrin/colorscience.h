#pragma once
#include "seldrin_global.h"
#include <opencv2/core.hpp>

// Daylight white points and chromatic adaptation (CAT02) between them, in linear
// sRGB. Static functions; objects carry nothing.
class SELDRIN_EXPORT ColorScience
{
public:
    ColorScience() = default;
    virtual ~ColorScience();

    // Maps linear sRGB seen under the daylight white of sourceK to the daylight
    // white of targetK moved by tint along the CIE 1960 isotherm (tint is a u offset).
    // Kelvin outside 3997.9..25002 is clamped with a warning; NaN gives the identity.
    static cv::Matx33f getAdaptationMatrix(float sourceK, float targetK, float tint);
    static bool xyY2XYZ(cv::Vec3f& XYZ, const cv::Vec3f& xyY);

private:
    friend class ColorScienceTestAccess;
    // The CIE daylight locus at kelvin as xyY (Y = 1); false only for NaN.
    static bool whitePointFromTemp(cv::Vec3f& xyY, double kelvin);
    static bool cvComputeChromaticAdaptation(cv::Matx33f& out, const cv::Vec3f& srcXYZ, const cv::Vec3f& dstXYZ,
                                             const cv::Matx33f& cone);
};
