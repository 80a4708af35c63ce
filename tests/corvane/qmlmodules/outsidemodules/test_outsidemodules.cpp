// The C++ side of the outside QML modules: the factory entries the library's
// start makes, TUtils' path and preset functions, and the file import and
// export items on the shared photographs (files read back by OpenCV and
// exiftool, not by our own reader).
#include "corvane/corvane.h"
#include "core/eventwait.h"
#include "core/sanitizer.h"
#include "corvane/imageio/timagespec.h"
#include "imageio/imagefixtures.h"
#include "imageio/filesystems.h"
#include "imageio/metadatafixtures.h"
#include "corvane/qmlmodules/timageexport.h"
#include "corvane/qmlmodules/timageimport.h"
#include "corvane/qmlmodules/tutils.h"
#include "corvane/tefactory.h"
#include "corvane/teffectproject.h"
#include "core/testimages.h"
#include "core/testpaths.h"
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtCore/QRectF>
#include <QtCore/QTemporaryDir>
#include <QtGui/QColor>
#include <QtTest/QSignalSpy>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace {

class OutsideModules : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        static QTemporaryDir dirs;
        Corvane::init(dirs.path() + "/user", dirs.path() + "/app", dirs.path() + "/tgrc/");
    }
    QTemporaryDir tmp;
};

// Reads one import; procDone's value, the error text and the output.
struct Imported
{
    bool done = false;
    bool ok = false;
    QString error;
    TSMat image;
};

Imported importFile(const QString& path)
{
    TImageImport importer;
    QSignalSpy done(&importer, &TImageImport::procDone);
    QSignalSpy error(&importer, &TImageImport::error);
    importer.setSrcUrl(QUrl::fromLocalFile(path));
    importer.procOutput();
    Imported r;
    r.done = vltest::waitUntil([&] { return done.count() > 0; }, 60000);
    if (r.done)
        r.ok = done.first().first().toBool();
    if (!error.isEmpty())
        r.error = error.first().first().toString();
    r.image = importer.output();
    return r;
}

// The process's private writable memory as the kernel counts it for RLIMIT_DATA.
rlim_t dataSegmentBytes()
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmData:"))
            return rlim_t(line.mid(7).trimmed().split(' ').first().toULongLong()) << 10;
    return 0;
}

// One export; procDone's value and the error text.
std::pair<bool, QString> exportFile(const TImageExport::Settings& s)
{
    TImageExport exporter;
    exporter.setInput(s.input);
    exporter.setDestUrl(s.destUrl);
    exporter.setSaveAs(s.saveAs);
    exporter.setOptColorSpace(s.colorSpace);
    exporter.setOptBitsPerSample(s.bitsPerSample);
    exporter.setOptJpegCompressionQuality(s.jpegQuality);
    exporter.setOptTiffCompression(s.tiffCompression);
    exporter.setReplaceReadOnly(s.replaceReadOnly);
    exporter.setReplaceChanged(s.replaceChanged);
    QSignalSpy done(&exporter, &TImageExport::procDone);
    QSignalSpy error(&exporter, &TImageExport::error);
    exporter.procOutput();
    if (!vltest::waitUntil([&] { return done.count() > 0; }, 60000))
        return {false, "no answer"};
    return {done.first().first().toBool(), error.isEmpty() ? QString() : error.first().first().toString()};
}

QString exiftool(const QString& tag, const QString& path)
{
    QProcess p;
    p.start("exiftool", {"-s3", "-" + tag, path});
    p.waitForFinished(30000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// Mean absolute difference per sample, in 8-bit levels.
double meanDiff8(const cv::Mat& a, const cv::Mat& b)
{
    cv::Mat a8 = a, b8 = b;
    if (a.depth() == CV_16U)
        a.convertTo(a8, CV_8U, 1.0 / 257);
    if (b.depth() == CV_16U)
        b.convertTo(b8, CV_8U, 1.0 / 257);
    if (a8.size() != b8.size() || a8.channels() != b8.channels())
        return 1e9;
    const cv::Scalar m = cv::mean(cv::abs(cv::Mat_<float>(a8.reshape(1)) - cv::Mat_<float>(b8.reshape(1))));
    return m[0];
}

} // namespace

TEST_F(OutsideModules, TheLibrarysStartRegistersTheFactoryEntries)
{
    EXPECT_TRUE(TEFactory::s_infos.contains("TEffectProject"));
    EXPECT_TRUE(TEFactory::s_infos.contains("NBasicAdjust"));
    std::unique_ptr<TEBase> made(TEFactory::create("TEffectProject", nullptr));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->className(), QString("TEffectProject"));
}

TEST_F(OutsideModules, PathAndUrlFunctions)
{
    const QString dir = tmp.path() + "/Fotos été 2026";
    ASSERT_TRUE(QDir().mkpath(dir));
    const QString file = dir + "/Blüte 1.Raw.NEF";
    const QString percent = dir + "/a%20b.jpg";
    for (const QString& f : {file, percent}) {
        QFile out(f);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("x");
    }
    const QString fileUrl = QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded);
    ASSERT_TRUE(fileUrl.contains("%20"));

    struct Case
    {
        const char* what;
        QString got;
        QString expected;
    };
    const Case cases[] = {
        {"url to path", TUtils::urlToLocalFilePath(fileUrl), file},
        {"path stays a path", TUtils::urlToLocalFilePath(file), file},
        {"url to string", TUtils::urlToString(fileUrl), file},
        {"path to url and back", TUtils::localFilePathToUrl(file).toLocalFile(), file},
        {"text to url", TUtils::stringToUrl(file).toLocalFile(), file},
        {"url text to url", TUtils::stringToUrl(fileUrl).toLocalFile(), file},
        {"file name", TUtils::urlToFileName(fileUrl), "Blüte 1.Raw.NEF"},
        {"folder url", TUtils::filePathUrlToFolderUrl(fileUrl).toLocalFile(), dir},
        {"extension of a url", TUtils::getFileExtension(fileUrl), "NEF"},
        {"extension of a path", TUtils::getFileExtension(file), "NEF"},
        {"no extension", TUtils::getFileExtension(dir + "/README"), ""},
        {"clean path", TUtils::cleanFilePathString(QUrl::fromLocalFile(dir + "//x/../").toString()), dir},
        {"clean root", TUtils::cleanFilePathString("file:///"), "/"},
        {"clean root path", TUtils::cleanFilePathString("/"), "/"},
        {"resource url", TUtils::urlToLocalFilePath("qrc:/TStyle/TStyleNova.js"), ":/TStyle/TStyleNova.js"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.expected) << c.what;

    EXPECT_TRUE(TUtils::fileExists(file));
    EXPECT_TRUE(TUtils::fileExists(fileUrl));
    EXPECT_TRUE(TUtils::fileExists(file, true));
    EXPECT_TRUE(TUtils::fileExists(percent, true)) << "a local path is never decoded";
    EXPECT_FALSE(TUtils::fileExists(dir)) << "a folder is no file";
    EXPECT_FALSE(TUtils::fileExists(dir + "/missing.jpg"));
    EXPECT_FALSE(TUtils::fileExists(QString()));
    EXPECT_TRUE(TUtils::isValidDirectory(dir));
    EXPECT_TRUE(TUtils::isValidDirectory(QUrl::fromLocalFile(dir).toString()));
    EXPECT_FALSE(TUtils::isValidDirectory(file));
    EXPECT_FALSE(TUtils::isValidDirectory(QString()));
    EXPECT_FALSE(TUtils::isMacOS());
    EXPECT_TRUE(TUtils::tsmat().isEmpty());
    const QString a = TUtils::jsonGuid();
    EXPECT_EQ(a.size(), 36);
    EXPECT_NE(a, TUtils::jsonGuid());
}

