#pragma once
#include "corvane_global.h"
#include <lensfun.h>
#include <opencv2/core.hpp>
#include <vector>

// lensfun's subpixel coordinates (ApplySubpixelGeometryDistortion, one row at
// a time) for a correction by a third-order polynomial or PTLens distortion
// with its automatic scale and a linear or third-order polynomial lateral
// chromatic aberration, computed in vectors from lensfun's own parameters,
// derived as lensfun derives them: row for row the same floats. Made for a
// modifier already initialized; the grid is compared with it on three rows
// and stays empty where it differs anywhere (another build of lensfun, another
// processor's approximate roots) or the correction holds other steps, and the
// caller then asks lensfun for every row.
class CORVANE_EXPORT LensGrid
{
public:
    // The arguments the modifier was made and initialized with.
    struct Setup
    {
        const lfLens* lens = nullptr;
        float crop = 1.0f;
        float focal = 0.0f;
        float aperture = 1.0f;
        float distance = 1.0f;
        float scale = 0.0f;
        lfLensType target = LF_RECTILINEAR;
        int flags = 0;
        bool reverse = false;
    };

    LensGrid() = default;
    LensGrid(const lfModifier& modifier, const Setup& setup, cv::Size size);

    bool empty() const { return m_x.empty(); }
    int width() const { return int(m_x.size()); }

    // Row y's coordinates of the red, green and blue samples into
    // rows[0..2], width() each.
    void row(int y, cv::Vec2f* const* rows) const;

    // A row of coordinates into cv::remap's fixed-point maps, the whole
    // pixels (CV_16SC2) and the fractions (CV_16UC1), as remap converts
    // floating-point maps itself: remapping with them gives the same bits.
    static void fixedRow(const cv::Vec2f* xy, int width, cv::Vec2s* whole, ushort* fraction);

private:
    // Which column's distortion factor each sample's x and y take.
    enum class Factors { Grouped, Own };
    bool derive(const Setup& setup, cv::Size size);
    void useFactors(Factors factors);
    bool matches(const lfModifier& modifier, int rows) const;

    // The steps' parameters, as the row loops take them (lensrows_p.h).
    struct Steps
    {
        int distortion = 0; // none, Poly3, PTLens
        float k1 = 0.0f, k0 = 1.0f;
        float a = 0.0f, b = 0.0f, c = 0.0f, dFour = 1.0f, dOne = 1.0f;
        int tca = 0; // none, linear, Poly3, Poly3 with its root term
        float tcaV[3] = {1.0f, 1.0f, 1.0f}, tcaC[3] = {}, tcaB[3] = {};
        float scale = 1.0f;
        int fourLane = 0;
    };

    std::vector<float> m_x;
    std::vector<float> m_factorX[3], m_factorY[3];
    double m_normScale = 0.0, m_centerX = 0.0, m_centerY = 0.0, m_unscale = 0.0;
    Steps m_steps;
};
