// The Photoshop exchange object as the interface meets it: the document's
// planes become a named working-space image, a result goes back into the
// planes at the document's size, and the denoise block travels as a map.
#include "cvmipc/cvmipc.h"
#include "commonapp/psimagedata.h"
#include "corvane/corvane.h"
#include "corvane/imageio/imageiomanager.h"
#include "core/testimages.h"

#include <QtCore/QTemporaryDir>
#include <QtTest/QSignalSpy>
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

// The process's allocations, with a switch that makes the next operator new of
// this thread fail as it does when a large document does not fit in memory.
namespace {
thread_local bool t_failNextNew = false;
}

void* operator new(std::size_t size)
{
    if (t_failNextNew) {
        t_failNextNew = false;
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace {

// The planes of one document as the plug-in lays them out: three colour
// planes and an optional mask, rows padded past the pixels; the padding holds
// a marker that no write may touch.
struct Document
{
    static constexpr uint8_t kPad = 0xA5;
    int width, height, depth, rowBytes;
    std::vector<std::vector<uint8_t>> planes;  // red, green, blue, mask

    Document(int w, int h, int d, int padding)
        : width(w), height(h), depth(d), rowBytes(w * d + padding), planes(4, std::vector<uint8_t>(size_t(rowBytes) * h, kPad))
    {
    }
    uint8_t* plane(int i) { return planes[size_t(i)].data(); }
    int sample(int p, int x, int y) const
    {
        const uint8_t* row = planes[size_t(p)].data() + size_t(y) * rowBytes;
        if (depth == 1)
            return row[x];
        uint16_t v;
        std::memcpy(&v, row + 2 * x, 2);
        return v;
    }
    void set(int p, int x, int y, int v)
    {
        uint8_t* row = planes[size_t(p)].data() + size_t(y) * rowBytes;
        if (depth == 1) {
            row[x] = uint8_t(v);
        } else {
            const uint16_t s = uint16_t(v);
            std::memcpy(row + 2 * x, &s, 2);
        }
    }
    // An 8-bit RGB photograph into the colour planes (16-bit: the host's
    // 0..32768 range), the mask a diagonal ramp.
    void fillFrom(const cv::Mat& rgb8)
    {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const cv::Vec3b c = rgb8.at<cv::Vec3b>(y, x);
                for (int p = 0; p < 3; ++p)
                    set(p, x, y, depth == 1 ? c[p] : (c[p] * 32768 + 127) / 255);
                const int m = (x + y) * 255 / (width + height);
                set(3, x, y, depth == 1 ? m : m * 128);
            }
    }
    bool paddingIntact() const
    {
        for (const auto& plane : planes)
            for (int y = 0; y < height; ++y)
                for (int i = width * depth; i < rowBytes; ++i)
                    if (plane[size_t(y) * rowBytes + size_t(i)] != kPad)
                        return false;
        return true;
    }
    std::unique_ptr<PSPluginImageData> exchange(bool withMask, IPCDeNoiseParams* block,
                                                const QByteArray& icc = QByteArray())
    {
        return std::make_unique<PSPluginImageData>(
            plane(0), plane(1), plane(2), withMask ? plane(3) : nullptr,
            reinterpret_cast<const uchar*>(icc.constData()), width, height, rowBytes, depth, icc.size(), block);
    }
};

class ExchangeObject : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        static QTemporaryDir dirs;
        Corvane::init(dirs.path() + "/user", dirs.path() + "/app", dirs.path() + "/tgrc/");
    }
    // A crop of a real photograph, red first.
    static cv::Mat photo(int w, int h)
    {
        const cv::Mat full = vltest::loadPhoto("chelsea.png", 3);
        return full(cv::Rect(0, 0, w, h)).clone();
    }
    IPCDeNoiseParams m_block{};
};

} // namespace

