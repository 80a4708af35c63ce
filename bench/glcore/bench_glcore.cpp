// GPU image transfers of a 24-megapixel 16-bit image (upload and read-back in
// MB/s), and the sRGB-to-working 3D lookup-table pass beside a Little CMS CPU
// transform of the same image.
#include "gl/glcontext.h"
#include "corvane/glimfilters/gllut.h"
#include "core/testpaths.h"
#include "corvane/tsfbo.h"
#include "corvane/imageio/workspace.h"
#include <QFile>
#include <QOpenGLContext>
#include <QOpenGLFunctions_3_3_Core>
#include <benchmark/benchmark.h>
#include <lcms2.h>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace {
// The shared context (the library's resources registered with it), current on
// the benchmark thread, with the ProPhoto working space loaded once.
bool glReady()
{
    static bool prepared = false;
    vltest::GlContext* c = vltest::GlContext::current();
    if (c && !prepared) {
        prepared = true;
        QFile icc(":/corvane/imageio/iccs/ProPhoto.icc");
        if (icc.open(QIODevice::ReadOnly)) {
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
    static cv::Mat big;
    if (big.empty()) {
        cv::Mat bgr = cv::imread(vltest::photo("astronaut.png").toStdString(), cv::IMREAD_COLOR), rgb, large;
        cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
        cv::resize(rgb, large, cv::Size(6000, 4000), 0, 0, cv::INTER_CUBIC);
        large.convertTo(big, CV_16U, 257);
    }
    return big;
}

double megabytes(const cv::Mat& m) { return double(m.total() * m.elemSize()) / (1024.0 * 1024.0); }

void finish()
{
    if (auto* f = QOpenGLContext::currentContext()->versionFunctions<QOpenGLFunctions_3_3_Core>())
        f->glFinish();
}

void BM_Upload16UC3(benchmark::State& state)
{
    if (!glReady()) {
        state.SkipWithError("no OpenGL 3.3 core context (run with an X display)");
        return;
    }
    const cv::Mat& m = photo24MP();
    TSFbo image(QSize(m.cols, m.rows), GL_RGB16);
    for (auto _ : state)
        TSFbo::matToFbo(m, image.fbo(), true);
    state.counters["MB/s"] = benchmark::Counter(megabytes(m), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Upload16UC3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadBack16UC3(benchmark::State& state)
{
    if (!glReady()) {
        state.SkipWithError("no OpenGL 3.3 core context (run with an X display)");
        return;
    }
    const cv::Mat& m = photo24MP();
    const TSFbo image(m, 0, true);
    cv::Mat back(m.rows, m.cols, CV_16UC3);
    for (auto _ : state)
        TSFbo::fboToMat(image.fbo(), back, true);
    state.counters["MB/s"] = benchmark::Counter(megabytes(m), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ReadBack16UC3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Lut3DPass(benchmark::State& state)
{
    if (!glReady()) {
        state.SkipWithError("no OpenGL 3.3 core context (run with an X display)");
        return;
    }
    const TSFbo in(photo24MP(), 0, true);
    int n = 0;
    const uint table = GLLut::sRGB2WorkingRGB3DLut(n);
    for (auto _ : state) {
        TSFbo out = GLLut::lut3dRGB(in, table, n);
        finish();
    }
    state.counters["MP/s"] = benchmark::Counter(24.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Lut3DPass)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same conversion on the CPU, one Little CMS transform over all rows in
// parallel, as the reference the table pass replaces.
void BM_LittleCmsTransform(benchmark::State& state)
{
    glReady();
    const cv::Mat& src = photo24MP();
    cv::Mat dst(src.size(), src.type());
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHTRANSFORM t = cmsCreateTransform(srgb, TYPE_RGB_16, Workspace::m_colorManagementSystem.getWorkingProfile().profile(),
                                         TYPE_RGB_16, INTENT_PERCEPTUAL, 0);
    for (auto _ : state) {
        cv::parallel_for_(cv::Range(0, src.rows), [&](const cv::Range& r) {
            for (int y = r.start; y < r.end; ++y)
                cmsDoTransform(t, src.ptr(y), dst.ptr(y), cmsUInt32Number(src.cols));
        });
    }
    cmsDeleteTransform(t);
    cmsCloseProfile(srgb);
    state.counters["MP/s"] = benchmark::Counter(24.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_LittleCmsTransform)->Unit(benchmark::kMillisecond)->UseRealTime();
}
