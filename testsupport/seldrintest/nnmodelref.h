#pragma once
// Whole-network references for the engine's models: random-weight archives
// built layer by layer, and a CPU interpreter that runs a model's table of
// steps with the engine core's layer reference (values rounded to half floats
// wherever the engine stores a tensor). Convolutions spread rows over threads.
#include "seldrintest/nnreference.h"
#include "seldrintest/nntest.h"
#include <opencv2/core/utility.hpp>
#include <map>
#include <string>

namespace nnmodel {

struct Layer
{
    nnref::Kernel k;
    std::vector<float> bias;
};

// Kernel and bias of one convolution, fan-in scaled, values exact in half floats.
inline Layer layer(int in, int out, unsigned seed, int side = 3)
{
    return Layer{nntest::randomKernel(side, side, in, out, seed), nntest::randomVector(out, seed + 7919)};
}

// A 1-D tensor (instance-norm scale or shift) of n values around `centre`.
inline std::vector<float> vectorAround(int n, unsigned seed, float centre)
{
    std::vector<float> v = nntest::randomVector(n, seed, 0.3f);
    for (float& x : v)
        x = nnref::toHalf(x + centre);
    return v;
}

// Archive members named so that byte order is the order given: "t000" ...
struct Archive
{
    std::vector<npztest::Member> members;
    void add(const Layer& l, bool withBias = true)
    {
        members.push_back(nntest::member(next(), l.k));
        if (withBias)
            add(l.bias);
    }
    void add(const std::vector<float>& v) { members.push_back(npztest::floats(next(), {v.size()}, v)); }
    std::string next() const
    {
        char name[16];
        std::snprintf(name, sizeof name, "t%03zu", members.size());
        return name;
    }
    bool write(const QString& path) const { return npztest::writeNpz(path.toStdString(), members); }
};

// "Same" convolution with zero border and activation, rows in parallel, rounded to half.
inline nnref::Tensor conv(const nnref::Tensor& in, const nnref::Kernel& k, const std::vector<float>& bias, int act)
{
    nnref::Tensor out(in.h, in.w, k.out);
    cv::parallel_for_(cv::Range(0, in.h), [&](const cv::Range& rows) {
        std::vector<double> s(size_t(k.out));
        for (int y = rows.start; y < rows.end; ++y)
            for (int x = 0; x < in.w; ++x) {
                for (int o = 0; o < k.out; ++o)
                    s[size_t(o)] = bias.empty() ? 0.0 : bias[size_t(o)];
                for (int ky = 0; ky < k.kh; ++ky) {
                    const int yy = y + ky - k.kh / 2;
                    if (yy < 0 || yy >= in.h)
                        continue;
                    for (int kx = 0; kx < k.kw; ++kx) {
                        const int xx = x + kx - k.kw / 2;
                        if (xx < 0 || xx >= in.w)
                            continue;
                        const double* src = &in.v[(size_t(yy) * in.w + xx) * in.c];
                        const float* wk = &k.v[(size_t(ky) * k.kw + kx) * k.in * k.out];
                        for (int i = 0; i < k.in; ++i)
                            for (int o = 0; o < k.out; ++o)
                                s[size_t(o)] += src[i] * wk[size_t(i) * k.out + o];
                    }
                }
                for (int o = 0; o < k.out; ++o)
                    out.at(y, x, o) = nnref::activate(s[size_t(o)], act);
            }
    });
    nnref::roundToHalf(out);
    return out;
}

// Bilinear enlargement by whole factors as the engine's unpooling samples it
// (the pyramid mapping, whose width ratio serves both directions), zero beyond
// the edge.
inline nnref::Tensor enlarge(const nnref::Tensor& in, int fx, int fy)
{
    nnref::Tensor out(in.h * fy, in.w * fx, in.c);
    const double wf = in.w, wt = out.w;
    const double d = (1 - 1 / wf) / (1 - 1 / wt);
    for (int y = 0; y < out.h; ++y)
        for (int x = 0; x < out.w; ++x) {
            const double sx = (x + 0.5 - 0.5 * d) / fx, sy = (y + 0.5 - 0.5 * d) / fy;
            const int x0 = int(std::floor(sx)), y0 = int(std::floor(sy));
            const double ax = sx - x0, ay = sy - y0;
            for (int c = 0; c < in.c; ++c)
                out.at(y, x, c) = (in.padded(y0, x0, c) * (1 - ax) + in.padded(y0, x0 + 1, c) * ax) * (1 - ay)
                                  + (in.padded(y0 + 1, x0, c) * (1 - ax) + in.padded(y0 + 1, x0 + 1, c) * ax) * ay;
        }
    nnref::roundToHalf(out);
    return out;
}

// One step of a model table. Tensors are named; layers are consumed in order.
enum class Op { Conv, Pool, Up, Cat, Norm, Residual, Add };
struct Step
{
    Op op;
    std::string in, in2, out;
    int act = 3; // Conv: activation; Norm: 1 with ReLU
};

class Machine
{
public:
    Machine(const std::vector<Layer>& layers, const std::vector<std::vector<float>>& vectors = {})
        : m_layers(layers), m_vectors(vectors)
    {
    }
    std::map<std::string, nnref::Tensor> t;

