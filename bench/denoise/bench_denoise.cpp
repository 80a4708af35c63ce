// The 16-channel denoiser on a 512x512 image (its stack runs on the 256x256
// wavelet bands, GPU passes) beside the same stack built layer by layer in
// OpenCV dnn (Convolution, ELU, Concat) from the same weight matrix, on the CPU.
// The dnn side is the convolution stack alone: no wavelet transforms, no
// conversions, so the ratio errs against the engine.
#include "bench/benchreport.h"
#include "seldrintest/denoiseref.h"
#include "gl/glcontext.h"
#include "corvane/glprog.h"
#include "seldrin/nn/tgldenoisenet.h"
#include <QtCore/QElapsedTimer>
#include <QtCore/QTemporaryDir>
#include <benchmark/benchmark.h>
#include <opencv2/dnn.hpp>

namespace {

bool glReady()
{
    return vltest::GlContext::current() != nullptr;
}

// The sequence as a dnn graph: the stack as a list of 16-channel groups (the
// 64-channel stem as four convolutions of 16 outputs), concatenated where a
// layer reads the window; a window step drops the oldest group.
class DnnStack
{
public:
    DnnStack(const denoiseref::Shape& s, const std::vector<denoiseref::Conv>& seq, const cv::Mat& W) : m_W(W)
    {
        m_net.setInputsNames({"x"});
        std::vector<int> groups;
        size_t i = 0;
        const denoiseref::Conv& stem = seq[i++];
        for (int g = 0; g < stem.out / s.G; ++g)
            groups.push_back(elu(conv(0, stem, g * s.G, s.G)));
        for (int d = 0; d < s.dense; ++d)
            groups.push_back(elu(conv(concat(groups), seq[i++], 0, s.G)));
        while (i + 2 < seq.size()) {
            const denoiseref::Conv& b = seq[i++];
            const denoiseref::Conv& g = seq[i++];
            const int t = elu(conv(concat(groups), b, 0, b.out));
            if (int(groups.size()) * s.G == s.W)
                groups.erase(groups.begin());
            groups.push_back(elu(conv(t, g, 0, g.out)));
        }
        const denoiseref::Conv& h1 = seq[i++];
        int t = conv(concat(groups), h1, 0, h1.out);
        if (h1.elu)
            t = elu(t);
        conv(t, seq[i], 0, seq[i].out);
    }
    cv::Mat forward(const cv::Mat& blob)
    {
        m_net.setInput(blob);
        return m_net.forward(m_outName);
    }

private:
    int addLayer(const char* type, cv::dnn::LayerParams& lp, const std::vector<int>& inputs)
    {
        const std::string name = std::string(type) + std::to_string(m_count++);
        lp.name = name;
        lp.type = type;
        const int id = m_net.addLayer(name, type, lp);
        int n = 0;
        for (int in : inputs)
            m_net.connect(in, 0, id, n++);
        m_outName = name;
        return id;
    }
    // Outputs from..from+n of the layer, its weights read with the matrix's
    // row addressing.
    int conv(int in, const denoiseref::Conv& c, int from, int n)
    {
        cv::dnn::LayerParams lp;
        lp.set("kernel_size", c.k);
        lp.set("pad", c.k / 2);
        lp.set("num_output", n);
        lp.set("bias_term", true);
        const int inputs = 4 * ((c.in + 3) / 4);
        const int oihw[] = {n, inputs, c.k, c.k};
        cv::Mat w(4, oihw, CV_32F), bias(1, n, CV_32F);
        for (int o = 0; o < n; ++o) {
            const cv::Vec4f* row = m_W.ptr<cv::Vec4f>(c.row + from + o);
            for (int ch = 0; ch < inputs; ++ch)
                for (int y = 0; y < c.k; ++y)
                    for (int x = 0; x < c.k; ++x)
                        w.at<float>(cv::Vec4i(o, ch, y, x)) = row[(ch / 4 * c.k + x) * c.k + y][ch % 4];
            bias.at<float>(o) = m_W.at<cv::Vec4f>(c.row + c.out, (from + o) / 4)[(from + o) % 4];
        }
        lp.blobs = {w, bias};
        return addLayer("Convolution", lp, {in});
    }
    int elu(int in)
    {
        cv::dnn::LayerParams lp;
        return addLayer("ELU", lp, {in});
    }
    int concat(const std::vector<int>& groups)
    {
        if (groups.size() == 1)
            return groups[0];
        cv::dnn::LayerParams lp;
        lp.set("axis", 1);
        return addLayer("Concat", lp, groups);
    }

    cv::Mat m_W;
    cv::dnn::Net m_net;
    std::string m_outName;
    int m_count = 0;
};

void BM_Denoise32L16R_512(benchmark::State& state)
{
    if (!glReady()) {
        state.SkipWithError("no OpenGL 3.3 core context (run with an X display)");
        return;
    }
    vlbench::Threads threads(0);
    const int side = 512;
    const denoiseref::Shape& shape = denoiseref::shape("denoise_32L16R");
    const std::vector<denoiseref::Conv> seq = denoiseref::sequence(shape);
    const cv::Mat W = denoiseref::randomMatrix(seq, 1);
    QTemporaryDir dir;
    const QString path = dir.filePath("deNoiseWeight_3216normal.bin");
    if (!denoiseref::writeFile(path, denoiseref::matrixFile(W))) {
        state.SkipWithError("the weight matrix file cannot be written");
        return;
    }
    cv::Mat image(side, side, CV_16UC3);
    cv::randu(image, 0, 65535);
    const TSFbo input(image, GL_RGB16, true);
    TGLDenoiseNet net;
    if (net.denoise_32L16R(path, input, false).isEmpty()) { // reads and caches the weights
        state.SkipWithError("the network did not run");
        return;
    }
    DnnStack dnn(shape, seq, W);
    const int nchw[] = {1, shape.in, side / 2, side / 2};
    cv::Mat blob(4, nchw, CV_32F);
    cv::randu(blob, -1, 1);
    dnn.forward(blob);

    double ours = 0, peer = 0;
    QElapsedTimer t;
    for (auto _ : state) {
        t.start();
        const TSFbo out = net.denoise_32L16R(path, input, false);
        GLProg::funcs()->glFinish();
        ours += t.nsecsElapsed() * 1e-9;
        t.start();
        const cv::Mat r = dnn.forward(blob);
        benchmark::DoNotOptimize(r.data);
        peer += t.nsecsElapsed() * 1e-9;
    }
    vlbench::reportPair(state, "denoise_32L16R 512x512 (GPU)", "cv::dnn same stack on the bands (CPU)", ours, peer);
}
BENCHMARK(BM_Denoise32L16R_512)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}
