// The denoising networks: the convolution sequence each one asks of the engine
// (recorded call by call), each network end to end against a CPU reference on
// a noisy photograph with a random weight matrix, sizes and formats, the
// weight cache, refusals, the median and the text converter.
#include "corvane/corvane.h"
#include "corvane/debugoutput.h"
#include "seldrintest/denoiseref.h"
#include "corvane/glcache.h"
#include "seldrintest/haarreference.h"
#include "core/messagelog.h"
#include "seldrintest/modeltest.h"
#include "seldrin/nn/tgldenoisenet.h"
#include <QtCore/QDir>
#include <map>

using denoiseref::Conv;
using denoiseref::Role;

namespace {

using Method = TSFbo (TGLDenoiseNet::*)(QString, const TSFbo&, bool);

// Tests the denoising networks by name: a table of member pointers lets one loop run them all with
// the same arguments. A recording subclass notes each convolution and compares the list with the
// expected sequence, and CPU references rebuild the images from the same random matrix and the
// same stored input. The references round to half floats wherever the GPU keeps an intermediate
// image, since the results are compared closely. Weight matrices are written to files and cached
// by path as GPU images, so they must be dropped before the context goes. The remaining tests
// cover sizes, refusals, the median, the text converter and the debug folder.
const std::map<std::string, Method>& methods()
{
    static const std::map<std::string, Method> m = {
        {"denoise_32L12R", &TGLDenoiseNet::denoise_32L12R}, {"denoise_32L16R", &TGLDenoiseNet::denoise_32L16R},
        {"denoise_24L12R", &TGLDenoiseNet::denoise_24L12R}, {"denoise_24L08R", &TGLDenoiseNet::denoise_24L08R},
        {"skellan_32L16R", &TGLDenoiseNet::skellan_32L16R}};
    return m;
}

// Records every convolution of a run with the stack's ring state before it.
// The first call reads the working tensor and writes the stack.
class RecordingNet : public TGLDenoiseNet
{
public:
    std::vector<Conv> calls;

protected:
    // Overrides the engine's single convolution step, so a run is observed without changing it:
    // the arguments are noted and then passed on to the base class.
    ESTensorFbo denoiseLayer(const ESTensorFbo& in, ESTensorFbo& out, const TSFbo& W, const QVector4D& shape,
                             int firstRow, bool elu, bool append) override
    {
        // Tensors are told apart by uid. The two noted on the first call name the working tensor
        // and the stack for the rest of the run, so one recorder serves one run.
        if (calls.empty()) {
            m_working = in.uid();
            m_stack = out.uid();
        }
        auto role = [&](const ESTensorFbo& t) {
            // Whatever is neither of the two remembered tensors counts as temporary.
            return t.uid() == m_working ? Role::Working : t.uid() == m_stack ? Role::Stack : Role::Temp;
        };
        // The stack may be the source or the target of a step; its ring state is read from
        // whichever side it is on.
        const ESTensorFbo& stack = role(in) == Role::Stack ? in : out;
        // Recorded before the base call, which may move the ring's start and its used count.
        calls.push_back({int(shape.x()), int(shape.z()), int(shape.w()), firstRow, elu, append, role(in), role(out),
                         stack.startLayer(), stack.usedLayers()});
        return TGLDenoiseNet::denoiseLayer(in, out, W, shape, firstRow, elu, append);
    }

private:
    // Stay 0 until the first recorded call.
    uint m_working = 0, m_stack = 0;
};

// Rounds to the nearest values a half float can hold and returns them as 32-bit floats, as a GPU
// half-float image would give them back.
cv::Mat half(const cv::Mat& m)
{
    cv::Mat h, back;
    m.convertTo(h, CV_16F);
    h.convertTo(back, CV_32F);
    return back;
}

// What an image of the internal format holds of float values.
cv::Mat storedAs(const cv::Mat& m, uint format)
{
    if (format == GL_RGB16F || format == GL_RGBA16F || format == GL_R16F)
        return half(m);
    if (format == GL_RGB16 || format == GL_RGBA16 || format == GL_R16) {
        cv::Mat q;
        // The conversion saturates, so values below 0 or above 1 are clipped as well as rounded to
        // steps of 1/65535.
        m.convertTo(q, CV_16U, 65535.0);
        q.convertTo(q, CV_32F, 1.0 / 65535.0);
        return q;
    }
    // Other formats are taken to hold the floats unchanged.
    return m.clone();
}

cv::Mat plane(const cv::Mat& m, int c)
{
    cv::Mat out;
    cv::extractChannel(m, out, c);
    return out;
}

// Four one-channel planes (or four-band images' first bands) as RGBA.
cv::Mat merge4(const cv::Mat& r, const cv::Mat& g, const cv::Mat& b, const cv::Mat& a)
{
    cv::Mat out;
    cv::merge(std::vector<cv::Mat>{r, g, b, a}, out);
    return out;
}

// Lays RGBA layers out as consecutive channels: channel c of layer l becomes 4 * l + c, so layer 2
// fills channels 8 to 11. The size is taken from the first layer, so the list must not be empty
// and the layers must be equally large.
nnref::Tensor tensorOf(const std::vector<cv::Mat>& rgbaLayers)
{
    nnref::Tensor t(rgbaLayers[0].rows, rgbaLayers[0].cols, int(rgbaLayers.size()) * 4);
    for (size_t l = 0; l < rgbaLayers.size(); ++l)
        for (int y = 0; y < t.h; ++y)
            for (int x = 0; x < t.w; ++x)
                for (int c = 0; c < 4; ++c)
                    t.at(y, x, int(l) * 4 + c) = rgbaLayers[l].at<cv::Vec4f>(y, x)[c];
    return t;
}

// The inverse of tensorOf for one layer; layer 2 is read from channels 8 to 11.
cv::Mat layerOf(const nnref::Tensor& t, int l)
{
    cv::Mat m(t.h, t.w, CV_32FC4);
    for (int y = 0; y < t.h; ++y)
        for (int x = 0; x < t.w; ++x)
            for (int c = 0; c < 4; ++c)
                m.at<cv::Vec4f>(y, x)[c] = float(t.at(y, x, 4 * l + c));
    return m;
}

// How a denoiser turns channels into bands and back.
struct Frame
{
    bool mapped;   // a -1..1 half-float copy, mapped back at the end
    bool oneToOne; // the transforms' range
    bool add;      // bands plus (minus) the network's output
};

// The three groups differ in range and sign: denoise_32L12R subtracts the network's output, while
// the others add it. Only denoise_32L16R works on the mapped copy. The last line also catches
// unknown names, so a new network needs its own entry unless it follows the 24-layer ones.
Frame frameOf(const std::string& name)
{
    if (name == "denoise_32L12R")
        return {false, false, false};
    if (name == "denoise_32L16R")
        return {true, true, true};
    return {false, true, true};
}

// The denoiser on the CPU: `input` holds what the GPU image of `format` holds
// (RGBA float, or one channel); the result as the GPU image of that format.
cv::Mat denoiseReference(const std::string& name, const cv::Mat& W, const cv::Mat& input, uint format)
{
    const denoiseref::Shape& s = denoiseref::shape(name);
    const Frame f = frameOf(name);
    cv::Mat src = input;
    if (f.mapped) {
        // x * 2 - 1 takes 0..1 to -1..1. The rounding to half floats follows the mapping, because
        // the mapped copy is the image that is stored.
        input.convertTo(src, CV_32F, 2.0, -1.0);
        src = half(src);
    }
    std::vector<cv::Mat> bands;
    // A one-channel input supplies the same plane three times, so the network still gets its three
    // layers of bands.
    for (int k = 0; k < 3; ++k)
        bands.push_back(half(haarref::forward(plane(src, input.channels() == 1 ? 0 : k), f.oneToOne)));
    const nnref::Tensor out = denoiseref::run(s, denoiseref::sequence(s), W, tensorOf(bands));
    std::vector<cv::Mat> rebuilt;
    for (int k = 0; k < 3; ++k) {
        // Layer k of the output corrects the bands of colour channel k. The sum is rounded before
        // the inverse transform, as it is an image of its own.
        const cv::Mat b = half(f.add ? bands[size_t(k)] + layerOf(out, k) : bands[size_t(k)] - layerOf(out, k));
        rebuilt.push_back(half(haarref::inverse(b, f.oneToOne)));
    }
    cv::Mat merged = merge4(rebuilt[0], rebuilt[1], rebuilt[2], cv::Mat(rebuilt[0].size(), CV_32F, cv::Scalar(1)));
    if (f.mapped) {
        // Maps -1..1 back with x * 0.5 + 0.5, so -1 becomes 0 and 0 becomes 0.5.
        cv::Mat back;
        half(merged).convertTo(back, CV_32F, 0.5, 0.5);
        merged = merge4(plane(back, 0), plane(back, 1), plane(back, 2), plane(merged, 3));
    }
    merged = storedAs(merged, format);
    // For a grey input only channel 0 is kept, though all three were computed.
    return input.channels() == 1 ? plane(merged, 0) : merged;
}

// The four-times enlargement on the CPU for an RGBA input as stored.
cv::Mat skellanReference(const cv::Mat& W, const cv::Mat& input, uint format)
{
    const denoiseref::Shape& s = denoiseref::shape("skellan_32L16R");
    // Cloned because the loop below writes into it and the caller still needs its input.
    cv::Mat m = input.clone();
    // A Mat_ of the same type shares the pixels, so the loop changes m itself. Alpha is left out
    // of the mapping.
    for (auto& p : cv::Mat_<cv::Vec4f>(m))
        for (int c = 0; c < 3; ++c)
            p[c] = p[c] * 2 - 1;
    m = half(m);
    cv::Mat yuv(m.size(), CV_32FC4);
    for (int y = 0; y < m.rows; ++y)
        for (int x = 0; x < m.cols; ++x) {
            const cv::Vec4f c = m.at<cv::Vec4f>(y, x);
            // The luma and colour-difference weights of BT.601, with 0.5 added to the two
            // differences. Alpha travels along as the fourth channel and so reaches the network as
            // an input.
            yuv.at<cv::Vec4f>(y, x) = cv::Vec4f(0.299f * c[0] + 0.587f * c[1] + 0.114f * c[2],
                                                -0.147f * c[0] - 0.289f * c[1] + 0.436f * c[2] + 0.5f,
                                                0.615f * c[0] - 0.515f * c[1] - 0.100f * c[2] + 0.5f, c[3]);
        }
    yuv = half(yuv);
    const nnref::Tensor out = denoiseref::run(s, denoiseref::sequence(s), W, tensorOf({yuv}));
    // Adds channel c of the converted input to the first component of output layer l. The network
    // thus only supplies the difference for the coarse band, and the other three components are
    // used as they come.
    auto residue = [&](int l, int c) {
        cv::Mat a = layerOf(out, l);
        for (int y = 0; y < a.rows; ++y)
            for (int x = 0; x < a.cols; ++x)
                a.at<cv::Vec4f>(y, x)[0] += yuv.at<cv::Vec4f>(y, x)[c];
        return half(a);
    };
    auto inv = [](const cv::Mat& bands) { return half(haarref::inverse(bands, true)); };
    // The first inverse transform doubles the size, giving the luma at twice the input.
    const cv::Mat Y2 = inv(residue(0, 0));
    // The second doubling takes that luma as its coarse band and layers 1 to 3, each doubled once,
    // as its detail bands. A 32 x 24 input gives 64 x 48 in Y2 and 128 x 96 here.
    const cv::Mat Y4 = inv(merge4(Y2, inv(layerOf(out, 1)), inv(layerOf(out, 2)), inv(layerOf(out, 3))));
    const cv::Mat Z(Y2.size(), CV_32F, cv::Scalar(0));
    // The colour differences get detail only in the first doubling, from layers 4 and 5; the zero
    // bands make the second one a plain enlargement.
    const cv::Mat U4 = inv(merge4(inv(residue(4, 1)), Z, Z, Z)), V4 = inv(merge4(inv(residue(5, 2)), Z, Z, Z));
    cv::Mat rgb(Y4.size(), CV_32FC4);
    for (int y = 0; y < rgb.rows; ++y)
        for (int x = 0; x < rgb.cols; ++x) {
            // Takes off the 0.5 that was added to the colour differences before the network.
            const float Y = Y4.at<float>(y, x), u = U4.at<float>(y, x) - 0.5f, v = V4.at<float>(y, x) - 0.5f;
            rgb.at<cv::Vec4f>(y, x) = cv::Vec4f(Y + 1.140f * v, Y - 0.395f * u - 0.581f * v, Y + 2.032f * u, 1.0f);
        }
    rgb = half(rgb);
    for (auto& p : cv::Mat_<cv::Vec4f>(rgb))
        for (int c = 0; c < 3; ++c)
            p[c] = p[c] * 0.5f + 0.5f;
    return storedAs(rgb, format);
}

// A photograph crop with noise, w x h, RGBA float, alpha 1.
cv::Mat noisyPhoto(int w, int h, unsigned seed)
{
    cv::Mat m = modeltest::photo(w, h), noise(m.size(), CV_32FC4);
    cv::RNG rng(seed);
    // The noise goes to all four channels; the clamp and the reset of alpha below bring the image
    // back to a valid opaque picture.
    rng.fill(noise, cv::RNG::NORMAL, 0.0, 0.04);
    m += noise;
    m.forEach<cv::Vec4f>([](cv::Vec4f& p, const int*) {
        for (int c = 0; c < 3; ++c)
            p[c] = std::min(std::max(p[c], 0.0f), 1.0f);
        p[3] = 1.0f;
    });
    return m;
}

class Denoise : public modeltest::ModelTest
{
protected:
    // Cached weight matrices are GPU images: they must go while the context lives.
    void TearDown() override
    {
        GLCache::clearAll();
        modeltest::ModelTest::TearDown();
    }
    // A random matrix for the network written as a weight matrix file.
    QString writeMatrix(const std::string& name, const char* file, cv::Mat* matrix = nullptr, unsigned seed = 5)
    {
        // Sized from the network's own sequence, so the file has exactly the rows and texels that
        // network reads. The same seed gives the same matrix again, so two files that must differ
        // need different seeds.
        const cv::Mat W = denoiseref::randomMatrix(denoiseref::sequence(denoiseref::shape(name)), seed);
        if (matrix)
            *matrix = W;
        const QString p = path(file);
        // EXPECT and not ASSERT, since an ASSERT returns without a value and this function has one
        // to return.
        EXPECT_TRUE(denoiseref::writeFile(p, denoiseref::matrixFile(W)));
        return p;
    }
};

}