    void run(const std::vector<Step>& steps)
    {
        for (const Step& s : steps) {
            switch (s.op) {
            case Op::Conv: {
                const Layer& l = m_layers.at(m_next++);
                t[s.out] = nnmodel::conv(t.at(s.in), l.k, l.bias, s.act);
                break;
            }
            case Op::Pool:
                t[s.out] = nnref::pool2(t.at(s.in));
                break;
            case Op::Up:
                t[s.out] = enlarge(t.at(s.in), 2, 2);
                break;
            case Op::Cat:
                t[s.out] = nnref::concat(t.at(s.in), t.at(s.in2));
                break;
            case Op::Norm: {
                const std::vector<float>& scale = m_vectors.at(m_nextVector++);
                const std::vector<float>& shift = m_vectors.at(m_nextVector++);
                t[s.out] = nnref::instanceNorm(t.at(s.in), scale, shift, s.act == 1);
                break;
            }
            case Op::Residual: {
                // in + IN(conv(ReLU(IN(conv(in))))), convolutions without bias.
                const Layer& a = m_layers.at(m_next++);
                t["#r"] = nnmodel::conv(t.at(s.in), a.k, std::vector<float>(), 0);
                run({{Op::Norm, "#r", "", "#r", 1}});
                const Layer& b = m_layers.at(m_next++);
                t["#r"] = nnmodel::conv(t.at("#r"), b.k, std::vector<float>(), 0);
                run({{Op::Norm, "#r", "", "#r", 0}, {Op::Add, "#r", s.in, s.out}});
                break;
            }
            case Op::Add:
                t[s.out] = nnref::add(t.at(s.in), t.at(s.in2));
                break;
            }
        }
    }

private:
    std::vector<Layer> m_layers;
    std::vector<std::vector<float>> m_vectors;
    size_t m_next = 0, m_nextVector = 0;
};

// An RGBA float image as a reference tensor of its four channels.
inline nnref::Tensor fromImage(const cv::Mat& rgba)
{
    nnref::Tensor t(rgba.rows, rgba.cols, 4);
    for (int y = 0; y < rgba.rows; ++y)
        for (int x = 0; x < rgba.cols; ++x)
            for (int c = 0; c < 4; ++c)
                t.at(y, x, c) = rgba.at<cv::Vec4f>(y, x)[c];
    return t;
}

// The first four channels (missing ones 0) as an RGBA float image.
inline cv::Mat toImage(const nnref::Tensor& t)
{
    cv::Mat m(t.h, t.w, CV_32FC4, cv::Scalar::all(0));
    for (int y = 0; y < t.h; ++y)
        for (int x = 0; x < t.w; ++x)
            for (int c = 0; c < std::min(t.c, 4); ++c)
                m.at<cv::Vec4f>(y, x)[c] = float(t.at(y, x, c));
    return m;
}

}
