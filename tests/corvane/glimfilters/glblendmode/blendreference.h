/*
 * Computes in double precision the pixel values that the GPU blend results are compared with.
 * layerBlend and maskBlend are the entry points: for modes 2 to 27 both clamp the canvas and layer
 * colours, let blendout form the blended colour and mix that over the canvas. blendout passes
 * per-channel modes to channel and handles the luma and hue modes itself, since those need three
 * channels at once. Nothing keeps state, so a caller may repeat a pixel with slightly changed
 * inputs.
 */
#pragma once
// CPU reference of the layer blend formulas, written from their definitions
// (per channel on colours clamped to 0..1; luma 0.30/0.59/0.11; hue in sixths).
#include <algorithm>
#include <array>
#include <cmath>

namespace blendref {

using C3 = std::array<double, 3>;

inline double luma(const C3& c) { return 0.30 * c[0] + 0.59 * c[1] + 0.11 * c[2]; }
inline double chroma(const C3& c)
{
    // The added 1e-6 keeps the divisor in hue above zero, so a grey colour gets hue 0.
    return std::max({c[0], c[1], c[2]}) - std::min({c[0], c[1], c[2]}) + 0.000001;
}
// Red largest gives about -1 to 1, green 1 to 3, blue 3 to 5. Magenta (1, 0, 1) ties and takes the
// red branch, giving about -1 rather than 5.
inline double hue(const C3& c)
{
    const double d = chroma(c);
    const double R = c[0], G = c[1], B = c[2];
    if (R >= std::max(G, B))
        return (G - B) / d;
    if (G >= B && G > R)
        return (B - R) / d + 2;
    return (R - G) / d + 4;
}
// Needs L in 0..1. With h 0.5, c 0.4, L 0.9 the colour (0.4, 0.2, 0) has luma 0.238, shifts to
// (1.062, 0.862, 0.662), and t = 0.062 / 0.162 brings red back to 1.
inline C3 fromHCL(double h, double c, double L)
{
    C3 col{};
    // Largest channel c, smallest 0, middle c x distance to the nearest even integer.
    if (h <= 1) {
        const double mid = c * std::abs(h);
        col = h >= 0 ? C3{c, mid, 0} : C3{c, 0, mid};
    } else if (h <= 3) {
        const double mid = c * std::abs(h - 2);
        col = h >= 2 ? C3{0, c, mid} : C3{mid, c, 0};
    } else {
        const double mid = c * std::abs(h - 4);
        col = h >= 4 ? C3{mid, 0, c} : C3{0, mid, c};
    }
    // The luma weights sum to 1, so one shift added to each channel moves the luma by just that
    // amount.
    const double shift = L - luma(col);
    for (double& x : col)
        x += shift;
    // t is the smallest pull towards grey L that fits the channels into 0..1; the luma stays L.
    double t = 0;
    for (double x : col) {
        if (x < 0)
            t = std::max(t, -x / (L - x));
        else if (x > 1)
            t = std::max(t, (1 - x) / (L - x));
    }
    for (double& x : col)
        x = x + t * (L - x);
    return col;
}

// At f = 0 the result is 0 even for b = 1, where an f just above 0 gives 1: a jump in the formula.
inline double burn(double b, double f) { return f == 0 ? 0 : std::max(1 - (1 - b) / f, 0.0); }
inline double dodge(double b, double f) { return f == 1 ? 1 : std::min(b / (1 - f), 1.0); }
inline double vivid(double b, double f) { return f < 0.5 ? burn(b, 2 * f) : dodge(b, 2 * (f - 0.5)); }

inline double channel(int mode, double b, double f)
{
    switch (mode) {
    case 2: return std::min(b, f);
    case 3: return b * f;
    case 4: return burn(b, f);
    case 5: return std::max(b + f - 1, 0.0);
    case 7: return std::max(b, f);
    case 8: return 1 - (1 - b) * (1 - f);
    case 9: return dodge(b, f);
    case 10: return std::min(b + f, 1.0);
    case 12: return b < 0.5 ? 2 * b * f : 1 - 2 * (1 - b) * (1 - f);
    case 13: return f < 0.5 ? 2 * b * f + b * b * (1 - 2 * f) : std::sqrt(b) * (2 * f - 1) + 2 * b * (1 - f);
    case 14: return f < 0.5 ? 2 * f * b : 1 - 2 * (1 - f) * (1 - b);
    case 15: return vivid(b, f);
    case 16: return f < 0.5 ? std::max(b + 2 * f - 1, 0.0) : std::min(b + 2 * (f - 0.5), 1.0);
    case 17: return f < 0.5 ? std::min(b, 2 * f) : std::max(b, 2 * (f - 0.5));
    case 18: return vivid(b, f) < 0.5 ? 0 : 1;
    case 19: return std::abs(b - f);
    case 20: return b + f - 2 * b * f;
    // May go down to -1; layerBlend passes the negative value on.
    case 25: return b - f;
    case 26: return std::clamp((b >= 0.000001 ? 1.0 : 0.0) * b / (f + 0.000001), 0.0, 1.0);
    case 27: return b * (1 - f);
    default: return f;
    }
}

// The blend output of a mode (modes 0, 1 and out-of-range give f).
inline C3 blendout(int mode, const C3& b, const C3& f)
{
    switch (mode) {
    // On equal luma the layer colour wins, here and in mode 11.
    case 6: return luma(f) <= luma(b) ? f : b;
    case 11: return luma(f) >= luma(b) ? f : b;
    case 21: return fromHCL(hue(f), chroma(b), luma(b));
    case 22: return fromHCL(hue(b), chroma(f), luma(b));
    case 23: return fromHCL(hue(f), chroma(f), luma(b));
    case 24: return fromHCL(hue(b), chroma(b), luma(f));
    default: {
        C3 out{};
        for (int i = 0; i < 3; ++i)
            out[i] = (mode >= 2 && mode <= 27) ? channel(mode, b[i], f[i]) : f[i];
        return out;
    }
    }
}

inline C3 clamp01(const double* v)
{
    return {std::clamp(v[0], 0.0, 1.0), std::clamp(v[1], 0.0, 1.0), std::clamp(v[2], 0.0, 1.0)};
}

// One pixel of the layer blend pass, layer placed inside the canvas (modes 0 and 2..27).
inline std::array<double, 4> layerBlend(int mode, const double* ba, const double* fa, double strength)
{
    const double opacity = fa[3] * strength;
    std::array<double, 4> out{};
    if (mode < 2 || mode > 27) {
        for (int i = 0; i < 3; ++i)
            out[i] = ba[i] + (fa[i] - ba[i]) * opacity;
    } else {
        const C3 b = clamp01(ba), f = clamp01(fa);
        const C3 o = blendout(mode, b, f);
        for (int i = 0; i < 3; ++i)
            out[i] = b[i] + (o[i] - b[i]) * opacity;
    }
    out[3] = ba[3];
    return out;
}

// One pixel of the mask blend program (modes 0 and 2..27): ba canvas, fa layer, m mask.
inline std::array<double, 4> maskBlend(int mode, const double* ba, const double* fa, double m, double strength,
                                       double minAlpha)
{
    const C3 b = clamp01(ba), f = clamp01(fa);
    const C3 o = (mode >= 2 && mode <= 27) ? blendout(mode, b, f) : f;
    // The mask and strength scale the span above minAlpha: strength 0.7, m 0.5, minAlpha 0.2 give
    // 0.8 * 0.35 + 0.2 = 0.48.
    const double n = (1 - minAlpha) * strength * m + minAlpha;
    std::array<double, 4> out{};
    out[3] = fa[3] * (1 - ba[3]) + ba[3];
    // These modes skip the alpha weighting below, which sums blend, layer and canvas by where
    // both, one or the other cover the pixel.
    const bool direct = mode == 6 || (mode >= 21 && mode <= 26);
    for (int i = 0; i < 3; ++i) {
        const double c = direct ? o[i]
                                : o[i] * fa[3] * ba[3] + f[i] * fa[3] * (1 - ba[3]) + b[i] * ba[3] * (1 - fa[3]);
        out[i] = c * n + b[i] * (1 - n);
    }
    return out;
}

}
