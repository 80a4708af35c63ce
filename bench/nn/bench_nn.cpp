// The network engine beside its peers, in one run: a 3x3 64->64 convolution on
// a 256x256 tensor beside OpenCV dnn's Convolution layer on the CPU with the
// same weights (GMAC/s of both), and loading a 100 MB weight archive (reading
// and packing in one go; and loading its file pair) beside reading every member with minizip.
#include "gl/glcontext.h"
#include "corvane/glprog.h"
#include "seldrin/nn/tglconvnet.h"
#include "seldrintest/nnreference.h"
#include "seldrintest/npzwriter.h"
#include "bench/benchreport.h"
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtGui/QOpenGLContext>
#include <benchmark/benchmark.h>
#include <minizip/unzip.h>
#include <opencv2/dnn.hpp>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The shared context registers the library's resources when it is made.
bool glReady()
{
    return vltest::GlContext::current() != nullptr;
}

// OpenGL calls only queue work for the GPU, so a timer stopped straight after them would measure
// the queuing. glFinish blocks until the queued work is done, so it must come before the elapsed
// time is read.
void finish()
{
    GLProg::funcs()->glFinish();
}

// Opens the network class to the benchmark: weights becomes public, and inference returns an empty
// TSFbo because the benchmark calls conv2D directly.
class Net : public TGLConvNet
{
public:
    bool setup(QString path) override { return setWeights(new TGLWEIGHTS(path)); }
    TSFbo inference(const TSFbo&, int, bool) override { return TSFbo(); }
    using TGLConvNet::weights;
};

// One directory for all benchmarks here, made on first use and removed with its archives when the
// process ends.
QTemporaryDir& tempDir()
{
    static QTemporaryDir dir;
    return dir;
}

void BM_Conv3x3_64to64_256(benchmark::State& state)
{
    if (!glReady()) {
        state.SkipWithError("no OpenGL 3.3 core context (run with an X display)");
        return;
    }
    const int side = 256, n = 64;
    const npztest::Member k = npztest::kernel("a", 3, 3, n, n, 1);
    const std::vector<float> bias = npztest::randomValues(n, 1, 2);
    const QString path = tempDir().filePath("conv.npz");
    npztest::writeNpz(path.toStdString(), {k, npztest::floats("b", {size_t(n)}, bias)});
    Net net;
    if (!net.setup(path)) {
        state.SkipWithError("weights did not load");
        return;
    }
    // One row per pixel and one column per channel. Columns 4l to 4l+3 become RGBA layer l, so l =
    // 1 takes channels 4 to 7 and 64 channels fill 16 layers. The clone is needed because a column
    // range is not contiguous in memory, and reshape can only turn 65536 rows into 256 rows of 256
    // pixels on contiguous data.
    cv::Mat input(side * side, n, CV_32F);
    cv::randu(input, -1, 1);
    ESTensorFbo in(QSize(side, side), 0, 0, n / 4), out(QSize(side, side), 0, 0, n / 4);
    for (int l = 0; l < n / 4; ++l)
        in.fboToTensorLayer(TSFbo(input.colRange(4 * l, 4 * l + 4).clone().reshape(4, side), GL_RGBA32F, true));

    // The member's bytes are read back as its 9 * 64 * 64 = 36864 floats, so the peer convolves
    // with the very weights written to the archive.
    const float* kv = reinterpret_cast<const float*>(k.data.data());
    cv::dnn::Net dnn = nnref::dnnConvolution(nnref::Kernel{3, 3, n, n, std::vector<float>(kv, kv + 9 * n * n)}, bias);
    const int nchw[] = {1, n, side, side};
    cv::Mat blob(4, nchw, CV_32F);
    // The peer's input is random in its own right: only times are compared, not results.
    cv::randu(blob, -1, 1);

    double ours = 0, peer = 0;
    QElapsedTimer t;
    for (auto _ : state) {
        // Back to the first tensor before each convolution, since the archive holds just one
        // kernel and its bias.
        net.weights->currentTensor = 0;
        t.start();
        net.conv2D(in, out, *net.weights, TGLConvNet::LEAKY_RELU, true);
        finish();
        ours += t.nsecsElapsed() * 1e-9;
        t.start();
        dnn.setInput(blob);
        cv::Mat r = dnn.forward();
        benchmark::DoNotOptimize(r.data);
        peer += t.nsecsElapsed() * 1e-9;
    }
    // Each output value of a channel takes 9 * 64 products, so one pass is 256 * 256 * 9 * 64 *
    // 64, about 2.42 G. The times are sums over all iterations, hence the factor: three passes are
    // about 7.25 G, and 0.03 s in total would give some 242 GMAC/s.
    const double macs = double(side) * side * 9 * n * n * double(state.iterations());
    state.counters["ours_GMACs"] = macs / ours * 1e-9;
    state.counters["peer_GMACs"] = macs / peer * 1e-9;
    vlbench::reportPair(state, "conv2D 3x3 64->64 256x256 (GPU)", "cv::dnn Convolution (CPU)", ours, peer);
}
// The loop body runs both sides, so the library's own time covers the two together; the separate
// figures come from the sums kept inside the loop.
BENCHMARK(BM_Conv3x3_64to64_256)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// About 100 MB of kernels, stored.
const QString& bigArchive()
{
    // Built once, by whichever load benchmark asks first, and shared by both. Each kernel is 3 * 3
    // * 256 * 256 floats, or 2.25 MiB, and 42 of them make 94.5 MiB (99 MB).
    static const QString path = [] {
        const QString p = tempDir().filePath("big.npz");
        std::vector<npztest::Member> members;
        for (int i = 0; i < 42; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "k%02d_W", i);
            members.push_back(npztest::kernel(name, 3, 3, 256, 256, unsigned(i)));
        }
        npztest::writeNpz(p.toStdString(), members);
        // On disk before it is timed, as a user's weight file is: otherwise
        // the first load maps pages the kernel is still writing back.
        const int fd = ::open(QFile::encodeName(p).constData(), O_RDONLY);
        if (fd >= 0) {
            ::fsync(fd);
            ::close(fd);
        }
        return p;
    }();
    return path;
}

