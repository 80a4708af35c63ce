#include "imageio/lensgrid.h"
#include "imageio/lensrows_p.h"
#include <opencv2/core/utility.hpp>
#include <algorithm>
#include <cmath>
#include <cstring>

const LensRows::Kernels& LensRows::chosen()
{
    static const Kernels baseline{lensCoordinatesRow, lensFixedRow};
    return cv::checkHardwareSupport(CV_CPU_AVX2) ? avx2 : baseline;
}

LensGrid::LensGrid(const lfModifier& modifier, const Setup& setup, cv::Size size)
{
    if (derive(setup, size)) {
        // Without a distortion no sample takes another column's factor.
        for (Factors f : {Factors::Grouped, Factors::Own}) {
            useFactors(f);
            if (matches(modifier, size.height))
                return;
            if (m_steps.distortion == int(LensRows::Model::Distortion::None))
                break;
        }
    }
    *this = LensGrid();
}

// lensfun's parameters for the steps it would add, as lfModifier's
// constructor and Initialize compute them (float where it rounds to float).
// False for any step the grid does not compute.
bool LensGrid::derive(const Setup& s, cv::Size size)
{
    const lfLens* lens = s.lens;
    const int known = LF_MODIFY_TCA | LF_MODIFY_VIGNETTING | LF_MODIFY_DISTORTION | LF_MODIFY_GEOMETRY | LF_MODIFY_SCALE;
    if (!lens || s.reverse || size.width < 1 || size.height < 1 || (s.flags & ~known))
        return false;
    if ((s.flags & LF_MODIFY_GEOMETRY) && lens->Type != s.target)
        return false;

    using Model = LensRows::Model;
    Steps& st = m_steps;
    if (s.flags & LF_MODIFY_DISTORTION) {
        lfLensCalibDistortion d;
        if (lens->InterpolateDistortion(s.focal, d) && d.Model != LF_DIST_MODEL_NONE) {
            if (d.Model == LF_DIST_MODEL_POLY3) {
                st.distortion = int(Model::Distortion::Poly3);
                st.k1 = d.Terms[0];
                st.k0 = 1.0f - st.k1;
            } else if (d.Model == LF_DIST_MODEL_PTLENS && LensRows::kFourLaneRoots) {
                st.distortion = int(Model::Distortion::PTLens);
                st.a = d.Terms[0];
                st.b = d.Terms[1];
                st.c = d.Terms[2];
                st.dFour = 1.0f - ((st.b + st.c) + st.a);
                st.dOne = float(1.0 - double(st.a) - double(st.b) - double(st.c));
            } else {
                return false;
            }
        }
    }
    if (s.flags & LF_MODIFY_TCA) {
        lfLensCalibTCA t;
        if (lens->InterpolateTCA(s.focal, t) && t.Model != LF_TCA_MODEL_NONE) {
            if (t.Model == LF_TCA_MODEL_LINEAR) {
                st.tca = int(Model::Tca::Linear);
                st.tcaV[0] = t.Terms[0];
                st.tcaV[2] = t.Terms[1];
            } else if (t.Model == LF_TCA_MODEL_POLY3) {
                // Terms: v of red and of blue, then c, then b.
                st.tca = int(t.Terms[2] == 0.0f && t.Terms[3] == 0.0f ? Model::Tca::Poly3 : Model::Tca::Poly3Root);
                for (int k = 0; k < 2; ++k) {
                    st.tcaV[2 * k] = t.Terms[k];
                    st.tcaC[2 * k] = t.Terms[2 + k];
                    st.tcaB[2 * k] = t.Terms[4 + k];
                }
            } else {
                return false;
            }
        }
    }
    if ((s.flags & LF_MODIFY_SCALE) && s.scale != 1.0f) {
        float scale = s.scale;
        if (scale == 0.0f) {
            // The automatic scale is found over the steps added before it,
            // which a modifier without the scale holds alike.
            lfModifier twin(lens, s.crop, size.width, size.height);
            twin.Initialize(lens, LF_PF_U16, s.focal, s.aperture, s.distance, 1.0f, s.target,
                            s.flags & ~(LF_MODIFY_SCALE | LF_MODIFY_VIGNETTING), false);
            scale = twin.GetAutoScale(false);
        }
        if (scale != 0.0f)
            st.scale = 1.0f / scale;
    }

    // Normalized units: 1 is half the shorter side (of the size less one
    // pixel), corrected for the calibration's sensor.
    const int w1 = std::max(size.width, 2) - 1, h1 = std::max(size.height, 2) - 1;
    const float fw = float(w1), fh = float(h1);
    const float shorter = w1 < h1 ? fw : fh;
    const float aspect = w1 < h1 ? fh / fw : fw / fh;
    const double lensAspect = double(std::sqrt(lens->AspectRatio * lens->AspectRatio + 1.0f));
    const double imageAspect = double(std::sqrt(aspect * aspect + 1.0f));
    const double correction =
        double(float(1.0 / imageAspect * double(lens->CropFactor) / double(s.crop) * lensAspect));
    m_normScale = 2.0 / double(shorter) * correction;
    m_unscale = double(shorter) * 0.5 / correction;
    m_centerX = (double(lens->CenterX) + double(fw / shorter)) * correction;
    m_centerY = (double(lens->CenterY) + double(fh / shorter)) * correction;

    // Each row's x steps from the left edge by the scale, rounded to float
    // at every step.
    m_x.resize(size_t(size.width));
    float x = float(0.0 * m_normScale - m_centerX);
    for (float& v : m_x) {
        v = x;
        x = float(double(x) + m_normScale);
    }
    return true;
}

