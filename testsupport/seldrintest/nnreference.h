#pragma once
// CPU reference of the network engine's layer operations, in double, for tests:
// feature maps of C channels, convolutions with the packed kernels' element
// order (y, x, input, output), activations, and rounding to half floats as the
// engine's RGBA16F tensors store values.
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace nnref {

struct Tensor
{
    int h = 0, w = 0, c = 0;
    std::vector<double> v;
    Tensor() = default;
    Tensor(int height, int width, int channels) : h(height), w(width), c(channels), v(size_t(height) * width * channels) {}
    double& at(int y, int x, int ch) { return v[(size_t(y) * w + x) * c + ch]; }
    double at(int y, int x, int ch) const { return v[(size_t(y) * w + x) * c + ch]; }
    // Zero outside the image, as the engine's border reads.
    double padded(int y, int x, int ch) const { return y < 0 || x < 0 || y >= h || x >= w ? 0.0 : at(y, x, ch); }
};

// The value a half float holds (round to nearest even).
inline float toHalf(float v)
{
    cv::Mat f(1, 1, CV_32F, cv::Scalar(v)), h, back;
    f.convertTo(h, CV_16F);
    h.convertTo(back, CV_32F);
    return back.at<float>(0);
}

inline std::vector<float> toHalf(std::vector<float> v)
{
    cv::Mat f(1, int(v.size()), CV_32F, v.data()), h, back;
    f.convertTo(h, CV_16F);
    h.convertTo(back, CV_32F);
    return std::vector<float>(back.begin<float>(), back.end<float>());
}

inline void roundToHalf(Tensor& t)
{
    for (double& x : t.v)
        x = toHalf(float(x));
}

// Values uniform in lo..hi, already half floats.
inline Tensor random(int h, int w, int c, unsigned seed, double lo = -1, double hi = 1)
{
    Tensor t(h, w, c);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(lo, hi);
    for (double& x : t.v)
        x = u(rng);
    roundToHalf(t);
    return t;
}

// Activations: 0 none, 1 ELU, 2 ReLU, 3 leaky ReLU (0.1).
inline double activate(double x, int act)
{
    if (act == 1)
        return x > 0 ? x : std::exp(x) - 1;
    if (act == 2)
        return std::max(x, 0.0);
    if (act == 3)
        return x > 0 ? x : 0.1 * x;
    return x;
}

struct Kernel
{
    int kh, kw, in, out;
    std::vector<float> v; // (y, x, input, output), row-major
    double at(int y, int x, int i, int o) const { return v[((size_t(y) * kw + x) * in + i) * out + o]; }
};

// "Same" convolution with zero border: out(y, x, o) = act(sum in(y + ky - kh/2,
// x + kx - kw/2, i) k(ky, kx, i, o) + extra[o]), rounded to half.
inline Tensor conv(const Tensor& in, const Kernel& k, const std::vector<double>& extra, int act)
{
    Tensor out(in.h, in.w, k.out);
    for (int y = 0; y < in.h; ++y)
        for (int x = 0; x < in.w; ++x)
            for (int o = 0; o < k.out; ++o) {
                double s = extra.empty() ? 0.0 : extra[size_t(o)];
                for (int ky = 0; ky < k.kh; ++ky)
                    for (int kx = 0; kx < k.kw; ++kx)
                        for (int i = 0; i < k.in; ++i)
                            s += in.padded(y + ky - k.kh / 2, x + kx - k.kw / 2, i) * k.at(ky, kx, i, o);
                out.at(y, x, o) = activate(s, act);
            }
    roundToHalf(out);
    return out;
}

// Largest |a - b| over the first channels of both, relative to 1 + |b|.
inline double maxRelativeError(const Tensor& a, const Tensor& b, int channels)
{
    double worst = 0;
    for (int y = 0; y < b.h; ++y)
        for (int x = 0; x < b.w; ++x)
            for (int ch = 0; ch < channels; ++ch) {
                const double d = std::abs(a.at(y, x, ch) - b.at(y, x, ch)) / (1.0 + std::abs(b.at(y, x, ch)));
                if (!(d <= worst))
                    worst = std::isnan(d) ? INFINITY : d;
            }
    return worst;
}

// 2x2 average pooling.
inline Tensor pool2(const Tensor& in)
{
    Tensor out(in.h / 2, in.w / 2, in.c);
    for (int y = 0; y < out.h; ++y)
        for (int x = 0; x < out.w; ++x)
            for (int c = 0; c < in.c; ++c)
                out.at(y, x, c) = 0.25 * (in.at(2 * y, 2 * x, c) + in.at(2 * y, 2 * x + 1, c) + in.at(2 * y + 1, 2 * x, c)
                                          + in.at(2 * y + 1, 2 * x + 1, c));
    roundToHalf(out);
    return out;
}

// 2x bilinear upsampling as the engine samples it: output texel j reads the
// input j/2 + 1/(4(2w - 1)) texels from input texel 0's centre, w the input's
// width in both directions (the pyramid's mapping takes the width ratio for
// both); beyond the edge zero (edge = false) or the edge value.
inline Tensor upsample2(const Tensor& in, bool edge)
{
    Tensor out(in.h * 2, in.w * 2, in.c);
    auto sample = [&](double sy, double sx, int c) {
        const int y0 = int(std::floor(sy)), x0 = int(std::floor(sx));
        const double fy = sy - y0, fx = sx - x0;
        auto at = [&](int y, int x) {
            if (edge)
                return in.at(std::min(std::max(y, 0), in.h - 1), std::min(std::max(x, 0), in.w - 1), c);
            return in.padded(y, x, c);
        };
        return (at(y0, x0) * (1 - fx) + at(y0, x0 + 1) * fx) * (1 - fy) + (at(y0 + 1, x0) * (1 - fx) + at(y0 + 1, x0 + 1) * fx) * fy;
    };
    for (int y = 0; y < out.h; ++y)
        for (int x = 0; x < out.w; ++x)
            for (int c = 0; c < in.c; ++c)
                out.at(y, x, c) = sample(y / 2.0 + 1.0 / (4 * (2 * in.w - 1)), x / 2.0 + 1.0 / (4 * (2 * in.w - 1)), c);
    roundToHalf(out);
    return out;
}

// Instance normalisation per channel: (x - mean) / sqrt(var + 0.001) x scale + shift.
inline Tensor instanceNorm(const Tensor& in, const std::vector<float>& scale, const std::vector<float>& shift, bool relu)
{
    Tensor out(in.h, in.w, in.c);
    const double n = double(in.h) * in.w;
    for (int c = 0; c < in.c; ++c) {
        double mean = 0, var = 0;
        for (int i = 0; i < in.h * in.w; ++i)
            mean += in.v[size_t(i) * in.c + c];
        mean /= n;
        for (int i = 0; i < in.h * in.w; ++i)
            var += (in.v[size_t(i) * in.c + c] - mean) * (in.v[size_t(i) * in.c + c] - mean);
        const double inv = 1.0 / std::sqrt(var / n + 0.001);
        for (int i = 0; i < in.h * in.w; ++i) {
            const double y = (in.v[size_t(i) * in.c + c] - mean) * inv * scale[size_t(c)] + shift[size_t(c)];
            out.v[size_t(i) * in.c + c] = relu ? std::max(y, 0.0) : y;
        }
    }
    roundToHalf(out);
    return out;
}

// The channels of a, then those of b.
inline Tensor concat(const Tensor& a, const Tensor& b)
{
    Tensor out(a.h, a.w, a.c + b.c);
    for (int y = 0; y < a.h; ++y)
        for (int x = 0; x < a.w; ++x) {
            for (int c = 0; c < a.c; ++c)
                out.at(y, x, c) = a.at(y, x, c);
            for (int c = 0; c < b.c; ++c)
                out.at(y, x, a.c + c) = b.at(y, x, c);
        }
    return out;
}

inline Tensor add(const Tensor& a, const Tensor& b)
{
    Tensor out = a;
    for (size_t i = 0; i < out.v.size(); ++i)
        out.v[i] += b.v[i];
    roundToHalf(out);
    return out;
}

// OpenCV dnn's Convolution layer with the kernel's weights (OIHW), zero padding
// of half the kernel and the bias: the engine's independent peer.
inline cv::dnn::Net dnnConvolution(const Kernel& k, const std::vector<float>& bias)
{
    cv::dnn::LayerParams lp;
    lp.type = "Convolution";
    lp.name = "conv";
    lp.set("kernel_h", k.kh);
    lp.set("kernel_w", k.kw);
    lp.set("pad_h", k.kh / 2);
    lp.set("pad_w", k.kw / 2);
    lp.set("num_output", k.out);
    lp.set("bias_term", true);
    const int oihw[] = {k.out, k.in, k.kh, k.kw};
    cv::Mat w(4, oihw, CV_32F);
    for (int o = 0; o < k.out; ++o)
        for (int i = 0; i < k.in; ++i)
            for (int y = 0; y < k.kh; ++y)
                for (int x = 0; x < k.kw; ++x)
                    w.at<float>(cv::Vec4i(o, i, y, x)) = float(k.at(y, x, i, o));
    lp.blobs.push_back(w);
    lp.blobs.push_back(cv::Mat(1, k.out, CV_32F, const_cast<float*>(bias.data())).clone());
    cv::dnn::Net net;
    net.addLayerToPrev(lp.name, lp.type, lp);
    return net;
}

}
