// Reading 24-megapixel files into the working space, the 16-bit
// working-to-sRGB conversion, a grey photo with its own grey profile read and
// saved over, and the 16-bit RGB photo saved over, each beside the bare
// library calls it wraps, timed in turn on the same file in the same
// iteration. The conversion's peer and the "old
// flags" read use Little CMS's optimised 16-bit transforms (flags 0), the
// former choice, so their ratios are the cost of the exact conversions.
#include "bench/benchreport.h"
#include "corvane/corvaneresources.h"
#include "corvane/imageio/colormanagementsystem.h"
#include "corvane/imageio/imageiomanager.h"
#include "core/testpaths.h"
#include "core/testprofiles.h"
#include "corvane/imageio/workspace.h"
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>
#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace {

// A grey profile: gamma 1.8 (argument 0), or a press's dot gain sampled
// at 256 points (1).
QByteArray greyProfile(int kind)
{
    return kind == 0 ? vltest::makeGreyProfile("Grey Gamma 1.8", 1.8)
                     : vltest::makeGreyProfile("Dot Gain 20%", vltest::dotGainLuminance(0.2));
}

struct Files {
    QTemporaryDir dir;
    QString jpeg, tiff16;
    cv::Mat prophoto16;
    cv::Mat grey16;

    Files()
    {
        CorvaneResources::registerAll();
        QFile pro(":/corvane/imageio/iccs/ProPhoto.icc");
        if (!pro.open(QIODevice::ReadOnly))
            qFatal("the ProPhoto profile is missing from the resources");
        Workspace::m_workingICCData = pro.readAll();
        Workspace::m_colorManagementSystem.getWorkingProfile().open(Workspace::m_workingICCData.constData(),
                                                                    Workspace::m_workingICCData.size());
        // 6000 x 4000 from a real photograph.
        const QString source = vltest::photo("retina.jpg");
        auto in = OIIO::ImageInput::open(source.toStdString());
        if (!in)
            qFatal("cannot open %s", qPrintable(source));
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
        cv::extractChannel(big16, grey16, 1);
    }

    // The grey photo as a 16-bit TIFF (uncompressed) carrying grey profile `kind`.
    QString greyTiff(int kind, const QString& name)
    {
        const QString path = dir.filePath(name);
        const QByteArray icc = greyProfile(kind);
        OIIO::ImageSpec spec(grey16.cols, grey16.rows, 1, OIIO::TypeDesc::UINT16);
        spec.attribute("ICCProfile", OIIO::TypeDesc(OIIO::TypeDesc::UINT8, icc.size()), icc.constData());
        auto out = OIIO::ImageOutput::create(path.toStdString());
        if (!out || !out->open(path.toStdString(), spec) || !out->write_image(OIIO::TypeDesc::UINT16, grey16.data))
            qFatal("cannot write %s", qPrintable(path));
        out->close();
        return path;
    }

    static void write(const QString& path, const cv::Mat& m, OIIO::TypeDesc type, int profileIndex)
    {
        OIIO::ImageSpec spec(m.cols, m.rows, 3, type);
        if (profileIndex >= 0)
            ImageIOManager::setColorSpaceProfile(profileIndex, spec);
        auto out = OIIO::ImageOutput::create(path.toStdString());
        if (!out || !out->open(path.toStdString(), spec) || !out->write_image(type, m.data))
            qFatal("cannot write %s", qPrintable(path));
        out->close();
    }
};

Files& files()
{
    static Files f;
    return f;
}

double secondsOf(const std::function<void()>& f)
{
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

bool readWorking(const QString& path)
{
    TImageSpec spec;
    QString name;
    bool converted = false;
    cv::Mat m = ImageIOManager::loadFile(path, spec, name, converted, TSMat::prophotoRGB, false, true, false);
    benchmark::DoNotOptimize(m.data);
    return !m.empty();
}

// What a program that only needs the pixels would do: OpenImageIO's read at the
// given depth, no colour management.
bool readPlain(const QString& path, OIIO::TypeDesc type)
{
    auto in = OIIO::ImageInput::open(path.toStdString());
    if (!in)
        return false;
    const int channels = in->spec().nchannels;
    cv::Mat m(in->spec().height, in->spec().width,
              CV_MAKETYPE(type == OIIO::TypeDesc::UINT8 ? CV_8U : CV_16U, channels));
    const bool ok = in->read_image(0, 0, 0, channels, type, m.data);
    benchmark::DoNotOptimize(m.data);
    return ok;
}

void readSideBySide(benchmark::State& state, const QString& path, OIIO::TypeDesc peerType, const std::string& what,
                    const std::string& peer)
{
    // Messages of every read would swamp the report.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        bool ok = true;
        ours += secondsOf([&] { ok = readWorking(path); });
        theirs += secondsOf([&] { ok = readPlain(path, peerType) && ok; });
        if (!ok)
            state.SkipWithError("read failed");
    }
    qInstallMessageHandler(nullptr);
    vlbench::reportPair(state, what, peer, ours, theirs);
}

