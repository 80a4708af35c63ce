#include "llfproc/llfcpu.h"
#include "corvane/glimfilters/glpyramidbase.h"
#include "corvane/largemat.h"
#include "ninetapcpu_p.h"
#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/core/utility.hpp>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

using namespace NineTapCpu;
using Plane = cv::Mat; // CV_32FC1

constexpr int kCurveSize = 128;
// Strip heights of the parallel loops (the first down-step of the references
// in taller ones) and the column width of a merge tile.
constexpr int kStripRows = 8;
constexpr int kTileCols = 64;
constexpr int kLevel1Rows = 32;
// References whose pyramids are built together, so that a strip of the luma
// serves all of them while it is in cache: two of the GPU's merge passes of
// four references each.
constexpr int kGroup = 8;
constexpr int kPass = 4;
// Levels smaller than this many pixels run on the calling thread: their work
// is shorter than a parallel loop's hand-over.
constexpr int kParallelPixels = 32 * 1024;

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
        for (const Taps& t : cols) {
            i0.push_back(t.idx[0]);
            w0.push_back(t.w[0]);
            i1.push_back(t.n == 1 ? t.idx[0] : t.idx[1]);
            w1.push_back(t.n == 1 ? 0.0f : t.w[1]);
        }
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
    // Each fine column's two coarse texels and weights (a single fetch
    // reads its texel twice with the second weight zero, which adds nothing).
    std::vector<int> i0, i1;
    std::vector<float> w0, w1;
};

template <typename Fn>
void forStrips(int rows, Fn fn)
{
    NineTapCpu::forStrips(rows, kStripRows, fn);
}

// The same, on the calling thread for a small level.
template <typename Fn>
void forStrips(cv::Size level, Fn fn)
{
    if (level.area() >= kParallelPixels) {
        NineTapCpu::forStrips(level.height, kStripRows, fn);
        return;
    }
    std::vector<float> work;
    for (int r0 = 0; r0 < level.height; r0 += kStripRows)
        fn(r0, std::min(level.height, r0 + kStripRows), work);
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

    // out[i] = (*this)((first + i) / 65535, ref) for i < n: a reference's
    // table over the luma's 16-bit steps.
    void table(float ref, int first, int n, float* out) const
    {
        int i = 0;
        if (NineTapCpu::hasAvx2())
            i = tableAvx2(ref, first, n, out);
        for (; i < n; ++i)
            out[i] = (*this)(float(first + i) / 65535.0f, ref);
    }

private:
    // The same arithmetic eight steps at a time, in the same order and
    // without fused multiply-adds, so the values are the scalar ones.
    __attribute__((target("avx2"))) int tableAvx2(float ref, int first, int n, float* out) const
    {
        const __m256 vRef = _mm256_set1_ps(ref), size = _mm256_set1_ps(float(kCurveSize)),
                     half = _mm256_set1_ps(0.5f), zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f),
                     two = _mm256_set1_ps(2.0f), signBit = _mm256_set1_ps(-0.0f), scale = _mm256_set1_ps(65535.0f);
        const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), iZero = _mm256_setzero_si256(),
                      iLast = _mm256_set1_epi32(kCurveSize - 1), iOne = _mm256_set1_epi32(1);
        int i = 0;
        for (; i + 8 <= n; i += 8) {
            const __m256 y =
                _mm256_div_ps(_mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(first + i), lane)), scale);
            const __m256 d = _mm256_sub_ps(y, vRef);
            const __m256 u = _mm256_sub_ps(_mm256_mul_ps(_mm256_andnot_ps(signBit, d), size), half);
            const __m256 f0 = _mm256_floor_ps(u);
            const __m256 f = _mm256_sub_ps(u, f0);
            const __m256i k = _mm256_cvttps_epi32(f0);
            const __m256i ka = _mm256_min_epi32(_mm256_max_epi32(k, iZero), iLast);
            const __m256i kb = _mm256_min_epi32(_mm256_max_epi32(_mm256_add_epi32(k, iOne), iZero), iLast);
            const __m256 a = _mm256_i32gather_ps(lut, ka, 4);
            const __m256 b = _mm256_i32gather_ps(lut, kb, 4);
            const __m256 v = _mm256_add_ps(a, _mm256_mul_ps(f, _mm256_sub_ps(b, a)));
            const __m256 sign = _mm256_or_ps(_mm256_and_ps(_mm256_cmp_ps(d, zero, _CMP_GT_OQ), one),
                                             _mm256_and_ps(_mm256_cmp_ps(d, zero, _CMP_LT_OQ), _mm256_set1_ps(-1.0f)));
            const __m256 r = _mm256_add_ps(_mm256_mul_ps(_mm256_mul_ps(two, sign), _mm256_sub_ps(v, half)), half);
            _mm256_storeu_ps(out + i, _mm256_min_ps(_mm256_max_ps(r, zero), one));
        }
        return i;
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
    forStrips(g.size(), [&](int r0, int r1, std::vector<float>&) {
        const size_t base = size_t(r0 / kStripRows) * size_t(t.tilesX);
        for (int r = r0; r < r1; ++r) {
            const float* s = g.ptr<float>(r);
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
    });
    return t;
}

