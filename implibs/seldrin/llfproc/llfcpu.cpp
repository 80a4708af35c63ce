#include "llfproc/llfcpu.h"
#include "llfproc/llfcpukernels_p.h"
#include "corvane/glimfilters/glpyramidbase.h"
#include "corvane/largemat.h"
#include "ninetapcpu_p.h"
#include <opencv2/core/utility.hpp>
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

// The wider builds of the kernels (llfcpu_avx2.cpp, llfcpu_avx512.cpp).
namespace LLFCpu8 {
extern const LLFCpu::Kernels kernels;
}
namespace LLFCpu16 {
extern const LLFCpu::Kernels kernels;
}

namespace {

using namespace NineTapCpu;
using LLFCpu::kCurveSize;
using Plane = cv::Mat; // CV_32FC1
// Strip heights of the parallel loops (the first down-step of the references
// in taller ones) and the column width of a merge tile.
constexpr int kStripRows = 8;
constexpr int kTileCols = 64;
constexpr int kLevel1Rows = 32;
// References whose pyramids are built together, so that a strip of the luma
// serves all of them while it is in cache: two of the GPU's merge passes of
// four references each.
constexpr int kGroup = 8;
static_assert(kGroup <= LLFCpu::kMaxGroup, "a group's references fit a merge row");
constexpr int kPass = 4;
// Levels smaller than this many pixels run on the calling thread: their work
// is shorter than a parallel loop's hand-over.
constexpr int kParallelPixels = 4 * 1024;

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

// The build of the filter's kernels this processor runs, chosen once.
const LLFCpu::Kernels& kernels()
{
    static const LLFCpu::Kernels& k = CpuVector::byLanes(LLFCpu4::kernels, LLFCpu8::kernels, LLFCpu16::kernels);
    return k;
}

// The remap (remapcurvefbo.frag) around one reference: the curve's detail for
// the difference's magnitude with its sign, offset by 0.5 and held in 0..1 as
// the GPU's 16-bit image holds it.
struct Remap
{
    float lut[kCurveSize];

    explicit Remap(const std::vector<float>& curve) { std::copy(curve.begin(), curve.end(), lut); }

    // out[i] = the remap of (first + i) / 65535 around ref for i < n: a reference's
    // table over the luma's 16-bit steps, in vectors (llfcpukernels_p.h).
    void table(float ref, int first, int n, float* out) const { kernels().remapTable(lut, ref, first, n, out); }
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

    // Whether a reference counts on a tile at all, in the float operations
    // of the merge's own test (llfcpukernels_p.h, mergeRow).
    bool admits(size_t tile, float ref, float reach) const { return ref > lo[tile] - reach && ref < hi[tile] + reach; }
};

// The range of Gaussian values of each tile of tileRows x tileCols pixels.
TileRange tileRange(const Plane& g, int tileRows, int tileCols)
{
    TileRange t;
    t.tilesX = (g.cols + tileCols - 1) / tileCols;
    const int tilesY = (g.rows + tileRows - 1) / tileRows;
    t.lo.assign(size_t(t.tilesX) * size_t(tilesY), 2.0f);
    t.hi.assign(size_t(t.tilesX) * size_t(tilesY), -2.0f);
    cv::parallel_for_(cv::Range(0, tilesY), [&](const cv::Range& range) {
        for (int ty = range.start; ty < range.end; ++ty) {
            float* lo = t.lo.data() + size_t(ty) * size_t(t.tilesX);
            float* hi = t.hi.data() + size_t(ty) * size_t(t.tilesX);
            for (int r = ty * tileRows; r < std::min(g.rows, (ty + 1) * tileRows); ++r) {
                const float* s = g.ptr<float>(r);
                for (int tx = 0; tx < t.tilesX; ++tx) {
                    float l = lo[tx], h = hi[tx];
                    for (int c = tx * tileCols; c < std::min(g.cols, (tx + 1) * tileCols); ++c) {
                        l = std::min(l, s[c]);
                        h = std::max(h, s[c]);
                    }
                    lo[tx] = l;
                    hi[tx] = h;
                }
            }
        }
    });
    return t;
}

// The tiles of a level on which a reference's pyramid level is read, and so
// has to be made. A tile of a coarse level stands for a large part of the
// finer ones (the down-steps read it for all of them), so the tiles shrink
// level by level: 16 x 16 pixels at the finest, one pixel from level 4 on.
struct NeedGrid
{
    int side = 1;
    explicit NeedGrid(int level) : side(std::max(1, 16 >> level)) {}
    int tiles(int pixels) const { return (pixels + side - 1) / side; }
};

struct TileMask
{
    int side = 1, tilesX = 0, tilesY = 0;
    std::vector<uint8_t> on;