TEST_F(Denoise, EachNetworkAsksForItsConvolutionSequence)
{
    // The rules' sequences against the rows and sizes the networks are known by.
    const struct
    {
        const char* name;
        int rows, texels;
    } sizes[] = {{"denoise_32L12R", 1739, 108}, {"denoise_32L16R", 2538, 144}, {"denoise_24L12R", 1426, 108},
                 {"denoise_24L08R", 970, 72},    {"skellan_32L16R", 2550, 144}};
    // cv::Size takes the width first: texels, then rows.
    for (const auto& s : sizes)
        EXPECT_EQ(denoiseref::matrixSize(denoiseref::sequence(denoiseref::shape(s.name))), cv::Size(s.texels, s.rows))
            << s.name;

    // denoise_32L12R written out layer by layer.
    std::vector<Conv> want32L12R = {{3, 12, 12, 0, true, false, Role::Working, Role::Stack, 0, 0}};
    // One convolution takes a row for each output channel and one more, so 12 outputs move the
    // first row on by 13. A group of 12 channels fills 3 RGBA layers, so the inputs grow through
    // 12, 24, 36 and 48 while the used layers go 3, 6, 9, 12.
    for (int i = 0; i < 4; ++i)
        want32L12R.push_back({3, 12 * (i + 1), 12, 13 * (i + 1), true, false, Role::Stack, Role::Temp, 0, 3 * (i + 1)});
    // First rows of the 1x1 and the 3x3 of each growth step. The 1x1 has 48 outputs and takes 49
    // rows (65 to 114), the 3x3 has 12 and takes 13 (114 to 127).
    const int growth[3][2] = {{65, 114}, {127, 176}, {189, 238}};
    for (int i = 0; i < 3; ++i) {
        want32L12R.push_back({1, 60 + 12 * i, 48, growth[i][0], true, false, Role::Stack, Role::Temp, 0, 15 + 3 * i});
        // The 3x3 appends its group to the stack. After the third step 15 + 9 = 24 layers are in
        // use, the 96 channels that the window steps read.
        want32L12R.push_back({3, 48, 12, growth[i][1], true, true, Role::Temp, Role::Stack, 0, 15 + 3 * i});
    }
    // From here the ring is full. The 1x1 reads all 24 layers; then the start moves on by 3,
    // leaving 21 in use, and the 3x3 writes its group into the freed place. At i = 7 the start
    // goes from 21 round to 0. Each step takes 49 + 13 = 62 rows.
    for (int i = 0; i < 23; ++i) {
        want32L12R.push_back({1, 96, 48, 251 + 62 * i, true, false, Role::Stack, Role::Temp, 3 * i % 24, 24});
        want32L12R.push_back({3, 48, 12, 300 + 62 * i, true, true, Role::Temp, Role::Stack, 3 * (i + 1) % 24, 21});
    }
    // The start is 3 * 23 % 24 = 21 after the last window step, and the first row is 251 + 62 * 23
    // = 1677.
    want32L12R.push_back({1, 96, 48, 1677, true, false, Role::Stack, Role::Temp, 21, 24});
    // The last convolution has no activation and does not append, so the ring's state is as the
    // 1x1 left it. Its 13 rows from 1726 end at 1739, the matrix height above.
    want32L12R.push_back({3, 48, 12, 1726, false, false, Role::Temp, Role::Stack, 21, 24});
    EXPECT_EQ(denoiseref::sequence(denoiseref::shape("denoise_32L12R")), want32L12R);

    for (const auto& s : sizes) {
        SCOPED_TRACE(s.name);
        RecordingNet net;
        const QString file = writeMatrix(s.name, "w.bin");
        const TSFbo out = (net.*methods().at(s.name))(file, seldrintest::upload(noisyPhoto(10, 8, 1), GL_RGB16F), false);
        EXPECT_FALSE(out.isEmpty());
        const std::vector<Conv> want = denoiseref::sequence(denoiseref::shape(s.name));
        // ASSERT, because the loop below indexes both lists by the same i.
        ASSERT_EQ(net.calls.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i)
            EXPECT_EQ(net.calls[i], want[i]) << "call " << i;
    }

    // The first rows of the 16-channel networks; the window step's ring.
    for (const char* name : {"denoise_32L16R", "skellan_32L16R"}) {
        const std::vector<Conv> seq = denoiseref::sequence(denoiseref::shape(name));
        std::vector<int> rows;
        for (const Conv& c : seq)
            rows.push_back(c.row);
        // A step here is a 1x1 of 65 rows and a 3x3 of 17, so pairs start 82 rows apart. Four
        // pairs come before the window steps, which begin at 4 * 82 = 328.
        std::vector<int> want = {0, 65, 82, 147, 164, 229, 246, 311};
        for (int i = 0; i < 26; ++i)
            want.insert(want.end(), {328 + 82 * i, 393 + 82 * i});
        // 328 + 82 * 26 = 2460; the final 1x1 takes 65 rows more.
        want.insert(want.end(), {2460, 2525});
        EXPECT_EQ(rows, want) << name;
        // A group of 16 channels is 4 layers, and entry 9 is the 3x3 of the first window step,
        // recorded after the ring's start has moved.
        EXPECT_EQ(seq[9].stackStart, 4) << "the first window step moved the ring by one group";
        EXPECT_EQ(seq[seq.size() - 2].elu, std::string(name) == "skellan_32L16R") << "the head's 1x1 activation";
        // 24 channels are the six RGBA layers the enlargement reads, four for luma and one for
        // each colour difference; 12 are one layer of bands for each of three colours.
        EXPECT_EQ(seq.back().out, std::string(name) == "skellan_32L16R" ? 24 : 12);
    }
    // denoise_24L08R's window of 16 layers runs round 24: window steps 1 and 5
    // write their groups into layers 16-17 and 0-1.
    const std::vector<Conv> seq = denoiseref::sequence(denoiseref::shape("denoise_24L08R"));
    // Index of the first window step's 3x3: 9, with the later ones two entries apart, so step 5 is
    // entry 17.
    const size_t firstWindow3x3 = 1 + 1 + 6 + 1;
    for (const auto& [step, layer] : {std::pair<int, int>{1, 16}, {5, 0}}) {
        const Conv& c = seq[firstWindow3x3 + 2 * size_t(step - 1)];
        ASSERT_TRUE(c.append && c.to == Role::Stack && c.k == 3);
        // Appending writes behind the last used layer, modulo the 24 layers of the ring. A group
        // of 8 channels is 2 layers, so four steps after layer 16 the position is 24, which is
        // layer 0.
        EXPECT_EQ((c.stackStart + c.stackUsed) % 24, layer) << "window step " << step;
    }
}

