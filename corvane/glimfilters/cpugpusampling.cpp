/*
 * Turns output pixel centres into source read positions, one table per axis, so filter loops only
 * look up indices and weights. The two decimating functions take their mapping from
 * GLPyramidBase::uvXY0Scale; linearAxis stretches the whole axis evenly.
 */
#include "glimfilters/cpugpusampling.h"
#include "glimfilters/glpyramidbase.h"
#include <QtCore/QSize>
#include <QtGui/QVector2D>
#include <QtGui/QVector4D>
#include <cmath>

namespace CpuGpuSampling {

TapTable decimatingBoxTaps(int srcW, int srcH, int dstW, int dstH, bool horizontal, int s)
{
    const QVector2D scale = horizontal ? QVector2D(1.0f / float(s), 1.0f) : QVector2D(1.0f, 1.0f / float(s));
    const QVector4D t = GLPyramidBase::uvXY0Scale(QSize(srcW, srcH), scale, QSize(dstW, dstH));
    const int n = horizontal ? dstW : dstH;
    const int src = horizontal ? srcW : srcH;
    const float origin = horizontal ? t.x() : t.y();
    const float k = horizontal ? t.z() : t.w();
    TapTable taps;
    taps.base.resize(size_t(n));
    taps.frac.resize(size_t(n));
    for (int i = 0; i < n; ++i) {
        const float uv = (float(i) + 0.5f) / float(n);
        const float pos = (origin + k * uv) * float(src) - 0.5f;
        const float fl = std::floor(pos);
        const int b = int(fl);
        const float f = pos - fl;
        // Left unclamped, so it can be negative or past the end: callers add their window offset
        // first and clamp each resulting index.
        taps.base[size_t(i)] = b;
        taps.frac[size_t(i)] = f;
    }
    return taps;
}

std::vector<int> nearestRows(int srcW, int srcH, int dstW, int dstH, int s)
{
    const QVector4D t =
        GLPyramidBase::uvXY0Scale(QSize(srcW, srcH), QVector2D(1.0f / float(s), 1.0f), QSize(dstW, dstH));
    std::vector<int> rows(static_cast<size_t>(dstH));
    for (int y = 0; y < dstH; ++y) {
        const float uv = (float(y) + 0.5f) / float(dstH);
        const float pos = (t.y() + t.w() * uv) * float(srcH) - 0.5f;
        // Position 2.6 reads row 3; clamping keeps border rows inside the source, which needs srcH
        // of at least 1.
        rows[size_t(y)] = clampIndex(int(std::lround(pos)), srcH);
    }
    return rows;
}

LinearAxis linearAxis(int src, int dst)
{
    LinearAxis a;
    a.i0.resize(size_t(dst));
    a.i1.resize(size_t(dst));
    a.f.resize(size_t(dst));
    for (int i = 0; i < dst; ++i) {
        const float pos = (float(i) + 0.5f) / float(dst) * float(src) - 0.5f;
        // Floor, not truncation, keeps the fraction in 0..1 below zero: src 2, dst 4, i 0 gives
        // -0.25, so texel -1 and fraction 0.75; both indices clamp to 0, making the fraction
        // harmless.
        const float fl = std::floor(pos);
        a.i0[size_t(i)] = clampIndex(int(fl), src);
        a.i1[size_t(i)] = clampIndex(int(fl) + 1, src);
        a.f[size_t(i)] = pos - fl;
    }
    return a;
}

}