    void reset(cv::Size level, NeedGrid grid)
    {
        side = grid.side;
        tilesX = grid.tiles(level.width);
        tilesY = grid.tiles(level.height);
        on.assign(size_t(tilesX) * size_t(tilesY), 0);
    }
    // The tiles that pixel rows and columns [start, end) touch.
    void mark(cv::Range rows, cv::Range cols)
    {
        if (rows.empty() || cols.empty())
            return;
        for (int ty = rows.start / side; ty <= (rows.end - 1) / side; ++ty)
            std::fill_n(on.begin() + ptrdiff_t(ty) * tilesX + cols.start / side,
                        (cols.end - 1) / side - cols.start / side + 1, uint8_t(1));
    }
    // fn(c0, c1) for each run of columns marked in some tile of pixel rows
    // [r0, r1), as pixel columns of a level width wide.
    template <typename Fn>
    void runs(int r0, int r1, int width, Fn fn) const
    {
        const int ty0 = r0 / side, ty1 = (r1 - 1) / side + 1;
        auto marked = [&](int tx) {
            for (int ty = ty0; ty < ty1; ++ty)
                if (on[size_t(ty) * size_t(tilesX) + size_t(tx)])
                    return true;
            return false;
        };
        for (int tx = 0; tx < tilesX;) {
            if (!marked(tx)) {
                ++tx;
                continue;
            }
            const int from = tx;
            while (tx < tilesX && marked(tx))
                ++tx;
            fn(from * side, std::min(width, tx * side));
        }
    }
};

// Adds the hat-weighted bands of a group's references at one level to the
// luma's band L: w = max(0, 1 - |G - ref| n) times (Q - up(Qcoarse)), summed
// over a GPU merge pass (four references) and then stored in L as its
// half-float image stores the sum. The hats are one spacing wide, so a pixel
// gets weight from two or three neighbouring references at most, and a
// reference counts only on the tiles whose Gaussian values it can weigh, as
// on the GPU's (a reference whose weight is zero adds nothing, and storing a
// sum of nothing leaves L as it is). fine(r, row) names each reference's Q at
// the level for row r; coarse[k] is its next level.
template <typename Fine>
void mergeLevel(const Plane& g, const TileRange& tiles, const Expand& up, const std::vector<const Plane*>& coarse,
                const float* ref, float n, Fine fine, Plane& L)
{
    const float reach = 1.0f / n;
    const int count = int(coarse.size());
    LLFCpu::MergeRow base;
    base.width = g.cols;
    base.count = count;
    base.passRefs = kPass;
    base.ref = ref;
    base.n = n;
    base.lowest = ref[0] - 2.0f * reach;
    base.highest = ref[count - 1] + 2.0f * reach;
    base.reach = reach;
    base.tileCols = kTileCols;
    base.i0 = up.i0.data();
    base.i1 = up.i1.data();
    base.w0 = up.w0.data();
    base.w1 = up.w1.data();
    const auto mergeRow = kernels().mergeRow;
    forStrips(g.size(), [&](int r0, int r1, std::vector<float>& work) {
        LLFCpu::MergeRow m = base;
        const size_t strip = size_t(r0 / kStripRows) * size_t(tiles.tilesX);
        m.tileLo = tiles.lo.data() + strip;
        m.tileHi = tiles.hi.data() + strip;
        // The references some tile of the strip lets count (as the merge
        // decides), whose coarse rows are blended for each row.
        bool counts[LLFCpu::kMaxGroup] = {};
        for (int k = 0; k < count; ++k)
            for (int t = 0; t < tiles.tilesX && !counts[k]; ++t)
                counts[k] = tiles.admits(strip + size_t(t), ref[k], reach);
        work.resize(size_t(count) * size_t(up.coarseW));
        for (int k = 0; k < count; ++k)
            m.blended[k] = work.data() + size_t(k) * size_t(up.coarseW);
        for (int r = r0; r < r1; ++r) {
            for (int k = 0; k < count; ++k)
                if (counts[k])
                    up.rowBlend(*coarse[size_t(k)], r, work.data() + size_t(k) * size_t(up.coarseW));
            m.g = g.ptr<float>(r);
            m.l = L.ptr<float>(r);
            fine(r, m);
            mergeRow(m);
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
// machine); one large block keeps its memory from one image block to the next
// (largemat.h). Each plane holds the block as long as it lives.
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

// The pyramids' geometry, which follows from the luma's size alone: the
// levels' sizes, halved (rounding up) down to the minimum side, and the
// down- and up-steps between neighbouring levels.
struct Levels
{
    int count = 0;
    std::vector<cv::Size> sizes;
    std::vector<Filter> reduce; // level i to level i + 1
    std::vector<Expand> expand; // level i + 1 to level i

    Levels(cv::Size finest, int minLevelSize)
        : count(GLPyramidBase::numLevels(QSize(finest.width, finest.height), std::max(minLevelSize, 3)))
        , sizes{finest}
    {
        for (int i = 1; i < count; ++i) {
            const QSize s = GLPyramidBase::decSize(QSize(sizes.back().width, sizes.back().height), 2);
            sizes.emplace_back(s.width(), s.height());
        }
        for (int i = 0; i + 1 < count; ++i) {
            reduce.push_back(reduceFilter(sizes[size_t(i)], sizes[size_t(i) + 1]));
            expand.emplace_back(sizes[size_t(i) + 1], sizes[size_t(i)]);
        }
    }

    std::vector<cv::Size> belowFinest() const { return std::vector<cv::Size>(sizes.begin() + 1, sizes.end()); }
};

// The luma's pyramids: its Gaussian levels G (G[0] the luma itself), its
// bands L, and the levels of the bands' own chain of reductions, whose
// planes the collapse takes again.
struct LumaPyramids
{
    cv::Mat lBlock, chainBlock; // L with G's lower levels; the chain
    std::vector<Plane> G, L, chain;
};

// G, with the bands' planes beside its lower levels in one block.
void gaussianLevels(const Plane& y, const Levels& lv, LumaPyramids& p)
{
    const std::vector<cv::Size> below = lv.belowFinest();
    std::vector<cv::Size> lgSizes = lv.sizes;
    lgSizes.insert(lgSizes.end(), below.begin(), below.end());
    p.L = planesIn(p.lBlock, lgSizes);
    p.G = {y};
    p.G.insert(p.G.end(), p.L.begin() + lv.count, p.L.end());
    p.L.resize(size_t(lv.count));
    for (int i = 0; i + 1 < lv.count; ++i) {
        const Plane& src = p.G[size_t(i)];
        forStrips(p.G[size_t(i) + 1].rows, [&](int r0, int r1, std::vector<float>& work) {
            lv.reduce[size_t(i)].run(r0, r1, [&](int k) { return src.ptr<float>(k); }, p.G[size_t(i) + 1], work);
        });
    }
}

// The bands as the GPU's half-float pyramid holds them: offset by 0.5, from
// its own chain of half-float reductions of the luma.
void bands(const Plane& y, const Levels& lv, LumaPyramids& p)
{
    p.chain = planesIn(p.chainBlock, lv.sizes);
    Plane cur = p.chain[0];
    y.copyTo(cur);
    halve(cur);
    for (int i = 0; i + 1 < lv.count; ++i) {
        Plane next = p.chain[size_t(i) + 1];
        forStrips(next.rows, [&](int r0, int r1, std::vector<float>& work) {
            lv.reduce[size_t(i)].run(r0, r1, [&](int k) { return cur.ptr<float>(k); }, next, work);
        });
        halve(next);
        const Expand& up = lv.expand[size_t(i)];
        Plane& band = p.L[size_t(i)];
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
}

// The references' pyramids, a group at a time, merged into the bands. What
// the merge reads is derived once: the references (4 steps of them, e apart
// over preScale around 0.5; each weighs the luma's values within one spacing
// of it), each level's tile ranges, the luma in 16-bit steps and the range of
// steps it holds, over which each reference's remap is tabulated.
class ReferenceMerge
{
public:
    ReferenceMerge(const Plane& y, const Levels& lv, const std::vector<Plane>& G, const std::vector<float>& curve,
                   int steps, float preScale)
        : y(y), lv(lv), G(G), remap(curve), refs(4 * steps), preScale(preScale)
        , e(refs > 0 ? preScale / float(refs) : 1.0f), stepInv(1.0f / e)
    {
        for (int i = 0; i < std::max(lv.count - 1, 1); ++i) {
            tiles.push_back(tileRange(G[size_t(i)], kStripRows, kTileCols));
            needTiles.push_back(tileRange(G[size_t(i)], NeedGrid(i).side, NeedGrid(i).side));
        }
        y16 = largeMat(y.size(), CV_16U);
        convertInStrips(y, y16, 65535.0);
        // The 16-bit steps the luma holds: its extremes converted as the
        // image was, with a step of margin on each side.
        cv::Mat extremes(1, 2, CV_32F), extremes16;
        extremes.at<float>(0) = *std::min_element(tiles[0].lo.begin(), tiles[0].lo.end());
        extremes.at<float>(1) = *std::max_element(tiles[0].hi.begin(), tiles[0].hi.end());
        extremes.convertTo(extremes16, CV_16U, 65535.0);
        t0 = std::max(0, int(extremes16.at<ushort>(0)) - 1);
        tn = std::min(65535, int(extremes16.at<ushort>(1)) + 1) - t0 + 1;
        table.assign(size_t(kGroup), std::vector<float>(size_t(tn)));
        // Each reference's pyramid from level 1 down (level 0 is the remapped
        // luma, made row by row where it is needed).
        const std::vector<cv::Size> below = lv.belowFinest();
        std::vector<cv::Size> qSizes;
        for (int k = 0; k < kGroup; ++k)
            qSizes.insert(qSizes.end(), below.begin(), below.end());
        const std::vector<Plane> qPlanes = planesIn(qBlock, qSizes);
        Q.assign(size_t(kGroup), std::vector<Plane>(size_t(lv.count)));
        for (int k = 0; k < kGroup; ++k)
            for (int i = 1; i < lv.count; ++i)
                Q[size_t(k)][size_t(i)] = qPlanes[size_t(k) * below.size() + size_t(i) - 1];
        need.assign(size_t(kGroup), std::vector<TileMask>(size_t(lv.count)));
        for (int i = 0; i + 1 < lv.count; ++i)
            footprints.push_back(footprint(i));
    }

    void into(std::vector<Plane>& L)
    {
        for (int first = 0; first < refs && lv.count > 1; first += kGroup) {
            const Group g = group(first);
            if (g.any)
                merge(g, L);
        }
    }

private:
    struct Group
    {
        int count = 0;
        float ref[kGroup] = {};
        int deepest[kGroup] = {}; // -1: the reference weighs nowhere
        bool any = false;
    };

    Group group(int first) const
    {
        Group g;
        g.count = std::min(kGroup, refs - first);
        for (int k = 0; k < g.count; ++k) {
            g.ref[k] = 0.5f - 0.5f * preScale + (float(first + k) + 0.5f) * e;
            g.deepest[k] = deepestLevel(g.ref[k]);
            g.any = g.any || g.deepest[k] >= 0;
        }
        return g;
    }

    // The coarsest level at which a reference can have weight anywhere: its
    // pyramid is needed down to the next level and no further, and one that
    // weighs nowhere (a value the picture does not reach) is never built.
    int deepestLevel(float rf) const
    {
        int deepest = -1;
        for (int i = 0; i + 1 < lv.count; ++i) {
            const TileRange& t = tiles[size_t(i)];
            const float lo = *std::min_element(t.lo.begin(), t.lo.end());
            const float hi = *std::max_element(t.hi.begin(), t.hi.end());
            if (rf > lo - e && rf < hi + e)
                deepest = i;
        }
        return deepest;
    }

    // What the steps between level i and level i + 1 read, by tile: the
    // coarse rows and columns the up-step fetches for each fine tile row and
    // column, and the fine rows and columns the down-step reads for each
    // coarse one.
    struct Footprint
    {
        std::vector<cv::Range> upRows, upCols, downRows, downCols;
    };

    Footprint footprint(int i) const
    {
        Footprint f;
        const cv::Size fine = lv.sizes[size_t(i)], coarse = lv.sizes[size_t(i) + 1];
        const Expand& up = lv.expand[size_t(i)];
        const Filter& down = lv.reduce[size_t(i)];
        const int fs = NeedGrid(i).side, cs = NeedGrid(i + 1).side;
        for (int r0 = 0; r0 < fine.height; r0 += fs) {
            cv::Range rows(coarse.height, 0);
            for (int r = r0; r < std::min(fine.height, r0 + fs); ++r) {
                const Taps& t = up.rows[size_t(r)];
                for (int k = 0; k < t.n; ++k) {
                    rows.start = std::min(rows.start, t.idx[k]);
                    rows.end = std::max(rows.end, t.idx[k] + 1);
                }
            }
            f.upRows.push_back(rows);
        }
        for (int c0 = 0; c0 < fine.width; c0 += fs) {
            cv::Range cols(coarse.width, 0);
            for (int c = c0; c < std::min(fine.width, c0 + fs); ++c) {
                cols.start = std::min({cols.start, up.i0[size_t(c)], up.i1[size_t(c)]});
                cols.end = std::max({cols.end, up.i0[size_t(c)] + 1, up.i1[size_t(c)] + 1});
            }
            f.upCols.push_back(cols);
        }
        for (int d0 = 0; d0 < coarse.height; d0 += cs) {
            const int d1 = std::min(coarse.height, d0 + cs);
            f.downRows.emplace_back(*std::min_element(down.firstRow.begin() + d0, down.firstRow.begin() + d1),
                                    *std::max_element(down.lastRow.begin() + d0, down.lastRow.begin() + d1) + 1);
        }
        for (int j0 = 0; j0 < coarse.width; j0 += cs)
            f.downCols.push_back(down.sourceColumns(j0, std::min(coarse.width, j0 + cs)));
        return f;
    }

    // Marks in m what rows[ty] x cols[tx] give for each tile (ty, tx) of a
    // grid for which has(ty, tx) holds, a run of such tiles along a tile row
    // at a time.
    template <typename Has>
    static void markRuns(TileMask& m, int tilesY, int tilesX, Has has, const std::vector<cv::Range>& rows,
                         const std::vector<cv::Range>& cols)
    {
        for (int ty = 0; ty < tilesY; ++ty)
            for (int tx = 0; tx < tilesX;) {
                if (!has(ty, tx)) {
                    ++tx;
                    continue;
                }
                cv::Range span(INT_MAX, INT_MIN);
                for (; tx < tilesX && has(ty, tx); ++tx) {
                    span.start = std::min(span.start, cols[size_t(tx)].start);
                    span.end = std::max(span.end, cols[size_t(tx)].end);
                }
                m.mark(rows[size_t(ty)], span);
            }
    }

    // Where each reference's levels 1 to its deepest + 1 are read to any
    // effect: where a level's merge fetches them through the up-step or
    // reads them as its own for a pixel the reference weighs, and where the
    // next level's down-step reads them for such values. Nothing else is
    // made: a reference's levels are mostly needed only around the parts of
    // the picture near its value. What the merge reads elsewhere only meets
    // a weight of zero and is dropped.
    void findNeeds(const Group& g)
    {
        // A pixel is weighed where |G - ref| n < 1 in float; a tile whose
        // values all lie a ten-thousandth of a spacing further away has no
        // such pixel, however the operations round.
        const float reach = 1.0001f / stepInv;
        std::vector<uint8_t> finerIn, ownIn;
        // in[t]: whether tile t of a level admits the reference.
        auto within = [&](int level, float rf, std::vector<uint8_t>& in) {
            const TileRange& t = needTiles[size_t(level)];
            in.resize(t.lo.size());
            const float* lo = t.lo.data();
            const float* hi = t.hi.data();
            uint8_t* out = in.data();
            for (size_t i = 0, n = in.size(); i < n; ++i)
                out[i] = uint8_t(rf > lo[i] - reach) & uint8_t(rf < hi[i] + reach);
        };
        for (int k = 0; k < g.count; ++k) {
            const float rf = g.ref[k];
            for (int i = g.deepest[k] + 1; i >= 1; --i) {
                TileMask& m = need[size_t(k)][size_t(i)];
                m.reset(lv.sizes[size_t(i)], NeedGrid(i));
                const Footprint& up = footprints[size_t(i) - 1];
                const TileRange& finer = needTiles[size_t(i) - 1];
                within(i - 1, rf, finerIn);
                markRuns(
                    m, int(finer.lo.size()) / finer.tilesX, finer.tilesX,
                    [&](int ty, int tx) { return finerIn[size_t(ty * finer.tilesX + tx)] != 0; }, up.upRows,
                    up.upCols);
                if (i + 1 < lv.count) {
                    within(i, rf, ownIn);
                    uint8_t* on = m.on.data();
                    const uint8_t* own = ownIn.data();
                    for (size_t t = 0, n = m.on.size(); t < n; ++t)
                        on[t] |= own[t];
                }
                if (i <= g.deepest[k]) {
                    const TileMask& next = need[size_t(k)][size_t(i) + 1];
                    const Footprint& down = footprints[size_t(i)];
                    markRuns(
                        m, next.tilesY, next.tilesX,
                        [&](int ty, int tx) { return next.on[size_t(ty * next.tilesX + tx)] != 0; }, down.downRows,
                        down.downCols);
                }
            }
        }
    }

    void merge(const Group& g, std::vector<Plane>& L)
    {
        tabulate(g);
        findNeeds(g);
        levelOne(g);
        mergeLevel(G[0], tiles[0], lv.expand[0], coarseOf(g, 1), g.ref, stepInv,
                   // The remap itself rather than its table: a pixel's few
                   // references' tables lie far apart in memory.
                   [&](int r, LLFCpu::MergeRow& m) {
                       m.steps = y16.ptr<ushort>(r);
                       m.lut = remap.lut;
                   },
                   L[0]);
        // The coarser levels from the previous ones.
        for (int i = 1; i + 1 < lv.count; ++i) {
            forStrips(lv.sizes[size_t(i) + 1], [&](int d0, int d1, std::vector<float>& work) {
                for (int k = 0; k < g.count; ++k) {
                    if (g.deepest[k] < i)
                        continue;
                    const Plane& src = Q[size_t(k)][size_t(i)];
                    Plane& dst = Q[size_t(k)][size_t(i) + 1];
                    need[size_t(k)][size_t(i) + 1].runs(d0, d1, dst.cols,
                                                        [&](int j0, int j1) {
                                                            lv.reduce[size_t(i)].run(
                                                                d0, d1, [&](int s) { return src.ptr<float>(s); },
                                                                dst, work, j0, j1);
                                                        });
                }
            });
            mergeLevel(G[size_t(i)], tiles[size_t(i)], lv.expand[size_t(i)], coarseOf(g, i + 1), g.ref, stepInv,
                       [&](int r, LLFCpu::MergeRow& m) {
                           for (int k = 0; k < g.count; ++k)
                               m.fine[k] = Q[size_t(k)][size_t(i)].ptr<float>(r);
                       },
                       L[size_t(i)]);
        }
    }

    // The remap tables of the group's references, in pieces, so that every
    // thread has a share.
    void tabulate(const Group& g)
    {
        constexpr int kPiece = 4096;
        const int pieces = (tn + kPiece - 1) / kPiece;
        cv::parallel_for_(cv::Range(0, g.count * pieces), [&](const cv::Range& r) {
            for (int job = r.start; job < r.end; ++job) {
                const int k = job / pieces, from = (job % pieces) * kPiece;
                if (g.deepest[k] >= 0)
                    remap.table(g.ref[k], t0 + from, std::min(kPiece, tn - from), table[size_t(k)].data() + from);
            }
        });
    }

    // Level 1 of each reference straight from the luma, remapped strip by
    // strip, in strips of more rows than elsewhere: each strip remaps the
    // rows its down-step reads, which overlap the next strip's.
    void levelOne(const Group& g)
    {
        const Filter& down = lv.reduce[0];
        const int W = y.cols;
        const auto lookup = kernels().lookup;
        auto strip = [&](int d0, int d1, std::vector<float>& work) {
            const int s0 = down.firstRow[size_t(d0)];
            const int s1 = down.lastRow[size_t(d1) - 1] + 1;
            // One buffer per thread for the strip's remapped rows.
            thread_local std::vector<float> rows;
            rows.resize(size_t(s1 - s0) * size_t(W));
            for (int k = 0; k < g.count; ++k) {
                if (g.deepest[k] < 0)
                    continue;
                need[size_t(k)][1].runs(d0, d1, lv.sizes[1].width,
                                        [&](int j0, int j1) {
                                            const cv::Range cols = down.sourceColumns(j0, j1);
                                            for (int s = s0; s < s1; ++s)
                                                lookup(table[size_t(k)].data(), t0,
                                                       y16.ptr<ushort>(s) + cols.start, cols.size(),
                                                       rows.data() + size_t(s - s0) * size_t(W) + cols.start);
                                            down.run(
                                                d0, d1, [&](int s) { return rows.data() + size_t(s - s0) * size_t(W); },
                                                Q[size_t(k)][1], work, j0, j1);
                                        });
            }
        };
        if (lv.sizes[1].area() >= kParallelPixels)
            NineTapCpu::forStrips(lv.sizes[1].height, kLevel1Rows, strip);
        else
            forStrips(lv.sizes[1], strip);
    }

    std::vector<const Plane*> coarseOf(const Group& g, int level) const
    {
        std::vector<const Plane*> c;
        for (int k = 0; k < g.count; ++k)
            c.push_back(&Q[size_t(k)][size_t(level)]);
        return c;
    }

    const Plane& y;
    const Levels& lv;
    const std::vector<Plane>& G;
    const Remap remap;
    const int refs;
    const float preScale, e, stepInv;
    std::vector<TileRange> tiles;
    cv::Mat y16;
    int t0 = 0, tn = 0;
    std::vector<std::vector<float>> table;
    cv::Mat qBlock;
    std::vector<std::vector<Plane>> Q;
    std::vector<TileRange> needTiles;        // [level], on TileMask's tiles
    std::vector<std::vector<TileMask>> need; // [reference in group][level]
    std::vector<Footprint> footprints;       // [level]
};

// Collapse, coarse to fine, through half-float levels into a 16-bit-stepped
// result in the chain's finest level.
Plane collapse(const Levels& lv, const LumaPyramids& p)
{
    auto to16BitSteps = [](float v) { return std::nearbyint(std::clamp(v, 0.0f, 1.0f) * 65535.0f) / 65535.0f; };
    Plane acc = p.L[size_t(lv.count) - 1];
    for (int i = lv.count - 2; i >= 0; --i) {
        Plane next = p.chain[size_t(i)];
        const Expand& up = lv.expand[size_t(i)];
        const Plane& band = p.L[size_t(i)];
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
    if (lv.count == 1) {
        for (int r = 0; r < acc.rows; ++r) {
            float* a = acc.ptr<float>(r);
            for (int c = 0; c < acc.cols; ++c)
                a[c] = to16BitSteps(a[c]);
        }
    }
    return acc;
}

}

cv::Mat LLFCpu::procContrast(const cv::Mat& luma, const std::vector<float>& curve, int minLevelSize, int steps,
                             float preScale, float midtone, float shadow, float highlight)
{
    if (luma.empty() || luma.channels() != 1 || curve.size() != size_t(kCurveSize))
        return luma.empty() ? cv::Mat() : toFloat(luma);
    // A float luma is only read: it serves as it is.
    const Plane y = luma.depth() == CV_32F ? luma : toFloat(luma);
    const Levels lv(y.size(), minLevelSize);
    LumaPyramids p;
    gaussianLevels(y, lv, p);
    bands(y, lv, p);
    coarseTone(p.G[size_t(lv.count) - 1], midtone, shadow, highlight, p.L[size_t(lv.count) - 1]);
    ReferenceMerge(y, lv, p.G, curve, steps, preScale).into(p.L);
    return collapse(lv, p);
}
