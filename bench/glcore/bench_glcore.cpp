// GPU image transfers of a 24-megapixel 16-bit image (upload and read-back in
// MB/s) beside the bare OpenGL call moving the same bytes, and the
// sRGB-to-working 3D lookup-table pass beside a Little CMS CPU transform of the
// same image, each pair in turns in the same run.
#include "bench/benchreport.h"
#include "gl/glcontext.h"
#include "corvane/glimfilters/gllut.h"
#include "core/testpaths.h"
#include "corvane/tsfbo.h"
#include "corvane/imageio/workspace.h"
#include <QElapsedTimer>
#include <QFile>
#include <QOpenGLFramebufferObject>
#include <QOpenGLContext>
#include <QOpenGLFunctions_3_3_Core>
#include <benchmark/benchmark.h>
#include <lcms2.h>
#include <functional>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace {
// The shared context (the library's resources registered with it), current on
// the benchmark thread, with the ProPhoto working space loaded once.
bool glReady()
{
    // Set only once a context exists, so a call without one can be followed by a successful one.
    // The return value speaks for the context alone, not for the profile.
    static bool prepared = false;
    vltest::GlContext* c = vltest::GlContext::current();
    if (c && !prepared) {
        prepared = true;
        QFile icc(":/corvane/imageio/iccs/ProPhoto.icc");
        if (icc.open(QIODevice::ReadOnly)) {
            // Kept in the static member, the profile's bytes outlive this call and the local
            // QFile.
            Workspace::m_workingICCData = icc.readAll();
            Workspace::m_colorManagementSystem.getWorkingProfile().open(Workspace::m_workingICCData.constData(),
                                                                        Workspace::m_workingICCData.size());
        }
    }
    return c != nullptr;
}

// 6000 x 4000 from a real photo, 16-bit RGB.
const cv::Mat& photo24MP()
{
    // Built on the first call and shared by the benchmarks afterwards, so decoding and enlarging
    // stay outside their timed sections. A photo that can't be read leaves bgr empty, and cvtColor
    // throws.
    static cv::Mat big;
    if (big.empty()) {
        cv::Mat bgr = cv::imread(vltest::photo("astronaut.png").toStdString(), cv::IMREAD_COLOR), rgb, large;
        cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
        cv::resize(rgb, large, cv::Size(6000, 4000), 0, 0, cv::INTER_CUBIC);
        // 257 spreads the 8-bit range over the full 16 bits: 255 becomes 65535 and 128 becomes
        // 32896.
        large.convertTo(big, CV_16U, 257);
    }
    return big;
}

// Counts in units of 2^20 bytes: 24,000,000 pixels of 6 bytes are 144,000,000 bytes, about 137.3.
double megabytes(const cv::Mat& m) { return double(m.total() * m.elemSize()) / (1024.0 * 1024.0); }

// Needs a current context, so call it only after glReady() has returned true.
QOpenGLFunctions_3_3_Core* gl()
{
    return QOpenGLContext::currentContext()->versionFunctions<QOpenGLFunctions_3_3_Core>();
}

// OpenGL calls may return before the GPU has done the work; without this wait a timer would
// measure little more than the queuing of commands.
void finish()
{
    if (auto* f = gl())
        f->glFinish();
}

// Wall time of work() on the calling thread. GPU work still pending at its return is not counted,
// so a callback has to wait for it itself.
double secondsOf(const std::function<void()>& work)
{
    QElapsedTimer t;
    t.start();
    work();
    return double(t.nsecsElapsed()) * 1e-9;
}

void reportTransfer(benchmark::State& state, const std::string& path, const std::string& peer, double ours,
                    double theirs, const cv::Mat& m)
{
    // ours is the total over all iterations: ten uploads of 137.3 MB in 1 s give 1373 MB/s. A zero
    // total gives 0 instead of a division by zero.
    state.counters["MB/s"] = ours > 0 ? megabytes(m) * double(state.iterations()) / ours : 0.0;
    vlbench::reportPair(state, path, peer, ours, theirs);
}

// The peer: the whole image in one glTexSubImage2D into a texture of the same
// format.
void BM_Upload16UC3(benchmark::State& state)
{
    if (!glReady()) {
        state.SkipWithError("no OpenGL 3.3 core context (run with an X display)");
        return;
    }
    const cv::Mat& m = photo24MP();
    // Each side fills its own texture, so the check after the loop can tell whether either one
    // failed. 16 bits per channel hold the source values exactly, which is why that check allows
    // no difference.
    TSFbo image(QSize(m.cols, m.rows), GL_RGB16), bare(QSize(m.cols, m.rows), GL_RGB16);
    QOpenGLFunctions_3_3_Core* f = gl();
    double ours = 0, peer = 0;
    int turn = 0;
    for (auto _ : state) {
        double a = 0;
        vlbench::inTurns(
            turn, [&] { a = secondsOf([&] { TSFbo::matToFbo(m, image.fbo(), true); }); },
            [&] {
                peer += secondsOf([&] {
                    // Alignment 1 reads the rows without padding at any width. Here a row is 6000
                    // * 6 = 36000 bytes, and the pointer covers the whole image because the Mat is
                    // continuous.
                    f->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
                    f->glBindTexture(GL_TEXTURE_2D, bare.fbo()->texture());
                    f->glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, m.cols, m.rows, GL_RGB, GL_UNSIGNED_SHORT, m.data);
                    f->glBindTexture(GL_TEXTURE_2D, 0);
                    // Keeps the transfer itself inside the peer's time, not just the issuing of
                    // the call.
                    f->glFinish();
                });
            });
        ours += a;
        // Only our side counts as the iteration's time; the peer's total reaches the report
        // through reportTransfer.
        state.SetIterationTime(a);
    }
    // Both must have arrived whole, or the peer did less work than ours.
    cv::Mat a, b;
    // Read back after the loop, so the check costs neither side any time.
    TSFbo::fboToMat(image.fbo(), a, true);
    TSFbo::fboToMat(bare.fbo(), b, true);
    if (cv::norm(a, m, cv::NORM_INF) != 0 || cv::norm(b, m, cv::NORM_INF) != 0) {
        state.SkipWithError("an upload did not arrive whole");
        return;
    }
    reportTransfer(state, "TSFbo::matToFbo 24 MP 16UC3", "one glTexSubImage2D of the whole image", ours, peer, m);
}
BENCHMARK(BM_Upload16UC3)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

