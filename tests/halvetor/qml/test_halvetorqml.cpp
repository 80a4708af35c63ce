// The Halvetor QML type as the interface meets it: made by a QML engine from
// the built module, its filter list read from the registered install folders
// (system-scope settings redirected to a folder of test filters), and filters
// run on photographs.
#include "corvane/corvaneresources.h"
#include "Halvetor/halvetor.h"
#include "corvane/imageio/workspace.h"
#include "halvetortest/modulefixtures.h"
#include "qml/qmlobject.h"
#include "core/testimages.h"
#include "corvane/tsmat.h"
#include <QApplication>
#include <QDir>
#include <QProgressDialog>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <lcms2.h>
#include <opencv2/imgproc.hpp>
#include <gtest/gtest.h>

using namespace halvtest;

namespace {
constexpr uint16_t kRGB48 = 0x1000;
constexpr uint16_t kRGB8Only = 0x0800;

Resource pipl(uint16_t id, const QByteArray& entry, const QByteArray& name, const QByteArray& category,
              uint16_t mask = kRGB48)
{
    return {"PIPL", id, {}, PiPLBuilder::filter(entry, name, category, mask).bytes()};
}

void writeInstallPath(const QString& settingsRoot, const QString& product, const QString& key,
                      const QString& value)
{
    QSettings s(settingsRoot + "/Velmora Labs/" + product + ".conf", QSettings::IniFormat);
    s.setValue(key, value);
}

// What one run did: its result and the signals it emitted.
struct RunOutcome
{
    int result = -1;
    int started = 0, completed = 0, failed = 0, canceled = 0, outputChanged = 0;
    QString errorString;
};

RunOutcome runPlugin(QObject* host, const QString& vendor, const QString& plugin)
{
    host->setProperty("vendor", vendor);
    host->setProperty("plugin", plugin);
    QSignalSpy started(host, SIGNAL(pluginStarted())), completed(host, SIGNAL(pluginCompleted())),
        failed(host, SIGNAL(pluginFailed())), canceled(host, SIGNAL(pluginCanceled())),
        output(host, SIGNAL(outputChanged(TSMat)));
    RunOutcome run;
    QMetaObject::invokeMethod(host, "runPlugin", Q_RETURN_ARG(int, run.result));
    run.started = started.count();
    run.completed = completed.count();
    run.failed = failed.count();
    run.canceled = canceled.count();
    run.outputChanged = output.count();
    run.errorString = host->property("errorString").toString();
    return run;
}

// The photograph's negative taken in 16-bit sRGB, computed with Little CMS
// apart from the host: working space to sRGB, 65535 - v, back.
cv::Mat referenceNegative(const cv::Mat& rgb16, const QByteArray& workingIcc)
{
    cmsHPROFILE working = cmsOpenProfileFromMem(workingIcc.constData(), cmsUInt32Number(workingIcc.size()));
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHTRANSFORM to = cmsCreateTransform(working, TYPE_RGB_16, srgb, TYPE_RGB_16, INTENT_ABSOLUTE_COLORIMETRIC,
                                          cmsFLAGS_NOOPTIMIZE);
    cmsHTRANSFORM back = cmsCreateTransform(srgb, TYPE_RGB_16, working, TYPE_RGB_16,
                                            INTENT_ABSOLUTE_COLORIMETRIC, cmsFLAGS_NOOPTIMIZE);
    cv::Mat s(rgb16.size(), CV_16UC3), out(rgb16.size(), CV_16UC3);
    for (int y = 0; y < rgb16.rows; ++y)
        cmsDoTransform(to, rgb16.ptr(y), s.ptr(y), cmsUInt32Number(rgb16.cols));
    s = cv::Scalar::all(65535) - s;
    for (int y = 0; y < rgb16.rows; ++y)
        cmsDoTransform(back, s.ptr(y), out.ptr(y), cmsUInt32Number(rgb16.cols));
    cmsDeleteTransform(to);
    cmsDeleteTransform(back);
    cmsCloseProfile(working);
    cmsCloseProfile(srgb);
    return out;
}

cv::Mat photo16(const char* name, int channels, int width)
{
    cv::Mat p = vltest::loadPhoto(name, channels);
    cv::resize(p, p, cv::Size(width, p.rows * width / p.cols), 0, 0, cv::INTER_AREA);
    p.convertTo(p, CV_16U, 257);
    if (channels == 4) // an alpha that varies over the picture
        for (int y = 0; y < p.rows; ++y)
            for (int x = 0; x < p.cols; ++x)
                p.at<cv::Vec4w>(y, x)[3] = uint16_t((x * 977 + y * 131) % 65536);
    return p;
}

bool sameBytes(const cv::Mat& a, const cv::Mat& b)
{
    if (a.size() != b.size() || a.type() != b.type())
        return false;
    for (int y = 0; y < a.rows; ++y)
        if (std::memcmp(a.ptr(y), b.ptr(y), a.cols * a.elemSize()) != 0)
            return false;
    return true;
}

class HalvetorQml : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        CorvaneResources::registerAll();
        // The module's colour manager is the library's, shared with this program.
        Workspace::setWorkingColorProfile(":/corvane/imageio/iccs/ProPhoto.icc");
        ASSERT_FALSE(Workspace::workingICCData().isEmpty());