// lensfun runs the distortion over a row's samples in storage order (red,
// green, blue of each pixel). Its four-lane form, taken for a row that starts
// on 16 bytes, multiplies each group of four samples' coordinates x0 y0 x1 y1
// and x2 y2 x3 y3 by the group's factors f0 f1 f2 f3 lane by lane, so a
// sample's x and y may take the factors of its neighbours (Grouped); the
// samples after the last whole group, and every sample in its one-lane form,
// take their own (Own).
void LensGrid::useFactors(Factors factors)
{
    const int width = this->width();
    const int samples = 3 * width;
    m_steps.fourLane = factors == Factors::Grouped ? samples / 4 * 4 : 0;
    for (int c = 0; c < 3; ++c) {
        m_factorX[c].resize(size_t(width));
        m_factorY[c].resize(size_t(width));
        for (int i = 0; i < width; ++i) {
            const int k = 3 * i + c;
            const int lane = k % 4, group = k - lane;
            int sx = i, sy = i;
            if (factors == Factors::Grouped && group + 4 <= samples) {
                sx = (group + 2 * (lane & 1)) / 3;
                sy = (group + 1 + 2 * (lane & 1)) / 3;
            }
            m_factorX[c][size_t(i)] = m_x[size_t(sx)];
            m_factorY[c][size_t(i)] = m_x[size_t(sy)];
        }
    }
}

// The grid's rows against the modifier's: the first, the middle and the last.
bool LensGrid::matches(const lfModifier& modifier, int rows) const
{
    const int width = this->width();
    std::vector<float> theirs(size_t(6) * size_t(width));
    std::vector<cv::Vec2f> ours[3];
    cv::Vec2f* out[3];
    for (int c = 0; c < 3; ++c) {
        ours[c].resize(size_t(width));
        out[c] = ours[c].data();
    }
    for (int y : {0, rows / 2, rows - 1}) {
        if (!modifier.ApplySubpixelGeometryDistortion(0.0f, float(y), width, 1, theirs.data()))
            return false;
        row(y, out);
        for (int i = 0; i < width; ++i)
            for (int c = 0; c < 3; ++c)
                if (std::memcmp(&theirs[size_t(6 * i + 2 * c)], &ours[c][size_t(i)], sizeof(cv::Vec2f)) != 0)
                    return false;
    }
    return true;
}

void LensGrid::row(int y, cv::Vec2f* const* rows) const
{
    const Steps& st = m_steps;
    LensRows::Model m;
    m.x = m_x.data();
    for (int c = 0; c < 3; ++c) {
        m.factorX[c] = m_factorX[c].data();
        m.factorY[c] = m_factorY[c].data();
        m.tcaV[c] = st.tcaV[c];
        m.tcaC[c] = st.tcaC[c];
        m.tcaB[c] = st.tcaB[c];
    }
    m.scale = st.scale;
    m.distortion = LensRows::Model::Distortion(st.distortion);
    m.k1 = st.k1;
    m.k0 = st.k0;
    m.a = st.a;
    m.b = st.b;
    m.c = st.c;
    m.dFour = st.dFour;
    m.dOne = st.dOne;
    m.fourLane = st.fourLane;
    m.tca = LensRows::Model::Tca(st.tca);
    m.centerX = m_centerX;
    m.centerY = m_centerY;
    m.unscale = m_unscale;
    float* out[3] = {rows[0]->val, rows[1]->val, rows[2]->val};
    const float yn = float(double(float(y)) * m_normScale - m_centerY);
    LensRows::chosen().coordinates(m, yn, 0, width(), out);
}

void LensGrid::fixedRow(const cv::Vec2f* xy, int width, cv::Vec2s* whole, ushort* fraction)
{
    LensRows::chosen().fixed(xy->val, whole->val, fraction, 0, width);
}
