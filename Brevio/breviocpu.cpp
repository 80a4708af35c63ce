#include "breviocpu.h"
#include <opencv2/core/utility.hpp>
#include <algorithm>
#include <cmath>

namespace {

float q16(float v)
{
    return std::nearbyint(std::clamp(v, 0.0f, 1.0f) * 65535.0f) / 65535.0f;
}

float smoothstep(float e0, float e1, float x)
{
    const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

float mix(float a, float b, float t)
{
    return a * (1.0f - t) + b * t;
}

// Rows of an image in parallel.
template <typename Fn>
void rows(int n, Fn fn)
{
    cv::parallel_for_(cv::Range(0, n), [&](const cv::Range& r) {
        for (int y = r.start; y < r.end; ++y)
            fn(y);
    });
}

constexpr float kR = 0.2126f, kG = 0.7152f, kB = 0.0722f;

}

cv::Mat BrevioCpu::toFloat(const cv::Mat& rgb16)
{
    cv::Mat f;
    rgb16.convertTo(f, CV_32F, rgb16.depth() == CV_16U ? 1.0 / 65535.0 : 1.0);
    return f;
}

cv::Mat BrevioCpu::to16U(const cv::Mat& rgb)
{
    cv::Mat m;
    rgb.convertTo(m, CV_16U, 65535.0);
    return m;
}

cv::Mat BrevioCpu::luma(const cv::Mat& rgb)
{
    CV_Assert(rgb.type() == CV_32FC3);
    cv::Mat y(rgb.size(), CV_32F);
    rows(rgb.rows, [&](int r) {
        const float* s = rgb.ptr<float>(r);
        float* o = y.ptr<float>(r);
        for (int c = 0; c < rgb.cols; ++c)
            o[c] = q16(kR * s[3 * c] + kG * s[3 * c + 1] + kB * s[3 * c + 2]);
    });
    return y;
}

cv::Mat BrevioCpu::rgbFromLuma(const cv::Mat& rgb, const cv::Mat& adjustedY, float satFactor, bool satCompensation)
{
    CV_Assert(rgb.type() == CV_32FC3 && adjustedY.type() == CV_32F && rgb.size() == adjustedY.size());
    cv::Mat out(rgb.size(), CV_32FC3);
    rows(rgb.rows, [&](int r) {
        const float* s = rgb.ptr<float>(r);
        const float* ya = adjustedY.ptr<float>(r);
        float* o = out.ptr<float>(r);
        for (int c = 0; c < rgb.cols; ++c) {
            const float* src = s + 3 * c;
            const float yOut = std::clamp(ya[c], 0.0f, 1.0f);
            const float yIn = 0.299f * src[0] + 0.518f * src[1] + 0.183f * src[2];
            const float gain = (yOut + 0.01f) / (yIn + 0.01f);
            const float gL = std::clamp(gain, 0.25f, 1.0f);
            const float k = satCompensation ? satFactor / gL : satFactor;
            float v[3];
            for (int i = 0; i < 3; ++i)
                v[i] = mix(yOut, gain * src[i], k);
            const float m = std::max({v[0], v[1], v[2]});
            const float a = m > 1.0f ? std::clamp((m - 1.0f) / (m - yOut), 0.0f, 1.0f) : 0.0f;
            for (int i = 0; i < 3; ++i)
                o[3 * c + i] = q16(mix(v[i], yOut, a));
        }
    });
    return out;
}

cv::Mat BrevioCpu::withLuma(const cv::Mat& y, const cv::Mat& rgb)
{
    CV_Assert(rgb.type() == CV_32FC3 && y.type() == CV_32F && rgb.size() == y.size());
    cv::Mat out(rgb.size(), CV_32FC3);
    rows(rgb.rows, [&](int r) {
        const float* s = rgb.ptr<float>(r);
        const float* yy = y.ptr<float>(r);
        float* o = out.ptr<float>(r);
        for (int c = 0; c < rgb.cols; ++c) {
            // The offset keeps the ratio finite on black pixels.
            const float cr = s[3 * c] + 0.02f, cg = s[3 * c + 1] + 0.02f, cb = s[3 * c + 2] + 0.02f;
            const float old = kR * cr + kG * cg + kB * cb;
            const float k = (yy[c] + 0.02f) / old;
            o[3 * c] = q16(k * cr - 0.02f);
            o[3 * c + 1] = q16(k * cg - 0.02f);
            o[3 * c + 2] = q16(k * cb - 0.02f);
        }
    });
    return out;
}

namespace {

struct Band
{
    float k[3];
    float g[4];
};

// dadj() of detailadj.frag: one band difference amplified or flattened, the
// three forms (overall, shadow, highlight) blended by the base's level.
float adjust(float value, float base, const Band& b, float gl)
{
    const float d = value - base;
    const float n = std::fabs(d);
    const float s = d > 0.0f ? 1.0f : (d < 0.0f ? -1.0f : 0.0f);
    const float tw = smoothstep(0.0f, b.g[3], n);
    const float tl = smoothstep(0.0f, gl, n);
    float r[3];
    for (int i = 0; i < 3; ++i) {
        const float nl = n * b.k[i];
        // A negative gain inverts the difference; the power keeps that sign.
        const float sn = nl > 0.0f ? 1.0f : (nl < 0.0f ? -1.0f : 0.0f);
        const float ng = sn * std::pow(std::fabs(nl), b.g[i]);
        const float nb = mix(ng, nl, tw);
        r[i] = mix(std::min(ng, std::min(nl, n)), nb, tl);
    }
    float o = mix(r[1], r[0], smoothstep(0.1f, 0.6f, base));
    o = mix(o, r[2], smoothstep(0.4f, 0.9f, base));
    return o * s;
}

Band band(const QVector3D& gain, const QVector4D& boost)
{
    return Band{{gain.x(), gain.y(), gain.z()}, {boost.x(), boost.y(), boost.z(), boost.w()}};
}

}

cv::Mat BrevioCpu::detail(const cv::Mat& y, const cv::Mat& small, const cv::Mat& medium, const cv::Mat& large,
                          const BrevioChain::DetailUniforms& u)
{
    CV_Assert(y.type() == CV_32F && small.type() == CV_8U && medium.type() == CV_8U && large.type() == CV_8U);
    const Band sb = band(u.sgain, u.sboost);
    const Band mb = band(u.mgain, u.mboost);
    const Band lb = band(u.lgain, u.lboost);
    const QVector4D m = u.midxyKsKh;
    const QVector4D bw = u.bwPoint;
    cv::Mat out(y.size(), CV_32F);
    rows(y.rows, [&](int r) {
        const float* yy = y.ptr<float>(r);
        const uchar* p1 = small.ptr<uchar>(r);
        const uchar* p2 = medium.ptr<uchar>(r);
        const uchar* p3 = large.ptr<uchar>(r);
        float* o = out.ptr<float>(r);
        for (int c = 0; c < y.cols; ++c) {
            const float b1 = float(p1[c]) / 255.0f, b2 = float(p2[c]) / 255.0f, b3 = float(p3[c]) / 255.0f;
            const float dY = b3 - m.x();
            const float k = mix(m.z(), m.w(), smoothstep(-0.05f, 0.05f, dY));
            float acc = m.y() + k * dY;
            acc += adjust(b2, b3, lb, 0.002f);
            acc += adjust(b1, b2, mb, 0.005f);
            acc += adjust(yy[c], b1, sb, 0.01f);
            float yb = acc - bw.x();
            yb = yb * mix(bw.y(), 1.0f, smoothstep(-0.02f, 0.02f, yb)) + bw.x();
            float yw = acc - bw.z();
            yw = yw * mix(1.0f, bw.w(), smoothstep(-0.02f, 0.02f, yw)) + bw.z();
            o[c] = q16(acc < bw.x() ? yb : (acc > bw.z() ? yw : acc));
        }
    });
    return out;
}