void BM_LoadFile_Jpeg24MP(benchmark::State& state)
{
    readSideBySide(state, files().jpeg, OIIO::TypeDesc::UINT8, "loadFile JPEG 24 MP to working 16-bit",
                   "OIIO read 8-bit, no conversion to the working space");
}

void BM_LoadFile_Tiff16_24MP(benchmark::State& state)
{
    readSideBySide(state, files().tiff16, OIIO::TypeDesc::UINT16, "loadFile TIFF 16-bit 24 MP to working",
                   "OIIO read 16-bit");
}

// A photo behind a flood of metadata segments (argument 0: 100,000 empty APP
// segments, 1: 60,000 APP2 segments of four bytes), read beside the same photo
// without them.
void BM_LoadFile_MarkerFlood(benchmark::State& state)
{
    const QString clean = vltest::photo("rocket.jpg");
    QFile source(clean);
    if (!source.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(clean));
    const QByteArray photo = source.readAll();
    QByteArray flood;
    const bool app2 = state.range(0) == 1;
    for (int i = 0; i < (app2 ? 60000 : 100000); ++i)
        flood += app2 ? QByteArray("\xff\xe2\x00\x06" "abcd", 8)
                      : QByteArray("\xff") + char(0xE0 + i % 16) + QByteArray("\x00\x02", 2);
    const QString flooded = files().dir.filePath(app2 ? "flood-app2.jpg" : "flood-empty.jpg");
    QFile out(flooded);
    if (!out.open(QIODevice::WriteOnly) || out.write(photo.left(2) + flood + photo.mid(2)) < 0)
        qFatal("cannot write %s", qPrintable(flooded));
    out.close();
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        bool ok = true;
        ours += secondsOf([&] { ok = readWorking(flooded); });
        theirs += secondsOf([&] { ok = readWorking(clean) && ok; });
        if (!ok)
            state.SkipWithError("read failed");
    }
    qInstallMessageHandler(nullptr);
    vlbench::reportPair(state, app2 ? "loadFile JPEG behind 60,000 APP2 segments" : "loadFile JPEG behind 100,000 empty APP segments",
                        "loadFile of the same photo without them", ours, theirs);
}

// A 640 x 480 progressive photo with a flood of empty APP segments between
// its first two scans (argument: how many), read beside the same photo
// without them.
void BM_LoadFile_FloodBetweenScans(benchmark::State& state)
{
    const QString clean = files().dir.filePath("progressive-640.jpg");
    if (!QFile::exists(clean)) {
        auto in = OIIO::ImageInput::open(vltest::photo("rocket.jpg").toStdString());
        if (!in)
            qFatal("cannot open the photo");
        cv::Mat photo(in->spec().height, in->spec().width, CV_8UC3), small;
        in->read_image(0, 0, 0, 3, OIIO::TypeDesc::UINT8, photo.data);
        cv::resize(photo, small, cv::Size(640, 480), 0, 0, cv::INTER_AREA);
        OIIO::ImageSpec spec(small.cols, small.rows, 3, OIIO::TypeDesc::UINT8);
        spec.attribute("jpeg:progressive", 1);
        auto out = OIIO::ImageOutput::create(clean.toStdString());
        if (!out || !out->open(clean.toStdString(), spec) || !out->write_image(OIIO::TypeDesc::UINT8, small.data))
            qFatal("cannot write %s", qPrintable(clean));
        out->close();
    }
    QFile source(clean);
    if (!source.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(clean));
    const QByteArray photo = source.readAll();
    // The second scan's marker: past the first scan's header and its coded data.
    const int firstScan = photo.indexOf("\xff\xda");
    int second = firstScan < 0 ? -1 : photo.indexOf("\xff\xda", firstScan + 2);
    // Tables may sit between the two scans: the flood goes right after the first scan's data.
    for (int at = firstScan + 2; second > 0 && at + 1 < second; ++at)
        if (uchar(photo[at]) == 0xFF && uchar(photo[at + 1]) != 0 && (uchar(photo[at + 1]) & 0xF8) != 0xD0) {
            second = at;
            break;
        }
    if (second < 0)
        qFatal("%s is not progressive", qPrintable(clean));
    const int count = int(state.range(0));
    QByteArray flood;
    for (int i = 0; i < count; ++i)
        flood += QByteArray("\xff") + char(0xE0 + i % 16) + QByteArray("\x00\x02", 2);
    const QString flooded = files().dir.filePath(QStringLiteral("between-%1.jpg").arg(count));
    QFile out(flooded);
    if (!out.open(QIODevice::WriteOnly) || out.write(photo.left(second) + flood + photo.mid(second)) < 0)
        qFatal("cannot write %s", qPrintable(flooded));
    out.close();
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    std::vector<double> ours, theirs;
    int turn = 0;
    bool ok = true;
    for (auto _ : state) {
        vlbench::inTurns(
            turn, [&] { ours.push_back(secondsOf([&] { ok = readWorking(flooded) && ok; })); },
            [&] { theirs.push_back(secondsOf([&] { ok = readWorking(clean) && ok; })); });
    }
    qInstallMessageHandler(nullptr);
    if (!ok)
        state.SkipWithError("read failed");
    // Medians: a read of a few milliseconds moves with any other process's burst.
    std::sort(ours.begin(), ours.end());
    std::sort(theirs.begin(), theirs.end());
    const double n = double(state.iterations());
    vlbench::reportPair(state,
                        "loadFile 640 x 480 progressive JPEG, " + std::to_string(count)
                            + " empty APP segments between scans (medians)",
                        "loadFile of the same photo without them", ours[ours.size() / 2] * n,
                        theirs[theirs.size() / 2] * n);
}

