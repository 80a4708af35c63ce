#pragma once
// The denoising networks written out independently of the engine: each
// network's shape, the convolution sequence its shape gives (first weight
// rows, channel counts, ring positions of the stack), random weight matrices
// in the weight matrix file layout, and a CPU run of a sequence on reference
// tensors with the matrix's row addressing.
#include "seldrintest/nnreference.h"
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <QtCore/QFile>
#include <QtCore/QString>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace denoiseref {

struct Shape
{
    const char* name;
    int in, stem, dense, G, B, W, S, T, windows;
    bool headElu;
    int out;
};

inline const std::vector<Shape>& shapes()
{
    static const std::vector<Shape> s = {
        {"denoise_32L12R", 12, 12, 4, 12, 48, 96, 24, 12, 23, true, 12},
        {"denoise_32L16R", 12, 64, 1, 16, 64, 128, 32, 16, 26, false, 12},
        {"denoise_24L12R", 12, 48, 1, 12, 48, 96, 24, 12, 18, true, 12},
        {"denoise_24L08R", 12, 32, 1, 8, 32, 64, 24, 12, 18, true, 12},
        {"skellan_32L16R", 3, 64, 1, 16, 64, 128, 32, 16, 26, true, 24},
    };
    return s;
}

inline const Shape& shape(const std::string& name)
{
    for (const Shape& s : shapes())
        if (name == s.name)
            return s;
    throw std::runtime_error("no such network");
}

enum class Role { Working, Stack, Temp };

// One convolution as the engine is asked for it, with the stack's ring state
// (start, used layers) just before it.
struct Conv
{
    int k, in, out, row;
    bool elu, append;
    Role from, to;
    int stackStart, stackUsed;
    bool operator==(const Conv& o) const
    {
        return k == o.k && in == o.in && out == o.out && row == o.row && elu == o.elu && append == o.append
               && from == o.from && to == o.to && stackStart == o.stackStart && stackUsed == o.stackUsed;
    }
};

inline std::ostream& operator<<(std::ostream& s, const Conv& c)
{
    return s << "conv(" << c.k << ", " << c.in << ", " << c.out << ") row " << c.row << (c.elu ? " ELU" : "")
             << (c.append ? " append" : " replace") << " " << int(c.from) << "->" << int(c.to) << " stack "
             << c.stackStart << "+" << c.stackUsed;
}

// The sequence of a shape: stem, dense steps (each followed by a copy of the
// temp tensor into the stack), growth steps, window steps (ring moved by one
// group between their layers) and head.
inline std::vector<Conv> sequence(const Shape& s)
{
    std::vector<Conv> seq;
    int row = 0, start = 0, used = 0, channels = 0;
    auto conv = [&](int k, int in, int out, bool elu, bool append, Role from, Role to) {
        seq.push_back({k, in, out, row, elu, append, from, to, start, used});
        row += out + 1;
        if (to == Role::Stack) {
            if (!append)
                start = used = 0;
            used += out / 4;
        }
    };
    conv(3, s.in, s.stem, true, false, Role::Working, Role::Stack);
    channels = s.stem;
    for (int i = 0; i < s.dense; ++i) {
        conv(3, channels, s.G, true, false, Role::Stack, Role::Temp);
        used += s.G / 4; // the copy
        channels += s.G;
    }
    while (channels < s.W) {
        conv(1, channels, s.B, true, false, Role::Stack, Role::Temp);
        conv(3, s.B, s.G, true, true, Role::Temp, Role::Stack);
        channels += s.G;
    }
    for (int i = 0; i < s.windows; ++i) {
        conv(1, s.W, s.B, true, false, Role::Stack, Role::Temp);
        start = (start + s.G / 4) % s.S;
        used -= s.G / 4;
        conv(3, s.B, s.G, true, true, Role::Temp, Role::Stack);
    }
    conv(1, s.W, s.B, s.headElu, false, Role::Stack, Role::Temp);
    conv(3, s.B, s.out, false, false, Role::Temp, Role::Stack);
    return seq;
}

// Rows and texels per row a sequence reads.
inline cv::Size matrixSize(const std::vector<Conv>& seq)
{
    int texels = 0;
    for (const Conv& c : seq)
        texels = std::max({texels, c.k * c.k * ((c.in + 3) / 4), (c.out + 3) / 4});
    return cv::Size(texels, seq.back().row + seq.back().out + 1);
}