// The peer: glReadPixels of the framebuffer holding the same texture.
void BM_ReadBack16UC3(benchmark::State& state)
{
    if (!glReady()) {
        state.SkipWithError("no OpenGL 3.3 core context (run with an X display)");
        return;
    }
    const cv::Mat& m = photo24MP();
    // Uploaded once before the loop; the iterations time only the way back.
    const TSFbo image(m, 0, true);
    QOpenGLFunctions_3_3_Core* f = gl();
    // bare must have its full size up front, because glReadPixels writes through a raw pointer and
    // allocates nothing.
    cv::Mat back(m.rows, m.cols, CV_16UC3), bare(m.rows, m.cols, CV_16UC3);
    double ours = 0, peer = 0;
    int turn = 0;
    for (auto _ : state) {
        double a = 0;
        vlbench::inTurns(
            turn, [&] { a = secondsOf([&] { TSFbo::fboToMat(image.fbo(), back, true); }); },
            [&] {
                peer += secondsOf([&] {
                    f->glPixelStorei(GL_PACK_ALIGNMENT, 1);
                    // Only the read binding is changed, and it is set back to 0 afterwards; the
                    // draw framebuffer stays as it was.
                    f->glBindFramebuffer(GL_READ_FRAMEBUFFER, image.fbo()->handle());
                    f->glReadPixels(0, 0, m.cols, m.rows, GL_RGB, GL_UNSIGNED_SHORT, bare.data);
                    f->glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
                    f->glFinish();
                });
            });
        ours += a;
        state.SetIterationTime(a);
    }
    // Compares what the last iteration left in each buffer, with no tolerance, since the values
    // pass through 16-bit channels unchanged.
    if (cv::norm(back, m, cv::NORM_INF) != 0 || cv::norm(bare, m, cv::NORM_INF) != 0) {
        state.SkipWithError("a read-back did not return the image");
        return;
    }
    reportTransfer(state, "TSFbo::fboToMat 24 MP 16UC3", "glReadPixels of the framebuffer", ours, peer, m);
}
BENCHMARK(BM_ReadBack16UC3)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

// The peer: the same conversion on the CPU, one Little CMS transform over all
// rows in parallel, as the reference the table pass replaces.
void BM_Lut3DPass(benchmark::State& state)
{
    if (!glReady()) {
        state.SkipWithError("no OpenGL 3.3 core context (run with an X display)");
        return;
    }
    const cv::Mat& src = photo24MP();
    const TSFbo in(src, 0, true);
    int n = 0;
    // The table is made before the timing starts. n is passed on to lut3dRGB with it, so the two
    // have to come from the same call.
    const uint table = GLLut::sRGB2WorkingRGB3DLut(n);
    cv::Mat dst(src.size(), src.type());
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    // TYPE_RGB_16 matches the interleaved 16-bit rows of both Mats. The working profile stays with
    // the colour management system; only srgb is closed here.
    cmsHTRANSFORM t = cmsCreateTransform(srgb, TYPE_RGB_16, Workspace::m_colorManagementSystem.getWorkingProfile().profile(),
                                         TYPE_RGB_16, INTENT_PERCEPTUAL, 0);
    double ours = 0, peer = 0;
    int turn = 0;
    for (auto _ : state) {
        double a = 0;
        vlbench::inTurns(
            turn,
            [&] {
                a = secondsOf([&] {
                    // out lives until the end of the lambda, so the time covers making the result,
                    // the wait for the GPU and the release.
                    TSFbo out = GLLut::lut3dRGB(in, table, n);
                    finish();
                });
            },
            [&] {
                peer += secondsOf([&] {
                    // The threads share one transform but write separate rows of dst.
                    // cmsDoTransform takes its length in pixels, 6000 a row, not in bytes.
                    cv::parallel_for_(cv::Range(0, src.rows), [&](const cv::Range& r) {
                        for (int y = r.start; y < r.end; ++y)
                            cmsDoTransform(t, src.ptr(y), dst.ptr(y), cmsUInt32Number(src.cols));
                    });
                });
            });
        ours += a;
        state.SetIterationTime(a);
    }
    // Released only after the loop, as every iteration uses the transform; the skip above returns
    // before either handle exists.
    cmsDeleteTransform(t);
    cmsCloseProfile(srgb);
    // 24.0 is 6000 * 4000 in millions: six passes in 3 s give 48 MP/s.
    state.counters["MP/s"] = ours > 0 ? 24.0 * double(state.iterations()) / ours : 0.0;
    vlbench::reportPair(state, "GLLut::lut3dRGB sRGB to working 24 MP 16-bit", "cmsDoTransform by rows in parallel",
                        ours, peer);
}
BENCHMARK(BM_Lut3DPass)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(6);
}
