// Halvetor::runPlugin with a filter that leaves the picture as it is, on a
// 6000x4000 16-bit RGB photograph: the block's preparation, the two colour
// conversions (working space to the host's 16-bit sRGB and back) and the run.
// Its peer is the same two conversions done with Little CMS's cmsDoTransform
// over the same rows, in parallel as the host does them.
#include "benchreport.h"
#include "corvaneresources.h"
#include "halvetor.h"
#include "hostplatform/dlplatformdata.h"
#include "imageio/colormanagementsystem.h"
#include "imageio/workspace.h"
#include "testimages.h"
#include <benchmark/benchmark.h>
#include <chrono>
#include <lcms2.h>
#include <vector>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace {
double secondsOf(const std::function<void()>& f)
{
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void useWorkingProfile()
{
    CorvaneResources::registerAll();
    Workspace::setWorkingColorProfile(":/corvane/imageio/iccs/ProPhoto.icc");
}

void BM_RunPluginIdentity(benchmark::State& state)
{
    useWorkingProfile();
    cv::Mat photo = vltest::loadPhoto("astronaut.png", 3);
    cv::resize(photo, photo, cv::Size(6000, 4000), 0, 0, cv::INTER_LINEAR);
    photo.convertTo(photo, CV_16U, 257);

    PSPluginInfo identity;
    identity.entryRoutineName = "ClearMain";
    identity.name = "Identity";
    identity.category = "Velmora Labs";
    identity.imageModeMask = 0x1000;
    identity.filePath = HALV_TEST_FILTERS;
    identity.platformData = std::make_shared<DlPlatformData>();
    psPluginList().append(identity);
    Halvetor host;
    host.setVendor("Velmora Labs");
    host.setPlugin("Identity");
    TSMat input(photo);
    host.setInput(input);

    const cmsUInt32Number flags = ColorManagementSystem::transformFlags(TYPE_RGB_16, TYPE_RGB_16);
    cmsHPROFILE working = cmsOpenProfileFromMem(Workspace::m_workingICCData.constData(),
                                                cmsUInt32Number(Workspace::m_workingICCData.size()));
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHTRANSFORM to = cmsCreateTransform(working, TYPE_RGB_16, srgb, TYPE_RGB_16, INTENT_ABSOLUTE_COLORIMETRIC, flags);
    cmsHTRANSFORM back = cmsCreateTransform(srgb, TYPE_RGB_16, working, TYPE_RGB_16, INTENT_ABSOLUTE_COLORIMETRIC, flags);
    cv::Mat host16(photo.size(), CV_16UC3), out(photo.size(), CV_16UC3);
    auto transformRows = [](cmsHTRANSFORM t, const cv::Mat& from, cv::Mat& into) {
        cv::parallel_for_(cv::Range(0, from.rows), [&](const cv::Range& rows) {
            for (int y = rows.start; y < rows.end; ++y)
                cmsDoTransform(t, from.ptr(y), into.ptr(y), cmsUInt32Number(from.cols));
        });
    };

    // The host's two conversions alone, to tell them from the rest of the run.
    std::vector<uint8_t> block(size_t(Halvetor::blockRowBytes(photo.cols)) * photo.rows);
    const int rowBytes = int(Halvetor::blockRowBytes(photo.cols));
    double conversions = 0;
    double ours = 0, peer = 0;
    for (auto _ : state) {
        conversions += secondsOf([&] {
            ColorManagementSystem& cms = Workspace::m_colorManagementSystem;
            cv::Mat back16;
            cms.convert(photo, block.data(), nullptr, photo.cols, photo.rows, 3, rowBytes, 2, nullptr, 0);
            cms.convert(block.data(), nullptr, photo.cols, photo.rows, 3, rowBytes, 2, nullptr, 0, back16);
        });
        int result = 2;
        const double t = secondsOf([&] { result = host.runPlugin(); });
        if (result != 0)
            state.SkipWithError(qPrintable(host.errorString()));
        peer += secondsOf([&] {
            transformRows(to, photo, host16);
            transformRows(back, host16, out);
        });
        ours += t;
        state.SetIterationTime(t);
        benchmark::DoNotOptimize(out.data);
    }
    state.counters["host_conversions_ms"] = 1000.0 * conversions / double(state.iterations());
    cmsDeleteTransform(to);
    cmsDeleteTransform(back);
    cmsCloseProfile(working);
    cmsCloseProfile(srgb);
    vlbench::reportPair(state, "runPlugin, identity filter 6000x4000 RGB48", "cmsDoTransform to sRGB and back", ours,
                        peer);
}
}

BENCHMARK(BM_RunPluginIdentity)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