// A random matrix for the sequence, values exact in half floats: the weight
// rows of each layer uniform with variance 1 / fan-in (the last layer's a
// fifth of that), the bias rows within +-0.1; `extraRows` more rows of noise.
inline cv::Mat randomMatrix(const std::vector<Conv>& seq, unsigned seed, int extraRows = 0, int extraTexels = 0)
{
    const cv::Size size = matrixSize(seq);
    cv::Mat m(size.height + extraRows, size.width + extraTexels, CV_32FC4);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (int r = 0; r < m.rows; ++r)
        for (int t = 0; t < m.cols; ++t)
            for (int c = 0; c < 4; ++c)
                m.at<cv::Vec4f>(r, t)[c] = u(rng);
    for (size_t i = 0; i < seq.size(); ++i) {
        const Conv& c = seq[i];
        const float a = std::sqrt(3.0f / float(c.k * c.k * c.in)) * (i + 1 == seq.size() ? 0.2f : 1.0f);
        m.rowRange(c.row, c.row + c.out) *= a;
        m.row(c.row + c.out) *= 0.1f;
    }
    cv::Mat h;
    m.convertTo(h, CV_16F);
    h.convertTo(m, CV_32F);
    return m.reshape(4, m.rows);
}

// The weight matrix file: rows, texels per row, type code, channels (little
// endian), then the texels row by row.
inline QByteArray matrixFile(const cv::Mat& m, int type = CV_32FC4)
{
    QByteArray b;
    const int32_t head[4] = {m.rows, m.cols, type, 4};
    b.append(reinterpret_cast<const char*>(head), 16);
    for (int r = 0; r < m.rows; ++r)
        b.append(reinterpret_cast<const char*>(m.ptr(r)), int(m.cols * 16));
    return b;
}

inline bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// A convolution read from the matrix: output o's weights in row first + o,
// column (l x k + x) x k + y for input layer l and tap (x, y), four inputs to a
// texel; the biases in row first + out. Inputs are read four to a layer, so a
// 3-input layer also weighs the fourth channel of its input. Rounded to half.
inline nnref::Tensor conv(const nnref::Tensor& in, const cv::Mat& W, const Conv& c, bool elu)
{
    const int layers = (c.in + 3) / 4;
    nnref::Tensor out(in.h, in.w, c.out);
    cv::parallel_for_(cv::Range(0, in.h), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y)
            for (int x = 0; x < in.w; ++x)
                for (int o = 0; o < c.out; ++o) {
                    const cv::Vec4f* w = W.ptr<cv::Vec4f>(c.row + o);
                    double s = W.at<cv::Vec4f>(c.row + c.out, o / 4)[o % 4];
                    for (int l = 0; l < layers; ++l)
                        for (int kx = 0; kx < c.k; ++kx)
                            for (int ky = 0; ky < c.k; ++ky) {
                                const int yy = y + ky - c.k / 2, xx = x + kx - c.k / 2;
                                if (yy < 0 || xx < 0 || yy >= in.h || xx >= in.w)
                                    continue;
                                const cv::Vec4f& t = w[(l * c.k + kx) * c.k + ky];
                                for (int j = 0; j < 4; ++j)
                                    s += in.at(yy, xx, 4 * l + j) * t[j];
                            }
                    out.at(y, x, o) = nnref::activate(s, elu ? 1 : 0);
                }
    });
    nnref::roundToHalf(out);
    return out;
}

// Channels from..from+n of t.
inline nnref::Tensor slice(const nnref::Tensor& t, int from, int n)
{
    nnref::Tensor out(t.h, t.w, n);
    for (int y = 0; y < t.h; ++y)
        for (int x = 0; x < t.w; ++x)
            for (int c = 0; c < n; ++c)
                out.at(y, x, c) = t.at(y, x, from + c);
    return out;
}

// Runs the sequence on the input (channels in whole layers of four): the stack
// as the concatenation of its groups, the oldest G channels dropped when a
// window step appends to a full window. Returns the head's output.
inline nnref::Tensor run(const Shape& s, const std::vector<Conv>& seq, const cv::Mat& W, const nnref::Tensor& input)
{
    nnref::Tensor stack, temp;
    for (size_t i = 0; i < seq.size(); ++i) {
        const Conv& c = seq[i];
        const nnref::Tensor& src = c.from == Role::Working ? input : c.from == Role::Stack ? stack : temp;
        nnref::Tensor r = conv(src, W, c, c.elu);
        if (c.to == Role::Temp) {
            temp = r;
            // A dense step's output is copied into the stack.
            if (i >= 1 && i <= size_t(s.dense))
                stack = nnref::concat(stack, temp);
        } else if (!c.append) {
            stack = r;
        } else {
            if (stack.c == s.W)
                stack = slice(stack, s.G, s.W - s.G);
            stack = nnref::concat(stack, r);
        }
    }
    return stack;
}

}
