// The first networks beside their peers, in one run: one Haar level there and
// back on a 4096x4096 image (GPU passes) beside the same transform on the CPU
// over OpenCV's parallel loops, and the four-pool U-Net at 256x256 (output
// 1024x1024) beside the same network built layer by layer in OpenCV dnn from
// the same weights, on the CPU.
#include "bench/benchreport.h"
#include "gl/glcontext.h"
#include "corvane/glprog.h"
#include "seldrin/nn/tdwt2d.h"
#include "seldrin/nn/tglunet4x.h"
#include "seldrintest/nnreference.h"
#include "seldrintest/npzwriter.h"
#include <QtCore/QElapsedTimer>
#include <QtCore/QTemporaryDir>
#include <benchmark/benchmark.h>
#include <opencv2/core/utility.hpp>
#include <opencv2/dnn.hpp>

namespace {

// The shared context registers the library's resources when it is made.
bool glReady()
{
    return vltest::GlContext::current() != nullptr;
}

void finish()
{
    GLProg::funcs()->glFinish();
}

// Reflects an index at the border with the edge sample repeated: for n = 4, -1 gives 0, -2 gives 1
// and 4 gives 3. It folds once, so p must lie within -n to 2n - 1.
int mirrored(int p, int n)
{
    return p < 0 ? -p - 1 : p >= n ? 2 * n - 1 - p : p;
}

// One Haar level in 0..1 (details / 4 + 0.5) with the engine's pairing, rows
// of bands over OpenCV's workers.
void cpuHaar(const cv::Mat& in, cv::Mat& bands)
{
    // Odd sizes round up, so 5 rows give 3 rows of bands. Later calls with the same size reuse the
    // buffer.
    bands.create((in.rows + 1) / 2, (in.cols + 1) / 2, CV_32FC4);
    // Each worker writes only its own rows of bands and the image is only read, so no locking is
    // needed.
    cv::parallel_for_(cv::Range(0, bands.rows), [&](const cv::Range& r) {
        for (int j = r.start; j < r.end; ++j) {
            // Block j pairs rows 2j - 1 and 2j, not 2j and 2j + 1. Only block 0 reaches outside,
            // to row -1, which folds to row 0. Row 2j needs no folding, as the rounded-up band
            // count keeps it inside the image. Columns pair the same way.
            const float* top = in.ptr<float>(mirrored(2 * j - 1, in.rows));
            const float* bottom = in.ptr<float>(2 * j);
            cv::Vec4f* out = bands.ptr<cv::Vec4f>(j);
            for (int i = 0; i < bands.cols; ++i) {
                const int l = mirrored(2 * i - 1, in.cols), rr = 2 * i;
                const float lt = top[l], rt = top[rr], lb = bottom[l], rb = bottom[rr];
                // The average, then top minus bottom, left minus right and the diagonal
                // difference. With the left pixels 1 and the right ones 0 this gives 0.5, 0.5, 1.0
                // and 0.5, where 0.5 in a detail means no difference.
                out[i] = cv::Vec4f((lt + rt + lb + rb) * 0.25f, (lt + rt - lb - rb) * 0.25f + 0.5f,
                                   (lt - rt + lb - rb) * 0.25f + 0.5f, (lt - rt - lb + rb) * 0.25f + 0.5f);
            }
        }
    });
}

// Undoes the blocks of cpuHaar pixel by pixel: the 0.5 offsets come off the details, which are
// then added to the average with the signs of the pixel's place in its block. The pairing and the
// offsets must stay the same in both functions.
void cpuInverseHaar(const cv::Mat& bands, cv::Mat& out)
{
    out.create(bands.rows * 2, bands.cols * 2, CV_32F);
    cv::parallel_for_(cv::Range(0, out.rows), [&](const cv::Range& r) {
        for (int y = r.start; y < r.end; ++y) {
            // Rows 2b - 1 and 2b belong to block b, so rows 3 and 4 both read block 2. With 2048
            // band rows, row 4095 asks for block 2048, which folds back to 2047.
            const int b = (y + 1) / 2;
            const cv::Vec4f* row = bands.ptr<cv::Vec4f>(b < bands.rows ? b : 2 * bands.rows - 1 - b);
            // Even rows are the bottom of their block and odd rows the top, hence the sign of the
            // top-minus-bottom detail; sx does the same for right and left.
            const float sy = y % 2 == 0 ? -1.0f : 1.0f;
            float* o = out.ptr<float>(y);
            for (int x = 0; x < out.cols; ++x) {
                const int c = (x + 1) / 2;
                const cv::Vec4f t = row[c < bands.cols ? c : 2 * bands.cols - 1 - c];
                const float sx = x % 2 == 0 ? -1.0f : 1.0f;
                // No scaling here, as the forward step has already divided by 4. For the block
                // with left 1 and right 0, the left pixel is 0.5 + 0.5 = 1 and the right one 0.5 -
                // 0.5 = 0.
                o[x] = t[0] + sy * (t[1] - 0.5f) + sx * (t[2] - 0.5f) + sx * sy * (t[3] - 0.5f);
            }
        }
    });
}

void BM_DwtIdwt_4096(benchmark::State& state)
{
    if (!glReady()) {
        state.SkipWithError("no OpenGL 3.3 core context (run with an X display)");
        return;
    }
    vlbench::Threads threads(0);
    const int side = 4096;
    cv::Mat image(side, side, CV_32F);
    cv::randu(image, 0, 1);
    // Made before the loop, so the timing starts with the image already in its TSFbo.
    const TSFbo input(image, GL_R32F, true);
    cv::Mat bands, back;
    double ours = 0, peer = 0;
    QElapsedTimer t;
    for (auto _ : state) {
        t.start();
        // The bands go straight from one transform into the other; the single finish after them
        // waits for both.
        const TSFbo out = TDWT2D::idwt2d(TDWT2D::dwt2d(input, false), false);
        finish();
        ours += t.nsecsElapsed() * 1e-9;
        t.start();
        cpuHaar(image, bands);
        cpuInverseHaar(bands, back);
        benchmark::DoNotOptimize(back.data);
        peer += t.nsecsElapsed() * 1e-9;
    }
    vlbench::reportPair(state, "dwt2d + idwt2d 4096x4096 (GPU)", "CPU Haar on cv::parallel_for_", ours, peer);
}
BENCHMARK(BM_DwtIdwt_4096)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The U-Net's convolutions: (inputs, outputs), 3x3, in the order it runs them.
// Small where the network is free; the decoder inputs as wide as the skips'
// room needs.
const int kWidths[23][2] = {{3, 16},   {16, 16}, {16, 16},  {16, 16}, {16, 16},  {16, 16}, {16, 16},  {16, 16},
                            {16, 16},  {16, 512}, {528, 16}, {16, 512}, {528, 16}, {16, 256}, {272, 16}, {16, 128},
                            {144, 16}, {16, 16}, {16, 16},  {16, 16}, {16, 16},  {16, 16}, {16, 3}};

// The weights of one convolution, with one bias for each output channel.
struct Conv
{
    nnref::Kernel k;
    std::vector<float> bias;
};

std::vector<Conv> unetWeights()
{
    std::vector<Conv> convs;
    for (int i = 0; i < 23; ++i) {
        const int in = kWidths[i][0], out = kWidths[i][1];
        // The last argument differs for every tensor, 0 to 22 for kernels and 100 to 122 for
        // biases, and the same numbers come back on each run.
        convs.push_back({nnref::Kernel{3, 3, in, out, npztest::randomValues(size_t(9 * in * out), size_t(9 * in), unsigned(i))},
                         npztest::randomValues(size_t(out), 3, unsigned(100 + i))});
    }
    return convs;
}

// The same network in OpenCV dnn, layer by layer.
class DnnUNet
{
public:
    // Builds the whole graph once. Each conv call takes the next entry of m_convs, so the calls
    // must follow the order of kWidths: 2 at full size, 8 going down, 8 coming up, 4 in the two
    // enlargements and the head, 23 in all.
    explicit DnnUNet(const std::vector<Conv>& convs) : m_convs(convs)
    {
        m_net.setInputsNames({"x"});
        // Layer 0 is the net's own input in OpenCV dnn.
        int x = 0;
        int a = conv(conv(x, true), true);
        int skips[4];
        for (int l = 0; l < 4; ++l) {
            // Kept before pooling, so the skips have sides 256, 128, 64 and 32 for an input of
            // 256, while the deepest level works at 16.
            skips[l] = a;
            a = conv(conv(pool(a), true), true);
        }
        // Deepest skip first, so that the sides match after doubling. The resized channels come
        // before the skip's, and the kernels depend on that order: in the first step inputs 0 to
        // 511 are the resized ones and 512 to 527 the skip, 528 together.
        for (int l = 3; l >= 0; --l)
            a = conv(conv(concat(resize(a, 2), skips[l]), true), true);
        for (int k = 0; k < 2; ++k)
            a = conv(conv(resize(a, 2), true), true);
        const int head = conv(a, false);
        // The head has 3 channels at four times the side, the same shape as the enlarged input,
        // which the sum requires.
        m_out = add(resize(x, 4), head);
    }
    cv::Mat forward(const cv::Mat& blob)
    {
        m_net.setInput(blob);
        return m_net.forward(m_outName);
    }

private:
    // The running count keeps names unique, as in Convolution0 and ReLU1. Inputs are connected in
    // the order given, which decides the channel order of a Concat. The name of the latest layer
    // is kept, so after construction forward asks for the final sum.
    int addLayer(const char* type, cv::dnn::LayerParams& lp, std::initializer_list<int> inputs)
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
    int conv(int in, bool leaky)
    {
        const Conv& c = m_convs[m_next++];
        cv::dnn::LayerParams lp;
        lp.set("kernel_size", 3);
        // A border of 1 keeps the side unchanged under a 3x3 kernel.
        lp.set("pad", 1);
        lp.set("num_output", c.k.out);
        lp.set("bias_term", true);
        // OpenCV dnn wants output, input, row, column, while the kernel is indexed by row, column,
        // input, output, so each weight is moved one by one.
        const int oihw[] = {c.k.out, c.k.in, 3, 3};
        cv::Mat w(4, oihw, CV_32F);
        for (int o = 0; o < c.k.out; ++o)
            for (int i = 0; i < c.k.in; ++i)
                for (int y = 0; y < 3; ++y)
                    for (int xx = 0; xx < 3; ++xx)
                        w.at<float>(cv::Vec4i(o, i, y, xx)) = float(c.k.at(y, xx, i, o));
        // The Mat built on the bias vector only borrows its memory; the clone gives the layer its
        // own copy. The const_cast just satisfies the constructor, as nothing writes through it.
        lp.blobs = {w, cv::Mat(1, c.k.out, CV_32F, const_cast<float*>(c.bias.data())).clone()};
        const int id = addLayer("Convolution", lp, {in});
        // The head stays linear, so its residual can be negative at full strength.
        if (!leaky)
            return id;
        cv::dnn::LayerParams relu;
        relu.set("negative_slope", 0.1f);
        return addLayer("ReLU", relu, {id});
    }
    int pool(int in)
    {
        cv::dnn::LayerParams lp;
        lp.set("pool", "ave");
        lp.set("kernel_size", 2);
        lp.set("stride", 2);
        return addLayer("Pooling", lp, {in});
    }
    int resize(int in, int factor)
    {
        cv::dnn::LayerParams lp;
        lp.set("interpolation", "bilinear");
        lp.set("zoom_factor", factor);
        return addLayer("Resize", lp, {in});
    }
    int concat(int a, int b)
    {
        // Axis 1 is the channels in the NCHW layout; all other dimensions must agree.
        cv::dnn::LayerParams lp;
        lp.set("axis", 1);
        return addLayer("Concat", lp, {a, b});
    }
    int add(int a, int b)
    {
        cv::dnn::LayerParams lp;
        lp.set("operation", "sum");
        return addLayer("Eltwise", lp, {a, b});
    }

