// Reading 24-megapixel files into the working space, and the 16-bit
// working-to-sRGB conversion, each beside the bare library call it wraps.
#include "corvaneresources.h"
#include "imageio/imageiomanager.h"
#include "testpaths.h"
#include "imageio/workspace.h"
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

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

void readWorking(benchmark::State& state, const QString& path)
{
    // Messages of every read would swamp the report.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    for (auto _ : state) {
        TImageSpec spec;
        QString name;
        bool converted = false;
        cv::Mat m = ImageIOManager::loadFile(path, spec, name, converted, TSMat::prophotoRGB, false, true, false);
        if (m.empty())
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(m.data);
    }
    qInstallMessageHandler(nullptr);
    state.counters["MP"] = 24;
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
    cv::Mat m = files().prophoto16.clone();
    for (auto _ : state) {
        ImageIOManager::convertToSRGBImage(m); // same cost on every pass
        benchmark::DoNotOptimize(m.data);
    }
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