TEST_F(Denoise, EachNetworkMatchesItsCpuReference)
{
    // A noisy crop of a photograph at 32 x 24, a random matrix per network,
    // 16-bit and half-float inputs; skellan_32L16R with an alpha of 0.5.
    const struct
    {
        const char* name;
        uint format;
    } cases[] = {{"denoise_32L12R", GL_RGB16},  {"denoise_32L16R", GL_RGB16}, {"denoise_24L12R", GL_RGB16F},
                 {"denoise_24L08R", GL_RGB16F}, {"skellan_32L16R", GL_RGBA16F}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat W;
        const QString file = writeMatrix(c.name, "w.bin", &W, 11);
        const bool skellan = std::string(c.name) == "skellan_32L16R";
        cv::Mat photo = noisyPhoto(32, 24, 3);
        if (skellan)
            photo.forEach<cv::Vec4f>([](cv::Vec4f& p, const int*) { p[3] = 0.5f; });
        // The upload and the reference both start from the rounded values, so rounding of the
        // input is not counted as a difference.
        const cv::Mat stored = storedAs(photo, c.format);
        TGLDenoiseNet net;
        const TSFbo out = (net.*methods().at(c.name))(file, seldrintest::upload(stored, c.format), false);
        ASSERT_FALSE(out.isEmpty());
        EXPECT_EQ(out.size(), skellan ? QSize(128, 96) : QSize(32, 24));
        EXPECT_EQ(out.internalFormat(), c.format);
        const cv::Mat got = seldrintest::download(out);
        const cv::Mat want = skellan ? skellanReference(W, stored, c.format) : denoiseReference(c.name, W, stored, c.format);
        // The maximum catches a single wrong pixel, such as one at a border, and the PSNR below a
        // small error spread over the whole image.
        EXPECT_LE(seldrintest::maxAbs(got, want), 1e-2);
        EXPECT_GE(seldrintest::psnr(got, want), 55.0);
        // Holds for skellan_32L16R too, although its input alpha is 0.5: alpha goes into the
        // network but is not handed on to the result.
        EXPECT_EQ(cv::norm(plane(got, 3), cv::Mat(got.size(), CV_32F, cv::Scalar(1)), cv::NORM_INF), 0.0) << "alpha 1";
        // The network changed the picture, it did not pass it through.
        if (!skellan) {
            EXPECT_GE(seldrintest::maxAbs(got, stored), 0.02);
        }
    }
}

