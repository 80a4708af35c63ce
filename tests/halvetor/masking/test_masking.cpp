// The masking program run from the Halvetor QML type as the interface meets
// it: a stand-in program (registered as the product's install folder through
// redirected system-scope settings) reads the picture from the shared
// channels, writes a mask and a status, or misbehaves; the host's result,
// signals, message boxes, output and the shared folder are checked after.
#include "corvane/corvaneresources.h"
#include "corvane/imageio/workspace.h"
#include "qml/qmlobject.h"
#include "core/testimages.h"
#include "corvane/tsmat.h"
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <cstring>
#include <functional>
#include <lcms2.h>
#include <opencv2/imgproc.hpp>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <gtest/gtest.h>

namespace {
const char* const kEntry = "Velmora Quenby 5...";

// The mask the stand-in writes at (x, y).
int fakeMask(int x, int y)
{
    return (x * 7 + y * 13) & 255;
}

template <typename T>
T fieldAt(const QByteArray& bytes, int offset)
{
    T v;
    std::memcpy(&v, bytes.constData() + offset, sizeof v);
    return v;
}

bool allBytes(const QByteArray& bytes, int from, int to, char value)
{
    for (int i = from; i < to; ++i)
        if (bytes[i] != value)
            return false;
    return true;
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Closes every message box that opens while it lives, keeping "title|text".
struct BoxCloser
{
    BoxCloser()
    {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                seen << box->windowTitle() + "|" + box->text();
                box->done(QMessageBox::Ok);
            }
        });
        timer.start(10);
    }
    QTimer timer;
    QStringList seen;
};

struct RunOutcome
{
    int result = -1;
    int started = 0, completed = 0, failed = 0, canceled = 0, outputChanged = 0;
    QString errorString;
    QStringList boxes;
    QStringList leftInFolder;
};

// The 16-bit photograph at a given size, an alpha that varies when asked.
cv::Mat photo16(const char* name, int channels, cv::Size size)
{
    cv::Mat p = vltest::loadPhoto(name, channels);
    cv::resize(p, p, size, 0, 0, cv::INTER_AREA);
    p.convertTo(p, CV_16U, 257);
    if (channels == 4)
        for (int y = 0; y < p.rows; ++y)
            for (int x = 0; x < p.cols; ++x)
                p.at<cv::Vec4w>(y, x)[3] = uint16_t((x * 977 + y * 131) % 65536);
    return p;
}

// Little CMS apart from the host: the working-space colours as 8-bit sRGB and
// those back in the working space.
struct SrgbReference
{
    SrgbReference()
    {
        const QByteArray& icc = Workspace::m_workingICCData;
        working = cmsOpenProfileFromMem(icc.constData(), cmsUInt32Number(icc.size()));
        srgb = cmsCreate_sRGBProfile();
        to = cmsCreateTransform(working, TYPE_RGB_16, srgb, TYPE_RGB_8, INTENT_ABSOLUTE_COLORIMETRIC, cmsFLAGS_NOOPTIMIZE);
        back = cmsCreateTransform(srgb, TYPE_RGB_8, working, TYPE_RGB_16, INTENT_ABSOLUTE_COLORIMETRIC, cmsFLAGS_NOOPTIMIZE);
    }
    ~SrgbReference()
    {
        cmsDeleteTransform(to);
        cmsDeleteTransform(back);
        cmsCloseProfile(working);
        cmsCloseProfile(srgb);
    }
    cv::Mat toSrgb8(const cv::Mat& rgb16) const
    {
        cv::Mat out(rgb16.size(), CV_8UC3);
        for (int y = 0; y < rgb16.rows; ++y)
            cmsDoTransform(to, rgb16.ptr(y), out.ptr(y), cmsUInt32Number(rgb16.cols));
        return out;
    }
    cv::Mat toWorking16(const cv::Mat& rgb8) const
    {
        cv::Mat out(rgb8.size(), CV_16UC3);
        for (int y = 0; y < rgb8.rows; ++y)
            cmsDoTransform(back, rgb8.ptr(y), out.ptr(y), cmsUInt32Number(rgb8.cols));
        return out;
    }
    cmsHPROFILE working, srgb;
    cmsHTRANSFORM to, back;
};