// A file URL names the file of the bytes its escapes stand for: a file
// manager's drop of a Latin-1 name ("caf%E9.jpg") is not the file named with
// U+FFFD beside it, and a URL the program made of a path keeps that path.
TEST_F(OutsideModules, AFileUrlNamesTheFileOfItsBytes)
{
    const QString dir = tmp.path();
    const QString latin1 = dir + "/caf" + QChar(0xDCE9) + ".jpg";
    const QString replaced = dir + "/caf" + QChar(QChar::ReplacementCharacter) + ".jpg";
    const QString base = QUrl::fromLocalFile(dir).toString(QUrl::FullyEncoded);
    struct Case
    {
        const char* what;
        QString url;
        QString path;
    };
    const Case cases[] = {
        {"a dropped Latin-1 name", base + "/caf%E9.jpg", latin1},
        {"a dropped name of U+FFFD", base + "/caf%EF%BF%BD.jpg", replaced},
        {"lower-case escapes", base + "/caf%e9.jpg", latin1},
        {"a path made a url", QUrl::fromLocalFile(latin1).toString(), latin1},
        {"a path made a url, encoded", QString::fromLatin1(QUrl::fromLocalFile(replaced).toEncoded()), replaced},
        {"bytes beside escaped signs and UTF-8", base + "/%E9t%C3%A9%25%23%20%FF.png",
         dir + "/" + QChar(0xDCE9) + "t\u00e9%# " + QChar(0xDCFF) + ".png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(TUtils::urlToLocalFilePath(c.url), c.path);
        EXPECT_EQ(TUtils::localPath(QUrl(c.url)), c.path);
        EXPECT_EQ(TUtils::cleanFilePathString(c.url), c.path);
    }
    EXPECT_EQ(TUtils::shownName(latin1), dir + "/caf\\xE9.jpg");
    EXPECT_EQ(TUtils::shownName(replaced), replaced);
}

TEST_F(OutsideModules, PresetTextRoundTrip)
{
    TEffectProject project;
    project.setcropAspectRatioIndex(3);
    QVariantMap preset = project.getPreset();
    ASSERT_TRUE(preset.contains("_treeRoot_"));
    QVariantMap root = preset.value("_treeRoot_").toMap();
    ASSERT_FALSE(root.isEmpty());
    root.insert("tint", QColor(10, 200, 30, 128));
    root.insert("pivot", QPointF(0.25, -1.5));
    preset.insert("frame", QSizeF(0.5, 0.75));
    preset.insert("region", QRectF(0.1, 0.2, 0.3, 0.4));
    preset.insert("_treeRoot_", root);

    const QString text = TUtils::presetToString(preset);
    EXPECT_FALSE(text.contains('\n')) << "one line of a preset file";
    const QVariantMap back = TUtils::stringToPreset(text);
    EXPECT_EQ(back, preset);
    EXPECT_EQ(back.value("_treeRoot_").toMap().value("tint").value<QColor>(), QColor(10, 200, 30, 128));
    EXPECT_EQ(back.value("region").toRectF(), QRectF(0.1, 0.2, 0.3, 0.4));
    EXPECT_EQ(back.value("cropAspectRatioIndex").toInt(), 3);

    // A preset file's first line: compact JSON of its metadata.
    const QVariantMap meta = TUtils::stringToPreset(
        "{\"guid\":\"7b1c3a52-8e0f-4bd0-9d7e-2f0a4c9e11aa\",\"presetAuthor\":\"\",\"presetDesc\":\"Warm, soft\","
        "\"presetVers\":\"1.0.0\",\"locked\":\"true\"}\n");
    EXPECT_EQ(meta.value("presetDesc").toString(), QString("Warm, soft"));
    EXPECT_EQ(meta.value("locked").toString(), QString("true"));
    EXPECT_TRUE(TUtils::stringToPreset("not json").isEmpty());
}

TEST_F(OutsideModules, EveryPhotographImportsWithItsDescription)
{
    const QStringList photos = QDir(vltest::photosDir()).entryList({"*.png", "*.jpg"}, QDir::Files);
    ASSERT_GE(photos.size(), 7);
    for (const QString& name : photos) {
        if (name == "truncated.jpg")
            continue;
        SCOPED_TRACE(name.toStdString());
        const QString path = vltest::photo(name);
        const Imported r = importFile(path);
        ASSERT_TRUE(r.done && r.ok) << r.error.toStdString();
        const cv::Mat reference = cv::imread(path.toStdString(), cv::IMREAD_COLOR);
        EXPECT_EQ(r.image.width(), reference.cols);
        EXPECT_EQ(r.image.height(), reference.rows);
        EXPECT_EQ(r.image.type(), CV_16UC3);
        EXPECT_EQ(r.image.name(), name);
        EXPECT_FALSE(r.image.isRaw());
        EXPECT_EQ(r.image.property("fullPath").toString(), QUrl::fromLocalFile(path).toString());
        ASSERT_TRUE(r.image.property("imageSpec").canConvert<TImageSpec>());
        EXPECT_EQ(r.image.property("imageSpec").value<TImageSpec>().width(), reference.cols);
        ASSERT_TRUE(r.image.property("metaData").canConvert<TMetaData>());
    }

    const Imported hubble = importFile(vltest::photo("hubble_deep_field.jpg"));
    const TMetaData meta = hubble.image.property("metaData").value<TMetaData>();
    const auto software = meta.exif().findKey(Exiv2::ExifKey("Exif.Image.Software"));
    ASSERT_NE(software, meta.exif().end());
    EXPECT_EQ(QString::fromStdString(software->toString()),
              exiftool("Software", vltest::photo("hubble_deep_field.jpg")));
}

TEST_F(OutsideModules, ADamagedOrMissingFileNeverBecomesAnImage)
{
    for (const QString& path : {vltest::photo("truncated.jpg"), tmp.path() + "/nothing here.jpg"}) {
        SCOPED_TRACE(path.toStdString());
        const Imported r = importFile(path);
        ASSERT_TRUE(r.done);
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.image.isEmpty());
        const QStringList lines = r.error.split('\n');
        ASSERT_EQ(lines.size(), 2) << r.error.toStdString();
        EXPECT_FALSE(lines[0].isEmpty());
        EXPECT_EQ(lines[1], path);
    }
}