TEST_F(Denoise, SizesFormatsAndYielding)
{
    TGLDenoiseNet net;
    cv::Mat W;
    const QString file = writeMatrix("denoise_32L16R", "w.bin", &W);
    // Odd sides grow by one.
    const TSFbo odd = net.denoise_32L16R(file, seldrintest::upload(noisyPhoto(101, 75, 4), GL_RGB16), false);
    EXPECT_EQ(odd.size(), QSize(102, 76));
    EXPECT_EQ(odd.internalFormat(), uint(GL_RGB16));

    // A grey GL_R16 input gives a grey GL_R16 result, the reference's channel 0.
    const cv::Mat grey = storedAs(plane(noisyPhoto(32, 24, 5), 1), GL_R16);
    for (const char* name : {"denoise_32L12R", "denoise_32L16R"}) {
        SCOPED_TRACE(name);
        const QString f = writeMatrix(name, "grey.bin", &W, 6);
        // The reference reads the matrix that writeMatrix has just left in W, so W must be
        // refilled for each network.
        const TSFbo out = (net.*methods().at(name))(f, seldrintest::upload(grey, GL_R16), false);
        ASSERT_EQ(out.internalFormat(), uint(GL_R16));
        EXPECT_LE(seldrintest::maxAbs(seldrintest::download(out, 1), denoiseReference(name, W, grey, GL_R16)), 1e-2);
        GLCache::release(f);
    }

    // skellan_32L16R enlarges four times; letting other work run between the
    // steps changes nothing.
    const QString sr = writeMatrix("skellan_32L16R", "sr.bin");
    const TSFbo in = seldrintest::upload(noisyPhoto(25, 20, 7), GL_RGB16);
    const TSFbo a = net.skellan_32L16R(sr, in, true);
    // An odd width of 25 is enlarged to exactly 100.
    EXPECT_EQ(a.size(), QSize(100, 80));
    EXPECT_EQ(a.internalFormat(), uint(GL_RGB16));
    const TSFbo c = net.denoise_24L08R(writeMatrix("denoise_24L08R", "w8.bin"), in, true);
    const TSFbo d = net.denoise_24L08R(path("w8.bin"), in, false);
    // The two runs share weights and input and differ only in the yielding flag, so they must
    // agree bit for bit.
    EXPECT_EQ(seldrintest::maxAbs(seldrintest::download(c), seldrintest::download(d)), 0.0);
}