cv::Mat colourOf(const cv::Mat& m)
{
    if (m.channels() == 3)
        return m;
    cv::Mat c;
    cv::cvtColor(m, c, cv::COLOR_RGBA2RGB);
    return c;
}

class MaskingExchange : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        CorvaneResources::registerAll();
        Workspace::setWorkingColorProfile(":/corvane/imageio/iccs/ProPhoto.icc");
        ASSERT_FALSE(Workspace::workingICCData().isEmpty());

        s_dir = new QTemporaryDir;
        ASSERT_TRUE(s_dir->isValid());
        // The channels live under TMPDIR: this program's own, so runs of other
        // test programs cannot meet ours. The stand-in inherits it.
        const QString tmp = s_dir->filePath("tmp");
        ASSERT_EQ(::mkdir(QFile::encodeName(tmp).constData(), 0700), 0);
        qputenv("TMPDIR", QFile::encodeName(tmp));
        const struct passwd* pw = ::getpwuid(::geteuid());
        s_sharedRoot = tmp + "/boost_interprocess_" + QString::fromLocal8Bit(pw ? pw->pw_name : "");
        s_channelFolder = s_sharedRoot + "/Velmora_IPC";

        QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, s_dir->filePath("etc"));
        s_programDir = s_dir->filePath("Quenby 5");
        ASSERT_TRUE(QDir().mkpath(s_programDir));
        ::chmod(QFile::encodeName(s_programDir).constData(), 0755);
        s_program = s_programDir + "/vmquenby5.exe";
        ASSERT_TRUE(QFile::copy(HALV_FAKE_MASKING, s_program));
        ASSERT_EQ(::chmod(QFile::encodeName(s_program).constData(), 0755), 0);

        QString error;
        s_host = vltest::createQmlObject("import Halvetor 1.0\nHalvetor {}", &error);
        ASSERT_NE(s_host, nullptr) << qPrintable(error);
    }
    static void TearDownTestSuite()
    {
        delete s_host;
        delete s_dir;
    }
    void SetUp() override
    {
        ASSERT_NE(s_host, nullptr);
        registerProgramFolder(s_programDir);
        qunsetenv("VL_FAKE_MASKING_REPORT");
    }

    static void registerProgramFolder(const QString& folder)
    {
        QSettings s(s_dir->filePath("etc/Velmora Labs/Velmora Quenby 5.conf"), QSettings::IniFormat);
        if (folder.isNull())
            s.remove("InstallPath/Default");
        else
            s.setValue("InstallPath/Default", QDir::toNativeSeparators(folder));
    }

    // A folder that receives what the stand-in is handed, emptied first.
    static QString reportFolder()
    {
        const QString report = s_dir->filePath("report");
        QDir(report).removeRecursively();
        QDir().mkpath(report);
        qputenv("VL_FAKE_MASKING_REPORT", QFile::encodeName(report));
        return report;
    }

    static RunOutcome run(const char* mode, const TSMat& input)
    {
        qputenv("VL_FAKE_MASKING", mode);
        s_host->setProperty("input", QVariant::fromValue(input));
        s_host->setProperty("plugin", kEntry);
        QSignalSpy started(s_host, SIGNAL(pluginStarted())), completed(s_host, SIGNAL(pluginCompleted())),
            failed(s_host, SIGNAL(pluginFailed())), canceled(s_host, SIGNAL(pluginCanceled())),
            output(s_host, SIGNAL(outputChanged(TSMat)));
        RunOutcome r;
        {
            BoxCloser closer;
            QMetaObject::invokeMethod(s_host, "runPlugin", Q_RETURN_ARG(int, r.result));
            r.boxes = closer.seen;
        }
        r.started = started.count();
        r.completed = completed.count();
        r.failed = failed.count();
        r.canceled = canceled.count();
        r.outputChanged = output.count();
        r.errorString = s_host->property("errorString").toString();
        r.leftInFolder = QDir(s_channelFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
        return r;
    }

    static TSMat output() { return s_host->property("output").value<TSMat>(); }
    static void setOutput(const TSMat& image) { s_host->setProperty("output", QVariant::fromValue(image)); }

    static QTemporaryDir* s_dir;
    static QObject* s_host;
    static QString s_programDir, s_program, s_sharedRoot, s_channelFolder;
};
QTemporaryDir* MaskingExchange::s_dir = nullptr;
QObject* MaskingExchange::s_host = nullptr;
QString MaskingExchange::s_programDir, MaskingExchange::s_program, MaskingExchange::s_sharedRoot,
    MaskingExchange::s_channelFolder;
}