        s_dir = new QTemporaryDir;
        const QString settings = s_dir->filePath("etc");
        QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, settings);

        // Nothing registered yet: nothing listed, nothing signalled.
        s_empty = makeHost();
        QSignalSpy emptySpy(s_empty, SIGNAL(pluginListChanged(QStringList)));
        QMetaObject::invokeMethod(s_empty, "loadPlugins");
        s_emptySignals = emptySpy.count();

        const QString tessel = s_dir->filePath("Tessel"), bundle = s_dir->filePath("Bundle/Velmora Plug-ins");
        QDir().mkpath(tessel);
        QDir().mkpath(bundle);
        QString error;
        ASSERT_TRUE(makeElfModule(tessel + "/a.8bf", testFiltersModule(),
                                  {pipl(16000, "NegativeMain", "Negative", "Velmora Labs"),
                                   pipl(16001, "ClearMain", "Twice", "Velmora Labs"),
                                   pipl(16002, "InvertMain", "Eight bit", "Velmora Labs", kRGB8Only),
                                   pipl(16003, "NegativeMain", "Elsewhere", "Other Maker"),
                                   pipl(16004, "CancelMain", "Cancel", "Velmora Labs"),
                                   pipl(16005, "ErrorTextMain", "Broken", "Velmora Labs"),
                                   pipl(16006, "CancelProgressMain", "Long", "Velmora Labs")},
                                  &error))
            << qPrintable(error);
        ASSERT_TRUE(makeElfModule(bundle + "/b.8bf", testFiltersModule(),
                                  {pipl(16000, "NegativeMain", "Twice", "Velmora Labs")}, &error))
            << qPrintable(error);
        writeInstallPath(settings, "Velmora Tessel", "InstallPath/Default", QDir::toNativeSeparators(tessel));
        // The bundle's registered folder ends with its separator; its filters
        // lie in the fixed sub-folder below it.
        writeInstallPath(settings, "Velmora Plug-in Bundle", "InstallPath/Default", s_dir->filePath("Bundle") + "/");
        // A product that registers under the second key: its first key is not read.
        writeInstallPath(settings, "Velmora Studio 2025", "InstallPath/Default", s_dir->filePath("Nowhere"));

        s_host = makeHost();
        QSignalSpy spy(s_host, SIGNAL(pluginListChanged(QStringList)));
        QMetaObject::invokeMethod(s_host, "loadPlugins");
        s_listSignals = spy.count();
        if (s_listSignals > 0)
            s_signalledList = spy.first().first().toStringList();
    }
    static void TearDownTestSuite()
    {
        delete s_host;
        delete s_empty;
        delete s_dir;
    }
    static QObject* makeHost()
    {
        QString error;
        QObject* host = vltest::createQmlObject("import Halvetor 1.0\nHalvetor {}", &error);
        EXPECT_NE(host, nullptr) << qPrintable(error);
        return host;
    }
    static void setInput(const TSMat& image) { s_host->setProperty("input", QVariant::fromValue(image)); }
    static TSMat output() { return s_host->property("output").value<TSMat>(); }

    static QTemporaryDir* s_dir;
    static QObject* s_empty;
    static QObject* s_host;
    static int s_emptySignals, s_listSignals;
    static QStringList s_signalledList;
};
QTemporaryDir* HalvetorQml::s_dir = nullptr;
QObject* HalvetorQml::s_empty = nullptr;
QObject* HalvetorQml::s_host = nullptr;
int HalvetorQml::s_emptySignals = -1;
int HalvetorQml::s_listSignals = -1;
QStringList HalvetorQml::s_signalledList;
}

