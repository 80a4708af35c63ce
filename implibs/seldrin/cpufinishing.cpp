#include "cpufinishing.h"
#include "glbasicimageadjustment.h"
#include "glimfilters/cpugaussianblur.h"
#include "imageio/workspace.h"
#include <opencv2/core/utility.hpp>
#include <algorithm>
#include <cmath>
#include <vector>

namespace {

inline float clampf(float v, float lo, float hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

inline float smoothstep01(float x)
{
    const float t = clampf(x, 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

inline float mixf(float a, float b, float t)
{
    return a + t * (b - a);
}

inline float fractf(float x)
{
    return x - std::floor(x);
}

// Runs fn(const float in[3], float out[3], x, y) over every pixel, reading
// CV_16UC3 or CV_32FC3 and writing outDepth as the GPU's target would store.
template <typename Fn>
cv::Mat perPixel(const cv::Mat& in, int outDepth, Fn fn)
{
    CV_Assert(in.channels() == 3 && (in.depth() == CV_16U || in.depth() == CV_32F));
    CV_Assert(outDepth == CV_16U || outDepth == CV_32F);
    cv::Mat out(in.size(), CV_MAKETYPE(outDepth, 3));
    cv::parallel_for_(cv::Range(0, in.rows), [&](const cv::Range& r) {
        for (int y = r.start; y < r.end; ++y) {
            const ushort* s16 = in.depth() == CV_16U ? in.ptr<ushort>(y) : nullptr;
            const float* s32 = in.depth() == CV_32F ? in.ptr<float>(y) : nullptr;
            ushort* d16 = outDepth == CV_16U ? out.ptr<ushort>(y) : nullptr;
            float* d32 = outDepth == CV_32F ? out.ptr<float>(y) : nullptr;
            for (int x = 0; x < in.cols; ++x) {
                float c[3], o[3];
                for (int i = 0; i < 3; ++i)
                    c[i] = s16 ? float(s16[3 * x + i]) * (1.0f / 65535.0f) : s32[3 * x + i];
                fn(c, o, x, y);
                for (int i = 0; i < 3; ++i) {
                    if (d16)
                        d16[3 * x + i] = ushort(int(clampf(o[i], 0.0f, 1.0f) * 65535.0f + 0.5f));
                    else
                        d32[3 * x + i] = o[i];
                }
            }
        }
    });
    return out;
}

// ---- simulatelradjust.frag ----
const float kLuma[3] = {0.299f, 0.518f, 0.183f};

void rgb2hsv(const float* c, float* hsv)
{
    // K = (0, -1/3, 2/3, -1)
    float p[4];
    if (c[1] >= c[2]) {
        p[0] = c[1]; p[1] = c[2]; p[2] = 0.0f; p[3] = -1.0f / 3.0f;
    } else {
        p[0] = c[2]; p[1] = c[1]; p[2] = -1.0f; p[3] = 2.0f / 3.0f;
    }
    float q[4];
    if (c[0] >= p[0]) {
        q[0] = c[0]; q[1] = p[1]; q[2] = p[2]; q[3] = p[0];
    } else {
        q[0] = p[0]; q[1] = p[1]; q[2] = p[3]; q[3] = c[0];
    }
    const float d = q[0] - std::min(q[3], q[1]);
    const float e = 1.0e-5f;
    hsv[0] = std::fabs(q[2] + (q[3] - q[1]) / (6.0f * d + e));
    hsv[1] = d / (q[0] + e);
    hsv[2] = q[0];
}

void hsv2rgb(const float* hsv, float* rgb)
{
    const float off[3] = {1.0f, 2.0f / 3.0f, 1.0f / 3.0f};
    for (int i = 0; i < 3; ++i) {
        const float p = clampf(std::fabs(fractf(hsv[0] + off[i]) * 6.0f - 3.0f) - 1.0f, 0.0f, 1.0f);
        rgb[i] = hsv[2] * mixf(1.0f, p, hsv[1]);
    }
}

// ---- glsplittone.frag ----
void hsl2rgb(float h, float s, float l, float* rgb)
{
    const float off[3] = {1.0f, 2.0f / 3.0f, 1.0f / 3.0f};
    const float c = (1.0f - std::fabs(2.0f * l - 1.0f)) * s;
    for (int i = 0; i < 3; ++i)
        rgb[i] = clampf(std::fabs(fractf(h + off[i]) * 6.0f - 3.0f) - 1.0f, 0.0f, 1.0f) * c + (l - 0.5f * c);
}

float sstep(float e0, float e1, float x)
{
    if (e1 == e0)
        return x < e0 ? 0.0f : 1.0f;
    return smoothstep01((x - e0) / (e1 - e0));
}

// ---- simplegrain.frag: the widely published GLSL noise functions ----
struct V3
{
    float x, y, z;
};

inline float mod289(float x)
{
    return x - std::floor(x * (1.0f / 289.0f)) * 289.0f;
}

inline float permute(float x)
{
    return mod289(((x * 34.0f) + 1.0f) * x);
}

inline float taylorInvSqrt(float r)
{
    return 1.79284291400159f - 0.85373472095314f * r;
}

inline float fade(float t)
{
    return t * t * t * (t * (t * 6.0f - 15.0f) + 10.0f);
}

inline float stepf(float edge, float x)
{
    return x < edge ? 0.0f : 1.0f;
}

inline float modf289Period(float x, float period)
{
    return period == 0.0f ? x : x - period * std::floor(x / period);
}

inline float dot3(const V3& a, const V3& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

float simplex(V3 v)
{
    const float Cx = 1.0f / 6.0f, Cy = 1.0f / 3.0f;
    const float s = v.x * Cy + v.y * Cy + v.z * Cy;
    V3 i{std::floor(v.x + s), std::floor(v.y + s), std::floor(v.z + s)};
    const float t = i.x * Cx + i.y * Cx + i.z * Cx;
    const V3 x0{v.x - i.x + t, v.y - i.y + t, v.z - i.z + t};
    const V3 g{stepf(x0.y, x0.x), stepf(x0.z, x0.y), stepf(x0.x, x0.z)};
    const V3 l{1.0f - g.x, 1.0f - g.y, 1.0f - g.z};
    const V3 i1{std::min(g.x, l.z), std::min(g.y, l.x), std::min(g.z, l.y)};
    const V3 i2{std::max(g.x, l.z), std::max(g.y, l.x), std::max(g.z, l.y)};
    const V3 x1{x0.x - i1.x + Cx, x0.y - i1.y + Cx, x0.z - i1.z + Cx};
    const V3 x2{x0.x - i2.x + Cy, x0.y - i2.y + Cy, x0.z - i2.z + Cy};
    const V3 x3{x0.x - 0.5f, x0.y - 0.5f, x0.z - 0.5f};
    i = V3{mod289(i.x), mod289(i.y), mod289(i.z)};
    const float oz[4] = {0.0f, i1.z, i2.z, 1.0f};
    const float oy[4] = {0.0f, i1.y, i2.y, 1.0f};
    const float ox[4] = {0.0f, i1.x, i2.x, 1.0f};
    const float nsx = 2.0f / 7.0f, nsy = 0.5f / 7.0f - 1.0f, nsz = 1.0f / 7.0f;
    const V3* xs[4] = {&x0, &x1, &x2, &x3};
    float sum = 0.0f;
    for (int k = 0; k < 4; ++k) {
        const float p = permute(permute(permute(i.z + oz[k]) + i.y + oy[k]) + i.x + ox[k]);
        const float j = p - 49.0f * std::floor(p * nsz * nsz);
        const float xq = std::floor(j * nsz);
        const float yq = std::floor(j - 7.0f * xq);
        const float gx = xq * nsx + nsy;
        const float gy = yq * nsx + nsy;
        const float h = 1.0f - std::fabs(gx) - std::fabs(gy);
        const float sh = -stepf(h, 0.0f);
        V3 grad{gx + (std::floor(gx) * 2.0f + 1.0f) * sh, gy + (std::floor(gy) * 2.0f + 1.0f) * sh, h};
        const float norm = taylorInvSqrt(dot3(grad, grad));
        grad = V3{grad.x * norm, grad.y * norm, grad.z * norm};
        const V3& xk = *xs[k];
        float m = std::max(0.6f - dot3(xk, xk), 0.0f);
        m = m * m;
        sum += m * m * dot3(grad, xk);
    }
    return 42.0f * sum;
}

// One lattice corner's gradient of the periodic Perlin noise from its hash.
inline V3 perlinGradient(float ixy)
{
    float gx = ixy * (1.0f / 7.0f);
    float gy = fractf(std::floor(gx) * (1.0f / 7.0f)) - 0.5f;
    gx = fractf(gx);
    const float gz = 0.5f - std::fabs(gx) - std::fabs(gy);
    const float sz = stepf(gz, 0.0f);
    gx -= sz * (stepf(0.0f, gx) - 0.5f);
    gy -= sz * (stepf(0.0f, gy) - 0.5f);
    V3 g{gx, gy, gz};
    const float norm = taylorInvSqrt(dot3(g, g));
    return V3{g.x * norm, g.y * norm, g.z * norm};
}

float periodicPerlin(V3 P, V3 rep)
{
    V3 Pi0{modf289Period(std::floor(P.x), rep.x), modf289Period(std::floor(P.y), rep.y),
           modf289Period(std::floor(P.z), rep.z)};
    V3 Pi1{modf289Period(Pi0.x + 1.0f, rep.x), modf289Period(Pi0.y + 1.0f, rep.y),
           modf289Period(Pi0.z + 1.0f, rep.z)};
    Pi0 = V3{mod289(Pi0.x), mod289(Pi0.y), mod289(Pi0.z)};
    Pi1 = V3{mod289(Pi1.x), mod289(Pi1.y), mod289(Pi1.z)};
    const V3 Pf0{fractf(P.x), fractf(P.y), fractf(P.z)};
    const V3 Pf1{Pf0.x - 1.0f, Pf0.y - 1.0f, Pf0.z - 1.0f};
    const float ix[4] = {Pi0.x, Pi1.x, Pi0.x, Pi1.x};
    const float iy[4] = {Pi0.y, Pi0.y, Pi1.y, Pi1.y};
    float n0[4], n1[4];
    for (int k = 0; k < 4; ++k) {
        const float ixy = permute(permute(ix[k]) + iy[k]);
        const V3 g0 = perlinGradient(permute(ixy + Pi0.z));
        const V3 g1 = perlinGradient(permute(ixy + Pi1.z));
        // Corner k: x from bit 0, y from bit 1.
        const float fx = (k & 1) ? Pf1.x : Pf0.x;
        const float fy = (k & 2) ? Pf1.y : Pf0.y;
        n0[k] = dot3(g0, V3{fx, fy, Pf0.z});
        n1[k] = dot3(g1, V3{fx, fy, Pf1.z});
    }
    const float fx = fade(Pf0.x), fy = fade(Pf0.y), fz = fade(Pf0.z);
    float nz[4];
    for (int k = 0; k < 4; ++k)
        nz[k] = mixf(n0[k], n1[k], fz);
    const float nyz0 = mixf(nz[0], nz[2], fy);
    const float nyz1 = mixf(nz[1], nz[3], fy);
    return 2.2f * mixf(nyz0, nyz1, fx);
}

inline float grainAt(float px, float py, float periodX, float periodY, float frame, float strength)
{
    const float o = simplex(V3{px / 2.5f, py / 2.5f, frame});
    const float n = periodicPerlin(V3{px, py, o}, V3{periodX, periodY, 0.0f});
    return n * 0.5f * strength + 0.5f;
}

inline float overlay(float base, float g)
{
    return base < 0.5f ? 2.0f * base * g : 1.0f - 2.0f * (1.0f - base) * (1.0f - g);
}

}

cv::Mat CpuFinishing::simulateLightRoom(const cv::Mat& in, float temperature, float tint, float saturation,
                                        float exposure, float contrast, float shadow, float highlight, float black,
                                        float white, int outDepth)
{
    if (in.empty())
        return cv::Mat();
    const auto k = GLBasicImageAdjustment::lightRoomCurve(exposure, contrast, shadow, highlight, black, white);
    const float ex = k.ex, ct = k.ct, sh = k.sh, hl = k.hl, a = k.a, b = k.b;
    const QMatrix3x3 m = GLBasicImageAdjustment::adaptationMatrixSRGB(temperature, tint);
    float A[3][3];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            A[r][c] = m(r, c);
    const float gamma = Workspace::m_workingGamma;
    const float invGamma = 1.0f / gamma;
    return perPixel(in, outDepth, [&](const float* c, float* out, int, int) {
        const float yIn = kLuma[0] * c[0] + kLuma[1] * c[1] + kLuma[2] * c[2];
        float y = std::pow(std::max(yIn, 0.0f), ex);
        const float s2 = smoothstep01(smoothstep01(y));
        y = mixf(y, s2, ct);
        if (y >= 0.5f)
            y = std::pow(y + 0.5f, hl) - 0.5f;
        else
            y = 0.5f - std::pow(0.5f - y, sh);
        y = a * y + b;
        y = std::min(y, 0.15f * yIn + 0.85f);
        y = clampf(y, 0.0f, 1.0f);

        float l[3];
        for (int i = 0; i < 3; ++i)
            l[i] = std::pow(std::max(c[i], 0.0f), gamma);
        if (saturation != 0.0f) {
            float hsv[3];
            rgb2hsv(l, hsv);
            hsv[1] = saturation > 0.0f ? std::pow(hsv[1], 1.0f / (1.0f + 3.0f * saturation))
                                       : hsv[1] * (1.0f + saturation);
            hsv2rgb(hsv, l);
        }
        float rgb[3];
        for (int r = 0; r < 3; ++r) {
            const float v = A[r][0] * l[0] + A[r][1] * l[1] + A[r][2] * l[2];
            rgb[r] = std::pow(clampf(v, 0.0f, 2.0f), invGamma);
        }
        const float gain = (y + 0.01f) / (yIn + 0.01f);
        for (float& v : rgb)
            v *= gain;
        const float gL = clampf(gain, 0.25f, 1.0f);
        const float yC = kLuma[0] * rgb[0] + kLuma[1] * rgb[1] + kLuma[2] * rgb[2];
        for (float& v : rgb)
            v = mixf(yC, v, 1.0f / gL);
        // Pulls an overflowing colour toward grey of luma y instead of clipping.
        const float mx = std::max(std::max(rgb[0], rgb[1]), rgb[2]);
        const float k = mx > 1.0f ? clampf((mx - 1.0f) / (mx - y), 0.0f, 1.0f) : 0.0f;
        for (int i = 0; i < 3; ++i)
            out[i] = mixf(rgb[i], y, k);
    });
}

cv::Mat CpuFinishing::dualTone(const cv::Mat& in, float highlightHue, float highlightStrength, float shadowHue,
                               float shadowStrength, float lowThreshold, float highThreshold, int outDepth)
{
    if (in.empty())
        return cv::Mat();
    const float hAmount = 0.8f * highlightStrength, sAmount = 0.8f * shadowStrength;
    return perPixel(in, outDepth, [&](const float* c, float* out, int, int) {
        const float l = 0.5f * (std::max(std::max(c[0], c[1]), c[2]) + std::min(std::min(c[0], c[1]), c[2]));
        float th[3], ts[3];
        hsl2rgb(highlightHue, 1.0f, l, th);
        hsl2rgb(shadowHue, 1.0f, l, ts);
        const float a = sstep(lowThreshold, highThreshold, c[0] * 0.2126f + c[1] * 0.7152f + c[2] * 0.0722f);
        for (int i = 0; i < 3; ++i) {
            const float v = mixf(c[i], th[i], hAmount * a);
            out[i] = mixf(v, ts[i], sAmount * (1.0f - a));
        }
    });
}

cv::Mat CpuFinishing::simpleGrain(const cv::Mat& in, float grainSize, float strength, float randomizer,
                                  bool luminanceOnly, float scale, int outDepth)
{
    if (in.empty())
        return cv::Mat();
    if (!(strength > 1e-4f))
        return in;
    const float W = float(in.cols), H = float(in.rows);
    const float size = scale * grainSize + 0.5f;
    const float Rx = W / size, Ry = H / size;
    // The grain is drawn into the image's own format, then softened into it.
    cv::Mat grained = perPixel(in, outDepth, [&](const float* c, float* out, int x, int y) {
        float tx = (float(x) + 0.5f) / W - 0.5f;
        float ty = (float(y) + 0.5f) / H - 0.5f;
        tx += tx >= 0.0f ? 1.0e-4f : -1.0e-4f;
        ty += ty >= 0.0f ? 1.0e-4f : -1.0e-4f;
        const float px = tx * Rx, py = ty * Ry;
        const float perX = Rx / tx, perY = Ry / ty;
        float g[3];
        if (luminanceOnly) {
            g[0] = g[1] = g[2] = grainAt(px, py, perX, perY, randomizer, strength);
        } else {
            g[0] = grainAt(px, py, perX, perY, randomizer + 0.3f, strength);
            g[1] = grainAt(px, py, perX, perY, randomizer, strength);
            g[2] = grainAt(px, py, perX, perY, randomizer + 0.5f, strength);
        }
        for (int i = 0; i < 3; ++i)
            out[i] = overlay(c[i], g[i]);
    });
    cv::Mat grainedF = grained;
    if (grained.depth() == CV_16U)
        grained.convertTo(grainedF, CV_32F, 1.0 / 65535.0);
    const cv::Mat soft = CpuGaussianBlur::lowpass5x5(grainedF, 0.2f * grainSize);
    if (outDepth == CV_32F)
        return soft;
    cv::Mat out;
    soft.convertTo(out, CV_16U, 65535.0);
    return out;
}