// The document (no profile: sRGB) arrives as a working-space image that shows
// the photograph again when taken back to sRGB; the mask becomes its alpha.
TEST_F(ExchangeObject, LoadsTheDocumentAsANamedWorkingImageEachTimeItIsAsked)
{
    const cv::Mat rgb = photo(160, 120);
    struct Case { int depth; bool mask; };
    for (const Case c : {Case{1, false}, Case{2, true}}) {
        SCOPED_TRACE(testing::Message() << "depth " << c.depth << " mask " << c.mask);
        Document doc(160, 120, c.depth, 6);
        doc.fillFrom(rgb);
        auto data = doc.exchange(c.mask, &m_block);
        QSignalSpy loaded(data.get(), &PSImageData::psImageLoaded);
        QSignalSpy failed(data.get(), &PSImageData::psImageLoadFailed);
        ASSERT_TRUE(data->loadPSImage());
        ASSERT_TRUE(data->loadPSImage());
        ASSERT_EQ(loaded.count(), 2);
        EXPECT_EQ(failed.count(), 0);
        const TSMat first = loaded.at(0).at(0).value<TSMat>();
        const TSMat second = loaded.at(1).at(0).value<TSMat>();
        EXPECT_EQ(first.name(), QString("Photoshop-image"));
        EXPECT_EQ(second.name(), QString("Photoshop-image"));
        ASSERT_EQ(first.mat().type(), c.mask ? CV_16UC4 : CV_16UC3);
        ASSERT_EQ(first.mat().size(), cv::Size(160, 120));
        EXPECT_EQ(vltest::maxAbsDiff(first.mat(), second.mat()), 0.0);

        cv::Mat back = first.mat().clone();
        ImageIOManager::convertToSRGBImage(back);
        std::vector<cv::Mat> channels;
        cv::split(back, channels);
        cv::Mat rgb16;
        cv::merge(std::vector<cv::Mat>(channels.begin(), channels.begin() + 3), rgb16);
        cv::Mat expected;
        rgb.convertTo(expected, CV_16U, 257.0);
        // Two conversions through the working space: about one 8-bit level.
        EXPECT_LE(vltest::maxAbsDiff(rgb16, expected), 3.0 * 257) << "colours";
        if (c.mask) {
            EXPECT_NEAR(channels[3].at<uint16_t>(119, 159), doc.sample(3, 159, 119) * 2, 2) << "mask as alpha";
        }
    }
}

// A profile Little CMS cannot read: nothing is emitted as an image, and the
// failure is announced so the run can end.
TEST_F(ExchangeObject, AnUnreadableProfileFailsTheLoad)
{
    Document doc(64, 48, 1, 0);
    doc.fillFrom(photo(64, 48));
    const QByteArray junk(200, 'x');
    auto data = doc.exchange(false, &m_block, junk);
    QSignalSpy loaded(data.get(), &PSImageData::psImageLoaded);
    QSignalSpy failed(data.get(), &PSImageData::psImageLoadFailed);
    EXPECT_FALSE(data->loadPSImage());
    EXPECT_EQ(loaded.count(), 0);
    EXPECT_EQ(failed.count(), 1);
}

// Memory that runs out while the document is built (std::bad_alloc rather
// than OpenCV's own error) fails the load like any other failure instead of
// ending the program.
TEST_F(ExchangeObject, RunningOutOfMemoryFailsTheLoad)
{
    Document doc(64, 48, 2, 0);
    doc.fillFrom(photo(64, 48));
    auto data = doc.exchange(true, &m_block);
    QSignalSpy loaded(data.get(), &PSImageData::psImageLoaded);
    QSignalSpy failed(data.get(), &PSImageData::psImageLoadFailed);
    t_failNextNew = true;
    EXPECT_FALSE(data->loadPSImage());
    EXPECT_FALSE(t_failNextNew) << "nothing was allocated";
    t_failNextNew = false;
    EXPECT_EQ(loaded.count(), 0);
    EXPECT_EQ(failed.count(), 1);
    EXPECT_TRUE(data->loadPSImage()) << "the next load, with memory, succeeds";
}

