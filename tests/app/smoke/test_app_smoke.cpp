// The real program, started as another application's external editor on a
// photograph, driven through the X server as a user drives it: it waits for
// the window titled with the file's name, clicks "Standard", waits until the
// picture has changed and settled, clicks "Apply". The program must end by
// itself with 0 and leave the file the in-process run of the same flow wrote.
// The model cache folder starts empty, as on a first start.
#include "shell/appprocess.h"
#include "core/eventwait.h"
#include "core/testpaths.h"
#include "core/testimages.h"
#include "imageio/imagefixtures.h"
#include "imageio/metadatafixtures.h"
#include "core/sanitizer.h"
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
#include <QtGui/QColor>
#include <QtGui/QImage>
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

const char* kPhoto = "motorcycle_left.png";

// The window's size is stored in the settings, so the controls are where
// these positions (window coordinates) say: the click targets, and a point of
// each away from its text that shows the style's blue when the control is
// chosen ("Off", "Standard") or enabled ("Apply").
const QSize kWindowSize(1280, 760);
const QPoint kStandard(1111, 357);
const QPoint kApply(1192, 732);
const QPoint kOffShown(985, 350);
const QPoint kStandardShown(1075, 350);
const QPoint kApplyShown(1140, 722);
// Inside the Save As box's "Save" button, in the window's middle.
const QPoint kSaveAsSaveShown(640, 535);

// Runs a tool and returns its standard output; empty when it failed or did
// not end within ms.
QString run(const QString& program, const QStringList& args, int ms = 20000)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(ms)) {
        p.kill();
        p.waitForFinished(2000);
        return QString();
    }
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0 ? QString::fromUtf8(p.readAllStandardOutput())
                                                                       : QString();
}

struct Difference
{
    double mean = -1;       // 8-bit levels over every colour value
    double shareOver2 = -1; // share of values more than two levels apart
};

Difference compareFiles(const QString& a, const QString& b)
{
    Difference d;
    const cv::Mat x = cv::imread(a.toStdString(), cv::IMREAD_COLOR);
    const cv::Mat y = cv::imread(b.toStdString(), cv::IMREAD_COLOR);
    if (x.empty() || x.size() != y.size())
        return d;
    cv::Mat diff;
    cv::absdiff(x, y, diff);
    d.mean = cv::norm(diff, cv::NORM_L1) / double(diff.total() * 3);
    cv::Mat over;
    cv::compare(diff.reshape(1), 2, over, cv::CMP_GT);
    d.shareOver2 = cv::countNonZero(over) / double(diff.total() * 3);
    return d;
}

} // namespace