TEST_F(Denoise, WeightsAreCachedByPathUntilReleased)
{
    // Kept so that the end of the test can put it back; inference looks for its weight files in
    // this folder.
    const QString folder = Corvane::tgrcFolder();
    Corvane::setTgrcFolder(dir.path());
    TGLDenoiseNet net;
    const TSFbo in = seldrintest::upload(noisyPhoto(16, 12, 8), GL_RGB16);
    const QString file = writeMatrix("denoise_32L12R", "deNoiseWeight_test.bin");
    const TSFbo first = net.inference(in, 0, false);
    ASSERT_FALSE(first.isEmpty());
    // With the file gone, a second result can only come from the cached matrix.
    ASSERT_TRUE(QFile::remove(file));
    const TSFbo second = net.inference(in, 0, true);
    ASSERT_FALSE(second.isEmpty()) << "served from the cache";
    EXPECT_EQ(seldrintest::maxAbs(seldrintest::download(first), seldrintest::download(second)), 0.0);
    // Released: the file is read again, and it is gone.
    ASSERT_TRUE(GLCache::release(file));
    vltest::MessageLog log;
    EXPECT_TRUE(net.inference(in, 0, false).isEmpty());
    EXPECT_TRUE(log.contains("Can not load CNN weight file"));
    EXPECT_TRUE(log.contains("ERROR!!!"));

    // Types 1, 2 and 4 read their own files; 3 names a resource no build holds.
    writeMatrix("denoise_32L16R", "deNoiseWeight_3216normal.bin");
    // Seed 9 instead of the default 5 gives another matrix; with equal ones the comparison of
    // types 1 and 2 below could not tell the files apart.
    writeMatrix("denoise_32L16R", "deNoiseWeight_3216high.bin", nullptr, 9);
    writeMatrix("skellan_32L16R", "deNoiseWeight_3216SR.bin");
    const cv::Mat normal = seldrintest::download(net.inference(in, 1, false));
    const cv::Mat high = seldrintest::download(net.inference(in, 2, false));
    EXPECT_GT(seldrintest::maxAbs(normal, high), 0.0);
    // Type 4 is the enlargement: 16 x 12 becomes 64 x 48.
    EXPECT_EQ(net.inference(in, 4, false).size(), QSize(64, 48));
    Corvane::setTgrcFolder(folder);
}