// Adds the hat-weighted bands of a group's references at one level to the
// luma's band L: w = max(0, 1 - |G - ref| n) times (Q - up(Qcoarse)), summed
// over a GPU merge pass (four references) and then stored in L as its
// half-float image stores the sum. The hats are one spacing wide, so a pixel
// gets weight from two or three neighbouring references at most: each pixel
// visits those only, in the passes' order, and a reference counts only on the
// tiles whose Gaussian values it can weigh, as on the GPU's (a reference
// whose weight is zero adds nothing, and storing a sum of nothing leaves L as
// it is). fine(k, r, c) gives reference k's Q at the level; coarse[k] is its
// next level.
template <typename Fine>
void mergeLevel(const Plane& g, const TileRange& tiles, const Expand& up, const std::vector<const Plane*>& coarse,
                const float* ref, float n, Fine fine, Plane& L)
{
    const float reach = 1.0f / n;
    const int count = int(coarse.size());
    const int W = g.cols;
    // References are evenly spaced: the one just below a value is found by
    // its distance from the first, and its neighbours on each side checked
    // (the rounding of the spacing can move the edge of a hat by an ulp).
    const float spacing = count > 1 ? (ref[count - 1] - ref[0]) / float(count - 1) : 1.0f;
    const float perSpacing = 1.0f / spacing;
    const float lowest = ref[0] - 2.0f * reach, highest = ref[count - 1] + 2.0f * reach;
    forStrips(g.size(), [&](int r0, int r1, std::vector<float>&) {
        const int strip = r0 / kStripRows;
        for (int r = r0; r < r1; ++r) {
            const float* gr = g.ptr<float>(r);
            float* l = L.ptr<float>(r);
            const Taps& rowTaps = up.rows[size_t(r)];
            const bool twoRows = rowTaps.n != 1;
            const float wa = rowTaps.w[0], wb = twoRows ? rowTaps.w[1] : 0.0f;
            auto pixel = [&](int c) {
                const float gv = gr[c];
                if (!(gv > lowest && gv < highest))
                    return;
                const int below = int(std::floor((gv - ref[0]) * perSpacing));
                const int k0 = std::max(0, below - 1), k1 = std::min(count - 1, below + 2);
                const size_t tile = size_t(strip * tiles.tilesX + c / kTileCols);
                const float tileLo = tiles.lo[tile] - reach, tileHi = tiles.hi[tile] + reach;
                float v = l[c], acc = 0.0f;
                int pass = -1;
                for (int k = k0; k <= k1; ++k) {
                    const float w = 1.0f - std::min(std::fabs(gv - ref[k]) * n, 1.0f);
                    if (!(w > 0.0f) || !(ref[k] > tileLo && ref[k] < tileHi))
                        continue;
                    if (k / kPass != pass) {
                        if (pass >= 0)
                            v = storeHalf(v + acc);
                        acc = 0.0f;
                        pass = k / kPass;
                    }
                    // The coarse level's bilinear fetch, blended along the
                    // rows first as Expand::rowBlend and Expand::row do.
                    const Plane& q = *coarse[size_t(k)];
                    const float* a = q.ptr<float>(rowTaps.idx[0]);
                    const int i0 = up.i0[size_t(c)], i1 = up.i1[size_t(c)];
                    float b0, b1;
                    if (twoRows) {
                        const float* b = q.ptr<float>(rowTaps.idx[1]);
                        b0 = wa * a[i0] + wb * b[i0];
                        b1 = wa * a[i1] + wb * b[i1];
                    } else {
                        b0 = wa * a[i0];
                        b1 = wa * a[i1];
                    }
                    const float u = up.w0[size_t(c)] * b0 + up.w1[size_t(c)] * b1;
                    acc += w * (fine(k, r, c) - u);
                }
                if (pass >= 0)
                    l[c] = storeHalf(v + acc);
            };
            // Most pixels lie outside the group's references: whole vectors
            // of them are passed over at once.
            int c = 0;
#if CV_SIMD
            const int lanes = cv::v_float32::nlanes;
            const cv::v_float32 vLow = cv::vx_setall_f32(lowest), vHigh = cv::vx_setall_f32(highest);
            for (; c + lanes <= W; c += lanes) {
                const cv::v_float32 v = cv::vx_load(gr + c);
                if (cv::v_check_any((v > vLow) & (v < vHigh)))
                    for (int i = 0; i < lanes; ++i)
                        pixel(c + i);
            }
#endif
            for (; c < W; ++c)
                pixel(c);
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

// dst = src x scale converted to dst's type (allocated), a strip per thread.
void convertInStrips(const cv::Mat& src, cv::Mat& dst, double scale)
{
    cv::parallel_for_(cv::Range(0, src.rows), [&](const cv::Range& r) {
        cv::Mat part = dst.rowRange(r.start, r.end);
        src.rowRange(r.start, r.end).convertTo(part, dst.type(), scale);
    });
}

Plane toFloat(const cv::Mat& m)
{
    Plane f = largeMat(m.size(), CV_32F);
    convertInStrips(m, f, m.depth() == CV_16U ? 1.0 / 65535.0 : (m.depth() == CV_8U ? 1.0 / 255.0 : 1.0));
    return f;
}

// Planes of the given sizes in one block of memory: a pyramid's levels are
// many images of a few megabytes, and each one allocated on its own would be
// faulted in page by page (tens of microseconds per 4 KiB page on a virtual
// machine); one large block takes huge pages. Each plane holds the block
// as long as it lives.
std::vector<Plane> planesIn(cv::Mat& block, const std::vector<cv::Size>& sizes)
{
    constexpr size_t kAlign = 16; // floats: each plane starts on a 64-byte line
    size_t total = 0;
    for (const cv::Size& s : sizes)
        total += (size_t(s.area()) + kAlign - 1) / kAlign * kAlign;
    block = largeMat(1, int(std::max<size_t>(total, 1)), CV_32F);
    std::vector<Plane> planes;
    size_t at = 0;
    for (const cv::Size& s : sizes) {
        planes.push_back(block.colRange(int(at), int(at + size_t(s.area()))).reshape(1, s.height));
        at += (size_t(s.area()) + kAlign - 1) / kAlign * kAlign;
    }
    return planes;
}

}

cv::Mat LLFCpu::procContrast(const cv::Mat& luma, const std::vector<float>& curve, int minLevelSize, int steps,
                             float preScale, float midtone, float shadow, float highlight)
{
    if (luma.empty() || luma.channels() != 1 || curve.size() != size_t(kCurveSize))
        return luma.empty() ? cv::Mat() : toFloat(luma);
    // A float luma is only read: it serves as it is.
    const Plane y = luma.depth() == CV_32F ? luma : toFloat(luma);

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
    const std::vector<cv::Size> coarser(sizes.begin() + 1, sizes.end());
    cv::Mat lBlock, chainBlock, qBlock;
    // The bands and the Gaussian levels below the luma in one block.
    std::vector<cv::Size> lgSizes = sizes;
    lgSizes.insert(lgSizes.end(), coarser.begin(), coarser.end());
    std::vector<Plane> L = planesIn(lBlock, lgSizes);
    std::vector<Plane> G{y};
    G.insert(G.end(), L.begin() + levels, L.end());
    L.resize(size_t(levels));
    for (int i = 0; i + 1 < levels; ++i) {
        const Plane& src = G[size_t(i)];
        forStrips(G[size_t(i) + 1].rows, [&](int r0, int r1, std::vector<float>& work) {
            reduce[size_t(i)].run(r0, r1, [&](int k) { return src.ptr<float>(k); }, G[size_t(i) + 1], work);
        });
    }
    // The bands as the GPU's half-float pyramid holds them: offset by 0.5,
    // from its own chain of half-float reductions.
    // The chain's levels; the collapse takes the same sizes afterwards.
    const std::vector<Plane> chain = planesIn(chainBlock, sizes);
    Plane cur = chain[0];
    y.copyTo(cur);
    halve(cur);
    for (int i = 0; i + 1 < levels; ++i) {
        Plane next = chain[size_t(i) + 1];
        forStrips(next.rows, [&](int r0, int r1, std::vector<float>& work) {
            reduce[size_t(i)].run(r0, r1, [&](int k) { return cur.ptr<float>(k); }, next, work);
        });
        halve(next);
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
    std::vector<TileRange> tiles;
    for (int i = 0; i < std::max(levels - 1, 1); ++i)
        tiles.push_back(tileRange(G[size_t(i)]));
    cv::Mat y16 = largeMat(y.size(), CV_16U);
    convertInStrips(y, y16, 65535.0);
    // The 16-bit steps the luma holds: its extremes converted as the image
    // was, with a step of margin on each side.
    cv::Mat extremes(1, 2, CV_32F), extremes16;
    extremes.at<float>(0) = *std::min_element(tiles[0].lo.begin(), tiles[0].lo.end());
    extremes.at<float>(1) = *std::max_element(tiles[0].hi.begin(), tiles[0].hi.end());
    extremes.convertTo(extremes16, CV_16U, 65535.0);
    const int t0 = std::max(0, int(extremes16.at<ushort>(0)) - 1);
    const int tn = std::min(65535, int(extremes16.at<ushort>(1)) + 1) - t0 + 1;
    std::vector<std::vector<float>> table(static_cast<size_t>(kGroup), std::vector<float>(static_cast<size_t>(tn)));
    const int refs = 4 * steps;
    const float e = refs > 0 ? preScale / float(refs) : 1.0f;
    const float stepInv = 1.0f / e;
    // The coarsest level at which a reference can have weight
    // anywhere: its pyramid is needed down to the next level and no further,
    // and one that weighs nowhere (a value the picture does not reach) is
    // never built.
    auto deepestLevel = [&](float rf) {
        int deepest = -1;
        for (int i = 0; i + 1 < levels; ++i) {
            const TileRange& t = tiles[size_t(i)];
            const float lo = *std::min_element(t.lo.begin(), t.lo.end());
            const float hi = *std::max_element(t.hi.begin(), t.hi.end());
            if (rf > lo - e && rf < hi + e)
                deepest = i;
        }
        return deepest;
    };

    // Each reference's pyramid from level 1 down (level 0 is the remapped
    // luma, made row by row where it is needed).
    std::vector<cv::Size> qSizes;
    for (int k = 0; k < kGroup; ++k)
        qSizes.insert(qSizes.end(), coarser.begin(), coarser.end());
    const std::vector<Plane> qPlanes = planesIn(qBlock, qSizes);
    std::vector<std::vector<Plane>> Q(static_cast<size_t>(kGroup), std::vector<Plane>(static_cast<size_t>(levels)));
    for (int k = 0; k < kGroup; ++k)
        for (int i = 1; i < levels; ++i)
            Q[size_t(k)][size_t(i)] = qPlanes[size_t(k) * coarser.size() + size_t(i) - 1];
    for (int first = 0; first < refs && levels > 1; first += kGroup) {
        const int count = std::min(kGroup, refs - first);
        float ref[kGroup];
        int deepest[kGroup];
        bool any = false;
        for (int k = 0; k < count; ++k) {
            ref[k] = 0.5f - 0.5f * preScale + (float(first + k) + 0.5f) * e;
            deepest[k] = deepestLevel(ref[k]);
            any = any || deepest[k] >= 0;
        }
        if (!any)
            continue;
        // The tables in pieces, so that every thread has a share.
        constexpr int kPiece = 4096;
        const int pieces = (tn + kPiece - 1) / kPiece;
        cv::parallel_for_(cv::Range(0, count * pieces), [&](const cv::Range& r) {
            for (int job = r.start; job < r.end; ++job) {
                const int k = job / pieces, from = (job % pieces) * kPiece;
                if (deepest[k] >= 0)
                    remap.table(ref[k], t0 + from, std::min(kPiece, tn - from), table[size_t(k)].data() + from);
            }
        });
        auto coarseOf = [&](int level) {
            std::vector<const Plane*> c;
            for (int k = 0; k < count; ++k)
                c.push_back(&Q[size_t(k)][size_t(level)]);
            return c;
        };

        // Level 1 of each reference straight from the luma, remapped strip by strip.
        const Filter& r0 = reduce[0];
        // Strips of more rows than elsewhere: each strip remaps the rows
        // its down-step reads, which overlap the next strip's.
        auto forLevel1Strips = [&](auto fn) {
            if (sizes[1].area() >= kParallelPixels)
                NineTapCpu::forStrips(sizes[1].height, kLevel1Rows, fn);
            else
                forStrips(sizes[1], fn);
        };
        forLevel1Strips([&](int d0, int d1, std::vector<float>& work) {
            const int s0 = r0.firstRow[size_t(d0)];
            const int s1 = r0.lastRow[size_t(d1) - 1] + 1;
            // One buffer per thread for the strip's remapped rows.
            thread_local std::vector<float> rows;
            rows.resize(size_t(s1 - s0) * size_t(y.cols));
            for (int k = 0; k < count; ++k) {
                if (deepest[k] < 0)
                    continue;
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
        mergeLevel(G[0], tiles[0], expand[0], coarseOf(1), ref, stepInv,
                   // The remap itself rather than its table: a pixel's few
                   // references' tables lie far apart in memory.
                   [&](int k, int r, int c) { return remap(float(y16.ptr<ushort>(r)[c]) / 65535.0f, ref[k]); },
                   L[0]);
        // The coarser levels from the previous ones.
        for (int i = 1; i + 1 < levels; ++i) {
            forStrips(sizes[size_t(i) + 1], [&](int d0, int d1, std::vector<float>& work) {
                for (int k = 0; k < count; ++k) {
                    if (deepest[k] < i)
                        continue;
                    const Plane& src = Q[size_t(k)][size_t(i)];
                    reduce[size_t(i)].run(d0, d1, [&](int s) { return src.ptr<float>(s); },
                                          Q[size_t(k)][size_t(i) + 1], work);
                }
            });
            mergeLevel(G[size_t(i)], tiles[size_t(i)], expand[size_t(i)], coarseOf(i + 1), ref, stepInv,
                       [&](int k, int r, int c) { return Q[size_t(k)][size_t(i)].ptr<float>(r)[c]; },
                       L[size_t(i)]);
        }
    }

    // Collapse, coarse to fine, through half-float levels into a 16-bit-stepped
    // result in the chain's finest level.
    auto to16BitSteps = [](float v) { return std::nearbyint(std::clamp(v, 0.0f, 1.0f) * 65535.0f) / 65535.0f; };
    Plane acc = L[size_t(levels) - 1];
    for (int i = levels - 2; i >= 0; --i) {
        Plane next = chain[size_t(i)];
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
                    o[c] = last ? to16BitSteps(v) : storeHalf(v);
                }
            }
        });
        acc = next;
    }
    if (levels == 1) {
        for (int r = 0; r < acc.rows; ++r) {
            float* a = acc.ptr<float>(r);
            for (int c = 0; c < acc.cols; ++c)
                a[c] = to16BitSteps(a[c]);
        }
    }
    return acc;
}