// Each refusal says its own reason in its first line.
TEST_F(OutsideModules, EachRefusalSaysItsReason)
{
    const QString huge = tmp.path() + "/huge.png", notes = tmp.path() + "/notes.xyz", folder = tmp.path() + "/folder.jpg";
    QFile h(huge), n(notes);
    ASSERT_TRUE(h.open(QIODevice::WriteOnly) && h.write(vltest::pngHeaderOnly(30000, 20000)) > 0);
    ASSERT_TRUE(n.open(QIODevice::WriteOnly) && n.write("this is not an image\n") > 0);
    h.close();
    n.close();
    ASSERT_TRUE(QDir().mkpath(folder));
    // A reader that opened it would wait for ever for a writer.
    const QString pipe = tmp.path() + "/pipe.jpg";
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const char* notAFile = "The image could not be read: it is not a file the program can read (a folder, a pipe or "
                           "a device).";
    const QString lossless = tmp.path() + "/lossless.jpg";
    ASSERT_TRUE(iotest::writeBytes(lossless, iotest::jpegWithFrame(iotest::readBytes(vltest::photo("rocket.jpg")), 0xC3, 8)));
    const struct
    {
        QString path;
        const char* reason;
    } cases[] = {
        {vltest::photo("truncated.jpg"), "The image could not be read: the file is damaged or incomplete."},
        {huge, "The image could not be opened: at 30000 x 20000 pixels it is too large for the memory available to "
               "the program."},
        {notes, "The image could not be read: the file is not in a format the program can read."},
        {lossless, "The image could not be read: the file is stored in a form of its format that the program does "
                   "not support (lossless JPEG coding)."},
        {tmp.path() + "/nothing here.jpg", "The image file does not exist."},
        {folder, notAFile},
        {pipe, notAFile},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const Imported r = importFile(c.path);
        ASSERT_TRUE(r.done);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, QString(c.reason) + "\n" + c.path);
    }
}

// Memory running out in the middle of a read is a failed read in words, not
// the program's end: the read's exception must not reach the GUI thread.
TEST_F(OutsideModules, AReadThatRunsOutOfMemoryIsRefusedInWords)
{
    if (vltest::kAddressSanitizer)
        GTEST_SKIP() << "AddressSanitizer ends the program itself on a failed allocation";
    // Within the pixel budget; its pixels need 1.6 GB, far more than the
    // limit below leaves.
    const QString large = tmp.path() + "/large.png";
    QFile f(large);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(vltest::pngHeaderOnly(16384, 16384)) > 0);
    f.close();
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_DATA, &old), 0);
    rlimit tight = old;
    tight.rlim_cur = rlim_t(dataSegmentBytes() + (rlim_t(512) << 20));
    ASSERT_EQ(::setrlimit(RLIMIT_DATA, &tight), 0);
    const Imported r = importFile(large);
    ::setrlimit(RLIMIT_DATA, &old);
    ASSERT_TRUE(r.done);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "The image could not be read: there is not enough memory for it.\n" + large);
}

TEST_F(OutsideModules, ACameraRawFileImportsFlaggedRaw)
{
    const QString dng = tmp.path() + "/bayer.dng";
    ASSERT_TRUE(iotest::writeBayerDng(dng, 64, 48, 30000, 20000, 10000));
    const Imported r = importFile(dng);
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_TRUE(r.image.isRaw());
    EXPECT_EQ(r.image.type(), CV_16UC3);
    EXPECT_GT(r.image.width(), 0);
}

TEST_F(OutsideModules, ImportNeverBlocksAndQuitWaitsForTheRead)
{
    TImageImport importer;
    QStringList order;
    QObject::connect(&importer, &TImageImport::procDone, [&](bool ok) { order << (ok ? "done" : "failed"); });
    QObject::connect(&importer, &TImageImport::readyToQuit, [&] { order << "quit"; });
    importer.setSrcUrl(QUrl::fromLocalFile(vltest::photo("retina.jpg")));
    importer.procOutput();
    importer.procOutput();
    EXPECT_TRUE(importer.isBusy());
    EXPECT_TRUE(order.isEmpty()) << "the read runs off the calling thread";
    ASSERT_TRUE(vltest::waitUntil([&] { return order.size() == 2; }, 60000));
    importer.procOutput();
    importer.prepareToQuit();
    EXPECT_TRUE(order.size() == 2) << "no quit while a read is in flight";
    ASSERT_TRUE(vltest::waitUntil([&] { return order.size() == 4; }, 60000));
    EXPECT_EQ(order, QStringList({"done", "done", "done", "quit"}));
    TImageImport idle;
    QSignalSpy quit(&idle, &TImageImport::readyToQuit);
    idle.prepareToQuit();
    EXPECT_EQ(quit.count(), 1);
}

// Each request reads the file that was current when it was made, also when
// it has to wait for an earlier read: A, B, C give A, B, C.
TEST_F(OutsideModules, QueuedReadsReadTheirOwnFiles)
{
    TImageImport importer;
    QStringList names;
    QObject::connect(&importer, &TImageImport::outputChanged, [&](const TSMat& image) { names << image.name(); });
    QSignalSpy done(&importer, &TImageImport::procDone);
    for (const char* photo : {"retina.jpg", "coffee.png", "chelsea.png"}) {
        importer.setSrcUrl(QUrl::fromLocalFile(vltest::photo(photo)));
        importer.procOutput();
    }
    ASSERT_TRUE(vltest::waitUntil([&] { return done.count() == 3; }, 60000));
    EXPECT_EQ(names, QStringList({"retina.jpg", "coffee.png", "chelsea.png"}));
    EXPECT_EQ(importer.output().name(), QString("chelsea.png"));
    EXPECT_FALSE(importer.isBusy());
}

