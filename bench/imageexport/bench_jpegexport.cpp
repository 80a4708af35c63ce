// JPEG export of a 24-megapixel photograph beside libjpeg-turbo's own tjbench
// (same picture, quality and 4:2:0 subsampling), in megapixels per second,
// with the ratio of the two. Each iteration runs ours and one tjbench process
// in turns; tjbench times its own compressions of the picture, after one
// untimed to warm up. The export from the 16-bit working image must also
// convert to 8-bit sRGB, which tjbench does not: its peer adds Little CMS's
// own transform of the same image, timed in the same iteration.
#include "bench/benchreport.h"
#include "corvane/corvaneresources.h"
#include "corvane/imageio/imageiomanager.h"
#include "core/testpaths.h"
#include "corvane/imageio/timagespec.h"
#include "corvane/imageio/workspace.h"

#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>
#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <chrono>
#include <functional>

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
constexpr int kQuality = 90;
constexpr double kMegapixels = double(kWidth) * kHeight / 1e6;

struct Scene
{
    QTemporaryDir dir;
    cv::Mat photo8;      // sRGB, 8-bit
    cv::Mat working16;   // the same in the working space, 16-bit
    QString source;      // a real JPEG whose metadata the writer reads
    QString ppm;         // photo8 as tjbench reads it

    Scene()
    {
        // The writers log every step at debug level; that is not what is timed.
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
        CorvaneResources::registerAll();
        QFile pro(QStringLiteral(":/corvane/imageio/iccs/ProPhoto.icc"));
        if (pro.open(QIODevice::ReadOnly)) {
            Workspace::m_workingICCData = pro.readAll();
            Workspace::m_colorManagementSystem.getWorkingProfile().open(Workspace::m_workingICCData.constData(),
                                                                        Workspace::m_workingICCData.size());
        }
        // Enlarged from a real photograph rather than tiled, so that the
        // picture compresses like one.
        auto in = OIIO::ImageInput::open(vltest::photo("astronaut.png").toStdString());
        if (!in)
            qFatal("cannot open %s", qPrintable(vltest::photo("astronaut.png")));
        const OIIO::ImageSpec& s = in->spec();
        cv::Mat src(s.height, s.width, CV_8UC3);
        in->read_image(0, 0, 0, 3, OIIO::TypeDesc::UINT8, src.data);
        cv::resize(src, photo8, cv::Size(kWidth, kHeight), 0, 0, cv::INTER_CUBIC);
        photo8.convertTo(working16, CV_16U, 257.0);
        ImageIOManager::convertToProPhotoImage(working16);
        source = vltest::photo("rocket.jpg");
        ppm = dir.filePath("bench.ppm");
        auto out = OIIO::ImageOutput::create("ppm");
        out->open(ppm.toStdString(), OIIO::ImageSpec(kWidth, kHeight, 3, OIIO::TypeDesc::UINT8));
        out->write_image(OIIO::TypeDesc::UINT8, photo8.data);
        out->close();
    }

    // Seconds of one compression of the picture as tjbench times it (its
    // shortest run: one compression after the warm-up), 0 when it did not run.
    double runTjbench() const
    {
        QProcess p;
        p.start(QStringLiteral("tjbench"), {ppm, QString::number(kQuality), "-rgb", "-subsamp", "420", "-componly",
                                            "-nowrite", "-quiet", "-benchtime", "0.001", "-warmup", "0"});
        if (!p.waitForFinished(180000))
            return 0.0;
        const QString text = QString::fromLocal8Bit(p.readAllStandardOutput());
        // Columns: format, subsampling, quality, width, height, compression speed.
        static const QRegularExpression row(
            QStringLiteral("^RGB\\s+\\(\\w+\\)\\s+4:2:0\\s+\\d+\\s+\\d+\\s+\\d+\\s+([0-9.]+)"),
            QRegularExpression::MultilineOption);
        const auto m = row.match(text);
        const double megapixelsPerSecond = m.hasMatch() ? m.captured(1).toDouble() : 0.0;
        return megapixelsPerSecond > 0 ? kMegapixels / megapixelsPerSecond : 0.0;
    }
};

Scene& scene()
{
    static Scene s;
    return s;
}

// Both sides of one iteration in turns; tjbench's side adds peerExtra, work of
// the peer's that tjbench does not do. False when tjbench did not run.
bool inTurnsWithTjbench(int& turn, const std::function<void()>& ours, double& peerSeconds,
                        const std::function<void()>& peerExtra = {})
{
    bool ran = true;
    vlbench::inTurns(turn, ours, [&] {
        if (peerExtra)
            peerExtra();
        const double t = scene().runTjbench();
        ran = t > 0;
        peerSeconds += t;
    });
    return ran;
}