    std::vector<Conv> m_convs;
    cv::dnn::Net m_net;
    std::string m_outName;
    size_t m_next = 0;
    int m_count = 0, m_out = 0;
};

void BM_UNet4X_256(benchmark::State& state)
{
    if (!glReady()) {
        state.SkipWithError("no OpenGL 3.3 core context (run with an X display)");
        return;
    }
    vlbench::Threads threads(0);
    const int side = 256;
    // One set of weights feeds both sides: the archive for the GPU network and the constructor of
    // the peer.
    const std::vector<Conv> convs = unetWeights();
    QTemporaryDir dir;
    std::vector<npztest::Member> members;
    for (size_t i = 0; i < convs.size(); ++i) {
        char name[16];
        // Two digits keep the order of names equal to the order of the convolutions, with c09
        // before c10.
        std::snprintf(name, sizeof name, "c%02d", int(i));
        const nnref::Kernel& k = convs[i].k;
        members.push_back(npztest::floats(std::string(name) + "_a", {3, 3, size_t(k.in), size_t(k.out)}, k.v));
        members.push_back(npztest::floats(std::string(name) + "_b", {convs[i].bias.size()}, convs[i].bias));
    }
    const QString path = dir.filePath("unet4x.npz");
    npztest::writeNpz(path.toStdString(), members);
    TGLUNet4X gpu;
    if (!gpu.setup(path, QSize(side, side))) {
        state.SkipWithError("the network did not set up");
        return;
    }
    cv::Mat image(side, side, CV_32FC4);
    cv::randu(image, 0, 1);
    const TSFbo input(image, GL_RGBA16F, true);
    DnnUNet dnn(convs);
    const int nchw[] = {1, 3, side, side};
    cv::Mat blob(4, nchw, CV_32F);
    cv::randu(blob, -1, 1);

    double ours = 0, peer = 0;
    QElapsedTimer t;
    for (auto _ : state) {
        t.start();
        const TSFbo out = gpu.inference(input);
        finish();
        ours += t.nsecsElapsed() * 1e-9;
        t.start();
        const cv::Mat r = dnn.forward(blob);
        benchmark::DoNotOptimize(r.data);
        peer += t.nsecsElapsed() * 1e-9;
    }
    std::string widths;
    for (const auto& w : kWidths)
        widths += (widths.empty() ? "" : " ") + std::to_string(w[1]);
    std::fprintf(stderr, "TGLUNet4X benchmark: convolution outputs %s\n", widths.c_str());
    state.counters["output_side"] = 4 * side;
    vlbench::reportPair(state, "TGLUNet4X 256 -> 1024 (GPU)", "cv::dnn same net (CPU)", ours, peer);
}
BENCHMARK(BM_UNet4X_256)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}