TEST_F(HalvetorQml, PluginListFromTheRegisteredFolders)
{
    ASSERT_NE(s_empty, nullptr);
    EXPECT_TRUE(s_empty->property("pluginList").toStringList().isEmpty());
    EXPECT_EQ(s_emptySignals, 0);

    ASSERT_NE(s_host, nullptr);
    const QStringList expected = {"Negative", "Twice", "Eight bit", "Cancel", "Broken", "Long", "Twice"};
    EXPECT_EQ(s_host->property("pluginList").toStringList(), expected);
    EXPECT_EQ(s_listSignals, 1);
    EXPECT_EQ(s_signalledList, expected);
    EXPECT_EQ(Halvetor::pluginsDirPaths(),
              QStringList({s_dir->filePath("Tessel"), s_dir->filePath("Bundle") + "/Velmora Plug-ins"}));
    EXPECT_EQ(Halvetor::productInstallPath("Quenby 5"), QString());
    EXPECT_EQ(Halvetor::productInstallPath("Velmora Tessel"), s_dir->filePath("Tessel"));
}

TEST(HalvetorBlock, RowBytesHoldWholeGroupsOfEightPixelsAndOneSpare)
{
    const std::pair<int, int> cases[] = {{1, 48}, {7, 48}, {8, 96}, {15, 96}, {16, 144}, {6000, 36048}};
    for (const auto& c : cases)
        EXPECT_EQ(Halvetor::blockRowBytes(c.first), c.second) << "width " << c.first;
}

// The negative of photographs with three and four channels: colours within
// the conversions' precision of a Little CMS reference, alpha and the input
// untouched, the input's name and five attributes carried over.
TEST_F(HalvetorQml, NegativeOfPhotographs)
{
    ASSERT_NE(s_host, nullptr);
    struct Case
    {
        const char* photo;
        int channels, width;
    };
    for (const Case& c : {Case{"chelsea.png", 3, 301}, Case{"rocket.jpg", 4, 240}, Case{"coffee.png", 3, 15}}) {
        SCOPED_TRACE(c.photo);
        const cv::Mat pixels = photo16(c.photo, c.channels, c.width);
        ASSERT_FALSE(pixels.empty());
        const cv::Mat before = pixels.clone();
        TSMat input(pixels);
        input.setName(QStringLiteral("photo"));
        input.setProperty("fullPath", QStringLiteral("/photos/a.png"));
        input.setProperty("procCount", 3);
        input.setProperty("metaData", QStringLiteral("exif"));
        input.setProperty("notCopied", 1);
        TSMat sharing = input; // shares the pixels
        setInput(input);

        const RunOutcome run = runPlugin(s_host, "Velmora Labs", "Negative");
        ASSERT_EQ(run.result, 0) << qPrintable(run.errorString);
        EXPECT_EQ(run.started, 1);
        EXPECT_EQ(run.completed, 1);
        EXPECT_EQ(run.failed + run.canceled + run.outputChanged, 0);
        EXPECT_TRUE(run.errorString.isEmpty());

        EXPECT_TRUE(sameBytes(pixels, before)) << "the input's pixels were written";
        EXPECT_TRUE(sameBytes(sharing.mat(), before));
        const TSMat out = output();
        ASSERT_EQ(out.mat().type(), pixels.type());
        ASSERT_EQ(out.mat().size(), pixels.size());
        EXPECT_EQ(out.name(), QStringLiteral("photo"));
        EXPECT_EQ(out.property("fullPath").toString(), QStringLiteral("/photos/a.png"));
        EXPECT_EQ(out.property("procCount").toInt(), 3);
        EXPECT_EQ(out.property("metaData").toString(), QStringLiteral("exif"));
        EXPECT_FALSE(out.hasProperty("notCopied"));
        EXPECT_FALSE(out.hasProperty("origFilePath"));

        cv::Mat colour = pixels, outColour = out.mat();
        if (c.channels == 4) {
            std::vector<cv::Mat> in4, out4;
            cv::split(pixels, in4);
            cv::split(out.mat(), out4);
            EXPECT_TRUE(sameBytes(in4[3], out4[3])) << "alpha changed";
            in4.pop_back();
            out4.pop_back();
            cv::merge(in4, colour);
            cv::merge(out4, outColour);
        }
        // The host's samples are halved (0..32767) on the way to the filter and
        // doubled back: measured at most 3 levels of 16 bits apart (mean about 1).
        const cv::Mat reference = referenceNegative(colour, Workspace::m_workingICCData);
        cv::Mat diff;
        cv::absdiff(outColour, reference, diff);
        double worst = 0;
        cv::minMaxLoc(diff.reshape(1), nullptr, &worst);
        EXPECT_LE(worst, 6.0);
        EXPECT_LE(cv::mean(diff)[0], 2.0);
    }
}

