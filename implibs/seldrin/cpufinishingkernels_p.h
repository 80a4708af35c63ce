#pragma once
// The CPU finishing stages' kernels (see cpufinishing.h), built once for
// each vector width: cpufinishing.cpp includes this for four lanes,
// cpufinishing_avx2.cpp for eight, cpufinishing_avx512.cpp for sixteen
// (cpuvectormath.h). Each form lives in a namespace of its own, so the
// builds never share a symbol.
#include "cpuvectormath.h"
#include "cpufinishingtone_p.h"
#include "corvane/glimfilters/cpugaussianblur.h"
#include "corvane/largemat.h"
#include <opencv2/core/utility.hpp>
#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <pthread.h>
#include <vector>

namespace VL_CPU_FORM(CpuFinishing) {

// Every stage here is one map from a pixel (and its place) to a pixel. The
// loops run a vector of pixels at a time in float SIMD (OpenCV's universal
// intrinsics, four, eight or sixteen lanes), on planar rows
// converted from and to the image's storage once, without a call or a branch
// per pixel; pow and the noise's floors are evaluated in the vectors.
namespace {

using namespace VL_CPU_VECTOR;

// Buffers take an allocator of this file's own, so std::vector's out-of-line
// members (fill, insert) are instantiated here with internal linkage. With
// std::allocator the wider builds would define the same weak symbols as
// every other file, in AVX code, and the linker may keep that copy for the
// whole library: a processor without it would then fault in unrelated code.
template <class T>
struct KernelAllocator : std::allocator<T>
{
    KernelAllocator() = default;
    template <class U>
    KernelAllocator(const KernelAllocator<U>&) noexcept
    {
    }
    template <class U>
    struct rebind
    {
        using other = KernelAllocator<U>;
    };
};
using Floats = std::vector<float, KernelAllocator<float>>;

inline VF luma(const VF& r, const VF& g, const VF& b, float kr, float kg, float kb)
{
    return vf(kr) * r + vf(kg) * g + vf(kb) * b;
}

// One row as three float planes padded to whole vectors, with a margin of
// kMargin pixels on both sides for the grain's blur.
constexpr int kMargin = 2;

struct Row
{
    explicit Row(int width)
        : padded((width + kLanes - 1) / kLanes * kLanes)
        , stride(padded + 2 * kMargin + kLanes)
        , data(size_t(3) * size_t(stride), 0.0f)
    {
    }
    float* plane(int c) { return data.data() + size_t(c) * size_t(stride) + kMargin; }
    int padded;
    int stride;
    Floats data;
    // Interleaved pixels for a source that hands rows over so.
    Floats interleaved;
};

// Rows per task of OpenCV's pool: enough to pay for a task's buffers.
int stripes(int rows, int rowsPerStripe)
{
    return std::max(1, rows / rowsPerStripe);
}

// How a result is stored: as the GPU's 16-bit targets (clamped, rounded),
// the same 16-bit steps kept as float, or the floats as they are.
enum class Store { U16, F32Steps16, F32 };

// Row y of interleaved R G B floats into the row's planes.
void loadRow(const float* rgb, int w, Row& row)
{
    float* p[3] = {row.plane(0), row.plane(1), row.plane(2)};
    for (int x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c)
            p[c][x] = rgb[3 * x + c];
}

void loadRow(const cv::Mat& in, int y, Row& row)
{
    float* p[3] = {row.plane(0), row.plane(1), row.plane(2)};
    const int w = in.cols;
    if (in.depth() == CV_16U) {
        const ushort* s = in.ptr<ushort>(y);
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                p[c][x] = float(s[3 * x + c]) * (1.0f / 65535.0f);
    } else {
        loadRow(in.ptr<float>(y), w, row);
    }
}

// A value as a 16-bit target stores it: clamped to 0..1, rounded to the
// nearest of 65536 steps (the step's number, as float).
inline VF steps16(const VF& v)
{
    return cv::v_cvt_f32(cv::v_trunc(clamp(v, 0.0f, 1.0f) * vf(65535.0f) + vf(0.5f)));
}

// The row's planes as the 16-bit storage holds them, back in 0..1.
void quantizeRow(Row& row)
{
    for (int c = 0; c < 3; ++c) {
        float* p = row.plane(c);
        for (int x = 0; x < row.padded; x += kLanes)
            cv::v_store(p + x, steps16(vload(p + x)) * vf(1.0f / 65535.0f));
    }
}

// A finished row into 16 bits: a blurred one as convertTo stores a float
// image into 16 bits, rounded to nearest and saturated; a drawn one in
// 16-bit steps as the 16-bit targets store it, or, after float stages, as
// OpenCV's conversion rounds.
enum class End { Blurred, Steps16, Rounded };

void storeRow16(Row& row, End end, ushort* d, int w)
{
    for (int c = 0; c < 3; ++c) {
        float* p = row.plane(c);
        for (int x = 0; x < row.padded; x += kLanes) {
            const VF v = vload(p + x);
            VF k;
            if (end == End::Steps16)
                k = steps16(v);
            else if (end == End::Blurred)
                k = cv::v_cvt_f32(cv::v_round(clamp(v * vf(65535.0f), 0.0f, 65535.0f)));
            else
                k = cv::v_cvt_f32(cv::v_min(cv::v_max(cv::v_round(v * vf(65535.0f)), vi(0)), vi(65535)));
            cv::v_store(p + x, k);
        }
    }
    const float* p[3] = {row.plane(0), row.plane(1), row.plane(2)};
    for (int x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c)
            d[3 * x + c] = ushort(p[c][x]);
}

void storeRow(Row& row, Store store, cv::Mat& out, int y)
{
    float* p[3] = {row.plane(0), row.plane(1), row.plane(2)};
    const int w = out.cols;
    if (store == Store::U16) {
        storeRow16(row, End::Steps16, out.ptr<ushort>(y), w);
        return;
    }
    if (store == Store::F32Steps16)
        quantizeRow(row);
    float* d = out.ptr<float>(y);
    for (int x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c)
            d[3 * x + c] = p[c][x];
}

// fn(VF& r, VF& g, VF& b, int x, int y) on every group of pixels of the
// loaded row y, in place.
template <typename Fn>
void mapRow(Row& row, int y, Fn& fn)
{
    float* p[3] = {row.plane(0), row.plane(1), row.plane(2)};
    for (int x = 0; x < row.padded; x += kLanes) {
        VF r = vload(p[0] + x), g = vload(p[1] + x), b = vload(p[2] + x);
        fn(r, g, b, x, y);
        cv::v_store(p[0] + x, r);
        cv::v_store(p[1] + x, g);
        cv::v_store(p[2] + x, b);
    }
}

// Runs fn over every pixel of every row (see mapRow), the rows spread over
// OpenCV's pool.
template <typename Fn>
cv::Mat perPixel(const cv::Mat& in, Store store, Fn fn)
{
    VL_KERNEL_CHECK(in.channels() == 3 && (in.depth() == CV_16U || in.depth() == CV_32F));
    cv::Mat out = largeMat(in.size(), store == Store::U16 ? CV_16UC3 : CV_32FC3);
    cv::parallel_for_(cv::Range(0, in.rows), [&](const cv::Range& range) {
        Row row(in.cols);
        for (int y = range.start; y < range.end; ++y) {
            loadRow(in, y, row);
            mapRow(row, y, fn);
            storeRow(row, store, out, y);
        }
    }, stripes(in.rows, 8));
    return out;
}

Store storeFor(int outDepth)
{
    VL_KERNEL_CHECK(outDepth == CV_16U || outDepth == CV_32F);
    return outDepth == CV_16U ? Store::U16 : Store::F32;
}

// ---- simulatelradjust.frag ----
constexpr float kLr = 0.299f, kLg = 0.518f, kLb = 0.183f;

// The hue's three channel ramps: clamp(|fract(h + k) * 6 - 3| - 1, 0, 1).
inline VF hueRamp(const VF& h, float offset)
{
    return clamp(cv::v_abs(fract(h + vf(offset)) * vf(6.0f) - vf(3.0f)) - vf(1.0f), 0.0f, 1.0f);
}

float hueRamp(float h, float offset)
{
    const float f = h + offset - std::floor(h + offset);
    return std::clamp(std::fabs(f * 6.0f - 3.0f) - 1.0f, 0.0f, 1.0f);
}

// rgb2hsv's branchless form (K = (0, -1/3, 2/3, -1)) with its selections
// as masks.
inline void rgb2hsv(const VF& r, const VF& g, const VF& b, VF& h, VF& s, VF& v)
{
    const VF gb = g >= b;
    const VF p0 = cv::v_select(gb, g, b), p1 = cv::v_select(gb, b, g);
    const VF p2 = cv::v_select(gb, vf(0.0f), vf(-1.0f)), p3 = cv::v_select(gb, vf(-1.0f / 3.0f), vf(2.0f / 3.0f));
    const VF rp = r >= p0;
    const VF q0 = cv::v_select(rp, r, p0), q1 = p1;
    const VF q2 = cv::v_select(rp, p2, p3), q3 = cv::v_select(rp, p0, r);
    const VF d = q0 - cv::v_min(q3, q1);
    const float e = 1.0e-5f;
    h = cv::v_abs(q2 + (q3 - q1) / (vf(6.0f) * d + vf(e)));
    s = d / (q0 + vf(e));
    v = q0;
}

// ---- simplegrain.frag: the widely published GLSL noise functions ----
inline VF mod289(const VF& x)
{
    return x - vfloor(x * vf(1.0f / 289.0f)) * vf(289.0f);
}

inline VF permute(const VF& x)
{
    return mod289(((x * vf(34.0f)) + vf(1.0f)) * x);
}

inline VF taylorInvSqrt(const VF& r)
{
    return vf(1.79284291400159f) - vf(0.85373472095314f) * r;
}

inline VF fade(const VF& t)
{
    return t * t * t * (t * (t * vf(6.0f) - vf(15.0f)) + vf(10.0f));
}

// x modulo a period; a period of 0 leaves x as it is.
inline VF modPeriod(const VF& x, const VF& period)
{
    return cv::v_select(period == vf(0.0f), x, x - period * vfloor(x / period));
}

struct V3
{
    VF x, y, z;
};

inline VF dot3(const V3& a, const V3& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

constexpr float kSimplexCx = 1.0f / 6.0f, kSimplexCy = 1.0f / 3.0f;

// The simplex noise at v, with sxy = v.x Cy + v.y Cy (the skew's part that
// does not depend on v.z, shared by the channels of a pixel).
VF simplex(const V3& v, const VF& sxy)
{
    const float Cx = kSimplexCx, Cy = kSimplexCy;
    const VF s = sxy + v.z * vf(Cy);
    V3 i{vfloor(v.x + s), vfloor(v.y + s), vfloor(v.z + s)};
    const VF t = i.x * vf(Cx) + i.y * vf(Cx) + i.z * vf(Cx);
    const V3 x0{v.x - i.x + t, v.y - i.y + t, v.z - i.z + t};
    const V3 g{step(x0.y, x0.x), step(x0.z, x0.y), step(x0.x, x0.z)};
    const V3 l{vf(1.0f) - g.x, vf(1.0f) - g.y, vf(1.0f) - g.z};
    const V3 i1{cv::v_min(g.x, l.z), cv::v_min(g.y, l.x), cv::v_min(g.z, l.y)};
    const V3 i2{cv::v_max(g.x, l.z), cv::v_max(g.y, l.x), cv::v_max(g.z, l.y)};
    const V3 x1{x0.x - i1.x + vf(Cx), x0.y - i1.y + vf(Cx), x0.z - i1.z + vf(Cx)};
    const V3 x2{x0.x - i2.x + vf(Cy), x0.y - i2.y + vf(Cy), x0.z - i2.z + vf(Cy)};
    const V3 x3{x0.x - vf(0.5f), x0.y - vf(0.5f), x0.z - vf(0.5f)};
    i = V3{mod289(i.x), mod289(i.y), mod289(i.z)};
    const V3 offsets[4] = {{vf(0.0f), vf(0.0f), vf(0.0f)}, i1, i2, {vf(1.0f), vf(1.0f), vf(1.0f)}};
    const V3* xs[4] = {&x0, &x1, &x2, &x3};
    const float nsx = 2.0f / 7.0f, nsy = 0.5f / 7.0f - 1.0f, nsz = 1.0f / 7.0f;
    VF sum = vf(0.0f);
    for (int k = 0; k < 4; ++k) {
        const V3& o = offsets[k];
        const VF p = permute(permute(permute(i.z + o.z) + i.y + o.y) + i.x + o.x);
        const VF j = p - vf(49.0f) * vfloor(p * vf(nsz) * vf(nsz));
        const VF xq = vfloor(j * vf(nsz));
        const VF yq = vfloor(j - vf(7.0f) * xq);
        const VF gx = xq * vf(nsx) + vf(nsy);
        const VF gy = yq * vf(nsx) + vf(nsy);
        const VF h = vf(1.0f) - cv::v_abs(gx) - cv::v_abs(gy);
        const VF sh = vf(0.0f) - step(h, vf(0.0f));
        V3 grad{gx + (vfloor(gx) * vf(2.0f) + vf(1.0f)) * sh, gy + (vfloor(gy) * vf(2.0f) + vf(1.0f)) * sh, h};
        const VF norm = taylorInvSqrt(dot3(grad, grad));
        grad = V3{grad.x * norm, grad.y * norm, grad.z * norm};
        const V3& xk = *xs[k];
        VF m = cv::v_max(vf(0.6f) - dot3(xk, xk), vf(0.0f));
        m = m * m;
        sum = sum + m * m * dot3(grad, xk);
    }
    return vf(42.0f) * sum;
}

// One lattice corner's gradient of the periodic Perlin noise from its hash.
inline V3 perlinGradient(const VF& ixy)
{
    VF gx = ixy * vf(1.0f / 7.0f);
    VF gy = fract(vfloor(gx) * vf(1.0f / 7.0f)) - vf(0.5f);
    gx = fract(gx);
    const VF gz = vf(0.5f) - cv::v_abs(gx) - cv::v_abs(gy);
    const VF sz = step(gz, vf(0.0f));
    gx = gx - sz * (step(vf(0.0f), gx) - vf(0.5f));
    gy = gy - sz * (step(vf(0.0f), gy) - vf(0.5f));
    const V3 g{gx, gy, gz};
    const VF norm = taylorInvSqrt(dot3(g, g));
    return V3{g.x * norm, g.y * norm, g.z * norm};
}

// The Perlin noise periodic in x and y (z unbounded, as the grain uses it),
// in two parts: what depends on the pixel's place alone, along each axis
// (PerlinAxis) and at the pixel (PerlinXY), is shared by the channels; the
// rest follows z.
struct PerlinAxis
{
    VF pi0, pi1; // the lattice cell's two indices, wrapped by the period
    VF f0, f1;   // the place within the cell from either corner
    VF fade;
};

inline PerlinAxis perlinAxis(const VF& p, const VF& period)
{
    const VF f = vfloor(p);
    const VF wrapped = modPeriod(f, period);
    PerlinAxis a;
    a.pi0 = mod289(wrapped);
    a.pi1 = mod289(modPeriod(wrapped + vf(1.0f), period));
    a.f0 = p - f;
    a.f1 = a.f0 - vf(1.0f);
    a.fade = fade(a.f0);
    return a;
}

struct PerlinXY
{
    VF ixy[4]; // corner k: x from bit 0, y from bit 1
    VF fx[2], fy[2];
    VF fadeX, fadeY;
};

// px: permute of the x axis's two indices (a column's, kept).
inline PerlinXY perlinXY(const VF px[2], const VF& fx0, const VF& fx1, const VF& fadeX, const PerlinAxis& y)
{
    PerlinXY p;
    const VF iy[2] = {y.pi0, y.pi1};
    for (int k = 0; k < 4; ++k)
        p.ixy[k] = permute(px[k & 1] + iy[k >> 1]);
    p.fx[0] = fx0;
    p.fx[1] = fx1;
    p.fy[0] = y.f0;
    p.fy[1] = y.f1;
    p.fadeX = fadeX;
    p.fadeY = y.fade;
    return p;
}

VF periodicPerlin(const PerlinXY& p, const VF& z)
{
    const VF f0z = vfloor(z);
    const VF pi0z = mod289(f0z), pi1z = mod289(f0z + vf(1.0f));
    const VF pf0z = z - f0z, pf1z = pf0z - vf(1.0f);
    VF nz[4];
    for (int k = 0; k < 4; ++k) {
        const V3 g0 = perlinGradient(permute(p.ixy[k] + pi0z));
        const V3 g1 = perlinGradient(permute(p.ixy[k] + pi1z));
        const VF fx = p.fx[k & 1], fy = p.fy[k >> 1];
        const VF n0 = dot3(g0, V3{fx, fy, pf0z});
        const VF n1 = dot3(g1, V3{fx, fy, pf1z});
        nz[k] = mix(n0, n1, fade(pf0z));
    }
    const VF nyz0 = mix(nz[0], nz[2], p.fadeY);
    const VF nyz1 = mix(nz[1], nz[3], p.fadeY);
    return vf(2.2f) * mix(nyz0, nyz1, p.fadeX);
}

// The grain's noise for frame at pixels of noise coordinates (px, py),
// pxs = px / 2.5, with the place's shared parts.
inline VF grainNoise(const VF& pxs, const VF& pys, const VF& sxy, const PerlinXY& xy, float frame)
{
    const VF o = simplex(V3{pxs, pys, vf(frame)}, sxy);
    return periodicPerlin(xy, o);
}

// The grain's value from its noise.
inline VF grainOf(const VF& n, float strength)
{
    return n * vf(0.5f) * vf(strength) + vf(0.5f);
}

inline VF overlay(const VF& base, const VF& g)
{
    const VF lo = vf(2.0f) * base * g;
    const VF hi = vf(1.0f) - vf(2.0f) * (vf(1.0f) - base) * (vf(1.0f) - g);
    return cv::v_select(base < vf(0.5f), lo, hi);
}

// The grain blur's 5 x 5 weights, read from lowpass5x5 itself as its
// response to a single bright pixel, so that both blur alike.
void grainBlurWeights(float sigma, float kernel[5][5])
{
    cv::Mat impulse = cv::Mat::zeros(9, 9, CV_32FC3);
    impulse.at<cv::Vec3f>(4, 4) = cv::Vec3f(1.0f, 1.0f, 1.0f);
    const cv::Mat response = CpuGaussianBlur::lowpass5x5(impulse, sigma);
    for (int j = 0; j < 5; ++j)
        for (int i = 0; i < 5; ++i)
            kernel[j][i] = response.at<cv::Vec3f>(6 - j, 6 - i)[0];
}

// A blurred grain row into row y of out (CV_16UC3 or CV_32FC3) as convertTo
// stores a float image: into 16 bits rounded to nearest, saturated.
void storeBlurredRow(Row& row, cv::Mat& out, int y)
{
    float* p[3] = {row.plane(0), row.plane(1), row.plane(2)};
    const int w = out.cols;
    if (out.depth() == CV_16U) {
        storeRow16(row, End::Blurred, out.ptr<ushort>(y), w);
        return;
    }
    float* o = out.ptr<float>(y);
    for (int x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c)
            o[3 * x + c] = p[c][x];
}

// The grain's coordinates along one axis of n pixels: the noise coordinate
// and its period at each pixel centre (the shader's tc - 0.5, kept off 0).
void grainAxis(int n, float repeats, Floats& coord, Floats& period)
{
    coord.assign(size_t(n), 0.0f);
    period.assign(size_t(n), 1.0f);
    for (int i = 0; i < n; ++i) {
        float t = (float(i) + 0.5f) / float(n) - 0.5f;
        t += t >= 0.0f ? 1.0e-4f : -1.0e-4f;
        coord[size_t(i)] = t * repeats;
        period[size_t(i)] = repeats / t;
    }
}

// simulatelradjust.frag on a group of pixels.
class ToneMap
{
public:
    explicit ToneMap(const ToneSettings& t)
        : ex(vf(t.curve[0])), ct(vf(t.curve[1])), sh(vf(t.curve[2])), hl(vf(t.curve[3])), a(vf(t.curve[4]))
        , b(vf(t.curve[5])), saturation(t.saturation), gamma(vf(t.gamma)), invGamma(vf(1.0f / t.gamma))
        , satPow(vf(saturation > 0.0f ? 1.0f / (1.0f + 3.0f * saturation) : 1.0f)), satScale(vf(1.0f + saturation))
    {
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                A[r][c] = vf(t.adaptation[r][c]);
    }

    // Inlined into the row loops: as a call of its own it takes the group
    // and its constants through memory for every group of pixels.
    __attribute__((always_inline)) void operator()(VF& r, VF& g, VF& bl, int, int) const
    {
        const VF half = vf(0.5f);
        const VF yIn = luma(r, g, bl, kLr, kLg, kLb);
        VF y = vpow(cv::v_max(yIn, vf(0.0f)), ex);
        y = mix(y, smoothstep01(smoothstep01(y)), ct);
        // One power for both halves of the shadow/highlight curve.
        const VF upper = y >= half;
        const VF p = vpow(cv::v_select(upper, y + half, half - y), cv::v_select(upper, hl, sh));
        y = cv::v_select(upper, p - half, half - p);
        y = a * y + b;
        y = cv::v_min(y, vf(0.15f) * yIn + vf(0.85f));
        y = clamp(y, 0.0f, 1.0f);

        VF l[3] = {vpow(cv::v_max(r, vf(0.0f)), gamma), vpow(cv::v_max(g, vf(0.0f)), gamma),
                   vpow(cv::v_max(bl, vf(0.0f)), gamma)};
        if (saturation != 0.0f) {
            VF h, s, v;
            rgb2hsv(l[0], l[1], l[2], h, s, v);
            s = saturation > 0.0f ? vpow(s, satPow) : s * satScale;
            l[0] = v * mix(vf(1.0f), hueRamp(h, 1.0f), s);
            l[1] = v * mix(vf(1.0f), hueRamp(h, 2.0f / 3.0f), s);
            l[2] = v * mix(vf(1.0f), hueRamp(h, 1.0f / 3.0f), s);
        }
        VF rgb[3];
        for (int i = 0; i < 3; ++i)
            rgb[i] = vpow(clamp(A[i][0] * l[0] + A[i][1] * l[1] + A[i][2] * l[2], 0.0f, 2.0f), invGamma);
        const VF gain = (y + vf(0.01f)) / (yIn + vf(0.01f));
        for (VF& v : rgb)
            v = v * gain;
        const VF invGL = vf(1.0f) / clamp(gain, 0.25f, 1.0f);
        const VF yC = luma(rgb[0], rgb[1], rgb[2], kLr, kLg, kLb);
        for (VF& v : rgb)
            v = mix(yC, v, invGL);
        // Pulls an overflowing colour toward grey of luma y instead of clipping.
        const VF mx = cv::v_max(cv::v_max(rgb[0], rgb[1]), rgb[2]);
        const VF pull = cv::v_select(mx > vf(1.0f), clamp((mx - vf(1.0f)) / (mx - y), 0.0f, 1.0f), vf(0.0f));
        r = mix(rgb[0], y, pull);
        g = mix(rgb[1], y, pull);
        bl = mix(rgb[2], y, pull);
    }

private:
    VF ex, ct, sh, hl, a, b;
    VF A[3][3];
    float saturation;
    VF gamma, invGamma, satPow, satScale;
};

// The split tone's pass on a group of pixels.
class SplitMap
{
public:
    explicit SplitMap(const SplitSettings& s)
        : hAmount(vf(0.8f * s.highlightStrength)), sAmount(vf(0.8f * s.shadowStrength))
        , hard(s.highThreshold == s.lowThreshold), lo(vf(s.lowThreshold)), range(vf(s.highThreshold - s.lowThreshold))
    {
        // hsl2rgb at saturation 1: the hue's ramps are the same for every pixel.
        const float offsets[3] = {1.0f, 2.0f / 3.0f, 1.0f / 3.0f};
        for (int i = 0; i < 3; ++i) {
            rampH[i] = vf(hueRamp(s.highlightHue, offsets[i]));
            rampS[i] = vf(hueRamp(s.shadowHue, offsets[i]));
        }
    }

    void operator()(VF& r, VF& g, VF& b, int, int) const
    {
        const VF l = vf(0.5f) * (cv::v_max(cv::v_max(r, g), b) + cv::v_min(cv::v_min(r, g), b));
        const VF c = vf(1.0f) - cv::v_abs(vf(2.0f) * l - vf(1.0f));
        const VF base = l - vf(0.5f) * c;
        const VF y = r * vf(0.2126f) + g * vf(0.7152f) + b * vf(0.0722f);
        const VF a = hard ? step(lo, y) : smoothstep01((y - lo) / range);
        const VF toH = hAmount * a, toS = sAmount * (vf(1.0f) - a);
        VF* ch[3] = {&r, &g, &b};
        for (int i = 0; i < 3; ++i) {
            const VF v = mix(*ch[i], rampH[i] * c + base, toH);
            *ch[i] = mix(v, rampS[i] * c + base, toS);
        }
    }

private:
    VF hAmount, sAmount;
    bool hard;
    VF lo, range;
    VF rampH[3], rampS[3];
};

// The grain's noise (before its strength) at every place of a W x H image,
// for each channel the grain draws: the noise follows the place within the
// image and the grain's size and frame alone, so the blocks of a full-size
// output, which all have the first one's size, share one field. Rows of
// `channels` planes of `padded` floats.
struct GrainField
{
    int W = 0, H = 0;
    float size = 0.0f, frame = 0.0f;
    bool luminanceOnly = false;
    int channels = 0, padded = 0;
    Floats data;
    // The kept slot's reference and each GrainMap's; under the lock below.
    int users = 0;

    bool fits(int w, int h, float sz, float fr, bool lum) const
    {
        return W == w && H == h && size == sz && frame == fr && luminanceOnly == lum;
    }
    const float* row(int y) const { return data.data() + size_t(y) * size_t(channels) * size_t(padded); }
};

// The last field made is kept for the next grain of the same size and
// settings; another one replaces it. Counted and locked by hand through the
// C interface: std::shared_ptr's and std::mutex's inline members, built in a
// wider form's code, could be the copies the linker keeps for every file (see
// KernelAllocator).
pthread_mutex_t g_grainFieldMutex = PTHREAD_MUTEX_INITIALIZER;
GrainField* g_keptGrainField = nullptr;

struct GrainFieldLock
{
    GrainFieldLock() { pthread_mutex_lock(&g_grainFieldMutex); }
    ~GrainFieldLock() { pthread_mutex_unlock(&g_grainFieldMutex); }
    GrainFieldLock(const GrainFieldLock&) = delete;
    GrainFieldLock& operator=(const GrainFieldLock&) = delete;
};

// Drops one reference; the caller holds the lock.
void dropGrainField(GrainField* f)
{
    if (f && --f->users == 0)
        delete f;
}

// A reference to a field, counted.
class GrainFieldRef
{
public:
    GrainFieldRef() = default;
    GrainFieldRef(const GrainFieldRef& other)
        : m_field(other.m_field)
    {
        if (m_field) {
            const GrainFieldLock lock;
            ++m_field->users;
        }
    }
    GrainFieldRef& operator=(const GrainFieldRef&) = delete;
    ~GrainFieldRef()
    {
        if (m_field) {
            const GrainFieldLock lock;
            dropGrainField(m_field);
        }
    }
    const GrainField* operator->() const { return m_field; }
    // Takes, while empty, a reference the caller counted already.
    void adopt(GrainField* f) { m_field = f; }

private:
    GrainField* m_field = nullptr;
};

// simplegrain.frag's noise over an image of W x H: what depends on a column
// or a row alone is worked out once, the rest at each group of pixels.
class GrainNoise
{
public:
    GrainNoise(const GrainSettings& g, int W, int H, float size, int padded)
        : randomizer(g.randomizer), luminanceOnly(g.luminanceOnly)
    {
        grainAxis(W, float(W) / size, px, perX);
        grainAxis(H, float(H) / size, py, perY);
        px.resize(size_t(padded), px.back());
        perX.resize(size_t(padded), perX.back());
        for (Floats* c : {&pxs, &sx, &permX0, &permX1, &fx0, &fx1, &fadeX})
            c->resize(size_t(padded));
        for (size_t x = 0; x < size_t(padded); x += kLanes) {
            const VF X = vload(&px[x]);
            const VF Xs = X / vf(2.5f);
            const PerlinAxis a = perlinAxis(X, vload(&perX[x]));
            cv::v_store(&pxs[x], Xs);
            cv::v_store(&sx[x], Xs * vf(kSimplexCy));
            cv::v_store(&permX0[x], permute(a.pi0));
            cv::v_store(&permX1[x], permute(a.pi1));
            cv::v_store(&fx0[x], a.f0);
            cv::v_store(&fx1[x], a.f1);
            cv::v_store(&fadeX[x], a.fade);
        }
    }

    // What depends on the row alone, the same for every group of the row.
    struct RowPart
    {
        VF Ys, YsCy;
        PerlinAxis ay;
    };
    RowPart row(int y) const
    {
        const VF Ys = vf(py[size_t(y)] / 2.5f);
        return RowPart{Ys, Ys * vf(kSimplexCy), perlinAxis(vf(py[size_t(y)]), vf(perY[size_t(y)]))};
    }

    // The noise of each channel the grain draws (red, green, blue; one when
    // luminance only) at the group of pixels at column x of a row.
    void at(int x, const RowPart& r, VF n[3]) const
    {
        const size_t i = size_t(x);
        const VF Xs = vload(&pxs[i]);
        const VF permX[2] = {vload(&permX0[i]), vload(&permX1[i])};
        const PerlinXY xy = perlinXY(permX, vload(&fx0[i]), vload(&fx1[i]), vload(&fadeX[i]), r.ay);
        const VF sxy = vload(&sx[i]) + r.YsCy;
        if (luminanceOnly) {
            n[0] = grainNoise(Xs, r.Ys, sxy, xy, randomizer);
        } else {
            n[0] = grainNoise(Xs, r.Ys, sxy, xy, randomizer + 0.3f);
            n[1] = grainNoise(Xs, r.Ys, sxy, xy, randomizer);
            n[2] = grainNoise(Xs, r.Ys, sxy, xy, randomizer + 0.5f);
        }
    }

private:
    float randomizer;
    bool luminanceOnly;
    Floats px, perX, py, perY;
    // Per column: px / 2.5 and its simplex skew, the Perlin noise's permuted
    // x indices, place in the cell from either corner and fade.
    Floats pxs, sx, permX0, permX1, fx0, fx1, fadeX;
};

// simplegrain.frag's grain over an image of W x H, on a group of pixels at
// its place, its noise read from the kept field (made first when none fits).
class GrainMap
{
public:
    GrainMap(const GrainSettings& g, int W, int H)
        : strength(g.strength), luminanceOnly(g.luminanceOnly)
    {
        const float size = g.scale * g.grainSize + 0.5f;
        const GrainFieldLock lock;
        GrainField*& kept = g_keptGrainField;
        if (!kept || !kept->fits(W, H, size, g.randomizer, luminanceOnly)) {
            // Dropped first: two fields of a large image need not live at once.
            dropGrainField(kept);
            kept = nullptr;
            GrainField* made = new GrainField;
            made->users = 1;
            made->W = W;
            made->H = H;
            made->size = size;
            made->frame = g.randomizer;
            made->luminanceOnly = luminanceOnly;
            made->channels = luminanceOnly ? 1 : 3;
            // Padded to whole vectors.
            made->padded = (W + kLanes - 1) / kLanes * kLanes;
            const size_t padded = size_t(made->padded);
            made->data.resize(size_t(H) * size_t(made->channels) * padded);
            const GrainNoise noise(g, W, H, size, made->padded);
            GrainField& f = *made;
            cv::parallel_for_(cv::Range(0, H), [&](const cv::Range& rows) {
                for (int y = rows.start; y < rows.end; ++y) {
                    float* out = f.data.data() + size_t(y) * size_t(f.channels) * padded;
                    const GrainNoise::RowPart r = noise.row(y);
                    for (size_t x = 0; x < padded; x += kLanes) {
                        VF n[3];
                        noise.at(int(x), r, n);
                        for (int c = 0; c < f.channels; ++c)
                            cv::v_store(out + size_t(c) * padded + x, n[c]);
                    }
                }
            }, stripes(H, 8));
            kept = made;
        }
        ++kept->users;
        field.adopt(kept);
    }

    void operator()(VF& r, VF& g, VF& b, int x, int y) const
    {
        const float* f = field->row(y) + x;
        if (luminanceOnly) {
            const VF n = grainOf(vload(f), strength);
            r = overlay(r, n);
            g = overlay(g, n);
            b = overlay(b, n);
        } else {
            const size_t plane = size_t(field->padded);
            r = overlay(r, grainOf(vload(f), strength));
            g = overlay(g, grainOf(vload(f + plane), strength));
            b = overlay(b, grainOf(vload(f + 2 * plane), strength));
        }
    }

private:
    float strength;
    bool luminanceOnly;
    GrainFieldRef field;
};

// The grain blur's 5 x 5 weights for grainSize, or none where the blur is
// too narrow to run.
bool grainBlur(const GrainSettings& g, float kernel[5][5])
{
    const float sigma = 0.2f * g.grainSize;
    if (sigma < 0.1f)
        return false;
    grainBlurWeights(sigma, kernel);
    return true;
}

// Every row of a W x H image drawn by draw(y, row) and handed to
// store(row, y), the rows spread over OpenCV's pool. With a kernel, each
// stored row is the 5 x 5 blur of the drawn ones (edges clamped): each task
// draws the rows its output rows need into a ring of five and blurs them
// straight into its result row, so the drawn image never leaves the cache.
template <typename Draw, typename Store>
void sweep(int W, int H, const float (*kernel)[5], Draw draw, Store store)
{
    if (!kernel) {
        cv::parallel_for_(cv::Range(0, H), [&](const cv::Range& range) {
            Row row(W);
            for (int y = range.start; y < range.end; ++y) {
                draw(y, row);
                store(row, y);
            }
        }, stripes(H, 8));
        return;
    }
    cv::parallel_for_(cv::Range(0, H), [&](const cv::Range& range) {
        std::vector<Row> ring(5, Row(W));
        int held[5] = {-1, -1, -1, -1, -1};
        auto drawn = [&](int y) -> Row& {
            const int yy = std::clamp(y, 0, H - 1);
            Row& row = ring[size_t(yy % 5)];
            if (held[yy % 5] != yy) {
                held[yy % 5] = yy;
                draw(yy, row);
                for (int c = 0; c < 3; ++c) {
                    float* p = row.plane(c);
                    for (int m = 1; m <= kMargin; ++m) {
                        p[-m] = p[0];
                        p[W - 1 + m] = p[W - 1];
                    }
                }
            }
            return row;
        };
        Row result(W);
        for (int y = range.start; y < range.end; ++y) {
            Row* rows[5];
            for (int j = 0; j < 5; ++j)
                rows[j] = &drawn(y + j - 2);
            for (int c = 0; c < 3; ++c) {
                float* d = result.plane(c);
                for (int x = 0; x < result.padded; x += kLanes) {
                    VF acc = vf(0.0f);
                    for (int j = 0; j < 5; ++j) {
                        const float* s = rows[j]->plane(c) + x - kMargin;
                        for (int i = 0; i < 5; ++i)
                            if (kernel[j][i] != 0.0f)
                                acc = acc + vf(kernel[j][i]) * vload(s + i);
                    }
                    cv::v_store(d + x, acc);
                }
            }
            store(result, y);
        }
    }, stripes(H, 32));
}

}

cv::Mat simulateLightRoom(const cv::Mat& in, const ToneSettings& t, int outDepth)
{
    if (in.empty())
        return cv::Mat();
    return perPixel(in, storeFor(outDepth), ToneMap(t));
}

cv::Mat dualTone(const cv::Mat& in, const SplitSettings& s, int outDepth)
{
    if (in.empty())
        return cv::Mat();
    return perPixel(in, storeFor(outDepth), SplitMap(s));
}

cv::Mat simpleGrain(const cv::Mat& in, const GrainSettings& g, int outDepth)
{
    if (in.empty())
        return cv::Mat();
    if (!(g.strength > 1e-4f))
        return in;
    VL_KERNEL_CHECK(in.channels() == 3 && (in.depth() == CV_16U || in.depth() == CV_32F));
    VL_KERNEL_CHECK(outDepth == CV_16U || outDepth == CV_32F);
    const GrainMap grain(g, in.cols, in.rows);
    float kernel[5][5];
    if (!grainBlur(g, kernel))
        return perPixel(in, outDepth == CV_16U ? Store::U16 : Store::F32, grain);
    // The grain is drawn into the image's own format (a 16-bit one's steps
    // kept as float), then softened by lowpass5x5 into it.
    cv::Mat out = largeMat(in.size(), outDepth == CV_16U ? CV_16UC3 : CV_32FC3);
    sweep(in.cols, in.rows, kernel,
          [&](int y, Row& row) {
              loadRow(in, y, row);
              mapRow(row, y, grain);
              if (outDepth == CV_16U)
                  quantizeRow(row);
          },
          [&](Row& row, int y) { storeBlurredRow(row, out, y); });
    return out;
}

cv::Mat finish(cv::Size size, const FinishPlan& plan, const FinishSource& source, const FinishDone& done)
{
    const int W = size.width, H = size.height;
    cv::Mat out = largeMat(size, CV_16UC3);
    if (out.empty())
        return out;
    std::optional<ToneMap> tone;
    std::optional<SplitMap> split;
    std::optional<GrainMap> grain;
    if (plan.tone)
        tone.emplace(*plan.tone);
    if (plan.split)
        split.emplace(*plan.split);
    if (plan.grain)
        grain.emplace(*plan.grain, W, H);
    float kernel[5][5];
    const bool blur = plan.grain && grainBlur(*plan.grain, kernel);
    const End end = blur ? End::Blurred : plan.steps16 ? End::Steps16 : End::Rounded;
    // A last stage in 16-bit steps before an end in them needs no steps of
    // its own: the end's rounding of the unrounded value is the same step.
    const bool lastIsEnd = end == End::Steps16;
    const bool toneLast = !split && !grain;
    const bool splitLast = !grain;
    auto draw = [&](int y, Row& row) {
        if (source.image16) {
            loadRow(*source.image16, y, row);
        } else {
            row.interleaved.resize(size_t(3) * size_t(W));
            source.read(source.context, y, row.interleaved.data());
            loadRow(row.interleaved.data(), W, row);
        }
        auto stage = [&](const auto& map, bool steps, bool last) {
            if (!map)
                return;
            mapRow(row, y, *map);
            if (steps && !(last && lastIsEnd))
                quantizeRow(row);
        };
        stage(tone, true, toneLast);
        stage(split, plan.steps16, splitLast);
        stage(grain, plan.steps16, true);
    };
    auto store = [&](Row& row, int y) {
        ushort* d = out.ptr<ushort>(y);
        storeRow16(row, end, d, W);
        if (done.row)
            done.row(done.context, y, d);
    };
    sweep(W, H, blur ? kernel : nullptr, draw, store);
    return out;
}

void toneRow(const ToneSettings& t, float* rgb, int n)
{
    const ToneMap tone(t);
    forGroups(n, [&](int x, auto count) {
        VF r, g, b;
        load3(rgb + 3 * x, count, r, g, b);
        tone(r, g, b, x, 0);
        const VF k = vf(1.0f / 65535.0f);
        store3(rgb + 3 * x, steps16(r) * k, steps16(g) * k, steps16(b) * k, count);
    });
}

// Declared extern first: a constant at namespace scope is otherwise seen in
// its own file only.
extern const FinishingKernels kernels;
const FinishingKernels kernels{simulateLightRoom, dualTone, simpleGrain, finish, toneRow};

}