// Rows of a 16-bit image through one transform, spread over OpenCV's threads,
// in place or into another image.
void transformRows(cmsHTRANSFORM t, const cv::Mat& from, cv::Mat& to)
{
    cv::parallel_for_(cv::Range(0, from.rows), [&](const cv::Range& r) {
        for (int y = r.start; y < r.end; ++y)
            cmsDoTransform(t, from.ptr(y), to.ptr(y), cmsUInt32Number(from.cols));
    });
}

void transformRows(cmsHTRANSFORM t, cv::Mat& m)
{
    transformRows(t, m, m);
}

// The read into the working space as it was before the exact transforms: a
// 16-bit read, then sRGB to working through a transform made with flags 0.
void BM_LoadFile_Jpeg24MP_NewVsOldFlags(benchmark::State& state)
{
    const QString path = files().jpeg;
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHTRANSFORM toWorking = cmsCreateTransform(srgb, TYPE_RGB_16,
                                                 Workspace::m_colorManagementSystem.getWorkingProfile().profile(),
                                                 TYPE_RGB_16, INTENT_PERCEPTUAL, 0);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        bool ok = true;
        ours += secondsOf([&] { ok = readWorking(path); });
        theirs += secondsOf([&] {
            auto in = OIIO::ImageInput::open(path.toStdString());
            if (!in) {
                ok = false;
                return;
            }
            cv::Mat m(in->spec().height, in->spec().width, CV_16UC3);
            ok = in->read_image(0, 0, 0, 3, OIIO::TypeDesc::UINT16, m.data) && ok;
            transformRows(toWorking, m);
            benchmark::DoNotOptimize(m.data);
        });
        if (!ok)
            state.SkipWithError("read failed");
    }
    qInstallMessageHandler(nullptr);
    cmsDeleteTransform(toWorking);
    cmsCloseProfile(srgb);
    vlbench::reportPair(state, "loadFile JPEG 24 MP to working 16-bit, exact transforms",
                        "OIIO read 16-bit + cmsDoTransform flags 0 (old flags)", ours, theirs);
}

// Argument: OpenCV worker threads (0: all); the bare Little CMS call is spread
// over the same number of threads by rows.
void BM_ConvertToSRGBImage_24MP_16(benchmark::State& state)
{
    const vlbench::Threads threads(int(state.range(0)));
    cv::Mat m = files().prophoto16.clone();
    cv::Mat plain = files().prophoto16.clone();
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHTRANSFORM t = cmsCreateTransform(Workspace::m_colorManagementSystem.getWorkingProfile().profile(),
                                         TYPE_RGB_16, srgb, TYPE_RGB_16, INTENT_PERCEPTUAL, 0);
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        ours += secondsOf([&] { ImageIOManager::convertToSRGBImage(m); }); // same cost on every pass
        theirs += secondsOf([&] { transformRows(t, plain); });
        benchmark::DoNotOptimize(m.data);
        benchmark::DoNotOptimize(plain.data);
    }
    cmsDeleteTransform(t);
    cmsCloseProfile(srgb);
    vlbench::reportPair(state, "convertToSRGBImage 24 MP 16-bit", "cmsDoTransform by rows, flags 0 (old flags)", ours,
                        theirs);
}

// A grey photo with its own grey profile (argument: gamma 1.8, or the sampled
// dot gain) read into the working space through that profile.
void BM_LoadFile_GreyProfile_Tiff16_24MP(benchmark::State& state)
{
    const QString path = files().greyTiff(int(state.range(0)), QStringLiteral("grey-read.tif"));
    readSideBySide(state, path, OIIO::TypeDesc::UINT16,
                   state.range(0) == 0 ? "loadFile grey TIFF 16-bit 24 MP, gamma 1.8 profile, to working"
                                       : "loadFile grey TIFF 16-bit 24 MP, sampled profile, to working",
                   "OIIO read 16-bit grey");
}