// What the program is handed: its argument, the record, the picture as sRGB
// pixels (blue, green, red, 255) in rows padded with 255 to a multiple of 16
// bytes, a mask of 255, the guard after every channel and a free lock.
TEST_F(MaskingExchange, PictureAndRecordAsHandedOver)
{
    struct Case
    {
        int width, maskRowBytes, rowBytes;
    };
    const SrgbReference reference;
    for (const Case& c : {Case{5, 8, 32}, Case{8, 8, 32}, Case{1, 4, 16}}) {
        SCOPED_TRACE(c.width);
        const int height = 3;
        const cv::Mat pixels = photo16("coffee.png", 3, cv::Size(c.width, height));
        const QString report = reportFolder();
        const RunOutcome r = run("mask", TSMat(pixels));
        ASSERT_EQ(r.result, 0) << qPrintable(r.errorString);

        EXPECT_EQ(readAll(report + "/args.txt"), QByteArray("-Corlith"));
        const QByteArray param = readAll(report + "/param.bin");
        ASSERT_EQ(param.size(), 312 + 16);
        EXPECT_EQ(uint8_t(param[0]), 4);
        EXPECT_EQ(uint8_t(param[1]), 0xFF);
        EXPECT_EQ(param[2], 0);
        EXPECT_EQ(fieldAt<int32_t>(param, 260), c.width);
        EXPECT_EQ(fieldAt<int32_t>(param, 264), height);
        EXPECT_EQ(fieldAt<int32_t>(param, 268), c.rowBytes);
        EXPECT_EQ(fieldAt<int32_t>(param, 272), 0);
        EXPECT_EQ(fieldAt<int32_t>(param, 276), 1);
        EXPECT_EQ(fieldAt<int32_t>(param, 280), c.maskRowBytes);
        EXPECT_EQ(fieldAt<int32_t>(param, 288), 0);
        EXPECT_EQ(fieldAt<int32_t>(param, 300), 0);
        EXPECT_TRUE(allBytes(param, 3, 260, 0));
        EXPECT_TRUE(allBytes(param, 312, 328, 8)) << "guard after the record";

        const QByteArray info = readAll(report + "/info.bin");
        ASSERT_EQ(info.size(), 24);
        EXPECT_EQ(fieldAt<uint64_t>(info, 0), 1u);
        EXPECT_EQ(fieldAt<uint32_t>(info, 8), 0u);
        EXPECT_EQ(fieldAt<uint32_t>(info, 12), 0u);
        EXPECT_EQ(fieldAt<uint32_t>(info, 16), 0xFFFFFFFFu);

        const QByteArray argb = readAll(report + "/argb.bin");
        ASSERT_EQ(argb.size(), c.rowBytes * height + 16);
        EXPECT_TRUE(allBytes(argb, c.rowBytes * height, argb.size(), 8));
        const cv::Mat srgb = reference.toSrgb8(pixels);
        int worst = 0;
        for (int y = 0; y < height; ++y) {
            const int row = y * c.rowBytes;
            EXPECT_TRUE(allBytes(argb, row + 4 * c.width, row + c.rowBytes, char(255))) << "padding of row " << y;
            for (int x = 0; x < c.width; ++x) {
                const cv::Vec3b expected = srgb.at<cv::Vec3b>(y, x);
                EXPECT_EQ(uint8_t(argb[row + 4 * x + 3]), 255);
                for (int ch = 0; ch < 3; ++ch) // blue first
                    worst = std::max(worst, std::abs(int(uint8_t(argb[row + 4 * x + ch])) - int(expected[2 - ch])));
            }
        }
        EXPECT_LE(worst, 1) << "sRGB pixels off the Little CMS reference";

        const QByteArray mask = readAll(report + "/mask.bin");
        ASSERT_EQ(mask.size(), c.maskRowBytes * height + 16);
        EXPECT_TRUE(allBytes(mask, 0, c.maskRowBytes * height, char(255)));
        EXPECT_TRUE(allBytes(mask, c.maskRowBytes * height, mask.size(), 8));
        EXPECT_TRUE(r.leftInFolder.isEmpty()) << qPrintable(r.leftInFolder.join(' '));
    }
}