// minizip: every member opened and read whole.
size_t readAllMembers(const QString& path)
{
    // The buffer keeps its capacity from member to member, so members of equal size cost one
    // allocation. The byte total is returned to give the caller a result that the optimizer must
    // keep.
    unzFile z = unzOpen(QFile::encodeName(path).constData());
    size_t total = 0;
    std::vector<char> buf;
    for (int rc = unzGoToFirstFile(z); rc == UNZ_OK; rc = unzGoToNextFile(z)) {
        unz_file_info info;
        unzGetCurrentFileInfo(z, &info, nullptr, 0, nullptr, 0, nullptr, 0);
        buf.resize(info.uncompressed_size);
        unzOpenCurrentFile(z);
        total += size_t(unzReadCurrentFile(z, buf.data(), unsigned(buf.size())));
        unzCloseCurrentFile(z);
    }
    unzClose(z);
    return total;
}

void BM_LoadArchive100MB(benchmark::State& state)
{
    // Fetched before the loop, so that writing the archive is not timed.
    const QString& path = bigArchive();
    double ours = 0, peer = 0;
    QElapsedTimer t;
    QString error;
    int turn = 0;
    for (auto _ : state) {
        bool ok = true;
        vlbench::inTurns(
            turn,
            [&] {
                t.start();
                // A new table for each load. It is destroyed when the lambda ends, after the time
                // is taken, so freeing it is not counted.
                WeightTable table;
                ok = WeightTable::loadArchive(path, 16384, table, error);
                ours += t.nsecsElapsed() * 1e-9;
            },
            [&] {
                t.start();
                benchmark::DoNotOptimize(readAllMembers(path));
                peer += t.nsecsElapsed() * 1e-9;
            });
        if (!ok) {
            state.SkipWithError(qPrintable(error));
            return;
        }
    }
    state.counters["MB"] = double(QFile(path).size()) / (1 << 20);
    vlbench::reportPair(state, "archive load and packing (100 MB)", "minizip reading every member", ours, peer);
}
BENCHMARK(BM_LoadArchive100MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_LoadPair100MB(benchmark::State& state)
{
    const QString& path = bigArchive();
    const QString bin = WeightTable::networkPath(path);
    WeightTable table;
    QString error;
    // The pair is made once, outside the timing: the archive is packed into a table and the table
    // written to the path derived from the archive's. The loop then reads only that pair, with the
    // same 16384 as here.
    WeightTable::pack(path, npz_load(QFile::encodeName(path).toStdString()), 16384, table, error);
    table.writePair(bin, error);
    double ours = 0, peer = 0;
    QElapsedTimer t;
    for (auto _ : state) {
        t.start();
        WeightTable back;
        WeightTable::readPair(bin, 16384, back, error);
        ours += t.nsecsElapsed() * 1e-9;
        t.start();
        benchmark::DoNotOptimize(readAllMembers(path));
        peer += t.nsecsElapsed() * 1e-9;
    }
    vlbench::reportPair(state, "file pair load (100 MB)", "minizip reading every member", ours, peer);
}
BENCHMARK(BM_LoadPair100MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}