TEST_F(OutsideModules, ExportsReadBackWithinTolerance)
{
    struct Case
    {
        const char* photo;
        const char* suffix;
        int bits;
        int colorSpace;
        double tolerance; // mean 8-bit levels against the photograph's stored values
    };
    // rocket.jpg carries an Adobe RGB (1998) profile: written back in that
    // space its stored values return.
    const Case cases[] = {
        {"coffee.png", "jpg", 8, 1, 3.5},
        {"chelsea.png", "png", 8, 1, 0.6},
        {"astronaut.png", "tif", 16, 1, 0.6},
        {"rocket.jpg", "png", 16, 2, 0.8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.photo) + " -> " + c.suffix);
        const QString source = vltest::photo(c.photo);
        const Imported in = importFile(source);
        ASSERT_TRUE(in.ok);
        TImageExport::Settings s;
        s.input = in.image;
        s.destUrl = QUrl::fromLocalFile(tmp.path() + "/out put é." + c.suffix);
        s.saveAs = true;
        s.colorSpace = c.colorSpace;
        s.bitsPerSample = c.bits;
        s.jpegQuality = 90;
        const auto [ok, error] = exportFile(s);
        ASSERT_TRUE(ok) << error.toStdString();
        const cv::Mat back = cv::imread(s.destUrl.toLocalFile().toStdString(), cv::IMREAD_UNCHANGED);
        ASSERT_FALSE(back.empty());
        EXPECT_EQ(back.depth(), c.bits == 16 && QString(c.suffix) != "jpg" ? CV_16U : CV_8U);
        EXPECT_LT(meanDiff8(back, cv::imread(source.toStdString(), cv::IMREAD_COLOR)), c.tolerance);
    }
}

TEST_F(OutsideModules, SavingOverItsOwnSourceKeepsThePicture)
{
    for (const char* name : {"rocket.jpg", "chelsea.png", "hubble_deep_field.jpg"}) {
        SCOPED_TRACE(name);
        const QString path = tmp.path() + "/" + name;
        ASSERT_TRUE(QFile::copy(vltest::photo(name), path));
        const Imported in = importFile(path);
        ASSERT_TRUE(in.ok);
        TImageExport::Settings s;
        s.input = in.image;
        s.destUrl = QUrl::fromLocalFile(path);
        const auto [ok, error] = exportFile(s);
        ASSERT_TRUE(ok) << error.toStdString();
        const cv::Mat back = cv::imread(path.toStdString(), cv::IMREAD_COLOR);
        EXPECT_LT(meanDiff8(back, cv::imread(vltest::photo(name).toStdString(), cv::IMREAD_COLOR)), 3.5);
    }
    // The Exif of the source travels into the file written over it.
    EXPECT_EQ(exiftool("Software", tmp.path() + "/hubble_deep_field.jpg"),
              exiftool("Software", vltest::photo("hubble_deep_field.jpg")));
}