// A completed run: the picture back in the working space with the program's
// mask as 16-bit alpha (mask x 257), the input untouched and its name and
// attributes carried over, pluginCompleted and no outputChanged.
TEST_F(MaskingExchange, CompletedRunGivesTheMaskAsAlpha)
{
    struct Case
    {
        const char* photo;
        int channels;
        cv::Size size;
    };
    const SrgbReference reference;
    for (const Case& c : {Case{"chelsea.png", 3, {301, 200}}, Case{"rocket.jpg", 4, {97, 160}}}) {
        SCOPED_TRACE(c.photo);
        const cv::Mat pixels = photo16(c.photo, c.channels, c.size);
        ASSERT_FALSE(pixels.empty());
        const cv::Mat before = pixels.clone();
        TSMat input(pixels);
        input.setName("photo");
        input.setProperty("fullPath", "/photos/a.png");
        input.setProperty("notCopied", 1);

        const RunOutcome r = run("mask", input);
        ASSERT_EQ(r.result, 0) << qPrintable(r.errorString);
        EXPECT_EQ(r.started, 1);
        EXPECT_EQ(r.completed, 1);
        EXPECT_EQ(r.failed + r.canceled + r.outputChanged, 0);
        EXPECT_TRUE(r.errorString.isEmpty());
        EXPECT_TRUE(r.boxes.isEmpty());
        EXPECT_TRUE(r.leftInFolder.isEmpty()) << qPrintable(r.leftInFolder.join(' '));
        EXPECT_EQ(vltest::maxAbsDiff(pixels, before), 0.0) << "the input's pixels were written";

        const TSMat out = output();
        ASSERT_EQ(out.mat().type(), CV_16UC4);
        ASSERT_EQ(out.mat().size(), pixels.size());
        EXPECT_EQ(out.name(), QStringLiteral("photo"));
        EXPECT_EQ(out.property("fullPath").toString(), QStringLiteral("/photos/a.png"));
        EXPECT_FALSE(out.hasProperty("notCopied"));
        int alphaMismatches = 0;
        for (int y = 0; y < out.mat().rows; ++y)
            for (int x = 0; x < out.mat().cols; ++x)
                alphaMismatches += out.mat().at<cv::Vec4w>(y, x)[3] != fakeMask(x, y) * 257;
        EXPECT_EQ(alphaMismatches, 0);

        // The colours went through 8-bit sRGB: against Little CMS's own round
        // trip they differ by about one 8-bit step where the host truncates
        // and Little CMS rounds (measured worst 372, mean 41 of 65535).
        const cv::Mat expected = reference.toWorking16(reference.toSrgb8(colourOf(pixels)));
        cv::Mat diff;
        cv::absdiff(colourOf(out.mat()), expected, diff);
        double worst = 0;
        cv::minMaxLoc(diff.reshape(1), nullptr, &worst);
        EXPECT_LE(worst, 500.0);
        EXPECT_LE(cv::mean(diff.reshape(1))[0], 60.0);
    }
}

