#include "llfproc/llfcpu.h"
#include "glimfilters/glpyramidbase.h"
#include "ninetapcpu_p.h"
#include <opencv2/core/utility.hpp>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

using namespace NineTapCpu;
using Plane = cv::Mat; // CV_32FC1

constexpr int kCurveSize = 128;
// Strip heights of the parallel loops and the column width of a merge tile.
constexpr int kStripRows = 8;
constexpr int kTileCols = 64;
// References whose pyramids are built together, so that a strip of the luma
// serves all of them while it is in cache.
constexpr int kGroup = 4;

// A value as the GPU's half-float images hold it: the software rasteriser
// rounds toward zero when it stores a half float, and the bands and the
// collapse go through such images many times, so the CPU form rounds the
// same way where the GPU stores (round to nearest would leave the result
// about half an 8-bit level brighter).
inline float storeHalf(float v)
{
    uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    if (((b >> 23) & 0xffu) >= 113u) { // a normal half: keep 10 mantissa bits
        b &= ~0x1fffu;
        std::memcpy(&v, &b, sizeof v);
        return v;
    }
    return std::trunc(v * 16777216.0f) / 16777216.0f; // subnormal: steps of 2^-24
}

// The GPU down-step (pyramiddown.frag): a centre fetch, four axis fetches
// 1.18 texels away and four diagonal ones 1.05 texels away, all bilinear, at
// the matching point of the finer level.
Filter reduceFilter(cv::Size src, cv::Size dst)
{
    static const Shape kDown{1.182425523806356f, 1.047425873177567f, 0.741865942949246f, 0.550365077307974f,
                             0.162102821637127f};
    const QVector4D m = GLPyramidBase::uvXY0Scale(QSize(src.width, src.height), 0.5f, QSize(dst.width, dst.height));
    return Filter(src, coordinates(m.x(), m.z(), dst.width), coordinates(m.y(), m.w(), dst.height), kDown);
}

// The up-step (pyramidup.frag and the coarse fetch of the band and collapse
// passes): one bilinear fetch of the coarser level per finer texel.
struct Expand
{
    int coarseW = 0, fineW = 0, fineH = 0;
    std::vector<Taps> rows, cols;

    Expand(cv::Size coarse, cv::Size fine) : coarseW(coarse.width), fineW(fine.width), fineH(fine.height)
    {
        const QVector4D m =
            GLPyramidBase::uvXY0Scale(QSize(coarse.width, coarse.height), 2.0f, QSize(fine.width, fine.height));
        for (float c : coordinates(m.x(), m.z(), fine.width))
            cols.push_back(fetch(c, coarse.width));
        for (float c : coordinates(m.y(), m.w(), fine.height))
            rows.push_back(fetch(c, coarse.height));
    }

    // The coarse image's rows blended for fine row r (coarseW values).
    void rowBlend(const Plane& coarse, int r, float* out) const
    {
        const Taps& t = rows[size_t(r)];
        const float* a = coarse.ptr<float>(t.idx[0]);
        const float wa = t.w[0];
        if (t.n == 1) {
            for (int c = 0; c < coarseW; ++c)
                out[c] = wa * a[c];
            return;
        }
        const float* b = coarse.ptr<float>(t.idx[1]);
        const float wb = t.w[1];
        for (int c = 0; c < coarseW; ++c)
            out[c] = wa * a[c] + wb * b[c];
    }
    float at(const float* blended, int j) const
    {
        const Taps& t = cols[size_t(j)];
        return t.n == 1 ? t.w[0] * blended[t.idx[0]] : t.w[0] * blended[t.idx[0]] + t.w[1] * blended[t.idx[1]];
    }
};

template <typename Fn>
void forStrips(int rows, Fn fn)
{
    NineTapCpu::forStrips(rows, kStripRows, fn);
}

// The remap (remapcurvefbo.frag) around one reference: the curve's detail for
// the difference's magnitude with its sign, offset by 0.5 and held in 0..1 as
// the GPU's 16-bit image holds it.
struct Remap
{
    float lut[kCurveSize];