// A three-channel result of half the size gets an opaque alpha and is scaled
// to the document: every pixel of the planes and the mask is written, the
// padding between rows is not.
TEST_F(ExchangeObject, AHalfSizeThreeChannelResultFillsTheWholeDocumentOpaque)
{
    for (const int depth : {1, 2}) {
        SCOPED_TRACE(testing::Message() << "depth " << depth);
        Document doc(200, 150, depth, 10);
        auto data = doc.exchange(true, &m_block);
        // Mid grey in sRGB, taken into the working space.
        cv::Mat result(75, 100, CV_16UC3, cv::Scalar(32896, 32896, 32896));
        ImageIOManager::convertToProPhotoImage(result);
        QSignalSpy saved(data.get(), &PSImageData::psImageSaved);
        ASSERT_TRUE(data->savePSImage(TSMat(result)));
        ASSERT_EQ(saved.count(), 1);
        EXPECT_TRUE(saved.at(0).at(0).toBool());
        EXPECT_TRUE(data->resultWritten());
        const int grey = depth == 1 ? 128 : 16448;
        const int opaque = depth == 1 ? 255 : 32768;
        const int tolerance = depth == 1 ? 1 : 128;
        int worst = 0, alphaWorst = 0;
        for (int y = 0; y < 150; ++y)
            for (int x = 0; x < 200; ++x) {
                for (int p = 0; p < 3; ++p)
                    worst = std::max(worst, std::abs(doc.sample(p, x, y) - grey));
                alphaWorst = std::max(alphaWorst, std::abs(doc.sample(3, x, y) - opaque));
            }
        EXPECT_LE(worst, tolerance);
        EXPECT_LE(alphaWorst, 1);
        EXPECT_TRUE(doc.paddingIntact());
    }
}

// The loaded image handed straight back (exactly the document's size, alpha
// from the mask) reproduces the document.
TEST_F(ExchangeObject, AResultOfTheDocumentsSizeIsWrittenUnscaled)
{
    Document doc(160, 120, 2, 4);
    doc.fillFrom(photo(160, 120));
    const Document original = doc;
    auto data = doc.exchange(true, &m_block);
    QSignalSpy loaded(data.get(), &PSImageData::psImageLoaded);
    ASSERT_TRUE(data->loadPSImage());
    ASSERT_TRUE(data->savePSImage(loaded.at(0).at(0).value<TSMat>()));
    int worst = 0;
    for (int p = 0; p < 4; ++p)
        for (int y = 0; y < 120; ++y)
            for (int x = 0; x < 160; ++x)
                worst = std::max(worst, std::abs(doc.sample(p, x, y) - original.sample(p, x, y)));
    // sRGB to the working space and back at 16 bits: a few host levels.
    EXPECT_LE(worst, 64);
    EXPECT_TRUE(doc.paddingIntact());
}

// Results the planes cannot take are refused, reported as not saved, and
// leave the document as it came.
TEST_F(ExchangeObject, RefusesEmptyGreyAndGreyAlphaResults)
{
    Document doc(40, 30, 1, 2);
    doc.fillFrom(photo(40, 30));
    const auto before = doc.planes;
    auto data = doc.exchange(true, &m_block);
    QSignalSpy saved(data.get(), &PSImageData::psImageSaved);
    const cv::Mat grey(30, 40, CV_16UC1, cv::Scalar(1000));
    const cv::Mat greyAlpha(30, 40, CV_16UC2, cv::Scalar(1000, 65535));
    for (const TSMat& result : {TSMat(), TSMat(grey), TSMat(greyAlpha)}) {
        EXPECT_FALSE(data->savePSImage(result));
        EXPECT_FALSE(data->resultWritten());
    }
    ASSERT_EQ(saved.count(), 3);
    for (const auto& args : saved)
        EXPECT_FALSE(args.at(0).toBool());
    EXPECT_EQ(doc.planes, before);
}

// A later failed save takes back the earlier success: the run must not
// report a result the interface did not finally hand over.
TEST_F(ExchangeObject, OnlyTheLatestSaveCounts)
{
    Document doc(40, 30, 1, 0);
    auto data = doc.exchange(false, &m_block);
    ASSERT_TRUE(data->savePSImage(TSMat(cv::Mat(30, 40, CV_16UC3, cv::Scalar(1, 2, 3)))));
    EXPECT_TRUE(data->resultWritten());
    EXPECT_FALSE(data->savePSImage(TSMat()));
    EXPECT_FALSE(data->resultWritten());
}