// Runs of the program that do not complete: cancelled, failed, never ran,
// crashed, or returned sizes and bytes that do not fit the channels. None
// leaves an output or a channel object; only a crash shows a box.
TEST_F(MaskingExchange, RunsThatDoNotComplete)
{
    struct Case
    {
        const char* mode;
        int result;
        const char* reason; // part of errorString; null for a cancel
        const char* box;    // "title|text" of the one box shown, or null
    };
    const char* crashed = "Plug-in Crashed|Please make sure you have plugin's latest version installed !";
    const Case cases[] = {
        {"status:1", 1, nullptr, nullptr},
        {"status:7", 2, "status 7", nullptr},
        {"status:2", 2, "status 2", nullptr},
        {"exit", 2, "without a result", nullptr}, // status still 0xFF
        {"crash", 2, "crashed", crashed},
        {"width:9", 2, "do not fit", nullptr},     // 36 pixel bytes in rows of 32
        {"width:0", 2, "do not fit", nullptr},
        {"height:4", 2, "do not fit", nullptr},    // one row more than the channels hold
        {"height:-1", 2, "do not fit", nullptr},
        {"rowBytes:40", 2, "do not fit", nullptr}, // rows past the end of the pixels
        {"rowBytes:-32", 2, "do not fit", nullptr},
        {"rowBytes:16", 2, "do not fit", nullptr}, // shorter than the pixels of a row
        {"maskRowBytes:4", 2, "do not fit", nullptr},
        {"maskRowBytes:2147483647", 2, "do not fit", nullptr},
        {"guard:param", 2, "past the end", nullptr},
        {"guard:argb", 2, "past the end", nullptr},
        {"guard:mask", 2, "past the end", nullptr},
        // A channel file cut short by the program: reading it must fail the run,
        // not end this process with SIGBUS or pass for a result.
        {"cut:param", 2, "cut the shared memory short", nullptr},
        {"cut:argb", 2, "cut the shared memory short", nullptr},
        {"cut:mask", 2, "cut the shared memory short", nullptr},
    };
    const TSMat input(photo16("coffee.png", 3, cv::Size(5, 3)));
    const TSMat sentinel(cv::Mat(2, 2, CV_16UC3, cv::Scalar::all(7)));
    setOutput(sentinel);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        const RunOutcome r = run(c.mode, input);
        EXPECT_EQ(r.result, c.result);
        EXPECT_EQ(r.started, 1);
        EXPECT_EQ(r.completed + r.outputChanged, 0);
        EXPECT_EQ(r.failed, c.reason ? 1 : 0);
        EXPECT_EQ(r.canceled, c.reason ? 0 : 1);
        if (c.reason)
            EXPECT_TRUE(r.errorString.contains(QString::fromUtf8(c.reason))) << qPrintable(r.errorString);
        else
            EXPECT_TRUE(r.errorString.isEmpty()) << qPrintable(r.errorString);
        EXPECT_EQ(r.boxes, c.box ? QStringList{QString::fromUtf8(c.box)} : QStringList());
        EXPECT_FALSE(output() != sentinel) << "output replaced";
        EXPECT_TRUE(r.leftInFolder.isEmpty()) << qPrintable(r.leftInFolder.join(' '));
    }
}

// The program is started only from the registered folder, and only when it
// and its folder cannot have been changed by anyone else; otherwise the run
// fails with the reason, without a box and without making channels.
TEST_F(MaskingExchange, ProgramsThatAreNotStarted)
{
    const QString notAProgramDir = s_dir->filePath("NotAProgram");
    QDir().mkpath(notAProgramDir);
    ::chmod(QFile::encodeName(notAProgramDir).constData(), 0755);
    {
        QFile f(notAProgramDir + "/vmquenby5.exe");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a program at all\n");
    }
    ::chmod(QFile::encodeName(notAProgramDir + "/vmquenby5.exe").constData(), 0755);
    const QString emptyDir = s_dir->filePath("Empty");
    QDir().mkpath(emptyDir);
    auto chmodPath = [](const QString& path, mode_t mode) { ::chmod(QFile::encodeName(path).constData(), mode); };

    struct Case
    {
        const char* what;
        std::function<void()> prepare, restore;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"no setting", [] { registerProgramFolder(QString()); }, [] {}, "no install folder is registered"},
        {"relative folder", [] { registerProgramFolder("Quenby 5"); }, [] {}, "is not absolute"},
        {"no program there", [&] { registerProgramFolder(emptyDir); }, [] {}, "does not exist"},
        {"program writable by others", [&] { chmodPath(s_program, 0757); }, [&] { chmodPath(s_program, 0755); },
         "can be changed by other users"},
        {"program writable by the group", [&] { chmodPath(s_program, 0775); }, [&] { chmodPath(s_program, 0755); },
         "can be changed by other users"},
        {"folder writable by others", [&] { chmodPath(s_programDir, 0777); },
         [&] { chmodPath(s_programDir, 0755); }, "can be changed by other users"},
        {"not executable", [&] { chmodPath(s_program, 0644); }, [&] { chmodPath(s_program, 0755); },
         "not an executable file"},
        {"not a program", [&] { registerProgramFolder(notAProgramDir); }, [] {}, "could not be started"},
    };
    const TSMat input(photo16("coffee.png", 3, cv::Size(6, 4)));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        registerProgramFolder(s_programDir);
        c.prepare();
        const RunOutcome r = run("mask", input);
        c.restore();
        EXPECT_EQ(r.result, 2);
        EXPECT_EQ(r.failed, 1);
        EXPECT_EQ(r.completed + r.canceled, 0);
        EXPECT_TRUE(r.errorString.contains(QString::fromUtf8(c.reason))) << qPrintable(r.errorString);
        EXPECT_FALSE(r.errorString.contains("\"/vmquenby5.exe\"")) << qPrintable(r.errorString);
        EXPECT_TRUE(r.boxes.isEmpty()) << qPrintable(r.boxes.join('\n'));
        EXPECT_TRUE(r.leftInFolder.isEmpty()) << qPrintable(r.leftInFolder.join(' '));
    }

    // A program of another user is not run either (a user can hand files to
    // others only with the administrator's rights).
    if (::geteuid() == 0) {
        registerProgramFolder(s_programDir);
        ASSERT_EQ(::chown(QFile::encodeName(s_program).constData(), 65534, 65534), 0);
        const RunOutcome r = run("mask", input);
        ASSERT_EQ(::chown(QFile::encodeName(s_program).constData(), 0, 0), 0);
        EXPECT_EQ(r.result, 2);
        EXPECT_EQ(r.failed, 1);
        EXPECT_TRUE(r.errorString.contains("belongs to another user")) << qPrintable(r.errorString);
    }
    registerProgramFolder(s_programDir);
    EXPECT_EQ(run("mask", input).result, 0) << "the program runs again once mended";
}