// A save over the photo at `path` of what was read from it: the working image
// back into the file's own profile, written as the file was (grey stays grey).
// The peer takes the image into that profile with one Little CMS transform
// (flags 0) by rows and writes it with OpenImageIO.
void saveOverSideBySide(benchmark::State& state, const QString& path, const std::string& what,
                        const std::string& peer)
{
    const QString plainPath = files().dir.filePath("plain-save.tif");
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    TImageSpec spec;
    QString name;
    bool converted = false;
    const cv::Mat working = ImageIOManager::loadFile(path, spec, name, converted, TSMat::prophotoRGB, false, true,
                                                     false);
    const OIIO::ImageSpec read = spec.imageSpec();
    const int channels = read.nchannels;
    const char* bytes = nullptr;
    int size = 0;
    ColorManagementSystem::getImageColorProfile(read, bytes, size);
    const QByteArray icc(bytes, size);
    cmsHPROFILE own = cmsOpenProfileFromMem(icc.constData(), cmsUInt32Number(icc.size()));
    cmsHTRANSFORM toOwn = cmsCreateTransform(Workspace::m_colorManagementSystem.getWorkingProfile().profile(),
                                             TYPE_RGB_16, own, channels == 1 ? TYPE_GRAY_16 : TYPE_RGB_16,
                                             INTENT_PERCEPTUAL, 0);
    cv::Mat plain(working.rows, working.cols, CV_16UC(channels));
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        bool ok = !working.empty() && toOwn;
        if (!ok) {
            state.SkipWithError("no image or no transform to its profile");
            break;
        }
        ours += secondsOf([&] {
            int space = -1;
            ok = ImageIOManager::exportImage(false, path, path, working, spec, space, 300, 1, 90, 0, 60, 0, 0, false,
                                             true, true) && ok;
        });
        theirs += secondsOf([&] {
            transformRows(toOwn, working, plain);
            OIIO::ImageSpec out(plain.cols, plain.rows, channels, OIIO::TypeDesc::UINT16);
            out.attribute("ICCProfile", OIIO::TypeDesc(OIIO::TypeDesc::UINT8, icc.size()), icc.constData());
            auto output = OIIO::ImageOutput::create(plainPath.toStdString());
            ok = output && output->open(plainPath.toStdString(), out)
                 && output->write_image(OIIO::TypeDesc::UINT16, plain.data) && output->close() && ok;
        });
        if (!ok)
            state.SkipWithError("save failed");
    }
    qInstallMessageHandler(nullptr);
    if (toOwn)
        cmsDeleteTransform(toOwn);
    if (own)
        cmsCloseProfile(own);
    vlbench::reportPair(state, what, peer, ours, theirs);
}

// A save over the grey photo with its own grey profile (argument: gamma 1.8,
// or the sampled dot gain), written as 16-bit grey.
void BM_SaveOver_GreyProfile_Tiff16_24MP(benchmark::State& state)
{
    const int kind = int(state.range(0));
    saveOverSideBySide(state, files().greyTiff(kind, QStringLiteral("grey-save.tif")),
                       kind == 0 ? "save over grey TIFF 16-bit 24 MP, gamma 1.8 profile"
                                 : "save over grey TIFF 16-bit 24 MP, sampled profile",
                       "cmsDoTransform to grey by rows, flags 0 + OIIO write 16-bit grey");
}

// A save over the 16-bit RGB photo with its sRGB profile.
void BM_SaveOver_Tiff16_24MP(benchmark::State& state)
{
    const QString path = files().dir.filePath("rgb-save.tif");
    QFile::remove(path);
    if (!QFile::copy(files().tiff16, path))
        state.SkipWithError("cannot copy the photo");
    saveOverSideBySide(state, path, "save over TIFF 16-bit 24 MP, sRGB profile",
                       "cmsDoTransform to sRGB by rows, flags 0 + OIIO write 16-bit");
}

} // namespace

BENCHMARK(BM_LoadFile_Jpeg24MP)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);
BENCHMARK(BM_LoadFile_MarkerFlood)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);
BENCHMARK(BM_LoadFile_FloodBetweenScans)->Arg(10000)->Arg(20000)->Arg(40000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(21);
BENCHMARK(BM_LoadFile_Tiff16_24MP)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);
BENCHMARK(BM_LoadFile_Jpeg24MP_NewVsOldFlags)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);
BENCHMARK(BM_ConvertToSRGBImage_24MP_16)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_LoadFile_GreyProfile_Tiff16_24MP)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);
BENCHMARK(BM_SaveOver_GreyProfile_Tiff16_24MP)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);
BENCHMARK(BM_SaveOver_Tiff16_24MP)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);
