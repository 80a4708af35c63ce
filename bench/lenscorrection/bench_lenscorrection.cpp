// TLensfun::proc on a 24-megapixel 16-bit RGB photograph against its peer:
// three cv::remap INTER_CUBIC calls (one per channel) on the same coordinate
// maps, built beforehand from lensfun's modifier for the same lens. Each
// iteration runs both on the same input: ours_ms and peer_ms are their mean
// times per call, ratio the first over the second (above 1: slower).
// proc also vignettes (its per-pixel gains are kept per lens and image size),
// builds the maps and splits and interleaves the pixels; the peer only remaps
// prebuilt planes. The benchmark's own time column is proc's.
//
// The automatic mode needs the packaged lens database (liblensfun-data-v1).
#include "bench/benchreport.h"
#include "corvane/corvane.h"
#include "corvane/imageio/timagespec.h"
#include "corvane/imageio/tlensfun.h"
#include "core/testpaths.h"
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <benchmark/benchmark.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <chrono>
#include <clocale>
#include <functional>
#include <string>

namespace {

const cv::Mat& photo24MP()
{
    static const cv::Mat img = [] {
        cv::Mat bgr = cv::imread(vltest::photo("motorcycle_left.png").toStdString(), cv::IMREAD_COLOR);
        if (bgr.empty())
            return cv::Mat();
        cv::Mat rgb, big, out;
        cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
        cv::resize(rgb, big, cv::Size(6000, 4000), 0, 0, cv::INTER_CUBIC);
        big.convertTo(out, CV_16U, 257.0);
        return out;
    }();
    return img;
}

TSMat canonAt24mm(const cv::Mat& pixels)
{
    Exiv2::ExifData exif;
    exif["Exif.Image.Make"] = "Canon";
    exif["Exif.Image.Model"] = "Canon EOS 5D Mark III";
    exif["Exif.CanonCs.LensType"] = uint16_t(237);
    exif["Exif.Photo.FocalLength"] = Exiv2::URational(24, 1);
    exif["Exif.Photo.FNumber"] = Exiv2::URational(4, 1);
    TSMat image(pixels);
    image.setProperty("metaData", QVariant::fromValue(TMetaData(exif, Exiv2::IptcData(), Exiv2::XmpData())));
    return image;
}

// The three per-channel maps lensfun gives for the whole image.
std::vector<cv::Mat> lensfunMaps(const lfLens* lens, float crop, float focal, float aperture, int flags, cv::Size size)
{
    lfModifier m(lens, crop, size.width, size.height);
    m.Initialize(lens, LF_PF_U16, focal, aperture, 1.0f, 0.0f, LF_RECTILINEAR, flags, false);
    std::vector<cv::Mat> maps(3);
    for (cv::Mat& map : maps)
        map.create(size, CV_32FC2);
    std::vector<float> row(size_t(size.width) * 6);
    for (int y = 0; y < size.height; ++y) {
        m.ApplySubpixelGeometryDistortion(0.0f, float(y), size.width, 1, row.data());
        for (int c = 0; c < 3; ++c) {
            cv::Vec2f* d = maps[size_t(c)].ptr<cv::Vec2f>(y);
            for (int x = 0; x < size.width; ++x)
                d[x] = cv::Vec2f(row[size_t(x) * 6 + size_t(2 * c)], row[size_t(x) * 6 + size_t(2 * c) + 1]);
        }
    }
    return maps;
}

double secondsOf(const std::function<void()>& f)
{
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void run(benchmark::State& state, TLensfun& lf, const TSMat& image, bool autoMode, const std::vector<cv::Mat>& maps,
         const std::string& what)
{
    std::vector<cv::Mat> planes;
    cv::split(image.mat(), planes);
    double proc = 0, remap = 0;
    for (auto _ : state) {
        TSMat out;
        const double t = secondsOf([&] { out = lf.proc(image, autoMode, 2.0f, 1.0f, -1.0f, -0.3f, 0.0f); });
        std::vector<cv::Mat> outPlanes(3);
        remap += secondsOf([&] {
            for (int c = 0; c < 3; ++c)
                cv::remap(planes[size_t(c)], outPlanes[size_t(c)], maps[size_t(c)], cv::noArray(), cv::INTER_CUBIC,
                          cv::BORDER_CONSTANT, 0);
        });
        proc += t;
        state.SetIterationTime(t);
        benchmark::DoNotOptimize(out.mat().data);
        benchmark::DoNotOptimize(outPlanes[0].data);
    }
    vlbench::reportPair(state, "TLensfun::proc " + what + " 16UC3", "3x cv::remap INTER_CUBIC", proc, remap);
}

void BM_ManualCorrection(benchmark::State& state)
{
    const cv::Mat& pixels = photo24MP();
    if (pixels.empty()) {
        state.SkipWithError("test photograph missing");
        return;
    }
    lfLens lens;
    lens.CropFactor = 1.0f;
    lens.Type = LF_RECTILINEAR;
    const lfLensCalibDistortion dist = {LF_DIST_MODEL_POLY3, 8.0f, {-0.2f, 0.0f, 0.0f}};
    const lfLensCalibTCA tca = {LF_TCA_MODEL_LINEAR, 8.0f, {1.005f, 0.995f, 0.0f, 0.0f, 0.0f, 0.0f}};
    lens.AddCalibDistortion(&dist);
    lens.AddCalibTCA(&tca);
    const auto maps = lensfunMaps(&lens, 1.0f, 0.0f, 1.0f, LF_MODIFY_DISTORTION | LF_MODIFY_SCALE | LF_MODIFY_TCA, pixels.size());
    TLensfun lf;
    run(state, lf, TSMat(pixels), false, maps, "manual");
}

void BM_AutomaticCorrection(benchmark::State& state)
{
    const cv::Mat& pixels = photo24MP();
    if (pixels.empty()) {
        state.SkipWithError("test photograph missing");
        return;
    }
    QTemporaryDir userData;
    QFile::link("/usr/share/lensfun", userData.path() + "/lensfun");
    Corvane::m_userDataFolder = userData.path();
    std::setlocale(LC_ALL, "C");
    TLensfun lf;
    const TSMat image = canonAt24mm(pixels);
    if (lf.setup(image) != 0) {
        state.SkipWithError("the Canon pair is not in the lens database");
        return;
    }
    const LensOpt o = lf.lensOpt();
    const auto maps = lensfunMaps(o.lens, o.cropFactor, o.focalLength, o.aperture, o.modifyFlags, pixels.size());
    run(state, lf, image, true, maps, "automatic");
}

} // namespace

BENCHMARK(BM_ManualCorrection)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AutomaticCorrection)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