// Runs that cannot complete: each gives its result, pluginStarted, then
// exactly one of pluginFailed (with a reason) or pluginCanceled, and leaves
// output as it was.
TEST_F(HalvetorQml, RunsThatDoNotComplete)
{
    ASSERT_NE(s_host, nullptr);
    setInput(TSMat(photo16("coffee.png", 3, 64)));
    struct Case
    {
        const char* vendor;
        const char* plugin;
        int result;
        const char* reason; // part of errorString; null for a cancel
    };
    const Case cases[] = {
        {"Nobody", "Negative", 2, "No filter \"Negative\" of \"Nobody\""},
        {"Velmora Labs", "Unknown", 2, "No filter \"Unknown\""},
        {"velmora labs", "Negative", 2, "No filter"},
        {"Velmora Labs", "Eight bit", 2, "cannot work on 16-bit RGB"},
        {"Velmora Labs", "Broken", 2, "The filter could not read its settings."},
        {"Velmora Labs", "Cancel", 1, nullptr},
        {"Velmora Labs", "Velmora Quenby 5...", 2, "masking program"},
    };
    const TSMat before = output();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plugin);
        const RunOutcome run = runPlugin(s_host, c.vendor, c.plugin);
        EXPECT_EQ(run.result, c.result);
        EXPECT_EQ(run.started, 1);
        EXPECT_EQ(run.completed, 0);
        EXPECT_EQ(run.failed, c.reason ? 1 : 0);
        EXPECT_EQ(run.canceled, c.reason ? 0 : 1);
        if (c.reason)
            EXPECT_TRUE(run.errorString.contains(QString::fromUtf8(c.reason))) << qPrintable(run.errorString);
        else
            EXPECT_TRUE(run.errorString.isEmpty());
        EXPECT_FALSE(output() != before) << "output replaced";
    }

    // No pixels reach a filter from an empty image.
    setInput(TSMat());
    const RunOutcome empty = runPlugin(s_host, "Velmora Labs", "Negative");
    EXPECT_EQ(empty.result, 2);
    EXPECT_EQ(empty.failed, 1);
    EXPECT_FALSE(empty.errorString.isEmpty());
}

// Of two filters with the same category and name, the one found later runs:
// the bundle's negative, not the first folder's filter that changes nothing.
TEST_F(HalvetorQml, LaterOfTwoEntriesRuns)
{
    ASSERT_NE(s_host, nullptr);
    const cv::Mat pixels = photo16("coffee.png", 3, 32);
    setInput(TSMat(pixels));
    const RunOutcome run = runPlugin(s_host, "Velmora Labs", "Twice");
    ASSERT_EQ(run.result, 0) << qPrintable(run.errorString);
    const cv::Mat reference = referenceNegative(pixels, Workspace::m_workingICCData);
    EXPECT_LE(vltest::maxAbsDiff(output().mat(), reference), 6.0);
}

TEST_F(HalvetorQml, InputAndOutputSignalOnlyChanges)
{
    ASSERT_NE(s_host, nullptr);
    const TSMat image(photo16("coffee.png", 3, 16));
    setInput(image);
    QSignalSpy inputs(s_host, SIGNAL(inputChanged(TSMat))), outputs(s_host, SIGNAL(outputChanged(TSMat)));
    setInput(image);
    setInput(TSMat(image)); // the same uid and size
    EXPECT_EQ(inputs.count(), 0);
    setInput(TSMat(image.mat()));
    EXPECT_EQ(inputs.count(), 1);
    s_host->setProperty("output", QVariant::fromValue(image));
    s_host->setProperty("output", QVariant::fromValue(image));
    EXPECT_EQ(outputs.count(), 1);
    QSignalSpy vendors(s_host, SIGNAL(vendorChanged(QString)));
    s_host->setProperty("vendor", "A");
    s_host->setProperty("vendor", "A");
    EXPECT_EQ(vendors.count(), 1);
}

// A second run asked for while one is in progress (the interface reacts to
// events the first run's progress lets through) fails with its reason; the
// first carries on until the user cancels it.
TEST_F(HalvetorQml, RunWhileRunning)
{
    ASSERT_NE(s_host, nullptr);
    setInput(TSMat(photo16("coffee.png", 3, 16)));
    RunOutcome inner;
    QTimer::singleShot(50, [&] {
        inner = runPlugin(s_host, "Velmora Labs", "Negative");
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QProgressDialog*>(w))
                if (dialog->isVisible())
                    dialog->cancel();
    });
    const RunOutcome outer = runPlugin(s_host, "Velmora Labs", "Long");
    EXPECT_EQ(inner.result, 2);
    EXPECT_EQ(inner.failed, 1);
    EXPECT_TRUE(inner.errorString.contains("still running")) << qPrintable(inner.errorString);
    EXPECT_EQ(outer.result, 1);
    EXPECT_EQ(outer.canceled, 1);
    EXPECT_TRUE(outer.errorString.isEmpty()) << "the refused call's reason outlived it";
}
