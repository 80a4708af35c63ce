// JPEG export of a 24-megapixel photograph beside libjpeg-turbo's own tjbench
// (same picture, quality and 4:2:0 subsampling), in megapixels per second,
// with the ratio of the two. The export from the 16-bit working image must
// also convert to 8-bit sRGB, which tjbench does not: its peer adds Little
// CMS's own transform of the same image, timed in the same iteration.
#include "benchreport.h"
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

#include <chrono>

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
    double tjbenchMPs = 0;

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
        tjbenchMPs = runTjbench();
    }

    double runTjbench()
    {
        const QString ppm = dir.filePath("bench.ppm");
        auto out = OIIO::ImageOutput::create("ppm");
        out->open(ppm.toStdString(), OIIO::ImageSpec(kWidth, kHeight, 3, OIIO::TypeDesc::UINT8));
        out->write_image(OIIO::TypeDesc::UINT8, photo8.data);
        out->close();
        QProcess p;
        p.start(QStringLiteral("tjbench"), {ppm, QString::number(kQuality), "-rgb", "-subsamp", "420", "-componly",
                                            "-nowrite", "-quiet", "-benchtime", "2", "-warmup", "0.5"});
        if (!p.waitForFinished(180000))
            return 0.0;
        const QString text = QString::fromLocal8Bit(p.readAllStandardOutput());
        // Columns: format, subsampling, quality, width, height, compression speed.
        static const QRegularExpression row(
            QStringLiteral("^RGB\\s+\\(\\w+\\)\\s+4:2:0\\s+\\d+\\s+\\d+\\s+\\d+\\s+([0-9.]+)"),
            QRegularExpression::MultilineOption);
        const auto m = row.match(text);
        return m.hasMatch() ? m.captured(1).toDouble() : 0.0;
    }
};

Scene& scene()
{
    static Scene s;
    return s;
}

// peerExtra: seconds the peer spent on work tjbench does not do.
void report(benchmark::State& state, const std::string& path, double seconds, const std::string& peerName = "tjbench compress",
            double peerExtra = 0)
{
    const double ours = seconds > 0 ? kMegapixels * double(state.iterations()) / seconds : 0.0;
    state.counters["MP/s"] = ours;
    state.counters["tjbench_MP/s"] = scene().tjbenchMPs;
    if (scene().tjbenchMPs <= 0) {
        state.SkipWithError("tjbench did not run (libjpeg-turbo-progs missing?)");
        return;
    }
    const double peer = kMegapixels * double(state.iterations()) / scene().tjbenchMPs + peerExtra;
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
    double seconds = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        if (!ImageIOManager::outputToJPEG(s.source, out, spec, 1, kQuality, pixels))
            state.SkipWithError("export failed");
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    report(state, "outputToJPEG 24 MP 8-bit", seconds);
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
    double seconds = 0, conversion = 0;
    for (auto _ : state) {
        int space = 1;
        auto t0 = std::chrono::steady_clock::now();
        if (!ImageIOManager::exportImage(true, out, s.source, s.working16, spec, space, 300, 0, kQuality, 0, 0, 0, 0,
                                         true, false, false))
            state.SkipWithError("export failed");
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        t0 = std::chrono::steady_clock::now();
        cv::parallel_for_(cv::Range(0, kHeight), [&](const cv::Range& r) {
            for (int y = r.start; y < r.end; ++y)
                cmsDoTransform(toSrgb, s.working16.ptr(y), srgb8.ptr(y), cmsUInt32Number(kWidth));
        });
        benchmark::DoNotOptimize(srgb8.data);
        conversion += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    cmsDeleteTransform(toSrgb);
    cmsCloseProfile(srgb);
    state.counters["peer_conversion_ms"] = 1000.0 * conversion / double(state.iterations());
    report(state, "exportImage JPEG 24 MP from 16-bit", seconds, "cmsDoTransform to 8-bit sRGB + tjbench compress",
           conversion);
}

} // namespace

BENCHMARK(BM_OutputToJPEG_24MP)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(BM_ExportImageJPEG_24MP)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