TEST(ProgramSmoke, StandardThenApplyAsExternalEditorWritesTheInProcessResult)
{
    const QString reference = QStringLiteral(VL_APPLIED_IN_PROCESS);
    ASSERT_TRUE(QFile::exists(reference)) << "no in-process result at " << reference.toStdString()
                                          << " (test_qml_workspace_endtoend writes it)";
    AppHome home;
    ASSERT_TRUE(home.isValid());
    // No model archive is copied by hand: the program finds those the build
    // put beside it, as on a first start.
    const QString models = home.appDataFolder() + "/tgrc";
    ASSERT_FALSE(QFileInfo::exists(models));
    home.setSetting("appMain/showProductTourOnStartup", false);
    // The adjustment panel, not the presets, in the right column.
    home.setSetting("appMain/showPresetPanel", false);
    home.setSetting("appMain/vmMain_width", kWindowSize.width());
    home.setSetting("appMain/vmMain_height", kWindowSize.height());
    const QString photo = home.path("photos") + "/" + kPhoto;
    ASSERT_TRUE(QDir().mkpath(home.path("photos")));
    ASSERT_TRUE(QFile::copy(vltest::photo(kPhoto), photo));
    QFile::setPermissions(photo, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QByteArray before = [&] {
        QFile f(photo);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();

    QElapsedTimer clock;
    clock.start();
    auto app = home.start({photo});
    ASSERT_EQ(app->state(), QProcess::Running);

    // The title names the file once the workspace has opened it.
    const QString found = run("xdotool", {"search", "--sync", "--onlyvisible", "--pid", QString::number(app->processId()),
                                          "--name", QRegularExpression::escape(kPhoto)},
                              90000);
    const QStringList ids = found.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(ids.size(), 1) << "windows titled with the file: " << found.toStdString();
    const unsigned long window = ids.first().toULong();
    const QString geometry = run("xdotool", {"getwindowgeometry", "--shell", QString::number(window)});
    EXPECT_TRUE(geometry.contains(QString("WIDTH=%1\n").arg(kWindowSize.width()))
                && geometry.contains(QString("HEIGHT=%1\n").arg(kWindowSize.height())))
        << geometry.toStdString();
    std::printf("window after %.1f s\n", clock.elapsed() / 1000.0);

    const QString shots = QStringLiteral(VL_SMOKE_OUTPUT_DIR);
    QDir().mkpath(shots);
    // The user acts once the photograph shows with "Off" chosen.
    const bool opened = waitUntilShownAndSettled(window, [](const QImage& p) { return accentAt(p, kOffShown); }, 120000);
    windowPicture(window).save(shots + "/opened.png");
    ASSERT_TRUE(opened) << "the workspace did not show and settle";
    EXPECT_FALSE(accentAt(windowPicture(window), kApplyShown)) << "\"Apply\" is enabled before any change";

    ASSERT_TRUE(clickAt(window, kStandard));
    const bool standard = waitUntilShownAndSettled(
        window, [](const QImage& p) { return accentAt(p, kStandardShown) && accentAt(p, kApplyShown); }, 120000);
    windowPicture(window).save(shots + "/standard.png");
    ASSERT_TRUE(standard) << "\"Standard\" chosen and \"Apply\" enabled did not show and settle";

    ASSERT_TRUE(clickAt(window, kApply));
    if (!vltest::waitUntil([&] { return app->state() == QProcess::NotRunning; }, 120000))
        windowPicture(window).save(shots + "/not-ended.png");
    const int code = waitForExit(*app, 1000);
    EXPECT_EQ(code, 0) << "the program did not end by itself with 0 (-1: still running, killed)";
    std::printf("ended after %.1f s\n", clock.elapsed() / 1000.0);

    QFile written(photo);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_NE(written.readAll(), before) << "the file was not written over";
    const QString size = run("exiftool", {"-s3", "-ImageSize", photo}).trimmed();
    EXPECT_EQ(size, QString("741x500"));

    for (const char* name : {"Lumetra_HR.tz", "Lumetra_HDR.tz"}) {
        QFile copied(models + "/" + name), built(QStringLiteral(BREVIO_MODEL_DIR "/") + name);
        ASSERT_TRUE(copied.open(QIODevice::ReadOnly) && built.open(QIODevice::ReadOnly)) << name;
        EXPECT_EQ(copied.readAll(), built.readAll()) << name << " is the build's archive";
    }

    const Difference d = compareFiles(photo, reference);
    std::printf("against the in-process result: mean %.4f levels, share over 2 levels %.5f\n", d.mean, d.shareOver2);
    // The same flow through the same code on the same renderer: within one
    // level on average, hardly a value further than two levels off.
    EXPECT_GE(d.mean, 0.0) << "the files cannot be compared";
    EXPECT_LT(d.mean, 1.0);
    EXPECT_GE(d.shareOver2, 0.0);
    EXPECT_LT(d.shareOver2, 0.001);
}

namespace {

// The settings that put the click targets where the positions above say.
void placeTheControls(AppHome& home)
{
    home.setSetting("appMain/showProductTourOnStartup", false);
    home.setSetting("appMain/showPresetPanel", false);
    home.setSetting("appMain/vmMain_width", kWindowSize.width());
    home.setSetting("appMain/vmMain_height", kWindowSize.height());
}

// The running program's window titled by `title` (a regular expression) once
// the photograph shows, "Standard" is clicked and the changed picture with
// "Apply" enabled has settled; 0, with a failure, when it does not get there.
unsigned long windowWithStandardChosen(const QProcess& app, const QString& title)
{
    // xdotool gives up (an X error, exit 1, nothing printed) when a window
    // it is looking at goes away under it, as the program's start-up windows
    // do: searched again until one is found or the time is up.
    QString found;
    QElapsedTimer searching;
    searching.start();
    while (found.isEmpty() && searching.elapsed() < 90000) {
        found = run("xdotool",
                    {"search", "--sync", "--onlyvisible", "--pid", QString::number(app.processId()), "--name", title},
                    int(90000 - searching.elapsed()));
        if (found.isEmpty() && app.state() != QProcess::Running)
            break;
    }
    const QStringList ids = found.split('\n', Qt::SkipEmptyParts);
    if (ids.size() != 1) {
        ADD_FAILURE() << "windows titled with the file: " << found.toStdString();
        return 0;
    }
    const unsigned long window = ids.first().toULong();
    if (!waitUntilShownAndSettled(window, [](const QImage& p) { return accentAt(p, kOffShown); }, 120000)) {
        ADD_FAILURE() << "the workspace did not show and settle";
        return 0;
    }
    if (!clickAt(window, kStandard)
        || !waitUntilShownAndSettled(
            window, [](const QImage& p) { return accentAt(p, kStandardShown) && accentAt(p, kApplyShown); }, 120000)) {
        ADD_FAILURE() << "\"Standard\" chosen and \"Apply\" enabled did not show and settle";
        return 0;
    }
    return window;
}

} // namespace

// Apply over a two-page TIFF whose second page, changed on disk while the
// photograph was open, now declares 2^46 bytes of data: the save copies the
// later pages as stored, which it must not size from that. The program stays,
// tells the user the image could not be written over the file because of that
// page, and leaves the file as it is.
TEST(ProgramSave, ApplyOverATiffWhoseLaterPageTurnedBadFailsInWordsAndKeepsTheFile)
{
    AppHome home;
    ASSERT_TRUE(home.isValid());
    placeTheControls(home);
    home.setSetting("appMain/fileLoggingEnabled", true);
    ASSERT_TRUE(QDir().mkpath(home.path("photos")));
    const QString photo = home.path("photos") + "/pages.tif";
    const cv::Mat first = vltest::loadPhoto(kPhoto, 3);
    cv::Mat second;
    cv::flip(first, second, 0);
    ASSERT_TRUE(iotest::writeBytes(photo, iotest::bigTiff({first, second})));

    auto app = home.start({photo});
    ASSERT_EQ(app->state(), QProcess::Running);
    const unsigned long window = windowWithStandardChosen(*app, "pages\\.tif");
    ASSERT_NE(window, 0u);
    const QString shots = QStringLiteral(VL_SMOKE_OUTPUT_DIR);
    QDir().mkpath(shots);

    // The page turns bad in place, the file keeping its inode, size and
    // modification time: a save over it takes it for the file that was opened
    // and asks nothing, so it is the page itself that must stop it.
    const QByteArray damaged = iotest::bigTiff({first, second}, false, {{1, quint64(1) << 46}});
    struct stat opened;
    ASSERT_EQ(::stat(QFile::encodeName(photo).constData(), &opened), 0);
    ASSERT_EQ(qint64(opened.st_size), damaged.size());
    {
        QFile file(photo);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite) && file.write(damaged) == damaged.size() && file.flush());
    }
    const struct timespec times[2] = {opened.st_atim, opened.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(photo).constData(), times, 0), 0);
    ASSERT_TRUE(clickAt(window, kApply));
    const auto failureLogged = [&] { return home.mainLog().contains(
        "ERROR!!! image export: The image could not be written over the file: another page of it cannot be copied");
    };
    vltest::waitUntil([&] { return failureLogged() || app->state() == QProcess::NotRunning; }, 120000);
    windowPicture(window).save(shots + "/save-failed.png");
    EXPECT_EQ(app->state(), QProcess::Running) << "the program ended; exit code " << app->exitCode();
    EXPECT_TRUE(failureLogged()) << "no failed save reported";
    EXPECT_TRUE(iotest::readBytes(photo) == damaged) << "the file was changed";
    EXPECT_EQ(QDir(home.path("photos")).entryList(QDir::Files | QDir::Hidden), QStringList{"pages.tif"});
    app->kill();
    waitForExit(*app, 10000);
}

