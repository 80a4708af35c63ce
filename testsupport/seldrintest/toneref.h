#pragma once
// Double-precision references of the tone and colour passes the AI adjustment
// finishes its result with, written from their formulas one pixel at a time
// (RGB in 0..1): the basic tone and colour pass
// (GLBasicImageAdjustment::simulateLightRoom) and the split tone
// (GLSplitTone::dualTone), with the colour helpers the passes share.
#include "seldrin/colorscience.h"
#include <opencv2/core.hpp>
#include <algorithm>
#include <cmath>

namespace vltest {
namespace toneref {

inline double smoothstep(double e0, double e1, double x)
{
    if (e1 == e0)
        return x < e0 ? 0.0 : 1.0;
    const double t = std::min(std::max((x - e0) / (e1 - e0), 0.0), 1.0);
    return t * t * (3.0 - 2.0 * t);
}

inline double mix(double a, double b, double t)
{
    return a + (b - a) * t;
}

inline double clamp(double v, double lo, double hi)
{
    return std::min(std::max(v, lo), hi);
}

// The luma weights of the tone curves and of the luminance-driven colour.
const cv::Vec3d kLumaG(0.299, 0.518, 0.183);
const cv::Vec3d kLuma709(0.2126, 0.7152, 0.0722);

// RGB to HSV (hue 0..1) with the shaders' guard against division by zero.
inline cv::Vec3d rgb2hsv(const cv::Vec3d& c)
{
    const double M = std::max({c[0], c[1], c[2]}), m = std::min({c[0], c[1], c[2]});
    const double d = M - m, e = 1e-5;
    double h;
    if (M == c[0])
        h = (c[1] - c[2]) / (6 * d + e);
    else if (M == c[1])
        h = 1.0 / 3.0 + (c[2] - c[0]) / (6 * d + e);
    else
        h = 2.0 / 3.0 + (c[0] - c[1]) / (6 * d + e);
    return cv::Vec3d(std::abs(h < 0 ? h + 1.0 : h), d / (M + e), M);
}

inline cv::Vec3d hsv2rgb(const cv::Vec3d& c)
{
    const double off[3] = {1.0, 2.0 / 3.0, 1.0 / 3.0};
    cv::Vec3d out;
    for (int i = 0; i < 3; ++i) {
        double f = c[0] + off[i];
        f -= std::floor(f);
        out[i] = c[2] * mix(1.0, clamp(std::abs(f * 6 - 3) - 1, 0.0, 1.0), c[1]);
    }
    return out;
}

// A colour beyond white pulled toward its grey y until its largest channel is 1.
inline cv::Vec3d protectedClamp(const cv::Vec3d& rgb, double y)
{
    const double m = std::max({rgb[0], rgb[1], rgb[2]});
    const double a = m > 1 ? clamp((m - 1) / (m - y), 0.0, 1.0) : 0.0;
    return rgb + a * (cv::Vec3d(y, y, y) - rgb);
}

// The white balance of temperature t and tint n (both -1..1) as a matrix on
// linear RGB.
inline cv::Matx33d sliderMatrix(double t, double n)
{
    double mired = t <= 0 ? 200.0 - 50.0 * t : 200.0 * (1.0 - 0.6428 * t);
    mired = clamp(mired, 71.4, 250.0);
    return cv::Matx33d(ColorScience::getAdaptationMatrix(5000.0f, float(1e6 / mired), float(-0.02 * n))).inv();
}

// simulateLightRoom's arguments in its order.
struct LightRoom
{
    double t, n, sat, ex, ct, sh, hl, bl, wh;
};

// The basic tone and colour pass on one pixel in the working space of gamma g:
// a tone curve on the luma (exposure, contrast, shadows and highlights, black
// and white points), saturation and white balance on the linear colour, the
// colour scaled to the new luma with its saturation compensated.
inline cv::Vec3d lightRoom(const cv::Vec3d& c, const LightRoom& p, double g)
{
    const double ex = p.ex >= 0 ? 1 / (4 * p.ex + 1) : 1 - 2 * p.ex;
    const double ct = p.ct < 0 ? 0.6 * p.ct : p.ct;
    const double sh = p.sh >= 0 ? 1 + 0.15 * p.sh : 1 / (1 - 0.15 * p.sh);
    const double hl = p.hl >= 0 ? 1 + 0.27 * p.hl : 1 / (1 - 0.33 * p.hl);
    const double bl = p.bl * (p.bl >= 0 ? -0.1 : -0.2);
    const double a = 1 / (1 - 0.2 * p.wh - bl), b = -a * bl;
    const double yIn = kLumaG.dot(c);
    double y = std::pow(yIn, ex);
    y = mix(y, smoothstep(0, 1, smoothstep(0, 1, y)), ct);
    y = y >= 0.5 ? std::pow(y + 0.5, hl) - 0.5 : 0.5 - std::pow(0.5 - y, sh);
    y = clamp(std::min(a * y + b, 0.15 * yIn + 0.85), 0.0, 1.0);
    cv::Vec3d l(std::pow(c[0], g), std::pow(c[1], g), std::pow(c[2], g)), rgb;
    if (p.sat != 0) {
        cv::Vec3d hsv = rgb2hsv(l);
        hsv[1] = p.sat >= 0 ? std::pow(hsv[1], 1 / (1 + 3 * p.sat)) : hsv[1] * (1 + p.sat);
        l = hsv2rgb(hsv);
    }
    l = sliderMatrix(p.t, p.n) * l;
    for (int i = 0; i < 3; ++i)
        rgb[i] = std::pow(clamp(l[i], 0.0, 2.0), 1 / g);
    const double gain = (y + 0.01) / (yIn + 0.01);
    rgb *= gain;
    const double gL = clamp(gain, 0.25, 1.0);
    const double yC = kLumaG.dot(rgb);
    rgb = cv::Vec3d(yC, yC, yC) + (rgb - cv::Vec3d(yC, yC, yC)) * (1 / gL);
    rgb = protectedClamp(rgb, y);
    for (int i = 0; i < 3; ++i)
        rgb[i] = clamp(rgb[i], 0.0, 1.0);
    return rgb;
}

// HSL (hue 0..1) to RGB.
inline cv::Vec3d hsl2rgb(double h, double s, double l)
{
    const double off[3] = {1.0, 2.0 / 3.0, 1.0 / 3.0};
    const double c = (1.0 - std::abs(2.0 * l - 1.0)) * s;
    cv::Vec3d out;
    for (int i = 0; i < 3; ++i) {
        double f = h + off[i];
        f -= std::floor(f);
        out[i] = clamp(std::abs(f * 6.0 - 3.0) - 1.0, 0.0, 1.0) * c + (l - 0.5 * c);
    }
    return out;
}

// dualTone's arguments in its order: highlight hue and strength, shadow hue and
// strength, the luma range of the transition from shadows to highlights.
struct DualTone
{
    double hh, hs, sh, ss, lo, hi;
};

// The split tone on one pixel: mixed toward the pixel's lightness in the
// highlight hue by the highlights' share, then in the shadow hue by the rest.
inline cv::Vec3d dualTone(cv::Vec3d c, const DualTone& d)
{
    const double M = std::max({c[0], c[1], c[2]});
    const double m = std::min({c[0], c[1], c[2]});
    const double l = 0.5 * (M + m);
    const cv::Vec3d th = hsl2rgb(d.hh, 1, l);
    const cv::Vec3d ts = hsl2rgb(d.sh, 1, l);
    const double a = smoothstep(d.lo, d.hi, kLuma709.dot(c));
    for (int i = 0; i < 3; ++i) {
        c[i] = mix(c[i], th[i], 0.8 * d.hs * a);
        c[i] = mix(c[i], ts[i], 0.8 * d.ss * (1 - a));
    }
    return c;
}

} // namespace toneref
} // namespace vltest