// Channels that cannot be made: the shared folder open to other users, or a
// folder standing where a channel object goes. The failure box, 2 and the
// reason; the picture is never handed over.
TEST_F(MaskingExchange, SharedMemoryThatCannotBeCreated)
{
    const TSMat input(photo16("coffee.png", 3, cv::Size(6, 4)));
    const QString box = "Error: cannot create shared memory.|The application failed to create shared memory.";
    ASSERT_EQ(run("mask", input).result, 0); // makes the folders

    ASSERT_EQ(::chmod(QFile::encodeName(s_sharedRoot).constData(), 0777), 0);
    const QString report = reportFolder();
    RunOutcome r = run("mask", input);
    ::chmod(QFile::encodeName(s_sharedRoot).constData(), 0700);
    EXPECT_EQ(r.result, 2);
    EXPECT_EQ(r.failed, 1);
    EXPECT_EQ(r.boxes, QStringList{box});
    EXPECT_TRUE(r.errorString.contains("open to other users")) << qPrintable(r.errorString);
    EXPECT_FALSE(QFile::exists(report + "/args.txt")) << "the program ran";

    const QString blocker = s_channelFolder + "/__velmoraQuenby_argb";
    ASSERT_TRUE(QDir().mkpath(blocker + "/inside"));
    r = run("mask", input);
    EXPECT_EQ(r.result, 2);
    EXPECT_EQ(r.failed, 1);
    EXPECT_EQ(r.boxes, QStringList{box});
    EXPECT_EQ(r.leftInFolder, QStringList{"__velmoraQuenby_argb"}) << "only what was not ours stays";
    EXPECT_FALSE(QFile::exists(report + "/args.txt")) << "the program ran";
    QDir(blocker).removeRecursively();
}

// A filter host killed in the middle of a run leaves its channels behind,
// the parameter channel locked; the next run replaces them and completes.
TEST_F(MaskingExchange, KilledEarlierRunDoesNotBlockTheNext)
{
    QProcess killed;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VL_FAKE_MASKING", "leave:5:3");
    killed.setProcessEnvironment(env);
    killed.start(s_program, QStringList());
    ASSERT_TRUE(killed.waitForFinished(20000));
    EXPECT_EQ(killed.exitStatus(), QProcess::CrashExit);
    const QStringList left = QDir(s_channelFolder).entryList(QDir::Files);
    EXPECT_EQ(left.size(), 6) << qPrintable(left.join(' '));

    const RunOutcome r = run("mask", TSMat(photo16("coffee.png", 4, cv::Size(5, 3))));
    ASSERT_EQ(r.result, 0) << qPrintable(r.errorString);
    EXPECT_EQ(r.completed, 1);
    EXPECT_EQ(output().mat().at<cv::Vec4w>(2, 4)[3], fakeMask(4, 2) * 257);
    EXPECT_TRUE(r.leftInFolder.isEmpty()) << qPrintable(r.leftInFolder.join(' '));
}