// Apply over an 8-bit RGBA TIFF whose alpha is unassociated (LZW with the
// predictor): both halves hold the same picture, opaque on the left and at
// 16 % alpha on the right. The written file keeps the alpha as stored and
// declared unassociated, and the faint half's colours come out as the opaque
// half's: the processing took them unmultiplied by alpha.
TEST(ProgramSave, ApplyOverAnRgbaTiffKeepsItsUnassociatedAlpha)
{
    AppHome home;
    ASSERT_TRUE(home.isValid());
    placeTheControls(home);
    ASSERT_TRUE(QDir().mkpath(home.path("photos")));
    const QString photo = home.path("photos") + "/faint.tif";
    const cv::Mat half = vltest::loadPhoto(kPhoto, 4)(cv::Rect(0, 0, 370, 500));
    cv::Mat rgba;
    cv::hconcat(half, half, rgba);
    std::vector<cv::Mat> planes;
    cv::split(rgba, planes);
    planes[3](cv::Rect(370, 0, 370, 500)).setTo(41);
    cv::merge(planes, rgba);
    ASSERT_TRUE(iotest::writeImage(photo, rgba, [](OIIO::ImageSpec& s) {
        s.attribute("oiio:UnassociatedAlpha", 1);
        s.attribute("compression", "lzw");
    }));
    ASSERT_TRUE(run("tiffinfo", {photo}).contains("Extra Samples: 1<unassoc-alpha>"));

    auto app = home.start({photo});
    ASSERT_EQ(app->state(), QProcess::Running);
    const unsigned long window = windowWithStandardChosen(*app, "faint\\.tif");
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(clickAt(window, kApply));
    vltest::waitUntil([&] { return app->state() == QProcess::NotRunning; }, 120000);
    EXPECT_EQ(waitForExit(*app, 1000), 0) << "the program did not end by itself with 0";

    EXPECT_TRUE(run("tiffinfo", {photo}).contains("Extra Samples: 1<unassoc-alpha>"));
    OIIO::ImageSpec asStored;
    asStored.attribute("oiio:UnassociatedAlpha", 1);
    auto in = OIIO::ImageInput::open(photo.toStdString(), &asStored);
    ASSERT_TRUE(in);
    cv::Mat written(in->spec().height, in->spec().width, CV_MAKETYPE(CV_8U, in->spec().nchannels));
    ASSERT_EQ(written.size(), rgba.size());
    ASSERT_EQ(written.channels(), 4);
    ASSERT_TRUE(in->read_image(0, 0, 0, 4, OIIO::TypeDesc::UINT8, written.data));
    std::vector<cv::Mat> was, now;
    cv::split(rgba, was);
    cv::split(written, now);
    EXPECT_EQ(cv::norm(now[3], was[3], cv::NORM_INF), 0) << "the alpha as stored";
    // Away from the borders, where the halves' neighbourhoods differ.
    const cv::Rect inner(40, 40, 290, 420);
    cv::Mat left, right;
    cv::cvtColor(written(inner + cv::Point(0, 0)), left, cv::COLOR_RGBA2RGB);
    cv::cvtColor(written(inner + cv::Point(370, 0)), right, cv::COLOR_RGBA2RGB);
    const double meanLevels = cv::norm(left, right, cv::NORM_L1) / double(left.total() * 3);
    std::printf("opaque and faint halves apart by %.3f levels on average\n", meanLevels);
    EXPECT_LT(meanLevels, 2.0);
}

// Apply over a PNG carrying Exif with GPS (eXIf), IPTC in UTF-8, an XMP far
// beyond one JPEG segment and text entries, one of them not Latin-1: exiftool
// reads every tag of the photo back from the written file with its value;
// only the resolution is new, as pHYs.
TEST(ProgramSave, ApplyOverAPngKeepsItsMetadata)
{
    AppHome home;
    ASSERT_TRUE(home.isValid());
    placeTheControls(home);
    ASSERT_TRUE(QDir().mkpath(home.path("photos")));
    const QString photo = home.path("photos") + "/tagged.png";
    ASSERT_TRUE(iotest::writeMetadataPhoto(photo, vltest::loadPhoto(kPhoto, 3)));
    const QJsonObject before = iotest::photoTags(photo);
    ASSERT_TRUE(before.contains("GPS:GPSLatitude"));
    ASSERT_TRUE(before.contains("IPTC:CodedCharacterSet"));

    auto app = home.start({photo});
    ASSERT_EQ(app->state(), QProcess::Running);
    const unsigned long window = windowWithStandardChosen(*app, "tagged\\.png");
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(clickAt(window, kApply));
    vltest::waitUntil([&] { return app->state() == QProcess::NotRunning; }, 120000);
    EXPECT_EQ(waitForExit(*app, 1000), 0) << "the program did not end by itself with 0";

    QStringList differing;
    for (const auto& row : iotest::tagDifferences(before, iotest::photoTags(photo))) {
        std::printf("  %s  %s\n", qPrintable(row.first), qPrintable(row.second));
        differing << row.first;
    }
    EXPECT_EQ(differing, QStringList({"PNG-pHYs:PixelUnits", "PNG-pHYs:PixelsPerUnitX", "PNG-pHYs:PixelsPerUnitY"}));
}