void report(benchmark::State& state, const std::string& path, double seconds, double peer,
            const std::string& peerName = "tjbench compress")
{
    const double n = double(state.iterations());
    state.counters["MP/s"] = seconds > 0 ? kMegapixels * n / seconds : 0.0;
    state.counters["peer_MP/s"] = peer > 0 ? kMegapixels * n / peer : 0.0;
    vlbench::reportPair(state, path, peerName, seconds, peer);
}

// The JPEG writer on 8-bit sRGB pixels, markers and file included: the part
// that compares with tjbench's in-memory compression.
void BM_OutputToJPEG_24MP(benchmark::State& state)
{
    Scene& s = scene();
    cv::Mat pixels = s.photo8.clone();
    OIIO::ImageSpec spec(kWidth, kHeight, 3, OIIO::TypeDesc::UINT8);
    spec.attribute("XResolution", 300.f);
    spec.attribute("YResolution", 300.f);
    spec.attribute("ResolutionUnit", "in");
    spec.attribute("jpeg:subsampling", "4:2:0");
    const QString out = s.dir.filePath("out.jpg");
    double seconds = 0, peer = 0;
    int turn = 0;
    for (auto _ : state) {
        const auto ours = [&] {
            const auto t0 = std::chrono::steady_clock::now();
            if (!ImageIOManager::outputToJPEG(s.source, out, spec, 1, kQuality, pixels))
                state.SkipWithError("export failed");
            seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        };
        if (!inTurnsWithTjbench(turn, ours, peer)) {
            state.SkipWithError("tjbench did not run (libjpeg-turbo-progs missing?)");
            return;
        }
    }
    report(state, "outputToJPEG 24 MP 8-bit", seconds, peer);
}

// The whole export from a 16-bit working image: conversion to sRGB,
// dithering to 8 bits and the JPEG writer. The peer converts the same image
// from the working space to 8-bit sRGB with one Little CMS transform (its
// default, optimised flags) spread over OpenCV's threads by rows, then
// compresses as tjbench does.
void BM_ExportImageJPEG_24MP(benchmark::State& state)
{
    Scene& s = scene();
    const TImageSpec spec(OIIO::ImageSpec(kWidth, kHeight, 3, OIIO::TypeDesc::UINT16));
    const QString out = s.dir.filePath("export.jpg");
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHTRANSFORM toSrgb = cmsCreateTransform(Workspace::m_colorManagementSystem.getWorkingProfile().profile(),
                                              TYPE_RGB_16, srgb, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
    cv::Mat srgb8(kHeight, kWidth, CV_8UC3);
    double seconds = 0, conversion = 0, peer = 0;
    int turn = 0;
    for (auto _ : state) {
        const auto ours = [&] {
            int space = 1;
            const auto t0 = std::chrono::steady_clock::now();
            if (!ImageIOManager::exportImage(true, out, s.source, s.working16, spec, space, 300, 0, kQuality, 0, 0,
                                             0, 0, true, false, false))
                state.SkipWithError("export failed");
            seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        };
        const auto convert = [&] {
            const auto t0 = std::chrono::steady_clock::now();
            cv::parallel_for_(cv::Range(0, kHeight), [&](const cv::Range& r) {
                for (int y = r.start; y < r.end; ++y)
                    cmsDoTransform(toSrgb, s.working16.ptr(y), srgb8.ptr(y), cmsUInt32Number(kWidth));
            });
            benchmark::DoNotOptimize(srgb8.data);
            const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            conversion += t;
            peer += t;
        };
        if (!inTurnsWithTjbench(turn, ours, peer, convert)) {
            state.SkipWithError("tjbench did not run (libjpeg-turbo-progs missing?)");
            break;
        }
    }
    cmsDeleteTransform(toSrgb);
    cmsCloseProfile(srgb);
    state.counters["peer_conversion_ms"] = 1000.0 * conversion / double(std::max<benchmark::IterationCount>(1, state.iterations()));
    report(state, "exportImage JPEG 24 MP from 16-bit", seconds, peer, "cmsDoTransform to 8-bit sRGB + tjbench compress");
}

} // namespace

BENCHMARK(BM_OutputToJPEG_24MP)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);
BENCHMARK(BM_ExportImageJPEG_24MP)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);
