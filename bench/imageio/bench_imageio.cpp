// Reading 24-megapixel files into the working space, and the 16-bit
// working-to-sRGB conversion, each beside the bare library call it wraps, and
// beside the same read-and-convert with Little CMS's optimised 16-bit transforms
// (flags 0, the former choice): "ratio" is our time over that one.
#include "corvaneresources.h"
#include "imageio/imageiomanager.h"
#include "testpaths.h"
#include "imageio/workspace.h"
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>
#include <algorithm>
#include <map>

namespace {

struct Files {
    QTemporaryDir dir;
    QString jpeg, tiff16;
    cv::Mat prophoto16;

    Files()
    {
        CorvaneResources::registerAll();
        QFile pro(":/corvane/imageio/iccs/ProPhoto.icc");
        pro.open(QIODevice::ReadOnly);
        Workspace::m_workingICCData = pro.readAll();
        Workspace::m_colorManagementSystem.getWorkingProfile().open(Workspace::m_workingICCData.constData(),
                                                                    Workspace::m_workingICCData.size());
        // 6000 x 4000 from a real photograph.
        auto in = OIIO::ImageInput::open(vltest::photo("retina.jpg").toStdString());
        cv::Mat small(in->spec().height, in->spec().width, CV_8UC3);
        in->read_image(0, 0, 0, 3, OIIO::TypeDesc::UINT8, small.data);
        cv::Mat big8, big16;
        cv::resize(small, big8, cv::Size(6000, 4000), 0, 0, cv::INTER_CUBIC);
        big8.convertTo(big16, CV_16U, 257);
        jpeg = dir.filePath("24mp.jpg");
        tiff16 = dir.filePath("24mp16.tif");
        write(jpeg, big8, OIIO::TypeDesc::UINT8, -1);
        write(tiff16, big16, OIIO::TypeDesc::UINT16, 1); // with an embedded sRGB profile
        prophoto16 = big16;
        ImageIOManager::convertToProPhotoImage(prophoto16);
    }

    static void write(const QString& path, const cv::Mat& m, OIIO::TypeDesc type, int profileIndex)
    {
        OIIO::ImageSpec spec(m.cols, m.rows, 3, type);
        if (profileIndex >= 0)
            ImageIOManager::setColorSpaceProfile(profileIndex, spec);
        auto out = OIIO::ImageOutput::create(path.toStdString());
        out->open(path.toStdString(), spec);
        out->write_image(type, m.data);
        out->close();
    }
};

Files& files()
{
    static Files f;
    return f;
}

// The former way: read 16 bits, then convert rows in parallel through a
// transform made without flags. Seconds per pass, best of three.
double oldFlagsSeconds(const QString& path, bool convertOnly)
{
    static std::map<std::pair<QString, bool>, double> memo;
    const auto key = std::make_pair(path, convertOnly);
    if (memo.count(key))
        return memo[key];
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHPROFILE working = Workspace::m_colorManagementSystem.getWorkingProfile().profile();
    cmsHTRANSFORM toWorking = cmsCreateTransform(srgb, TYPE_RGB_16, working, TYPE_RGB_16, INTENT_PERCEPTUAL, 0);
    cmsHTRANSFORM toSRGB = cmsCreateTransform(working, TYPE_RGB_16, srgb, TYPE_RGB_16, INTENT_PERCEPTUAL, 0);
    double best = 1e9;
    for (int run = 0; run < 3; ++run) {
        cv::Mat m = files().prophoto16.clone();
        const auto t0 = std::chrono::steady_clock::now();
        if (!convertOnly) {
            auto in = OIIO::ImageInput::open(path.toStdString());
            m.create(in->spec().height, in->spec().width, CV_16UC3);
            in->read_image(0, 0, 0, 3, OIIO::TypeDesc::UINT16, m.data);
        }
        cmsHTRANSFORM t = convertOnly ? toSRGB : toWorking;
        cv::parallel_for_(cv::Range(0, m.rows), [&](const cv::Range& r) {
            for (int y = r.start; y < r.end; ++y)
                cmsDoTransform(t, m.ptr(y), m.ptr(y), cmsUInt32Number(m.cols));
        });
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    cmsDeleteTransform(toWorking);
    cmsDeleteTransform(toSRGB);
    cmsCloseProfile(srgb);
    return memo[key] = best;
}

void reportAgainstOldFlags(benchmark::State& state, double seconds, double oldSeconds)
{
    const double ours = state.iterations() > 0 ? seconds / double(state.iterations()) : 0.0;
    state.counters["old_flags_ms"] = oldSeconds * 1e3;
    state.counters["ratio"] = oldSeconds > 0 ? ours / oldSeconds : 0.0;
}

void readWorking(benchmark::State& state, const QString& path)
{
    const double old = oldFlagsSeconds(path, false);
    double seconds = 0;
    // Messages of every read would swamp the report.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    for (auto _ : state) {
        TImageSpec spec;
        QString name;
        bool converted = false;
        const auto t0 = std::chrono::steady_clock::now();
        cv::Mat m = ImageIOManager::loadFile(path, spec, name, converted, TSMat::prophotoRGB, false, true, false);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (m.empty())
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(m.data);
    }
    qInstallMessageHandler(nullptr);
    state.counters["MP"] = 24;
    reportAgainstOldFlags(state, seconds, old);
}

void readPlain(benchmark::State& state, const QString& path)
{
    for (auto _ : state) {
        auto in = OIIO::ImageInput::open(path.toStdString());
        cv::Mat m(in->spec().height, in->spec().width, CV_16UC3);
        if (!in->read_image(0, 0, 0, 3, OIIO::TypeDesc::UINT16, m.data))
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(m.data);
    }
    state.counters["MP"] = 24;
}

void BM_LoadFile_Jpeg24MP_Working16(benchmark::State& state) { readWorking(state, files().jpeg); }
void BM_PlainOIIO_Jpeg24MP_Read16(benchmark::State& state) { readPlain(state, files().jpeg); }
void BM_LoadFile_Tiff16_24MP_Working16(benchmark::State& state) { readWorking(state, files().tiff16); }
void BM_PlainOIIO_Tiff16_24MP_Read16(benchmark::State& state) { readPlain(state, files().tiff16); }

void BM_ConvertToSRGBImage_24MP_16(benchmark::State& state)
{
    const double old = oldFlagsSeconds(files().jpeg, true);
    cv::Mat m = files().prophoto16.clone();
    double seconds = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        ImageIOManager::convertToSRGBImage(m); // same cost on every pass
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        benchmark::DoNotOptimize(m.data);
    }
    reportAgainstOldFlags(state, seconds, old);
}

void BM_PlainCmsDoTransform_24MP_16(benchmark::State& state)
{
    cv::Mat m = files().prophoto16.clone();
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHTRANSFORM t = cmsCreateTransform(Workspace::m_colorManagementSystem.getWorkingProfile().profile(),
                                         TYPE_RGB_16, srgb, TYPE_RGB_16, INTENT_PERCEPTUAL, 0);
    for (auto _ : state) {
        cmsDoTransform(t, m.data, m.data, cmsUInt32Number(m.total()));
        benchmark::DoNotOptimize(m.data);
    }
    cmsDeleteTransform(t);
    cmsCloseProfile(srgb);
}

} // namespace

BENCHMARK(BM_LoadFile_Jpeg24MP_Working16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainOIIO_Jpeg24MP_Read16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadFile_Tiff16_24MP_Working16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainOIIO_Tiff16_24MP_Read16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ConvertToSRGBImage_24MP_16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainCmsDoTransform_24MP_16)->Unit(benchmark::kMillisecond)->UseRealTime();