TEST_F(ExchangeObject, TheDenoiseBlockTravelsAsSevenNamedValues)
{
    Document doc(8, 8, 1, 0);
    auto data = doc.exchange(false, &m_block);
    const QVariantMap zeros = data->getDeNoiseParams();
    ASSERT_EQ(zeros.size(), 7);
    for (int i = 1; i <= 7; ++i)
        EXPECT_EQ(zeros.value(QString("param%1").arg(i)).toDouble(), 0.0) << i;

    data->saveDeNoiseParams(0.25, 1.5, -2.0, 3, 4, -5, 6.75);
    // Where the plug-in reads them in the record's block.
    IPCParams record{};
    std::memcpy(&record.deNoiseParams, &m_block, sizeof m_block);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
    double d;
    int32_t i32;
    std::memcpy(&d, bytes + 296, 8);
    EXPECT_EQ(d, 0.25);
    std::memcpy(&d, bytes + 312, 8);
    EXPECT_EQ(d, -2.0);
    std::memcpy(&i32, bytes + 328, 4);
    EXPECT_EQ(i32, -5);
    std::memcpy(&d, bytes + 336, 8);
    EXPECT_EQ(d, 6.75);

    const QVariantMap values = data->getDeNoiseParams();
    EXPECT_EQ(values.value("param1").toDouble(), 0.25);
    EXPECT_EQ(values.value("param2").toDouble(), 1.5);
    EXPECT_EQ(values.value("param3").toDouble(), -2.0);
    EXPECT_EQ(values.value("param4").toInt(), 3);
    EXPECT_EQ(values.value("param5").toInt(), 4);
    EXPECT_EQ(values.value("param6").toInt(), -5);
    EXPECT_EQ(values.value("param7").toDouble(), 6.75);
    EXPECT_EQ(values.value("param4").userType(), int(QMetaType::Int));
    EXPECT_EQ(values.value("param7").userType(), int(QMetaType::Double));
}

// The planes as the program meets them in a plug-in run: shared channels the
// plug-in made. When the plug-in cuts a plane file short during the run, the
// load and the save fail as failures instead of the process dying of SIGBUS.
TEST_F(ExchangeObject, APlaneCutShortByThePlugInFailsLoadAndSave)
{
    QTemporaryDir tmp;
    const QByteArray oldTmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", tmp.path().toLocal8Bit());
    {
        const int w = 256, h = 128, rowBytes = w;
        std::unique_ptr<CVmIPC<unsigned char>> host[3], program[3];
        const char* names[3] = {kIPCPlane0Channel, kIPCPlane1Channel, kIPCPlane2Channel};
        for (int i = 0; i < 3; ++i) {
            host[i] = std::make_unique<CVmIPC<unsigned char>>(names[i], std::uint64_t(rowBytes) * h);
            std::memset(host[i]->data(), 100 + 20 * i, size_t(rowBytes) * h);
            program[i] = std::make_unique<CVmIPC<unsigned char>>(names[i]);
        }
        PSPluginImageData data(program[0]->data(), program[1]->data(), program[2]->data(), nullptr, nullptr, w, h,
                               rowBytes, 1, 0, &m_block);
        data.setChannelCheck([&] { return !program[0]->broken() && !program[1]->broken() && !program[2]->broken(); });
        QSignalSpy failed(&data, &PSImageData::psImageLoadFailed);
        QSignalSpy saved(&data, &PSImageData::psImageSaved);
        ASSERT_TRUE(data.loadPSImage()) << "whole channels load";

        const QString plane1 = tmp.path() + "/boost_interprocess_" + QString::fromStdString(vmipc::userName()) +
                               "/Velmora_IPC/" + kIPCPlane1Channel;
        ASSERT_EQ(::truncate(plane1.toLocal8Bit().constData(), 4096), 0);
        EXPECT_FALSE(data.loadPSImage());
        EXPECT_EQ(failed.count(), 1);
        EXPECT_TRUE(program[1]->broken());
        EXPECT_FALSE(data.savePSImage(TSMat(cv::Mat(h, w, CV_16UC3, cv::Scalar(1000, 2000, 3000)))));
        ASSERT_EQ(saved.count(), 1);
        EXPECT_FALSE(saved.first().first().toBool());
        EXPECT_FALSE(data.resultWritten());
    }
    if (oldTmp.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", oldTmp);
}