    float operator()(float y, float ref) const
    {
        const float d = y - ref;
        const float u = std::fabs(d) * float(kCurveSize) - 0.5f;
        const float f0 = std::floor(u);
        const float f = u - f0;
        const int i = int(f0);
        const float a = lut[std::clamp(i, 0, kCurveSize - 1)];
        const float b = lut[std::clamp(i + 1, 0, kCurveSize - 1)];
        const float v = a + f * (b - a);
        const float s = d > 0.0f ? 1.0f : (d < 0.0f ? -1.0f : 0.0f);
        return std::clamp(2.0f * s * (v - 0.5f) + 0.5f, 0.0f, 1.0f);
    }
};

// The coarsest level's tone (midtoneshadowhighlightc1.frag).
float smoothstep(float e0, float e1, float x)
{
    const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

void coarseTone(const Plane& g, float midtone, float shadow, float highlight, Plane& out)
{
    auto signedPow = [](float v, int n) { return std::copysign(std::pow(std::abs(v), float(n)), v); };
    const float m2 = signedPow(midtone, 2);
    const float pwr = m2 >= 0.0f ? 1.0f / (2.0f * m2 + 1.0f) : 1.0f - 2.0f * m2;
    const float s3 = signedPow(shadow, 3);
    const float h3 = signedPow(highlight, 3);
    const float k0 = s3 >= 0.0f ? 1.0f - 0.95f * s3 : 0.5f / (0.5f + 0.33f * s3);
    const float k1 = h3 < 0.0f ? 1.0f + 0.95f * h3 : 0.5f / (0.5f - 0.33f * h3);
    out.create(g.size(), CV_32F);
    for (int r = 0; r < g.rows; ++r) {
        const float* s = g.ptr<float>(r);
        float* o = out.ptr<float>(r);
        for (int c = 0; c < g.cols; ++c) {
            const float d = (pwr == 1.0f ? std::max(s[c], 0.0f) : std::pow(std::max(s[c], 0.0f), pwr)) - 0.5f;
            const float k = k0 + (k1 - k0) * smoothstep(-0.075f, 0.075f, d);
            o[c] = storeHalf(0.5f + k * d);
        }
    }
}

// The range of Gaussian values of each merge tile of a level: a reference
// gets weight on a tile only within one spacing of it.
struct TileRange
{
    int tilesX = 0;
    std::vector<float> lo, hi;
};

TileRange tileRange(const Plane& g)
{
    TileRange t;
    t.tilesX = (g.cols + kTileCols - 1) / kTileCols;
    const int tilesY = (g.rows + kStripRows - 1) / kStripRows;
    t.lo.assign(size_t(t.tilesX * tilesY), 2.0f);
    t.hi.assign(size_t(t.tilesX * tilesY), -2.0f);
    for (int r = 0; r < g.rows; ++r) {
        const float* s = g.ptr<float>(r);
        const size_t base = size_t(r / kStripRows) * size_t(t.tilesX);
        for (int tx = 0; tx < t.tilesX; ++tx) {
            float lo = t.lo[base + size_t(tx)], hi = t.hi[base + size_t(tx)];
            const int c1 = std::min(g.cols, (tx + 1) * kTileCols);
            for (int c = tx * kTileCols; c < c1; ++c) {
                lo = std::min(lo, s[c]);
                hi = std::max(hi, s[c]);
            }
            t.lo[base + size_t(tx)] = lo;
            t.hi[base + size_t(tx)] = hi;
        }
    }
    return t;
}

// Adds the hat-weighted band of one reference's pyramid at one level to an
// accumulator of the luma's band: acc += max(0, 1 - |G - ref| n) (Q -
// up(Qcoarse)), tile by tile where the reference can have weight, marking the
// strips it reached. fineRow(r, c0, c1, out) gives columns c0..c1-1 of row r
// of Q.
template <typename FineRow>
void mergeBand(const Plane& g, const TileRange& tiles, const Expand& up, const Plane& coarse, float ref, float n,
               FineRow fineRow, Plane& L, std::vector<char>& touched)
{
    const float reach = 1.0f / n;
    forStrips(g.rows, [&](int r0, int r1, std::vector<float>& work) {
        const int strip = r0 / kStripRows;
        bool any = false;
        for (int tx = 0; tx < tiles.tilesX && !any; ++tx) {
            const size_t t = size_t(strip * tiles.tilesX + tx);
            any = ref > tiles.lo[t] - reach && ref < tiles.hi[t] + reach;
        }
        if (!any)
            return;
        touched[size_t(strip)] = 1;
        work.resize(size_t(up.coarseW) + size_t(g.cols));
        float* blended = work.data();
        float* q = blended + up.coarseW;
        for (int r = r0; r < r1; ++r) {
            up.rowBlend(coarse, r, blended);
            const float* gr = g.ptr<float>(r);
            float* lr = L.ptr<float>(r);
            for (int tx = 0; tx < tiles.tilesX; ++tx) {
                const size_t t = size_t(strip * tiles.tilesX + tx);
                if (!(ref > tiles.lo[t] - reach && ref < tiles.hi[t] + reach))
                    continue;
                const int c1 = std::min(g.cols, (tx + 1) * kTileCols);
                fineRow(r, tx * kTileCols, c1, q);
                for (int c = tx * kTileCols; c < c1; ++c) {
                    const float w = 1.0f - std::min(std::fabs(gr[c] - ref) * n, 1.0f);
                    if (w > 0.0f)
                        lr[c] += w * (q[c] - up.at(blended, c));
                }
            }
        }
    });
}

// One merge pass of the GPU (four references) into the band as its
// half-float image stores the sum; the accumulator is emptied.
void fold(Plane& L, Plane& acc, std::vector<char>& touched)
{
    forStrips(L.rows, [&](int r0, int r1, std::vector<float>&) {
        if (!touched[size_t(r0 / kStripRows)])
            return;
        touched[size_t(r0 / kStripRows)] = 0;
        for (int r = r0; r < r1; ++r) {
            float* l = L.ptr<float>(r);
            float* a = acc.ptr<float>(r);
            for (int c = 0; c < L.cols; ++c) {
                if (a[c] != 0.0f) {
                    l[c] = storeHalf(l[c] + a[c]);
                    a[c] = 0.0f;
                }
            }
        }
    });
}

void halve(Plane& m)
{
    cv::parallel_for_(cv::Range(0, m.rows), [&](const cv::Range& r) {
        for (int y = r.start; y < r.end; ++y) {
            float* p = m.ptr<float>(y);
            for (int x = 0; x < m.cols; ++x)
                p[x] = storeHalf(p[x]);
        }
    });
}

Plane toFloat(const cv::Mat& m)
{
    Plane f;
    if (m.depth() == CV_32F)
        f = m.clone();
    else
        m.convertTo(f, CV_32F, m.depth() == CV_16U ? 1.0 / 65535.0 : (m.depth() == CV_8U ? 1.0 / 255.0 : 1.0));
    return f;
}

}