namespace {

// A memory figure of a process's status in MB (0 when it cannot be read):
// "VmRSS" its resident memory now, "VmHWM" the peak so far.
double statusMB(qint64 pid, const QByteArray& field)
{
    QFile status(QString("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}

int envInt(const char* name, int fallback)
{
    bool ok = false;
    const int v = qEnvironmentVariableIntValue(name, &ok);
    return ok && v > 0 ? v : fallback;
}

QByteArray contentOf(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The long runs' files: every photograph in three formats and three sizes,
// written into the home's photo folder when a cycle first asks for it.
class SoakFiles
{
public:
    explicit SoakFiles(const AppHome& home) : m_folder(home.path("photos")) { QDir().mkpath(m_folder); }

    struct File
    {
        QString path;
        QString size; // "WxH", as exiftool gives it
    };

    File of(int i) const
    {
        static const QStringList photos = {"chelsea.png", "coffee.png", "rocket.jpg", "astronaut.png",
                                           "motorcycle_left.png", "retina.jpg", "hubble_deep_field.jpg"};
        static const QStringList formats = {"png", "jpg", "tif"};
        static const double scales[] = {1.0, 0.7, 1.4};
        const QString name = photos[i % photos.size()];
        const QString path = QString("%1/%2-%3.%4").arg(m_folder).arg(i).arg(QFileInfo(name).baseName(),
                                                                          formats[(i / photos.size()) % 3]);
        cv::Mat m = cv::imread(vltest::photo(name).toStdString(), cv::IMREAD_COLOR);
        if (m.empty())
            return {};
        const double s = scales[i % 3];
        const cv::Size size(std::max(256, int(m.cols * s)), std::max(256, int(m.rows * s)));
        const QString text = QString("%1x%2").arg(size.width).arg(size.height);
        if (QFile::exists(path))
            return {path, text};
        cv::Mat sized;
        cv::resize(m, sized, size);
        return cv::imwrite(path.toStdString(), sized) ? File{path, text} : File{};
    }

private:
    QString m_folder;
};

// Settings of a long run's home: the window where the click positions
// expect it, the adjustment panel shown, file logging on unless
// VL_SOAK_LOGGING=0 asks for a run without it.
void setUpSoakHome(const AppHome& home)
{
    home.setSetting("appMain/showProductTourOnStartup", false);
    home.setSetting("appMain/showPresetPanel", false);
    home.setSetting("appMain/vmMain_width", kWindowSize.width());
    home.setSetting("appMain/vmMain_height", kWindowSize.height());
    home.setSetting("appMain/fileLoggingEnabled", qgetenv("VL_SOAK_LOGGING") != "0");
}

// Built with AddressSanitizer, the program under test is too: it holds more
// memory (shadow memory, the quarantine of freed blocks; 1,155 MB at the peak
// of a stand-alone run of seven cycles where the plain program needs 710 MB
// for 25), and CI runs every program of the suite under it beside the plain
// run. There a long run takes every photograph once, for memory faults that
// only a later cycle or a larger file meets, with a bound for that build.
using vltest::kAddressSanitizer;

// The number of cycles of a long run: VL_SOAK_CYCLES, or the run's default
// (plain) or sanitizerDefault.
int soakCycles(int plainDefault, int sanitizerDefault)
{
    return envInt("VL_SOAK_CYCLES", kAddressSanitizer ? sanitizerDefault : plainDefault);
}

// The bound of the resident memory a long run states: VL_SOAK_MAX_RSS_MB, or
// the default that holds for the photographs above (the largest is 2765
// pixels square).
int soakMemoryBound()
{
    return envInt("VL_SOAK_MAX_RSS_MB", kAddressSanitizer ? 2000 : 1500);
}

} // namespace

// A long run's home and files.
class ProgramSoak : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        setUpSoakHome(home);
    }

    AppHome home;
    const SoakFiles files{home};
    const int maxRss = soakMemoryBound();
};

// A long editing run of the stand-alone program: each cycle hands a photograph
// to the running program through a second start, chooses "Standard", saves
// over the file (Ctrl+S, Return to the question) and waits until the file was
// written; the program must live through every cycle and end with 0. Photos,
// formats and sizes change from cycle to cycle; each saved file must read back
// at its size. VL_SOAK_CYCLES sets the number of cycles (25 by default, where
// a cycle takes about 30 s on two busy cores: the suite's longest program, so
// its length is CI's; runs by hand take 200; 7 under the sanitizer); after
// the first three cycles the resident memory must stay under
// soakMemoryBound(), and file logging stays on (VL_SOAK_LOGGING=0 switches it
// off).
TEST_F(ProgramSoak, OpenAdjustSaveCyclesInStandaloneMode)
{
    const int cycles = soakCycles(25, 7);

    QElapsedTimer clock;
    clock.start();
    auto app = home.start({});
    ASSERT_EQ(app->state(), QProcess::Running);
    const AppWindow window = waitForWindow(*app, kWindowSize.width() / 2, 120000);
    ASSERT_NE(window.id, 0u) << "no window";

    double firstRss = 0, peakRss = 0;
    for (int i = 0; i < cycles; ++i) {
        SCOPED_TRACE(i);
        const SoakFiles::File file = files.of(i);
        const QString& path = file.path;
        ASSERT_FALSE(path.isEmpty());
        const QByteArray before = contentOf(path);
        auto second = home.start({path});
        ASSERT_EQ(waitForExit(*second, 30000), 0) << "the running program took the file";
        const QString name = QFileInfo(path).fileName();
        ASSERT_TRUE(vltest::waitUntil([&] {
            for (const AppWindow& w : windowsOf(app->processId()))
                if (w.title.contains(name))
                    return true;
            return false;
        }, 60000)) << "the window names " << name.toStdString();
        ASSERT_TRUE(waitUntilShownAndSettled(window.id, [](const QImage& p) { return accentAt(p, kOffShown); }, 120000))
            << "opened with \"Off\"";
        ASSERT_TRUE(clickAt(window.id, kStandard));
        ASSERT_TRUE(waitUntilShownAndSettled(window.id, [](const QImage& p) { return accentAt(p, kStandardShown); },
                                             120000))
            << "\"Standard\" chosen";
        // Ctrl+S asks before writing over the opened file; Return is "Yes".
        // A loaded machine may show the question after the Return: both keys
        // are given again until the file changes (once saved, Save is off).
        const bool saved = vltest::waitUntil([&] {
            if (contentOf(path) != before)
                return true;
            pressKey(window.id, "ctrl+s");
            vltest::waitUntil([] { return false; }, 1500);
            pressKey(window.id, "Return");
            return vltest::waitUntil([&] { return contentOf(path) != before; }, 4000);
        }, 180000);
        if (!saved)
            windowPicture(window.id).save(QStringLiteral(VL_SMOKE_OUTPUT_DIR) + "/soak-not-saved.png");
        ASSERT_TRUE(saved) << "the file was saved";
        ASSERT_TRUE(waitUntilShownAndSettled(window.id, [](const QImage&) { return true; }, 120000));
        ASSERT_EQ(app->state(), QProcess::Running) << "the program lives";
        const QString size = run("exiftool", {"-s3", "-ImageSize", path}).trimmed();
        EXPECT_EQ(size, file.size) << "the saved file reads back at its size";
        const double rss = statusMB(app->processId(), "VmRSS");
        peakRss = std::max(peakRss, rss);
        if (i == 2)
            firstRss = rss;
        std::printf("cycle %d: %s %s, %.1f s, resident %.0f MB\n", i + 1, qPrintable(name), qPrintable(size),
                    clock.elapsed() / 1000.0, rss);
        std::fflush(stdout);
        if (i >= 2) {
            EXPECT_LE(rss, maxRss) << "resident memory after cycle " << i + 1;
        }
    }
    std::printf("%d cycles in %.1f s; resident after 3 cycles %.0f MB, peak %.0f MB (bound %d MB)\n", cycles,
                clock.elapsed() / 1000.0, firstRss, peakRss, maxRss);
    if (qgetenv("VL_SOAK_LOGGING") != "0") {
        EXPECT_TRUE(home.mainLog().contains(QFileInfo(files.of(cycles - 1).path).fileName()))
            << "the log names the last cycle's file";
    }
    EXPECT_TRUE(closeWindows(app->processId()));
    EXPECT_EQ(waitForExit(*app, 60000), 0) << "everything saved: the program ends at once with 0";
}

// The same long run in external-editor mode, where every cycle is a run of
// its own: the program starts on one photograph, "Standard" is chosen, "Apply"
// writes over the file and ends the program with 0. The runs share one home
// (settings, model cache, logs), so what one run leaves behind must not make
// the next one fail or grow: each run's peak resident memory stays under
// soakMemoryBound(). VL_SOAK_CYCLES sets the number of runs (10 by default:
// each starts the program anew, so fewer than the stand-alone run's; 7 under
// the sanitizer).
TEST_F(ProgramSoak, OpenAdjustApplyCyclesAsExternalEditor)
{
    const int cycles = soakCycles(10, 7);

    QElapsedTimer clock;
    clock.start();
    double peakRss = 0, firstPeak = 0;
    for (int i = 0; i < cycles; ++i) {
        SCOPED_TRACE(i);
        const SoakFiles::File file = files.of(i);
        ASSERT_FALSE(file.path.isEmpty());
        const QByteArray before = contentOf(file.path);
        const QString name = QFileInfo(file.path).fileName();
        auto app = home.start({file.path});
        ASSERT_EQ(app->state(), QProcess::Running);
        AppWindow window;
        ASSERT_TRUE(vltest::waitUntil([&] {
            for (const AppWindow& w : windowsOf(app->processId()))
                if (w.title.contains(name) && w.size.width() >= kWindowSize.width() / 2) {
                    window = w;
                    return true;
                }
            return false;
        }, 120000)) << "the window names " << name.toStdString();
        ASSERT_TRUE(waitUntilShownAndSettled(window.id, [](const QImage& p) { return accentAt(p, kOffShown); }, 120000))
            << "opened with \"Off\"";
        ASSERT_TRUE(clickAt(window.id, kStandard));
        const bool standard = waitUntilShownAndSettled(
            window.id, [](const QImage& p) { return accentAt(p, kStandardShown) && accentAt(p, kApplyShown); }, 120000);
        if (!standard)
            windowPicture(window.id).save(QStringLiteral(VL_SMOKE_OUTPUT_DIR) + "/soak-external-not-standard.png");
        ASSERT_TRUE(standard) << "\"Standard\" chosen and \"Apply\" enabled";
        const double rss = statusMB(app->processId(), "VmHWM");
        ASSERT_TRUE(clickAt(window.id, kApply));
        EXPECT_EQ(waitForExit(*app, 120000), 0) << "\"Apply\" ends the program with 0";
        EXPECT_NE(contentOf(file.path), before) << "the file was written over";
        const QString size = run("exiftool", {"-s3", "-ImageSize", file.path}).trimmed();
        EXPECT_EQ(size, file.size) << "the saved file reads back at its size";
        peakRss = std::max(peakRss, rss);
        if (i == 0)
            firstPeak = rss;
        std::printf("cycle %d: %s %s, %.1f s, peak resident %.0f MB\n", i + 1, qPrintable(name), qPrintable(size),
                    clock.elapsed() / 1000.0, rss);
        std::fflush(stdout);
        EXPECT_LE(rss, maxRss) << "peak resident memory of run " << i + 1;
        if (HasFatalFailure() || HasFailure())
            break;
    }
    std::printf("%d runs in %.1f s; peak resident of the first run %.0f MB, of all %.0f MB (bound %d MB)\n", cycles,
                clock.elapsed() / 1000.0, firstPeak, peakRss, maxRss);
}

namespace {

// How well the photograph, scaled by some factor, matches a place in the
// screenshot: the best normalised correlation over scales from a quarter to
// four times, both pictures compared at a quarter of their size.
double bestMatchAtAnyScale(const cv::Mat& shot, const cv::Mat& photo)
{
    const double reduce = 0.25;
    cv::Mat small;
    cv::resize(shot, small, cv::Size(), reduce, reduce, cv::INTER_AREA);
    double best = -1;
    for (double scale = 0.25; scale <= 4.0; scale *= 1.02) {
        const cv::Size size(cvRound(photo.cols * scale * reduce), cvRound(photo.rows * scale * reduce));
        if (size.width < 16 || size.height < 16 || size.width > small.cols || size.height > small.rows)
            continue;
        cv::Mat templ, scores;
        cv::resize(photo, templ, size, 0, 0, cv::INTER_AREA);
        cv::matchTemplate(small, templ, scores, cv::TM_CCOEFF_NORMED);
        double maxScore = 0;
        cv::minMaxLoc(scores, nullptr, &maxScore);
        best = std::max(best, maxScore);
    }
    return best;
}

// The line of the script's output that starts with prefix, without it.
QString lineAfter(const QString& output, const QString& prefix)
{
    for (const QString& line : output.split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed();
    }
    return QString();
}

// What a failed run leaves to go on: the script's output and the end of each
// of the program's logs in its run folder.
std::string runReport(const QString& output, const QString& runFolder)
{
    QString report = QStringLiteral("the script printed:\n") + output;
    const QDir logs(runFolder + "/data/Velmora Labs/Velmora Lumetra/Logs");
    for (const QFileInfo& log : logs.entryInfoList(QDir::Files, QDir::Name)) {
        QFile file(log.absoluteFilePath());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QStringList lines = QString::fromUtf8(file.readAll()).split('\n');
        report += QStringLiteral("\nthe end of %1:\n").arg(log.fileName());
        report += lines.mid(std::max(0, int(lines.size()) - 60)).join('\n');
    }
    return report.toStdString();
}

// The README's run command as a process without a display, on the tree
// built for env's VL_BUILD (the script skips the installation and the
// build); its exit code, or -1 when it did not end within ms, and its output.
struct ScriptRun
{
    int exitCode = -1;
    QString output;
};

ScriptRun runScript(QProcessEnvironment env, const QStringList& args, int ms)
{
    env.remove("DISPLAY");
    env.insert("VL_RUN_BUILD", "0");
    QProcess script;
    script.setProcessEnvironment(env);
    script.setProcessChannelMode(QProcess::MergedChannels);
    script.start("bash", QStringList{vltest::sourceDir() + "/scripts/run.sh"} + args);
    ScriptRun r;
    if (script.waitForFinished(ms)) {
        r.exitCode = script.exitStatus() == QProcess::NormalExit ? script.exitCode() : -1;
    } else {
        script.terminate();
        script.waitForFinished(10000);
    }
    r.output = QString::fromUtf8(script.readAll());
    return r;
}

} // namespace

// The README's run command whole, without a display, as on a fresh machine:
// the script starts its own X server and the program on a copy of the default
// photograph, chooses "Standard" and clicks "Apply"; the program ends by
// itself with 0, the script with it, and the copy it wrote is a picture of
// the photograph's size other than the photograph, read by OpenImageIO's
// idiff and exiftool. Its first screenshot shows the photograph.
TEST(RunScript, StandardAndApplyWriteTheCopyAndTheScriptEndsWithZero)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VL_BUILD", QStringLiteral(VL_BUILD_DIR));
    env.insert("VL_RUN_SECONDS", "0");
    // Longer than the script's own waits for the window, the processing
    // server, the photo, the network's result and the end after "Apply".
    const ScriptRun script = runScript(env, {}, 660000);
    const QString runFolder = lineAfter(script.output, "Run folder (photo copy, settings, logs): ");
    ASSERT_NE(script.exitCode, -1) << "the script did not end; " << runReport(script.output, runFolder);
    ASSERT_TRUE(runFolder.startsWith("/tmp/")) << script.output.toStdString();
    EXPECT_EQ(script.exitCode, 0) << runReport(script.output, runFolder);
    EXPECT_TRUE(script.output.contains("Photo shown.")) << runReport(script.output, runFolder);
    EXPECT_TRUE(script.output.contains("Velmora Lumetra exit code: 0")) << runReport(script.output, runFolder);

    const QString original = vltest::photo("chelsea.png");
    const QString copy = lineAfter(script.output, "Result written: ");
    ASSERT_EQ(copy, runFolder + "/chelsea.png") << runReport(script.output, runFolder);
    // idiff: 2 when both read and, of one size, differ; 3 for other sizes, 4 for a file it cannot read.
    EXPECT_EQ(QProcess::execute("idiff", {"-q", copy, original}), 2) << "the copy is not a changed picture of the "
                                                                        "photograph's size";
    EXPECT_EQ(run("exiftool", {"-s3", "-ImageSize", copy}), run("exiftool", {"-s3", "-ImageSize", original}));
    const QString standardShot = lineAfter(script.output, "Screenshot after choosing \"Standard\": ");
    EXPECT_TRUE(QFileInfo(standardShot).isFile()) << runReport(script.output, runFolder);

    const QString screenshot = lineAfter(script.output, "Screenshot: ");
    const cv::Mat shot = cv::imread(screenshot.toStdString(), cv::IMREAD_COLOR);
    const cv::Mat photo = cv::imread(original.toStdString(), cv::IMREAD_COLOR);
    ASSERT_FALSE(photo.empty());
    ASSERT_FALSE(shot.empty()) << runReport(script.output, runFolder);
    const double match = bestMatchAtAnyScale(shot, photo);
    std::printf("best match of the photograph in the screenshot: %.3f\n", match);
    EXPECT_GT(match, 0.9) << "the screenshot " << screenshot.toStdString() << " does not show the photograph; "
                          << runReport(script.output, runFolder);

    QDir().mkpath(QStringLiteral(VL_SMOKE_OUTPUT_DIR));
    for (const auto& [from, name] : {std::pair<QString, const char*>{screenshot, "run-script-screenshot.png"},
                                     {standardShot, "run-script-screenshot-standard.png"}}) {
        const QString kept = QStringLiteral(VL_SMOKE_OUTPUT_DIR) + "/" + name;
        QFile::remove(kept);
        QFile::copy(from, kept);
    }
    QDir(runFolder).removeRecursively();
}

// A program that ends without its window: the script says so and ends with
// the program's code, or with 1 when that code is 0 (nothing was done). A
// stand-in program in a tree of its own takes the built one's place.
TEST(RunScript, AProgramThatEndsWithoutItsWindowFailsTheScript)
{
    struct Case
    {
        const char* what;
        const char* body;
        int scriptCode;
        const char* programCode;
    };
    const Case cases[] = {
        {"ends with 3", "exit 3", 3, "3"},
        {"crashes", "kill -SEGV $$", 139, "139"},
        {"ends with 0", "exit 0", 1, "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir tree;
        ASSERT_TRUE(QDir().mkpath(tree.path() + "/bin") && QDir().mkpath(tree.path() + "/tools"));
        QFile program(tree.path() + "/bin/VelmoraLumetra");
        ASSERT_TRUE(program.open(QIODevice::WriteOnly));
        program.write(QByteArray("#!/bin/sh\n") + c.body + "\n");
        program.close();
        program.setPermissions(program.permissions() | QFileDevice::ExeOwner);
        ASSERT_TRUE(QFile::link(QStringLiteral(VL_BUILD_DIR "/tools/vl_xwin"), tree.path() + "/tools/vl_xwin"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("VL_BUILD", tree.path());
        const ScriptRun script = runScript(env, {}, 300000);
        EXPECT_EQ(script.exitCode, c.scriptCode) << script.output.toStdString();
        EXPECT_TRUE(script.output.contains("The program ended before it showed a window."))
            << script.output.toStdString();
        EXPECT_TRUE(script.output.contains(QString("Velmora Lumetra exit code: ") + c.programCode))
            << script.output.toStdString();
        QDir(lineAfter(script.output, "Run folder (photo copy, settings, logs): ")).removeRecursively();
    }
}

namespace {

// A user without a pointer: keys typed through the X test extension, which go
// to the window that has the input focus.
bool keys(const QStringList& names)
{
    return QProcess::execute("xdotool", QStringList{"key", "--delay", "150"} + names) == 0;
}

QStringList repeated(int times, const QString& key)
{
    QStringList list;
    for (int i = 0; i < times; ++i)
        list << key;
    return list;
}

// The mean 8-bit level over the region's colour values.
double meanLevel(const QImage& image, const QRect& region)
{
    const QRect r = region.intersected(image.rect());
    double sum = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            sum += c.red() + c.green() + c.blue();
        }
    return r.isEmpty() ? -1 : sum / (3.0 * r.width() * r.height());
}

// The share of the region's pixels whose colour differs by more than 8 levels.
double differingShare(const QImage& a, const QImage& b, const QRect& region)
{
    const QRect r = region.intersected(a.rect()).intersected(b.rect());
    long differing = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QColor p = a.pixelColor(x, y), q = b.pixelColor(x, y);
            differing += std::abs(p.red() - q.red()) > 8 || std::abs(p.green() - q.green()) > 8
                         || std::abs(p.blue() - q.blue()) > 8;
        }
    return r.isEmpty() ? 1 : differing / double(r.width() * r.height());
}

// The window whose title matches name, once it shows; 0 after ms.
unsigned long windowNamed(const QString& name, int ms)
{
    const QStringList ids = run("xdotool", {"search", "--sync", "--onlyvisible", "--name", name}, ms)
                                .split('\n', Qt::SkipEmptyParts);
    return ids.size() == 1 ? ids.first().toULong() : 0;
}

// Whether the window has the input focus within ms. A dialog takes the focus
// itself soon after it shows; keys typed before then reach the window under it.
bool focusedWithin(unsigned long window, int ms)
{
    return vltest::waitUntil([&] { return run("xdotool", {"getwindowfocus"}).trimmed().toULong() == window; }, ms);
}

// Whether the focus ring (the accent colour) shows in the region: some tens
// of its pixels there.
bool ringIn(const QImage& picture, const QRect& region)
{
    int accent = 0;
    const QRect r = region.intersected(picture.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            accent += accentAt(picture, QPoint(x, y));
    return accent >= 20;
}

// Presses the key until the focus ring shows in the region, at most `most`
// times: the road does not count the controls on its way.
bool keyUntilRing(unsigned long window, const QString& key, const QRect& region, int most)
{
    for (int i = 0; i < most; ++i) {
        if (!keys({key}))
            return false;
        vltest::waitUntil([] { return false; }, 300);
        if (ringIn(windowPicture(window), region))
            return true;
    }
    return false;
}

} // namespace

// The README's run command with the product tour on (VL_RUN_TOUR=1), as at a
// first start, on this test's own X server, driven by the keyboard alone: no
// pointer event reaches it. The one thing a window manager would do, giving
// the new window the input focus, is done once with xdotool's windowfocus.
// The user leaves the tour (Escape), opens a photograph from the File menu
// (Alt+F, Return) in the file dialog (its path typed, Return), chooses
// "Standard" (Tab to "Auto Lumetra", Right), moves "Exposure" (Tab, three
// Shift+Right), opens and cancels a menu (Alt+H, Escape) and moves Exposure
// once more, saves that look as a preset ("Add", its name, Return), undoes it
// all (four Ctrl+Z), applies the preset (its thumbnail, Space), saves the
// result as a TIFF of 8 bits chosen from the Save As lists and leaves (Tab to
// "Cancel", Space).
TEST(KeyboardOnly, TheRunCommandIsUsedWithoutAPointer)
{
    const QString shots = QStringLiteral(VL_SMOKE_OUTPUT_DIR) + "/keyboard";
    QDir(shots).removeRecursively();
    QDir().mkpath(shots);
    int shotNumber = 0;
    auto shot = [&](unsigned long window, const char* name) {
        const QImage p = windowPicture(window);
        p.save(QString("%1/%2-%3.png").arg(shots).arg(++shotNumber, 2, 10, QChar('0')).arg(name));
        return p;
    };
    QTemporaryDir pictures;
    const QString second = pictures.path() + "/coffee.png";
    ASSERT_TRUE(QFile::copy(vltest::photo("coffee.png"), second));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VL_BUILD", QStringLiteral(VL_BUILD_DIR));
    env.insert("VL_RUN_BUILD", "0");
    env.insert("VL_RUN_TOUR", "1");
    env.insert("LIBGL_ALWAYS_SOFTWARE", "1");
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("QT_XCB_GL_INTEGRATION", "xcb_glx");
    QProcess script;
    script.setProcessEnvironment(env);
    script.setProcessChannelMode(QProcess::MergedChannels);
    script.start("bash", {vltest::sourceDir() + "/scripts/run.sh"});
    QString output;
    const bool shown = vltest::waitUntil(
        [&] {
            output += QString::fromUtf8(script.readAll());
            return output.contains("Photo shown.") || script.state() == QProcess::NotRunning;
        },
        300000);
    const QString runFolder = lineAfter(output, "Run folder (photo copy, settings, logs): ");
    ASSERT_TRUE(shown && output.contains("Photo shown.")) << runReport(output, runFolder);
    const QString logs = runFolder + "/data/Velmora Labs/Velmora Lumetra/Logs";
    auto logged = [&](const QString& text) {
        for (const QFileInfo& log : QDir(logs).entryInfoList({"*-Main.vmlog"}, QDir::Files)) {
            QFile f(log.absoluteFilePath());
            if (f.open(QIODevice::ReadOnly) && QString::fromUtf8(f.readAll()).contains(text))
                return true;
        }
        return false;
    };
    // A picture that settled while the program still logs work (a preview's
    // later stage on a loaded machine) is not the result yet: the log stays
    // still over the settled looks too.
    qint64 logSeen = -1;
    auto quiet = [&](std::function<bool(const QImage&)> shown) {
        return [&, shown](const QImage& p) {
            qint64 size = 0;
            for (const QFileInfo& log : QDir(logs).entryInfoList({"*-Main.vmlog"}, QDir::Files))
                size += log.size();
            const bool still = size == logSeen;
            logSeen = size;
            return shown(p) && still;
        };
    };

    const unsigned long window = windowNamed("chelsea.png", 10000);
    ASSERT_NE(window, 0u) << runReport(output, runFolder);
    // The photograph beside the tour's box, under the tour's shade until it closes.
    const QRect besideTheTour(30, 120, 200, 500);
    // The image view, away from the panels and the focus rings.
    const QRect imageArea(40, 120, 840, 560);
    const QImage tour = shot(window, "tour");
    ASSERT_EQ(QProcess::execute("xdotool", {"windowfocus", "--sync", QString::number(window)}), 0);

    ASSERT_TRUE(keys({"Right"}));
    vltest::waitUntil([] { return false; }, 500);
    shot(window, "tour-slide-2");
    ASSERT_TRUE(keys({"Escape"}));
    const bool left = waitUntilShownAndSettled(
        window, [&](const QImage& p) { return meanLevel(p, besideTheTour) > 1.5 * meanLevel(tour, besideTheTour); },
        30000);
    shot(window, "tour-closed");
    ASSERT_TRUE(left) << "the tour's shade did not go: Escape did not close the tour";

    ASSERT_TRUE(keys({"alt+f", "Return"}));
    const unsigned long fileDialog = windowNamed("^Open$", 20000);
    ASSERT_NE(fileDialog, 0u) << "no file dialog after Alt+F, Return";
    ASSERT_TRUE(focusedWithin(fileDialog, 20000)) << "the file dialog did not take the keyboard";
    shot(fileDialog, "file-dialog");
    ASSERT_EQ(QProcess::execute("xdotool", {"type", "--delay", "40", second}), 0);
    ASSERT_TRUE(keys({"Return"}));
    ASSERT_EQ(windowNamed("coffee.png", 60000), window) << "the chosen photograph did not open";
    ASSERT_TRUE(waitUntilShownAndSettled(window, [](const QImage& p) { return accentAt(p, kOffShown); }, 120000));
    shot(window, "opened");

    // From the workspace Tab goes through the tool bar (Dual, Split,
    // Original, 100%, the zoom slider), the panel's tool bar (Presets, Add,
    // Reset), the navigator's fold button, then "Auto Lumetra".
    ASSERT_TRUE(keys(repeated(10, "Tab") << "Right"));
    const bool standard = waitUntilShownAndSettled(
        window,
        quiet([&](const QImage& p) { return accentAt(p, kStandardShown) && logged("Total NN process time"); }),
        300000);
    const QImage standardShot = shot(window, "standard");
    ASSERT_TRUE(standard) << "\"Standard\" was not chosen from the keyboard; " << runReport(output, runFolder);

    // "Strength", its value, the BRIGHTNESS header, then "Exposure".
    // The user waits for the last step's result: while the busy window
    // shows, Undo is not offered and its key does nothing.
    ASSERT_TRUE(keys(repeated(4, "Tab") + repeated(3, "shift+Right")));
    ASSERT_TRUE(waitUntilShownAndSettled(
        window,
        quiet([&](const QImage& p) { return meanLevel(p, imageArea) > meanLevel(standardShot, imageArea) + 4; }),
        120000))
        << "Exposure did not brighten the picture";
    const QImage exposure = shot(window, "exposure");

    // A menu opened by its letter and closed with Escape gives the keyboard
    // back to Exposure: its Shift+Right steps again.
    ASSERT_TRUE(keys({"alt+h"}));
    vltest::waitUntil([] { return false; }, 800);
    shot(window, "help-menu");
    ASSERT_TRUE(keys({"Escape", "shift+Right"}));
    const bool stepped = waitUntilShownAndSettled(
        window,
        quiet([&](const QImage& p) { return meanLevel(p, imageArea) > meanLevel(exposure, imageArea) + 4; }), 120000);
    const QImage bright = shot(window, "menu-escaped");
    ASSERT_TRUE(stepped) << "after Alt+H and Escape, Shift+Right did not step Exposure: the view's mean level "
                         << meanLevel(bright, imageArea) << " after " << meanLevel(exposure, imageArea);

    // The look as a preset: Shift+Tab back to the panel's "Add", Space, the
    // name typed, Return.
    const QRect addButton(1066, 26, 40, 46), presetsButton(964, 30, 100, 38);
    ASSERT_TRUE(keyUntilRing(window, "shift+Tab", addButton, 20)) << "Shift+Tab did not reach \"Add\"";
    ASSERT_TRUE(keys({"space"}));
    vltest::waitUntil([] { return false; }, 1500);
    shot(window, "preset-name");
    ASSERT_EQ(QProcess::execute("xdotool", {"type", "--delay", "60", "Bright"}), 0);
    ASSERT_TRUE(keys({"Return"}));
    const QString preset = runFolder + "/data/Velmora Labs/Velmora Lumetra/Presets/6-My Collection/Bright.tpr";
    ASSERT_TRUE(vltest::waitUntil([&] { return QFileInfo(preset).size() > 0; }, 20000)) << "no preset written";

    // Ctrl+Z once per step, each once the last one's result shows: each takes
    // a step of Exposure back, and the fourth brings "Standard" back.
    QImage before = bright;
    for (int step = 1; step <= 4; ++step) {
        ASSERT_TRUE(keys({"ctrl+z"}));
        const double level = meanLevel(before, imageArea);
        const bool undone = waitUntilShownAndSettled(window, quiet([&](const QImage& p) {
            return step < 4 ? meanLevel(p, imageArea) < level - 4 : differingShare(p, standardShot, imageArea) < 0.01;
        }), 120000);
        before = shot(window, step < 4 ? "undone-step" : "undone");
        ASSERT_TRUE(undone) << "Undo " << step << " did not take its step back: the view's mean level "
                            << meanLevel(before, imageArea) << " after " << level << ", "
                            << differingShare(before, standardShot, imageArea) << " of it differs from \"Standard\"";
    }

    // The preset applied by the keyboard: "Presets" (Space), Tab to its
    // thumbnail, Space. The picture is the preset's look again.
    ASSERT_TRUE(keyUntilRing(window, "shift+Tab", presetsButton, 5)) << "Shift+Tab did not reach \"Presets\"";
    ASSERT_TRUE(keys({"space"}));
    vltest::waitUntil([] { return false; }, 1500);
    // The thumbnail's left edge, below the panel's tool bar (whose list and
    // "Controls" show rings of their own on the way).
    const QRect thumbnail(975, 150, 16, 60);
    const bool onThumbnail = keyUntilRing(window, "Tab", thumbnail, 40);
    shot(window, "preset-focused");
    ASSERT_TRUE(onThumbnail) << "Tab did not reach the preset's thumbnail";
    ASSERT_TRUE(keys({"space"}));
    const bool applied = waitUntilShownAndSettled(
        window, quiet([&](const QImage& p) { return differingShare(p, bright, imageArea) < 0.01; }), 120000);
    const QImage presetShot = shot(window, "preset-applied");
    ASSERT_TRUE(applied) << "Space on the thumbnail did not apply the preset: "
                         << differingShare(presetShot, bright, imageArea) << " of the view differs from its look";

    // Save As a TIFF of 8 bits, both chosen from their lists: Tab, Tab from
    // "Save" to the format's list (Space, three Down for "TIF", Return), four
    // Tabs on to the bit depth's (Space, Down for "8-bit", Return), Return.
    const QString saved = pictures.path() + "/coffee-lumetra.tif";
    ASSERT_TRUE(keys({"ctrl+shift+s"}));
    // The keys are for the box once it shows.
    const bool asked = waitUntilShownAndSettled(window, [](const QImage& p) { return accentAt(p, kSaveAsSaveShown); }, 30000);
    shot(window, "save-as");
    ASSERT_TRUE(asked) << "Ctrl+Shift+S did not show the Save As box";
    ASSERT_TRUE(keys({"Tab", "Tab", "space"}));
    vltest::waitUntil([] { return false; }, 800);
    shot(window, "format-list");
    ASSERT_TRUE(keys({"Down", "Down", "Down", "Return"}));
    ASSERT_TRUE(keys({"Tab", "Tab", "Tab", "Tab", "space"}));
    vltest::waitUntil([] { return false; }, 800);
    shot(window, "bit-depth-list");
    ASSERT_TRUE(keys({"Down", "Return"}));
    vltest::waitUntil([] { return false; }, 800);
    shot(window, "save-as-tiff-8-bit");
    ASSERT_TRUE(keys({"Return"}));
    ASSERT_TRUE(vltest::waitUntil([&] { return QFileInfo(saved).size() > 0; }, 120000))
        << "nothing written at " << saved.toStdString();
    // Written and nothing left to apply: "Apply" is disabled.
    EXPECT_TRUE(waitUntilShownAndSettled(window, [](const QImage& p) { return !accentAt(p, kApplyShown); }, 60000));
    shot(window, "saved");
    EXPECT_EQ(run("exiftool", {"-s3", "-FileType", saved}).trimmed(), QString("TIFF"));
    EXPECT_EQ(run("exiftool", {"-s3", "-BitsPerSample", saved}).trimmed(), QString("8 8 8"))
        << "the bit depth chosen from its list is not the file's";
    EXPECT_EQ(run("exiftool", {"-s3", "-ImageSize", saved}), run("exiftool", {"-s3", "-ImageSize", second}));

    // The box gave the keyboard back to the thumbnail; Tab goes on until
    // "Cancel" shows its ring, and Space presses it.
    const QRect cancelButton(978, 712, 138, 42);
    const bool onCancel = keyUntilRing(window, "Tab", cancelButton, 40);
    shot(window, "cancel");
    ASSERT_TRUE(onCancel) << "Tab did not reach \"Cancel\"";
    ASSERT_TRUE(keys({"space"}));
    const bool ended = script.waitForFinished(120000);
    output += QString::fromUtf8(script.readAll());
    ASSERT_TRUE(ended) << "the program did not end; " << runReport(output, runFolder);
    EXPECT_TRUE(output.contains("Velmora Lumetra exit code: ")) << output.toStdString();
    QFile given(runFolder + "/chelsea.png"), original(vltest::photo("chelsea.png"));
    ASSERT_TRUE(given.open(QIODevice::ReadOnly) && original.open(QIODevice::ReadOnly));
    EXPECT_EQ(given.readAll(), original.readAll()) << "the photograph the run was given changed";
    QDir(runFolder).removeRecursively();
}