TEST_F(Denoise, RefusalsGiveTheNullImage)
{
    cv::Mat W;
    writeMatrix("denoise_32L12R", "good.bin", &W);
    const QByteArray good = denoiseref::matrixFile(W);
    const TSFbo in = seldrintest::upload(noisyPhoto(16, 12, 9), GL_RGB16);
    // Each file differs from the good one in a single respect. The header is 16 bytes and an RGBA
    // float texel is 16 as well, so the short file lacks just its last texel. Type code 21 is
    // CV_32FC3, where a matrix is expected in CV_32FC4. The last two cases keep the good file and
    // vary the input image.
    const struct
    {
        const char* what;
        QByteArray file;
        // 0 stands for the null image.
        int inputFormat;
        const char* message;
    } cases[] = {
        {"a short file", good.left(good.size() - 16), GL_RGB16, "ERROR!!!"},
        {"only the header", good.left(16), GL_RGB16, "ERROR!!!"},
        {"half a header", good.left(10), GL_RGB16, "ERROR!!!"},
        {"type code 21", denoiseref::matrixFile(W, CV_32FC3), GL_RGB16, "ERROR!!!"},
        {"one row too few", denoiseref::matrixFile(W.rowRange(0, W.rows - 1)), GL_RGB16, "ERROR!!!"},
        {"one texel too few", denoiseref::matrixFile(W.colRange(0, W.cols - 1).clone()), GL_RGB16, "ERROR!!!"},
        {"four channels", good, GL_RGBA16F, "Error: Neural Nets input doesn't have 3 or 1 channels."},
        {"no input", good, 0, "ERROR!!!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Named after the case, so that no case can be served a matrix cached under another one's
        // path.
        const QString file = path(c.what);
        ASSERT_TRUE(denoiseref::writeFile(file, c.file));
        TGLDenoiseNet net;
        vltest::MessageLog log;
        const TSFbo input = c.inputFormat == 0 ? TSFbo() : seldrintest::upload(noisyPhoto(16, 12, 9), uint(c.inputFormat));
        EXPECT_TRUE(net.denoise_32L12R(file, input, false).isEmpty());
        EXPECT_TRUE(log.contains(c.message));
        EXPECT_TRUE(GLCache::get(file).isEmpty()) << "nothing cached";
    }
    // A cached matrix too small for the network that asks for it by that path.
    TGLDenoiseNet net;
    // Puts the smaller matrix, 1739 rows of 108 texels, into the cache. The file is then removed,
    // so the next network, which needs 2538 rows of 144, meets it only there.
    ASSERT_FALSE(net.denoise_32L12R(path("good.bin"), in, false).isEmpty());
    vltest::MessageLog log;
    ASSERT_TRUE(QFile::remove(path("good.bin")));
    EXPECT_TRUE(net.denoise_32L16R(path("good.bin"), in, false).isEmpty());

    // Types without a network, and type 3, whose resource does not exist.
    EXPECT_TRUE(net.inference(in, 5, false).isEmpty());
    EXPECT_TRUE(net.inference(in, -1, false).isEmpty());
    EXPECT_TRUE(net.inference(in, 3, false).isEmpty());
    EXPECT_TRUE(log.contains("Can not load CNN weight file"));
    EXPECT_TRUE(net.setup(QString()));
}

TEST_F(Denoise, MedianOfFourImages)
{
    TGLDenoiseNet net;
    // The four values at one pixel, deliberately unsorted. In order they are 0.1, 0.3, 0.5, 0.9,
    // and the median of four is the mean of the middle two: 0.4.
    const float values[] = {0.1f, 0.9f, 0.3f, 0.5f};
    std::vector<TSFbo> images;
    for (int i = 0; i < 4; ++i) {
        // Elsewhere the images hold 0, 0.2, 0.4 and 0.6, whose median is 0.3, so a result that
        // mixed up pixels would show.
        cv::Mat m(3, 5, CV_32FC4, cv::Scalar::all(0.2 * i));
        m.at<cv::Vec4f>(1, 2) = cv::Vec4f::all(values[i]);
        images.push_back(seldrintest::upload(m, GL_RGBA16F));
    }
    const TSFbo med = net.median(images[0], images[1], images[2], images[3]);
    ASSERT_EQ(med.internalFormat(), uint(GL_RGBA16));
    const cv::Mat got = seldrintest::download(med);
    EXPECT_NEAR(got.at<cv::Vec4f>(1, 2)[0], 0.4f, 1e-3);
    EXPECT_NEAR(got.at<cv::Vec4f>(1, 2)[3], 0.4f, 1e-3);
    EXPECT_NEAR(got.at<cv::Vec4f>(0, 0)[1], 0.3f, 1e-3) << "0, 0.2, 0.4, 0.6";
    // One empty image among the four is enough for an empty result.
    EXPECT_TRUE(net.median(images[0], TSFbo(), images[2], images[3]).isEmpty());
}

TEST_F(Denoise, TextWeightsConvertToAMatrixFile)
{
    TGLDenoiseNet net;
    auto text = [&](const char* name, const QByteArray& content) {
        EXPECT_TRUE(denoiseref::writeFile(path(name), content));
        return path(name).toStdString();
    };
    auto floats = [](const QByteArray& b) {
        // Skips the 16-byte header. The caller checks the file's size first; a shorter array would
        // make the subtraction negative.
        std::vector<float> v(size_t(b.size() - 16) / 4);
        std::memcpy(v.data(), b.constData() + 16, v.size() * 4);
        return v;
    };
    // Texels the text does not reach are 0; text beyond the size is dropped.
    const struct
    {
        const char* what;
        QByteArray text;
        // The 24 floats in file order: two lines of text, each filling 3 texels of 4 values. In
        // the golden case the first line's 8 numbers are followed by 4 zeros, and the second line
        // starts at position 12.
        std::vector<float> want;
    } cases[] = {
        {"golden", "1,2,3,4,5,6,7,8\n9,10,11,12\n", {1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0, 9, 10, 11, 12, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"short texel, spaces, empty line", " 1.5, 2e1 ,3\n\n", {1.5f, 20, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"more than fits", "1,2,3,4,5,6,7,8,9,10,11,12,13,14\n1,1,1,1\n2,2\n3,3\n",
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string out = path("m.bin").toStdString();
        // The size is cut to whole numbers: 2.9 and 3.2 give 2 rows of 3 texels.
        net.CNN_txt2bin(text("w.txt", c.text), out, QVector2D(2.9f, 3.2f));
        QFile f(QString::fromStdString(out));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray b = f.readAll();
        // The header plus 2 * 3 texels of 16 bytes, 112 in all.
        ASSERT_EQ(b.size(), 16 + 2 * 3 * 16);
        // Rows, texels per row and then 29, the type code of CV_32FC4.
        const int32_t head[4] = {2, 3, 29, 4};
        EXPECT_EQ(std::memcmp(b.constData(), head, 16), 0);
        EXPECT_EQ(floats(b), c.want);
    }
    // A letter stops the conversion before anything is written.
    const std::string bad = path("bad.bin").toStdString();
    try {
        net.CNN_txt2bin(text("bad.txt", "1,2,x,4\n"), bad, QVector2D(2, 3));
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "invalid stold argument");
    }
    // A number too large for the conversion raises a different exception from one that cannot be
    // read at all.
    EXPECT_THROW(net.CNN_txt2bin(text("big.txt", "1e99999\n"), bad, QVector2D(2, 3)), std::out_of_range);
    // Both failed conversions were given this path, so neither may have left a file there.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(bad)));
}

TEST_F(Denoise, DiagnosticImagesOnlyInTheDebugFolder)
{
    const QString sr = writeMatrix("skellan_32L16R", "sr.bin");
    const TSFbo in = seldrintest::upload(noisyPhoto(12, 10, 10), GL_RGB16);
    TGLDenoiseNet net;
    QTemporaryDir debug;
    // Saved because the test sets and then removes the variable, which belongs to the whole
    // process.
    const QByteArray before = qgetenv("VL_DEBUG_DIR");
    qputenv("VL_DEBUG_DIR", debug.path().toUtf8());
    net.skellan_32L16R(sr, in, false);
    // The enlargement writes one image while the variable is set; the debug form below adds two
    // more, which makes three.
    EXPECT_EQ(QDir(debug.path()).entryList(QDir::Files).size(), 1);
    net.denoise_32L12R_debug(writeMatrix("denoise_32L12R", "d12.bin"), in, false);
    EXPECT_EQ(QDir(debug.path()).entryList(QDir::Files).size(), 3) << "the input and the output";
    // With the folder deleted and the variable unset, the runs below must still give results, and
    // the folder must not come back.
    QDir(debug.path()).removeRecursively();
    qunsetenv("VL_DEBUG_DIR");
    vltest::MessageLog log;
    EXPECT_FALSE(net.skellan_32L16R(sr, in, false).isEmpty());
    EXPECT_FALSE(net.denoise_32L16R_debug(writeMatrix("denoise_32L16R", "d16.bin"), in, false).isEmpty());
    EXPECT_FALSE(QDir(debug.path()).exists());
    EXPECT_TRUE(log.contains("Skellan input size: "));
    if (!before.isEmpty())
        qputenv("VL_DEBUG_DIR", before);
}