cv::Mat LLFCpu::procContrast(const cv::Mat& luma, const std::vector<float>& curve, int minLevelSize, int steps,
                             float preScale, float midtone, float shadow, float highlight)
{
    if (luma.empty() || luma.channels() != 1 || curve.size() != size_t(kCurveSize))
        return luma.empty() ? cv::Mat() : toFloat(luma);
    const Plane y = toFloat(luma);

    // The pyramids' sizes: halved (rounding up) down to the minimum side.
    const int bound = std::max(minLevelSize, 3);
    const int levels = GLPyramidBase::numLevels(QSize(y.cols, y.rows), bound);
    std::vector<cv::Size> sizes{y.size()};
    for (int i = 1; i < levels; ++i) {
        const QSize s = GLPyramidBase::decSize(QSize(sizes.back().width, sizes.back().height), 2);
        sizes.emplace_back(s.width(), s.height());
    }
    std::vector<Filter> reduce;
    std::vector<Expand> expand;
    for (int i = 0; i + 1 < levels; ++i) {
        reduce.push_back(reduceFilter(sizes[size_t(i)], sizes[size_t(i) + 1]));
        expand.emplace_back(sizes[size_t(i) + 1], sizes[size_t(i)]);
    }

    // The luma's Gaussian pyramid and its bands (L), the coarsest level toned.
    std::vector<Plane> G(static_cast<size_t>(levels));
    G[0] = y;
    for (int i = 0; i + 1 < levels; ++i) {
        G[size_t(i) + 1].create(sizes[size_t(i) + 1], CV_32F);
        const Plane& src = G[size_t(i)];
        forStrips(G[size_t(i) + 1].rows, [&](int r0, int r1, std::vector<float>& work) {
            reduce[size_t(i)].run(r0, r1, [&](int k) { return src.ptr<float>(k); }, G[size_t(i) + 1], work);
        });
    }
    // The bands as the GPU's half-float pyramid holds them: offset by 0.5,
    // from its own chain of half-float reductions.
    std::vector<Plane> L(static_cast<size_t>(levels));
    Plane cur = y.clone();
    halve(cur);
    for (int i = 0; i + 1 < levels; ++i) {
        Plane next(sizes[size_t(i) + 1], CV_32F);
        forStrips(next.rows, [&](int r0, int r1, std::vector<float>& work) {
            reduce[size_t(i)].run(r0, r1, [&](int k) { return cur.ptr<float>(k); }, next, work);
        });
        halve(next);
        L[size_t(i)].create(sizes[size_t(i)], CV_32F);
        const Expand& up = expand[size_t(i)];
        Plane& band = L[size_t(i)];
        forStrips(cur.rows, [&](int r0, int r1, std::vector<float>& work) {
            work.resize(size_t(up.coarseW));
            for (int r = r0; r < r1; ++r) {
                up.rowBlend(next, r, work.data());
                const float* f = cur.ptr<float>(r);
                float* b = band.ptr<float>(r);
                for (int c = 0; c < cur.cols; ++c)
                    b[c] = storeHalf(f[c] - up.at(work.data(), c) + 0.5f);
            }
        });
        cur = next;
    }
    coarseTone(G[size_t(levels) - 1], midtone, shadow, highlight, L[size_t(levels) - 1]);

    // The references' pyramids, a group at a time, merged into L. The remap
    // of a reference is tabulated over the luma's 16-bit steps it holds.
    Remap remap;
    std::copy(curve.begin(), curve.end(), remap.lut);
    cv::Mat1w y16;
    y.convertTo(y16, CV_16U, 65535.0);
    double yMin = 0, yMax = 0;
    cv::minMaxLoc(y16, &yMin, &yMax);
    const int t0 = int(yMin), tn = int(yMax) - int(yMin) + 1;
    std::vector<std::vector<float>> table(static_cast<size_t>(kGroup), std::vector<float>(static_cast<size_t>(tn)));
    const int refs = 4 * steps;
    const float e = refs > 0 ? preScale / float(refs) : 1.0f;
    const float stepInv = 1.0f / e;
    std::vector<TileRange> tiles;
    for (int i = 0; i + 1 < levels; ++i)
        tiles.push_back(tileRange(G[size_t(i)]));

    std::vector<std::vector<Plane>> Q(static_cast<size_t>(kGroup), std::vector<Plane>(static_cast<size_t>(levels)));
    for (std::vector<Plane>& q : Q) {
        for (int i = 1; i < levels; ++i)
            q[size_t(i)].create(sizes[size_t(i)], CV_32F);
    }
    // The merge passes' sums, folded into L after each group as the GPU's
    // blending stores them.
    std::vector<Plane> A(static_cast<size_t>(levels));
    std::vector<std::vector<char>> touched(static_cast<size_t>(levels));
    for (int i = 0; i + 1 < levels; ++i) {
        A[size_t(i)] = Plane::zeros(sizes[size_t(i)], CV_32F);
        touched[size_t(i)].assign(size_t((sizes[size_t(i)].height + kStripRows - 1) / kStripRows), 0);
    }
    for (int first = 0; first < refs && levels > 1; first += kGroup) {
        const int count = std::min(kGroup, refs - first);
        float ref[kGroup];
        for (int k = 0; k < count; ++k)
            ref[k] = 0.5f - 0.5f * preScale + (float(first + k) + 0.5f) * e;
        cv::parallel_for_(cv::Range(0, count), [&](const cv::Range& r) {
            for (int k = r.start; k < r.end; ++k) {
                float* t = table[size_t(k)].data();
                for (int i = 0; i < tn; ++i)
                    t[i] = remap(float(t0 + i) / 65535.0f, ref[k]);
            }
        });

        // Level 1 of each reference straight from the luma, remapped strip by strip.
        const Filter& r0 = reduce[0];
        forStrips(sizes[1].height, [&](int d0, int d1, std::vector<float>& work) {
            const int s0 = r0.firstRow[size_t(d0)];
            const int s1 = r0.lastRow[size_t(d1) - 1] + 1;
            // One buffer per thread for the strip's remapped rows.
            thread_local std::vector<float> rows;
            rows.resize(size_t(s1 - s0) * size_t(y.cols));
            for (int k = 0; k < count; ++k) {
                const float* t = table[size_t(k)].data() - t0;
                for (int s = s0; s < s1; ++s) {
                    const ushort* src = y16.ptr<ushort>(s);
                    float* dst = rows.data() + size_t(s - s0) * size_t(y.cols);
                    for (int c = 0; c < y.cols; ++c)
                        dst[c] = t[src[c]];
                }
                r0.run(d0, d1, [&](int s) { return rows.data() + size_t(s - s0) * size_t(y.cols); },
                       Q[size_t(k)][1], work);
            }
        });
        for (int k = 0; k < count; ++k) {
            const float* t = table[size_t(k)].data() - t0;
            mergeBand(G[0], tiles[0], expand[0], Q[size_t(k)][1], ref[k], stepInv,
                      [&](int r, int c0, int c1, float* out) {
                          const ushort* src = y16.ptr<ushort>(r);
                          for (int c = c0; c < c1; ++c)
                              out[c] = t[src[c]];
                      },
                      A[0], touched[0]);
        }
        fold(L[0], A[0], touched[0]);
        // The coarser levels from the previous ones.
        for (int i = 1; i + 1 < levels; ++i) {
            for (int k = 0; k < count; ++k) {
                const Plane& src = Q[size_t(k)][size_t(i)];
                Plane& dst = Q[size_t(k)][size_t(i) + 1];
                forStrips(dst.rows, [&](int d0, int d1, std::vector<float>& work) {
                    reduce[size_t(i)].run(d0, d1, [&](int s) { return src.ptr<float>(s); }, dst, work);
                });
                mergeBand(G[size_t(i)], tiles[size_t(i)], expand[size_t(i)], dst, ref[k], stepInv,
                          [&](int r, int c0, int c1, float* out) {
                              const float* s = src.ptr<float>(r);
                              std::copy(s + c0, s + c1, out + c0);
                          },
                          A[size_t(i)], touched[size_t(i)]);
            }
            fold(L[size_t(i)], A[size_t(i)], touched[size_t(i)]);
        }
    }

    // Collapse, coarse to fine, through half-float levels into a 16-bit-stepped result.
    Plane acc = L[size_t(levels) - 1];
    for (int i = levels - 2; i >= 0; --i) {
        Plane next(sizes[size_t(i)], CV_32F);
        const Expand& up = expand[size_t(i)];
        const Plane& band = L[size_t(i)];
        const bool last = i == 0;
        forStrips(next.rows, [&](int r0, int r1, std::vector<float>& work) {
            work.resize(size_t(up.coarseW));
            for (int r = r0; r < r1; ++r) {
                up.rowBlend(acc, r, work.data());
                const float* b = band.ptr<float>(r);
                float* o = next.ptr<float>(r);
                for (int c = 0; c < next.cols; ++c) {
                    const float v = up.at(work.data(), c) + (b[c] - 0.5f);
                    o[c] = last ? v : storeHalf(v);
                }
            }
        });
        acc = next;
    }
    Plane out(acc.size(), CV_32F);
    for (int r = 0; r < acc.rows; ++r) {
        const float* a = acc.ptr<float>(r);
        float* o = out.ptr<float>(r);
        for (int c = 0; c < acc.cols; ++c)
            o[c] = std::nearbyint(std::clamp(a[c], 0.0f, 1.0f) * 65535.0f) / 65535.0f;
    }
    return out;
}
