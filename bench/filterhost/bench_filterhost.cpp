// Halvetor::runPlugin with a filter that leaves the picture as it is, on a
// 6000x4000 16-bit RGB photograph: the block's preparation, the two colour
// conversions (working space to the host's 16-bit sRGB and back) and the run.
// Its peer is the same two conversions done with Little CMS's cmsDoTransform
// over the same rows, in parallel as the host does them.
//
// The masking program's exchange on the same picture with a stand-in program
// that sets its status and returns at once: the channels, the conversions to
// and from 8-bit sRGB, starting and awaiting the program. Its peer is memcpy
// of the channels' bytes in and out and the same two cmsDoTransform
// conversions; the counter conversions_ms times the host's two colour
// conversions alone.
#include "bench/benchreport.h"
#include "bench/filterbench.h"
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <vector>

namespace {
using vlbench::secondsOf;

void BM_RunPluginIdentity(benchmark::State& state)
{
    vlbench::FilterRun run("ClearMain", "Identity", HALV_TEST_FILTERS);
    const cv::Mat& photo = run.photo;
    Halvetor& host = run.host;

    // The host's two conversions alone, to tell them from the rest of the run.
    std::vector<uint8_t> block(size_t(Halvetor::blockRowBytes(photo.cols)) * photo.rows);
    const int rowBytes = int(Halvetor::blockRowBytes(photo.cols));
    double conversions = 0;
    double ours = 0, peer = 0;
    int turn = 0;
    for (auto _ : state) {
        conversions += secondsOf([&] {
            ColorManagementSystem& cms = Workspace::m_colorManagementSystem;
            cv::Mat back16;
            cms.convert(photo, block.data(), nullptr, photo.cols, photo.rows, 3, rowBytes, 2, nullptr, 0);
            cms.convert(block.data(), nullptr, photo.cols, photo.rows, 3, rowBytes, 2, nullptr, 0, back16);
        });
        int result = 2;
        double t = 0;
        vlbench::inTurns(
            turn, [&] { t = secondsOf([&] { result = host.runPlugin(); }); },
            [&] { peer += secondsOf([&] { run.runPeerConversions(); }); });
        if (result != 0)
            state.SkipWithError(qPrintable(host.errorString()));
        ours += t;
        state.SetIterationTime(t);
        benchmark::DoNotOptimize(run.out.data);
    }
    state.counters["host_conversions_ms"] = 1000.0 * conversions / double(state.iterations());
    vlbench::reportPair(state, "runPlugin, identity filter 6000x4000 RGB48", "cmsDoTransform to sRGB and back", ours,
                        peer);
}

#ifdef HALV_FAKE_MASKING
void BM_MaskingExchange(benchmark::State& state)
{
    const cv::Mat photo = vlbench::filterPhoto();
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
    const vlbench::HostConversions peerConversions;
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
            cv::Mat host16(photo.size(), CV_16UC3), out(photo.size(), CV_16UC3);
            peerConversions.run(photo, host16, out);
            benchmark::DoNotOptimize(out.data);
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
    vlbench::reportPair(state, "masking exchange, returning program 6000x4000",
                        "memcpy of the channel bytes in and out + cmsDoTransform to sRGB and back", ours, peer);
}
#endif
}

#ifdef HALV_FAKE_MASKING
BENCHMARK(BM_MaskingExchange)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
#endif
BENCHMARK(BM_RunPluginIdentity)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