// A save whose destination is a symbolic link (left in the output folder by
// someone else) writes a new file there; the file the link points to stays.
TEST_F(OutsideModules, SavingOntoALinkReplacesTheLinkNotItsTarget)
{
    const Imported in = importFile(vltest::photo("chelsea.png"));
    ASSERT_TRUE(in.ok);
    QTemporaryDir outside;
    const QString victim = outside.filePath("victim.png");
    ASSERT_TRUE(QFile::copy(vltest::photo("coffee.png"), victim));
    const auto bytes = [](const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    const QByteArray before = bytes(victim);
    ASSERT_FALSE(before.isEmpty());
    const QString dest = tmp.path() + "/linked result.png";
    ASSERT_TRUE(QFile::link(victim, dest));
    TImageExport::Settings s;
    s.input = in.image;
    s.destUrl = QUrl::fromLocalFile(dest);
    const auto [ok, error] = exportFile(s);
    ASSERT_TRUE(ok) << error.toStdString();
    EXPECT_FALSE(QFileInfo(dest).isSymLink());
    EXPECT_TRUE(bytes(victim) == before) << "written through the link";
    const cv::Mat back = cv::imread(dest.toStdString(), cv::IMREAD_COLOR);
    EXPECT_LT(meanDiff8(back, cv::imread(vltest::photo("chelsea.png").toStdString(), cv::IMREAD_COLOR)), 3.5);
}

namespace {

// Opens the photo at `path` (a link, say) as the interface does, halves its
// brightness and saves it over the file opened (Save, Apply).
std::pair<bool, QString> saveDarkerOver(const QString& path)
{
    const Imported in = importFile(path);
    if (!in.ok)
        return {false, "not opened: " + in.error};
    cv::Mat darker;
    in.image.mat().convertTo(darker, -1, 0.5);
    TImageExport::Settings s;
    s.input = TSMat(darker);
    s.input.copyMetaDataFrom(in.image, false);
    s.destUrl = QUrl::fromLocalFile(path);
    return exportFile(s);
}

} // namespace

// Save and Apply write over the opened photo. Opened through a symbolic link,
// that is the photo the link names: it gets the new picture, and the link
// stays a link to it; nothing else is left in either folder.
TEST_F(OutsideModules, SavingOverAPhotoOpenedThroughALinkWritesThePhotoItNames)
{
    const QString library = tmp.path() + "/library", album = tmp.path() + "/album";
    ASSERT_TRUE(QDir().mkpath(library) && QDir().mkpath(album));
    ASSERT_TRUE(iotest::writeImage(library + "/astronaut.tif", vltest::loadPhoto("astronaut.png", 3)));
    ASSERT_TRUE(QFile::copy(vltest::photo("rocket.jpg"), library + "/rocket.jpg"));
    ASSERT_TRUE(QFile::copy(vltest::photo("chelsea.png"), library + "/chelsea.png"));
    for (const char* name : {"astronaut.tif", "rocket.jpg", "chelsea.png"}) {
        SCOPED_TRACE(name);
        const QString photo = library + "/" + name, link = album + "/" + name;
        ASSERT_TRUE(QFile::link("../library/" + QString(name), link));
        const QByteArray before = iotest::readBytes(photo);
        const auto [ok, error] = saveDarkerOver(link);
        ASSERT_TRUE(ok) << error.toStdString();
        EXPECT_TRUE(QFileInfo(link).isSymLink()) << "the link was replaced";
        EXPECT_EQ(QFileInfo(link).symLinkTarget(), photo);
        EXPECT_NE(iotest::readBytes(photo), before) << "the photo the link names was not written";
        const cv::Mat back = cv::imread(photo.toStdString(), cv::IMREAD_COLOR);
        const cv::Mat was = cv::imread(vltest::photo(QString(name).replace(".tif", ".png")).toStdString(),
                                       cv::IMREAD_COLOR);
        EXPECT_LT(cv::mean(back)[1], cv::mean(was)[1] * 0.75) << "the new, darker picture";
    }
    EXPECT_EQ(QDir(album).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 3);
    EXPECT_EQ(QDir(library).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 3);
}

TEST_F(OutsideModules, ExportFailuresAreReported)
{
    const Imported in = importFile(vltest::photo("chelsea.png"));
    ASSERT_TRUE(in.ok);
    struct Case
    {
        const char* what;
        TSMat input;
        QString dest;
    };
    const Case cases[] = {
        {"empty input", TSMat(), tmp.path() + "/empty.png"},
        {"unknown suffix", in.image, tmp.path() + "/picture.xyz"},
        {"folder missing", in.image, tmp.path() + "/no such folder/picture.png"},
        {"no destination", in.image, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TImageExport::Settings s;
        s.input = c.input;
        s.destUrl = c.dest.isEmpty() ? QUrl() : QUrl::fromLocalFile(c.dest);
        const auto [ok, error] = exportFile(s);
        EXPECT_FALSE(ok);
        EXPECT_EQ(error.split('\n').size(), 2) << error.toStdString();
        if (!c.dest.isEmpty()) {
            EXPECT_FALSE(QFile::exists(c.dest));
        }
    }
}

// Save and Apply over a photo opened through a link whose target has no
// image suffix ("photo.jpg -> blob", as photo libraries keep their
// originals): the file written is the one the link names, in the format of
// the name the user opened and saves to; the link stays and nothing is left
// beside either.
TEST_F(OutsideModules, SavingOverALinkToAFileWithoutSuffixWritesInTheLinksFormat)
{
    const QString store = tmp.path() + "/store", album = tmp.path() + "/album";
    ASSERT_TRUE(QDir().mkpath(store) && QDir().mkpath(album));
    struct Case
    {
        const char* link;
        const char* photo;
        const char* fileType; // as exiftool names it
    };
    const Case cases[] = {{"photo.jpg", "rocket.jpg", "JPEG"},
                          {"photo.png", "chelsea.png", "PNG"},
                          {"photo.tif", "astronaut.png", "TIFF"}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        const QString blob = store + QString("/blob%1").arg(++n), link = album + "/" + c.link;
        ASSERT_TRUE(iotest::writeImage(blob + "." + QFileInfo(c.link).suffix(), vltest::loadPhoto(c.photo, 3)));
        ASSERT_TRUE(QFile::rename(blob + "." + QFileInfo(c.link).suffix(), blob));
        ASSERT_TRUE(QFile::link(blob, link));
        const QByteArray before = iotest::readBytes(blob);
        const auto [ok, error] = saveDarkerOver(link);
        ASSERT_TRUE(ok) << error.toStdString();
        EXPECT_EQ(QFileInfo(link).symLinkTarget(), blob);
        EXPECT_NE(iotest::readBytes(blob), before);
        EXPECT_EQ(exiftool("FileType", blob), QString(c.fileType));
    }
    EXPECT_EQ(QDir(album).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 3);
    EXPECT_EQ(QDir(store).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 3);
}

namespace {

// A copy of a photograph opened as the interface opens it.
Imported openedCopy(const QString& photo, const QString& path)
{
    if (!QFile::copy(vltest::photo(photo), path))
        return Imported();
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    return importFile(path);
}

// The first line of a failed save's message, and that its second names the file.
QString reasonOf(const std::pair<bool, QString>& result, const QString& dest)
{
    const QStringList lines = result.second.split('\n');
    if (result.first || lines.size() != 2 || lines[1] != dest)
        return "not a failure naming the file: " + result.second;
    return lines[0];
}

// Every entry of a folder, hidden ones included.
QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

// A save that fails says why, in words the user can act on, and leaves every
// file as it was, no temporary file beside it.
TEST_F(OutsideModules, AFailedSaveSaysWhy)
{
    const Imported in = openedCopy("chelsea.png", tmp.path() + "/chelsea.png");
    ASSERT_TRUE(in.ok);
    ASSERT_TRUE(iotest::writeBytes(tmp.path() + "/notes", "a file where a folder was"));
    ASSERT_TRUE(QDir().mkpath(tmp.path() + "/taken.tif/inside"));
    struct Case
    {
        const char* what;
        TSMat input;
        QString dest;
        bool saveAs;
        const char* reason;
    };
    const Case cases[] = {
        {"a file where the folder was", in.image, tmp.path() + "/notes/chelsea.jpg", true,
         "The image could not be written: the folder does not exist."},
        {"a folder where the file to replace is", in.image, tmp.path() + "/taken.tif", true,
         "The image could not be written: the existing file could not be replaced."},
    };
    const QStringList entries = entriesOf(tmp.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TImageExport::Settings s;
        s.input = c.input;
        s.destUrl = QUrl::fromLocalFile(c.dest);
        s.saveAs = c.saveAs;
        EXPECT_EQ(reasonOf(exportFile(s), c.dest), QString(c.reason));
        EXPECT_EQ(entriesOf(tmp.path()), entries);
        EXPECT_EQ(entriesOf(tmp.path() + "/taken.tif"), QStringList{"inside"});
    }
    EXPECT_TRUE(iotest::readBytes(tmp.path() + "/chelsea.png") == iotest::readBytes(vltest::photo("chelsea.png")));
}

namespace {
// The tags that differ between two exiftool readings, one per line.
std::string differingTags(const QJsonObject& before, const QJsonObject& after)
{
    std::string rows;
    for (const auto& row : iotest::tagDifferences(before, after))
        rows += row.first.toStdString() + "  " + row.second.toStdString() + "\n";
    return rows;
}
} // namespace

// What a save writes beside the pixels is what the photo held when it was
// opened, read from the file whose pixels were read: after another program
// has replaced the file (a new file renamed over it) a Save As and a save
// over it carry the opened photo's Exif, GPS, IPTC and XMP, never the
// replacement's; after the file is removed (a card pulled) every format is
// still written with them. Compared, through exiftool, with the same save made
// while the file was still there.
TEST_F(OutsideModules, ASaveWritesTheMetadataThePhotoHeldWhenItOpened)
{
    const cv::Mat pixels = vltest::loadPhoto("rocket.jpg", 3)(cv::Rect(0, 0, 96, 64)).clone();
    const cv::Mat other = vltest::loadPhoto("chelsea.png", 3)(cv::Rect(0, 0, 96, 64)).clone();
    const QString sources = tmp.path() + "/sources", saved = tmp.path() + "/saved";
    ASSERT_TRUE(QDir().mkpath(sources) && QDir().mkpath(saved));
    const QStringList targets{"jpg", "png", "tif", "dng"};
    for (const QString suffix : {"jpg", "png", "tif"}) {
        SCOPED_TRACE(suffix.toStdString());
        const QString photo = sources + "/photo." + suffix, replacement = sources + "/other." + suffix;
        ASSERT_TRUE(iotest::writeMetadataPhoto(photo, pixels));
        ASSERT_TRUE(iotest::writeImage(replacement, other));
        QProcess tagger;
        tagger.start("exiftool", {"-q", "-m", "-overwrite_original", "-Exif:Make=Other Cam", "-Exif:Artist=Someone Else",
                                  "-GPSLatitude=1.5", "-GPSLatitudeRef=S", "-IPTC:City=Elsewhere", "-XMP:Rating=1",
                                  replacement});
        ASSERT_TRUE(tagger.waitForFinished(60000) && tagger.exitCode() == 0);
        const Imported opened = importFile(photo);
        ASSERT_TRUE(opened.ok) << opened.error.toStdString();
        const auto saveAs = [&](const QString& name) {
            TImageExport::Settings s;
            s.input = opened.image;
            s.destUrl = QUrl::fromLocalFile(saved + "/" + name);
            s.saveAs = true;
            return exportFile(s);
        };
        std::map<QString, QJsonObject> expected;
        for (const QString& target : targets) {
            const QString name = QString("%1-intact.%2").arg(suffix, target);
            const auto [ok, error] = saveAs(name);
            ASSERT_TRUE(ok) << error.toStdString();
            expected[target] = iotest::photoTags(saved + "/" + name);
            ASSERT_EQ(expected[target].value("IFD0:Make").toString(), QString("Velmora Cam")) << target.toStdString();
        }
        // Every Save As writes what it wrote while the photo was there.
        const auto savedAsAsBefore = [&](const QString& state) {
            for (const QString& target : targets) {
                SCOPED_TRACE((state + ", saved as " + target).toStdString());
                const QString name = QString("%1-%2.%3").arg(suffix, state, target);
                const auto [ok, error] = saveAs(name);
                ASSERT_TRUE(ok) << error.toStdString();
                EXPECT_EQ(differingTags(expected[target], iotest::photoTags(saved + "/" + name)), "");
            }
        };

        // Replaced by another program: a new file renamed over the photo.
        ASSERT_TRUE(::rename(QFile::encodeName(replacement).constData(), QFile::encodeName(photo).constData()) == 0);
        savedAsAsBefore("replaced");
        {
            SCOPED_TRACE("replaced, saved over with the user's answer");
            TImageExport::Settings s;
            s.input = opened.image;
            s.destUrl = QUrl::fromLocalFile(photo);
            s.replaceChanged = true;
            const auto [ok, error] = exportFile(s);
            ASSERT_TRUE(ok) << error.toStdString();
            const QJsonObject over = iotest::photoTags(photo);
            EXPECT_EQ(over.value("IFD0:Make").toString(), QString("Velmora Cam"));
            EXPECT_EQ(over.value("IFD0:Artist").toString(), QString("Jörg Müller"));
            EXPECT_EQ(over.value("GPS:GPSLatitudeRef").toString(), QString("North"));
            EXPECT_FALSE(QJsonDocument(over).toJson().contains("Elsewhere"));
        }

        // Gone: nothing at the photo's path any more.
        ASSERT_TRUE(QFile::remove(photo));
        savedAsAsBefore("removed");
    }
}

// A save over the opened photo whose file another program has replaced (a
// new file renamed over it), rewritten in place or, opened through a link,
// pointed elsewhere, writes nothing and says why, the file there untouched;
// with the user's answer (replaceChanged) it is written. A file the program
// itself wrote there is the photo's own: saved over again without a word, as
// is an unchanged photo; a removed one is written anew.
TEST_F(OutsideModules, AChangedFileIsSavedOverOnlyWithTheUsersAnswer)
{
    const QString refusal("The image was not saved: the file was replaced or changed by another program after it "
                          "was opened.");
    struct Case
    {
        const char* what;
        std::function<bool(const QString& photo, const QString& link)> change;
        bool asks;
    };
    const auto writeOther = [&](const QString& path) {
        return iotest::writeImage(path, vltest::loadPhoto("chelsea.png", 3)(cv::Rect(0, 0, 40, 30)).clone());
    };
    const Case cases[] = {
        {"unchanged", [](const QString&, const QString&) { return true; }, false},
        {"removed", [](const QString& photo, const QString&) { return QFile::remove(photo); }, false},
        {"replaced by a new file renamed over it",
         [&](const QString& photo, const QString&) {
             return writeOther(photo + ".new.jpg")
                 && ::rename(QFile::encodeName(photo + ".new.jpg").constData(), QFile::encodeName(photo).constData())
                 == 0;
         },
         true},
        {"rewritten in place",
         [](const QString& photo, const QString&) {
             QFile f(photo);
             return f.open(QIODevice::Append) && f.write(QByteArray(100, '\0')) == 100;
         },
         true},
        {"its link pointed at another photo",
         [&](const QString& photo, const QString& link) {
             return writeOther(photo + ".other.jpg") && QFile::remove(link)
                 && QFile::link(photo + ".other.jpg", link);
         },
         true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString photo = tmp.path() + QString("/photo%1.jpg").arg(++n), link = tmp.path() + QString("/link%1.jpg").arg(n);
        ASSERT_TRUE(QFile::copy(vltest::photo("rocket.jpg"), photo));
        ASSERT_TRUE(QFile::setPermissions(photo, QFile::ReadOwner | QFile::WriteOwner));
        ASSERT_TRUE(QFile::link(photo, link));
        const Imported in = importFile(link);
        ASSERT_TRUE(in.ok) << in.error.toStdString();
        ASSERT_TRUE(c.change(photo, link));
        const QByteArray there = QFileInfo::exists(link) ? iotest::readBytes(link) : QByteArray();
        TImageExport::Settings s;
        s.input = in.image;
        s.destUrl = QUrl::fromLocalFile(link);
        if (c.asks) {
            EXPECT_EQ(reasonOf(exportFile(s), link), refusal);
            EXPECT_TRUE(iotest::readBytes(link) == there) << "the file there was written";
            s.replaceChanged = true;
        }
        const auto [ok, error] = exportFile(s);
        ASSERT_TRUE(ok) << error.toStdString();
        EXPECT_FALSE(iotest::readBytes(link) == there);
        EXPECT_EQ(exiftool("ImageSize", link), QString("%1x%2").arg(in.image.width()).arg(in.image.height()));
        // The file written is the photo's own now.
        s.replaceChanged = false;
        const auto [again, againError] = exportFile(s);
        EXPECT_TRUE(again) << againError.toStdString();
    }
}

// A read-only file is saved over only with the user's answer (replaceReadOnly),
// in a save over the opened photo and in a Save As onto it; without it the
// writer says why and writes nothing. With it the file stays read-only.
TEST_F(OutsideModules, AReadOnlyFileIsSavedOverOnlyWithTheUsersAnswer)
{
    for (const bool saveAs : {false, true}) {
        SCOPED_TRACE(saveAs ? "saved as" : "saved over");
        const QString path = tmp.path() + (saveAs ? "/as.png" : "/over.png");
        const Imported in = openedCopy("chelsea.png", path);
        ASSERT_TRUE(in.ok);
        ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
        const QByteArray before = iotest::readBytes(path);
        const QStringList entries = entriesOf(tmp.path());
        TImageExport::Settings s;
        s.input = in.image;
        s.destUrl = QUrl::fromLocalFile(path);
        s.saveAs = saveAs;
        EXPECT_EQ(reasonOf(exportFile(s), path), QString("The image was not saved: the file is read-only."));
        EXPECT_TRUE(iotest::readBytes(path) == before);
        EXPECT_EQ(entriesOf(tmp.path()), entries);

        s.replaceReadOnly = true;
        const auto [ok, error] = exportFile(s);
        EXPECT_TRUE(ok) << error.toStdString();
        EXPECT_FALSE(iotest::readBytes(path) == before);
        EXPECT_EQ(QFile::permissions(path) & (QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup
                                              | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
                  QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
        EXPECT_EQ(entriesOf(tmp.path()), entries);
    }
}


// A photo whose name fills the system's limit of 255 bytes, or whose path
// fills PATH_MAX - 1 bytes, opens and can be saved over in each format: the
// writer's temporary file fits beside it.
TEST_F(OutsideModules, APhotoAtTheSystemsNameAndPathLimitsCanBeSavedOver)
{
    QString deep = tmp.path() + "/deep";
    while (QFile::encodeName(deep).size() + 202 < PATH_MAX - 1 - 6)
        deep += "/" + QString(200, 'd');
    deep += "/" + QString(PATH_MAX - 1 - 6 - QFile::encodeName(deep).size() - 1, 'e');
    ASSERT_TRUE(QDir().mkpath(deep));
    ASSERT_EQ(QFile::encodeName(deep + "/a.jpg").size(), PATH_MAX - 1);
    const struct
    {
        const char* what;
        QString path;
    } rows[] = {
        {"a JPEG name of 255 bytes", tmp.path() + "/" + QString(251, 'j') + ".jpg"},
        {"a PNG name of 255 bytes", tmp.path() + "/" + QString(251, 'p') + ".png"},
        {"a TIFF name of 255 bytes", tmp.path() + "/" + QString(251, 't') + ".tif"},
        {"a JPEG at a path of PATH_MAX - 1 bytes", deep + "/a.jpg"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(iotest::writeImage(row.path, vltest::loadPhoto("rocket.jpg", 3)));
        const Imported in = importFile(row.path);
        ASSERT_TRUE(in.ok) << in.error.toStdString();
        const QByteArray before = iotest::readBytes(row.path);
        const QString folder = QFileInfo(row.path).absolutePath();
        const QStringList entries = entriesOf(folder);
        TImageExport::Settings s;
        s.input = in.image;
        s.destUrl = QUrl::fromLocalFile(row.path);
        const auto [ok, error] = exportFile(s);
        EXPECT_TRUE(ok) << error.toStdString();
        EXPECT_FALSE(iotest::readBytes(row.path) == before);
        EXPECT_EQ(entriesOf(folder), entries);
    }
}

// Saves on a full disk and into a read-only folder (small file systems in
// memory) say so; the file saved over stays as it was, and no temporary file
// is left. Each format's writer reaches the disk its own way.
TEST_F(OutsideModules, SavesOnAFullOrReadOnlyFileSystemSayWhy)
{
    IOTEST_IN_OWN_MOUNT_NAMESPACE();
    const QString full = tmp.path() + "/full", readOnly = tmp.path() + "/read-only";
    const iotest::TestMount fullMount(full, "size=2m"), readOnlyMount(readOnly, "size=2m");
    ASSERT_TRUE(fullMount.mounted && readOnlyMount.mounted) << std::strerror(errno);
    const Imported inFull = openedCopy("chelsea.png", full + "/chelsea.png");
    const Imported inReadOnly = openedCopy("chelsea.png", readOnly + "/chelsea.png");
    ASSERT_TRUE(inFull.ok && inReadOnly.ok);
    ASSERT_TRUE(iotest::fillFileSystem(full + "/filler"));
    ASSERT_EQ(::mount(nullptr, QFile::encodeName(readOnly).constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
        << std::strerror(errno);
    const QStringList fullHolds = entriesOf(full), readOnlyHolds = entriesOf(readOnly);

    const QString noSpace = "The image could not be written: there is no space left on the disk.";
    const QString noFolder = "The image could not be written: the folder is read-only.";
    struct Case
    {
        const Imported* input;
        QString dest;
        bool saveAs;
        QString reason;
    };
    const Case cases[] = {
        {&inFull, full + "/chelsea.png", false, noSpace},
        {&inFull, full + "/chelsea.jpg", true, noSpace},
        {&inFull, full + "/chelsea.tif", true, noSpace},
        {&inFull, full + "/chelsea.png", true, noSpace},
        {&inReadOnly, readOnly + "/chelsea.png", false, noFolder},
        {&inReadOnly, readOnly + "/chelsea.tif", true, noFolder},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dest.toStdString() + (c.saveAs ? " saved as" : " saved over"));
        TImageExport::Settings s;
        s.input = c.input->image;
        s.destUrl = QUrl::fromLocalFile(c.dest);
        s.saveAs = c.saveAs;
        EXPECT_EQ(reasonOf(exportFile(s), c.dest), c.reason);
        EXPECT_EQ(entriesOf(full), fullHolds);
        EXPECT_EQ(entriesOf(readOnly), readOnlyHolds);
    }
    for (const QString& kept : {full + "/chelsea.png", readOnly + "/chelsea.png"})
        EXPECT_TRUE(iotest::readBytes(kept) == iotest::readBytes(vltest::photo("chelsea.png"))) << kept.toStdString();
}

namespace {

// A Photoshop document of 8-bit RGB stored without compression, one plane
// after another.
QByteArray photoshopDocument(const cv::Mat& rgb)
{
    QByteArray b("8BPS");
    auto put = [&b](quint32 value, int bytes) {
        for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8)
            b.append(char((value >> shift) & 0xff));
    };
    put(1, 2);
    b.append(6, '\0');
    put(3, 2);
    put(quint32(rgb.rows), 4);
    put(quint32(rgb.cols), 4);
    put(8, 2);
    put(3, 2); // RGB
    put(0, 4); // no colour mode data, image resources, layers
    put(0, 4);
    put(0, 4);
    put(0, 2); // raw data
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < rgb.rows; ++y)
            for (int x = 0; x < rgb.cols; ++x)
                b.append(char(rgb.at<cv::Vec3b>(y, x)[c]));
    return b;
}

// The JPEG with `count` empty comment segments after its start marker.
QByteArray withComments(const QByteArray& jpeg, int count)
{
    QByteArray comments;
    for (int i = 0; i < count; ++i)
        comments.append("\xFF\xFE\x00\x02", 4);
    return jpeg.left(2) + comments + jpeg.mid(2);
}

QString exifMakeOf(const TSMat& image)
{
    const TMetaData meta = image.property("metaData").value<TMetaData>();
    const auto make = meta.exif().findKey(Exiv2::ExifKey("Exif.Image.Make"));
    return make == meta.exif().end() ? QString() : QString::fromStdString(make->toString());
}

} // namespace

// Without /proc (a chroot, some sandboxes) no name leads to the file the
// import opened and checked. Every format still opens through that open file,
// with the pixels and metadata it has where /proc is mounted (the JPEG checks,
// a JPEG-compressed TIFF's strips and a JPEG read from its bounded copy
// included), damaged and unknown files keep their reasons, and a camera raw,
// whose reader opens files by name only, is refused naming /proc.
TEST_F(OutsideModules, WithoutProcEveryFormatOpensOrTheRefusalNamesIt)
{
    IOTEST_IN_OWN_MOUNT_NAMESPACE();
    const cv::Mat picture = iotest::quadrants(96, 64);
    cv::Mat rgb;
    cv::cvtColor(picture, rgb, cv::COLOR_BGR2RGB);
    auto file = [&](const char* name) { return tmp.path() + "/" + name; };
    const iotest::SpecEdit made = [](OIIO::ImageSpec& s) { s.attribute("Make", "Velmora test camera"); };
    ASSERT_TRUE(iotest::writeImage(file("photo.jpg"), picture, made));
    ASSERT_TRUE(iotest::writeImage(file("photo.png"), picture));
    ASSERT_TRUE(iotest::writeImage(file("photo.tif"), picture, made));
    ASSERT_TRUE(iotest::writeImage(file("jpeg strips.tif"), picture,
                                   [](OIIO::ImageSpec& s) { s.attribute("compression", "jpeg"); }));
    ASSERT_TRUE(iotest::writeImage(file("photo.jp2"), picture));
    ASSERT_TRUE(iotest::writeBytes(file("photo.psd"), photoshopDocument(rgb)));
    ASSERT_TRUE(iotest::writeBayerDng(file("bayer.dng"), 64, 48, 40000, 20000, 8000));
    const QByteArray jpeg = iotest::readBytes(file("photo.jpg"));
    ASSERT_TRUE(iotest::writeBytes(file("many comments.jpg"), withComments(jpeg, 1500)));
    ASSERT_TRUE(iotest::writeBytes(file("cut.jpg"), jpeg.left(jpeg.size() / 2)));
    ASSERT_TRUE(iotest::writeBytes(file("notes.jpg"), "this is not an image\n"));
    const char* const names[] = {"photo.jpg", "photo.png",      "photo.tif",          "jpeg strips.tif",
                                 "photo.jp2", "photo.psd",      "many comments.jpg", "cut.jpg",
                                 "notes.jpg", "bayer.dng"};
    std::map<QString, Imported> withProc;
    for (const char* name : names) {
        withProc[name] = importFile(file(name));
        ASSERT_TRUE(withProc[name].done) << name;
    }
    ASSERT_TRUE(withProc["photo.psd"].ok && withProc["bayer.dng"].ok && !withProc["cut.jpg"].ok);
    ASSERT_EQ(exifMakeOf(withProc["photo.jpg"].image), "Velmora test camera");

    const iotest::TestMount noProc("/proc", "size=1m");
    ASSERT_TRUE(noProc.mounted) << std::strerror(errno);
    ASSERT_FALSE(QFileInfo::exists("/proc/self/fd/0"));
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const Imported& expected = withProc[name];
        const Imported r = importFile(file(name));
        ASSERT_TRUE(r.done);
        if (QString(name).endsWith(".dng")) {
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.error.toStdString(), "The image could not be read: the program reads this kind of file by "
                                             "name through /proc, which is not mounted here.\n"
                                                 + file(name).toStdString());
            continue;
        }
        EXPECT_EQ(r.error.toStdString(), expected.error.toStdString());
        if (!r.ok || !expected.ok) {
            EXPECT_EQ(r.ok, expected.ok);
            continue;
        }
        ASSERT_EQ(r.image.type(), expected.image.type());
        EXPECT_EQ(cv::norm(r.image.mat(), expected.image.mat(), cv::NORM_INF), 0.0);
        EXPECT_EQ(exifMakeOf(r.image), exifMakeOf(expected.image));
    }
}
