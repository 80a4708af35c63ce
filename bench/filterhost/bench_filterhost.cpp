// Halvetor::runPlugin with a filter that leaves the picture as it is, on a
// 6000x4000 16-bit RGB photograph: the block's preparation, the two colour
// conversions (working space to the host's 16-bit sRGB and back) and the run.
// Its peer is the same two conversions done with Little CMS's cmsDoTransform
// over the same rows, in parallel as the host does them.
//
// The masking program's exchange on the same picture with a stand-in program
// that sets its status and returns at once: the channels, the conversions to
// and from 8-bit sRGB, starting and awaiting the program. Its peer is memcpy
// of the channels' bytes in and out; the counter conversions_ms times the two
// colour conversions alone.
#include "benchreport.h"
#include "corvaneresources.h"
#include "halvetor.h"
#include "hostplatform/dlplatformdata.h"
#include "imageio/colormanagementsystem.h"
#include "imageio/workspace.h"
#include "testimages.h"
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstring>
#include <memory>
#include <sys/stat.h>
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

#ifdef HALV_FAKE_MASKING
void BM_MaskingExchange(benchmark::State& state)
{
    useWorkingProfile();
    // The channels under a TMPDIR of this run and the stand-in registered as
    // the masking product's program.
    QTemporaryDir dir;
    const QString tmp = dir.filePath("tmp"), programDir = dir.filePath("Quenby 5");
    QDir().mkpath(tmp);
    QDir().mkpath(programDir);
    ::chmod(QFile::encodeName(tmp).constData(), 0700);
    ::chmod(QFile::encodeName(programDir).constData(), 0755);
    qputenv("TMPDIR", QFile::encodeName(tmp));
    qputenv("VL_FAKE_MASKING", "done");
    QFile::copy(HALV_FAKE_MASKING, programDir + "/vmquenby5.exe");
    ::chmod(QFile::encodeName(programDir + "/vmquenby5.exe").constData(), 0755);
    QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, dir.filePath("etc"));
    QSettings(dir.filePath("etc/Velmora Labs/Velmora Quenby 5.conf"), QSettings::IniFormat)
        .setValue("InstallPath/Default", programDir);

    cv::Mat photo = vltest::loadPhoto("astronaut.png", 3);
    cv::resize(photo, photo, cv::Size(6000, 4000), 0, 0, cv::INTER_LINEAR);
    photo.convertTo(photo, CV_16U, 257);
    Halvetor host;
    host.setPlugin("Velmora Quenby 5...");
    TSMat input(photo);
    host.setInput(input);

    const size_t maskRowBytes = (size_t(photo.cols) + 3) / 4 * 4;
    const size_t rowBytes = 4 * maskRowBytes;
    const size_t argbBytes = rowBytes * size_t(photo.rows), maskBytes = maskRowBytes * size_t(photo.rows);
    const std::vector<uint8_t> argb(argbBytes, 1), mask(maskBytes, 2);
    // The two colour conversions alone, to tell them from the exchange itself.
    std::vector<uint8_t> converted(argbBytes, 255);
    double conversions = 0, ours = 0, peer = 0;
    for (auto _ : state) {
        // The channels are new memory in every run, and so are the peer's
        // buffers: both pay for first touching their pages. (After the first
        // run's fork every written page of this process faults once more, so
        // buffers kept from one iteration to the next would not compare.)
        peer += secondsOf([&] {
            std::unique_ptr<uint8_t[]> argbChannel(new uint8_t[argbBytes]), maskChannel(new uint8_t[maskBytes]);
            std::unique_ptr<uint8_t[]> argbBack(new uint8_t[argbBytes]), maskBack(new uint8_t[maskBytes]);
            std::memcpy(argbChannel.get(), argb.data(), argbBytes);
            std::memcpy(maskChannel.get(), mask.data(), maskBytes);
            std::memcpy(argbBack.get(), argbChannel.get(), argbBytes);
            std::memcpy(maskBack.get(), maskChannel.get(), maskBytes);
            benchmark::DoNotOptimize(argbBack.get());
            benchmark::DoNotOptimize(maskBack.get());
        });
        conversions += secondsOf([&] {
            ColorManagementSystem& cms = Workspace::m_colorManagementSystem;
            cms.convertToQuenby(photo, converted.data(), int(rowBytes));
            const cv::Mat back = cms.convertFromQuenby(converted.data(), int(rowBytes), mask.data(), int(maskRowBytes),
                                                       photo.cols, photo.rows);
            benchmark::DoNotOptimize(back.data);
        });
        int result = 2;
        const double t = secondsOf([&] { result = host.runPlugin(); });
        if (result != 0)
            state.SkipWithError(qPrintable(host.errorString()));
        ours += t;
        state.SetIterationTime(t);
    }
    state.counters["conversions_ms"] = 1000.0 * conversions / double(state.iterations());
    qunsetenv("VL_FAKE_MASKING");
    vlbench::reportPair(state, "masking exchange, returning program 6000x4000", "memcpy of the channel bytes in and out",
                        ours, peer);
}
#endif
}

#ifdef HALV_FAKE_MASKING
BENCHMARK(BM_MaskingExchange)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
#endif
BENCHMARK(BM_RunPluginIdentity)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
