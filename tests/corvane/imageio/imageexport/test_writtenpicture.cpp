// What a save writes describes the picture it writes: orientation and size
// in Exif and XMP follow the written pixels on every road ("Apply" over a
// JPEG, PNG or TIFF, Save As to JPEG, PNG, TIFF and DNG), and a MakerNote
// keeps its offsets or is left out; read back by exiftool, LibRaw and the
// reader itself.
#include "corvane/imageio/imageiomanager.h"
#include "corvane/imageio/timagespec.h"
#include "core/messagelog.h"
#include "exporttestutils.h"
#include "imageio/imagefixtures.h"
#include "imageio/metadatafixtures.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
#include <tiffio.h>

namespace {

struct Road
{
    const char* source; // suffix of the photo
    const char* target; // suffix written; empty: "Apply"
};

void PrintTo(const Road& r, std::ostream* os)
{
    *os << r.source << " -> " << (*r.target ? r.target : "(Apply)");
}

std::string roadName(const ::testing::TestParamInfo<Road>& info)
{
    return std::string(info.param.source) + "_" + (*info.param.target ? info.param.target : "apply");
}

const Road kRoads[] = {{"jpg", ""}, {"png", ""}, {"tif", ""}, {"jpg", "jpg"}, {"jpg", "png"},
                       {"jpg", "tif"}, {"jpg", "dng"}, {"tif", "tif"}, {"tif", "dng"}, {"png", "tif"}};

class WrittenOrientation : public ::testing::TestWithParam<Road>
{
};

// The photo is stored on its side (96 x 64) and says so in Exif and XMP
// (orientation 6), with its stored size in both: the picture is 64 x 96.
// Every save writes it upright and says so, with the upright size; opened
// again, and saved over again, it stays upright.
TEST_P(WrittenOrientation, ExifAndXmpSayUprightAtTheWrittenSize)
{
    const Road road = GetParam();
    QTemporaryDir dir;
    const QString photo = dir.filePath(QStringLiteral("photo.") + road.source);
    const cv::Mat stored = iotest::quadrants(96, 64);
    ASSERT_TRUE(iotest::writeImage(photo, stored));
    int status = -1;
    vltest::runTool("exiftool",
                    {"-q", "-q", "-m", "-overwrite_original", "-n", "-IFD0:Orientation=6", "-XMP-tiff:Orientation=6",
                     "-ExifIFD:ExposureTime=0.004", "-ExifIFD:ExifImageWidth=96", "-ExifIFD:ExifImageHeight=64",
                     "-XMP-exif:ExifImageWidth=96", "-XMP-exif:ExifImageHeight=64", "-XMP-tiff:ImageWidth=96",
                     "-XMP-tiff:ImageHeight=64", "-XMP-dc:Title=side", photo},
                    &status);
    ASSERT_EQ(status, 0);
    TImageSpec spec;
    const cv::Mat upright = vltest::openUpright(photo, spec);
    ASSERT_EQ(upright.size(), cv::Size(64, 96));

    // "Apply" twice: each save is opened again and saved over.
    const int saves = *road.target ? 1 : 2;
    QString written;
    for (int i = 0; i < saves; ++i) {
        written = vltest::saveLikeTheProgram(photo, dir.path(), road.target);
        ASSERT_FALSE(written.isEmpty());
    }
    const QJsonObject tags = vltest::exiftool(written, {"-n"});
    ASSERT_EQ(tags.value("XMP-dc:Title").toString(), QString("side"));
    for (const QString& key : tags.keys()) {
        const int value = tags.value(key).toInt();
        if (key.endsWith(":Orientation"))
            EXPECT_EQ(value, 1) << key.toStdString();
        if (key == "ExifIFD:ExifImageWidth" || key == "XMP-exif:ExifImageWidth" || key == "XMP-tiff:ImageWidth")
            EXPECT_EQ(value, 64) << key.toStdString();
        if (key == "ExifIFD:ExifImageHeight" || key == "XMP-exif:ExifImageHeight" || key == "XMP-tiff:ImageHeight")
            EXPECT_EQ(value, 96) << key.toStdString();
    }
    for (const char* key : {"XMP-tiff:Orientation", "XMP-exif:ExifImageWidth", "XMP-tiff:ImageWidth"})
        EXPECT_TRUE(tags.contains(key)) << key;
    // A JPEG gives its size in Exif too; a TIFF or DNG in its own tags only.
    const QString format = *road.target ? road.target : road.source;
    if (format == "jpg")
        EXPECT_TRUE(tags.contains("ExifIFD:ExifImageWidth"));
    if (format == "tif" || format == "dng")
        EXPECT_FALSE(tags.contains("ExifIFD:ExifImageWidth"));

    TImageSpec again;
    const cv::Mat reopened = vltest::openUpright(written, again);
    ASSERT_EQ(reopened.size(), cv::Size(64, 96));
    if (QString(road.target) != "dng") {
        // The quadrants stand where they stood upright (a turned picture
        // would put other colours in each).
        cv::Mat a, b;
        reopened.convertTo(a, CV_32F);
        upright.convertTo(b, CV_32F);
        EXPECT_LT(cv::norm(a, b, cv::NORM_L1) / double(a.total() * a.channels()), 1500.0);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryRoad, WrittenOrientation, ::testing::ValuesIn(kRoads), roadName);

struct NoteRoad
{
    Road road;
    bool canon;
};

void PrintTo(const NoteRoad& r, std::ostream* os)
{
    PrintTo(r.road, os);
    *os << (r.canon ? " Canon" : " unfamiliar");
}

class WrittenMakerNote : public ::testing::TestWithParam<NoteRoad>
{
};

// A Canon-style note comes out where its offsets point at its own values
// (exiftool reads them and warns of nothing, LibRaw reads the DNG); an
// unfamiliar one is left out, said so in the log, and the DNG still opens.
TEST_P(WrittenMakerNote, KeepsItsOffsetsOrIsLeftOut)
{
    const NoteRoad p = GetParam();
    QTemporaryDir dir;
    const QString photo = dir.filePath(QStringLiteral("photo.") + p.road.source);
    ASSERT_TRUE(iotest::writeImage(photo, iotest::quadrants(96, 64)));
    if (QString(p.road.source).startsWith("be.")) {
        // A big-endian TIFF, which a save over it keeps.
        int status = -1;
        vltest::runTool("tiffcp", {"-B", photo, photo + ".be"}, &status);
        ASSERT_EQ(status, 0);
        ASSERT_TRUE(QFile::remove(photo) && QFile::rename(photo + ".be", photo));
    }
    ASSERT_TRUE(iotest::addMakerNote(photo, p.canon));
    const bool bigEndian = QString(p.road.source).startsWith("be.");
    ASSERT_EQ(iotest::readBytes(photo).startsWith("MM"), bigEndian);
    ASSERT_FALSE(vltest::exiftoolWarnings(photo).join('\n').contains("aker")) << vltest::exiftoolWarnings(photo).join('\n').toStdString();

    vltest::MessageLog log;
    const QString written = vltest::saveLikeTheProgram(photo, dir.path(), p.road.target);
    ASSERT_FALSE(written.isEmpty()) << log.messages().filter("!!!").join('\n').toStdString();
    EXPECT_EQ(iotest::readBytes(written).startsWith("MM"), bigEndian);
    const QJsonObject tags = vltest::exiftool(written);
    for (const QString& warning : vltest::exiftoolWarnings(written))
        EXPECT_FALSE(warning.contains("aker")) << warning.toStdString();
    if (p.canon) {
        EXPECT_EQ(tags.value("Canon:OwnerName").toString(), QString("Jane Owner"))
            << log.messages().filter("aker").join('\n').toStdString();
        EXPECT_EQ(tags.value("Canon:CanonFirmwareVersion").toString(), QString("Firmware Version 1.1.1"));
        EXPECT_EQ(tags.value("Canon:CanonImageType").toString(), QString("Canon EOS 5D"));
    } else {
        for (const QString& key : tags.keys())
            EXPECT_FALSE(key.contains("MakerNote")) << key.toStdString();
        EXPECT_TRUE(log.contains("MakerNote is of a kind the metadata library does not know"));
    }
    EXPECT_EQ(tags.value("IFD0:Make").toString(), QString(p.canon ? "Canon" : "Acme Optics"));
    if (QString(p.road.target) == "dng") {
        int identified = -1, decoded = -1;
        const QByteArray identity = vltest::runTool("raw-identify", {"-v", written}, &identified);
        EXPECT_EQ(identified, 0) << identity.toStdString();
        EXPECT_TRUE(QString::fromUtf8(identity).contains(QRegularExpression("Image size: +96 x 64")))
            << identity.toStdString();
        vltest::runTool("dcraw_emu", {"-T", written}, &decoded);
        EXPECT_EQ(decoded, 0);
        EXPECT_TRUE(QFileInfo(written + ".tiff").size() > 64 * 96 * 3);
        TImageSpec spec;
        EXPECT_EQ(vltest::openUpright(written, spec).size(), cv::Size(96, 64));
    }
}

const NoteRoad kNoteRoads[] = {
    {{"jpg", "tif"}, true},  {{"jpg", "dng"}, true},  {{"tif", ""}, true},   {{"tif", "dng"}, true},
    {{"jpg", ""}, true},     {{"jpg", "png"}, true},  {{"be.tif", ""}, true},  {{"jpg", "tif"}, false},
    {{"jpg", "dng"}, false},
    {{"tif", ""}, false},    {{"jpg", "jpg"}, false}, {{"jpg", "png"}, false},
};

INSTANTIATE_TEST_SUITE_P(EveryRoad, WrittenMakerNote, ::testing::ValuesIn(kNoteRoads),
                         [](const ::testing::TestParamInfo<NoteRoad>& info) {
                             return QString(info.param.road.source).remove('.').toStdString() + "_"
                                 + (*info.param.road.target ? info.param.road.target : "apply")
                                 + (info.param.canon ? "_canon" : "_unfamiliar");
                         });

} // namespace

namespace {

class BlocksKept : public ::testing::TestWithParam<Road>
{
};

// What the photo holds beside the camera's data stays where the written
// format has a place for it: a JPEG's comment as it is (not replaced by a
// description), the Photoshop resources beside IPTC (in a JPEG's APP13 and a
// TIFF's ImageResources), the Interoperability directory and the Windows
// text tags (in a TIFF or DNG).
TEST_P(BlocksKept, EveryBlockTheTargetHolds)
{
    const Road road = GetParam();
    QTemporaryDir dir;
    const QString photo = dir.filePath(QStringLiteral("photo.") + road.source);
    ASSERT_TRUE(iotest::writeImage(photo, iotest::quadrants(96, 64)));
    int status = -1;
    QStringList args{"-q", "-q", "-m", "-overwrite_original", "-IFD0:ImageDescription=the description",
                     "-XMP-dc:Description=the XMP description", "-XPTitle=xp title", "-XPKeywords=one;two",
                     "-XPComment=xp comment", "-InteropIndex=R98", "-InteropVersion=0100",
                     "-Photoshop:CopyrightFlag=True", "-Photoshop:URL=https://example.org/x", "-IPTC:Keywords=kept"};
    if (QString(road.source) == "jpg")
        args << "-Comment=the comment, as it is";
    vltest::runTool("exiftool", args << photo, &status);
    ASSERT_EQ(status, 0);
    const QJsonObject before = vltest::exiftool(photo);
    ASSERT_EQ(before.value("Photoshop:URL").toString(), QString("https://example.org/x"));
    ASSERT_EQ(before.value("Photoshop:CopyrightFlag"), QJsonValue(true));

    const QString written = vltest::saveLikeTheProgram(photo, dir.path(), road.target);
    ASSERT_FALSE(written.isEmpty());
    const QJsonObject after = vltest::exiftool(written);
    const QString target = *road.target ? road.target : road.source;
    if (target == "jpg" && QString(road.source) == "jpg")
        EXPECT_EQ(after.value("File:Comment").toString(), QString("the comment, as it is"));
    if (target == "jpg" || target == "tif") {
        EXPECT_EQ(after.value("Photoshop:CopyrightFlag"), QJsonValue(true));
        EXPECT_EQ(after.value("Photoshop:URL").toString(), QString("https://example.org/x"));
    }
    if (target == "tif" || target == "dng") {
        EXPECT_EQ(after.value("InteropIFD:InteropIndex").toString(), before.value("InteropIFD:InteropIndex").toString());
        EXPECT_EQ(after.value("InteropIFD:InteropVersion").toString(), QString("0100"));
        for (const char* key : {"IFD0:XPTitle", "IFD0:XPKeywords", "IFD0:XPComment"})
            EXPECT_EQ(after.value(key).toString(), before.value(key).toString()) << key;
    }
    EXPECT_EQ(after.value("IPTC:Keywords").toString(), QString("kept"));
    // No warning of the blocks kept (exiftool finds an Interoperability
    // directory unusual in a TIFF: "[minor] ... not allowed in TIFF").
    const QRegularExpression kept("Photoshop|XP|Interop|Comment|IPTC digest|IPTCDigest");
    for (const QString& warning : vltest::exiftoolWarnings(written))
        EXPECT_TRUE(vltest::exiftoolWarnings(photo).contains(warning) || !warning.contains(kept)
                    || warning.contains("not allowed in TIFF"))
            << warning.toStdString();
}

const Road kBlockRoads[] = {{"jpg", ""}, {"jpg", "jpg"}, {"jpg", "tif"}, {"jpg", "dng"},
                            {"tif", ""}, {"tif", "tif"}, {"tif", "jpg"}, {"jpg", "png"}};

INSTANTIATE_TEST_SUITE_P(EveryRoad, BlocksKept, ::testing::ValuesIn(kBlockRoads), roadName);

} // namespace

namespace {

// Values that describe the written pixels are derived from them: one
// resolution in JFIF and Exif (value and unit), the PNG's time of the save,
// and no page of the old picture.
TEST(DerivedValues, OneResolutionInJfifAndExif)
{
    struct Case
    {
        const char* name;
        QStringList tags;
        const char* target; // empty: "Apply"
        int density;
        const char* unit;
    };
    const Case cases[] = {
        // Save As: the program's 300 dpi in both.
        {"Save As over Exif dots per cm", {"-JFIF:XResolution=300", "-JFIF:YResolution=300",
                                           "-JFIF:ResolutionUnit=inches", "-IFD0:XResolution=200",
                                           "-IFD0:YResolution=200", "-IFD0:ResolutionUnit=cm"}, "jpg", 300, "inches"},
        // "Apply": the photo's own resolution, the Exif one where JFIF has no unit.
        {"Apply with only Exif dpi", {"-JFIF:XResolution=1", "-JFIF:YResolution=1", "-JFIF:ResolutionUnit=None",
                                      "-IFD0:XResolution=240", "-IFD0:YResolution=240",
                                      "-IFD0:ResolutionUnit=inches"}, "", 240, "inches"},
        {"Apply with dots per cm", {"-JFIF:XResolution=1", "-JFIF:YResolution=1", "-JFIF:ResolutionUnit=None",
                                    "-IFD0:XResolution=80", "-IFD0:YResolution=80", "-IFD0:ResolutionUnit=cm"},
         "", 80, "cm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString photo = dir.filePath("photo.jpg");
        ASSERT_TRUE(iotest::writeImage(photo, iotest::quadrants(96, 64)));
        int status = -1;
        vltest::runTool("exiftool", QStringList{"-q", "-q", "-m", "-overwrite_original", "-IFD0:Make=Velmora"} + c.tags
                                        + QStringList{photo},
                        &status);
        ASSERT_EQ(status, 0);
        const QString written = vltest::saveLikeTheProgram(photo, dir.path(), c.target);
        ASSERT_FALSE(written.isEmpty());
        const QJsonObject tags = vltest::exiftool(written);
        EXPECT_EQ(tags.value("JFIF:XResolution").toInt(), c.density);
        EXPECT_EQ(tags.value("IFD0:XResolution").toInt(), c.density);
        EXPECT_EQ(tags.value("JFIF:ResolutionUnit").toString(), QString(c.unit));
        EXPECT_EQ(tags.value("IFD0:ResolutionUnit").toString(), QString(c.unit));
    }
}

// Every save writes the time it was made, in the ASCII digits the formats
// hold whatever the user's locale: test_imageexport_savetime runs this again
// in a Persian one, whose own digits a time in the locale would have.
TEST(DerivedValues, ASaveWritesTheTimeOfTheSave)
{
    struct Case {
        const char* target; // Save As to this suffix; empty: a save over the PNG
        const char* tag;
    };
    for (const Case& c : {Case{"", "PNG:ModifyDate"}, Case{"png", "PNG:ModifyDate"}, Case{"tif", "IFD0:ModifyDate"},
                          Case{"dng", "IFD0:ModifyDate"}}) {
        SCOPED_TRACE(*c.target ? c.target : "over the PNG");
        QTemporaryDir dir;
        const QString photo = dir.filePath("photo.png");
        ASSERT_TRUE(iotest::writeImage(photo, iotest::quadrants(96, 64),
                                       [](OIIO::ImageSpec& s) { s.attribute("DateTime", "2001:02:03 04:05:06"); }));
        ASSERT_EQ(vltest::exiftool(photo).value("PNG:ModifyDate").toString(), QString("2001:02:03 04:05:06"));
        const QDateTime before = QDateTime::currentDateTime().addSecs(-2);
        const QString written = vltest::saveLikeTheProgram(photo, dir.path(), c.target);
        ASSERT_FALSE(written.isEmpty());
        const QString text = vltest::exiftool(written).value(c.tag).toString();
        const QDateTime time = QLocale::c().toDateTime(text, "yyyy:MM:dd hh:mm:ss");
        EXPECT_TRUE(time.isValid()) << text.toStdString();
        EXPECT_GE(time, before);
        EXPECT_LE(time, QDateTime::currentDateTime().addSecs(2));
        for (const QString& warning : vltest::exiftoolWarnings(written))
            EXPECT_FALSE(warning.contains("date/time")) << warning.toStdString();
    }
}

// A TIFF whose second page is a reduced-resolution preview of the first:
// after "Apply" no page of the file shows the old picture.
TEST(DerivedValues, ATiffsPreviewPageNeverShowsTheOldPicture)
{
    QTemporaryDir dir;
    const QString photo = dir.filePath("photo.tif");
    const cv::Mat old = iotest::quadrants(96, 64);
    cv::Mat preview;
    cv::resize(old, preview, cv::Size(48, 32), 0, 0, cv::INTER_AREA);
    TIFF* tif = TIFFOpen(QFile::encodeName(photo).constData(), "w");
    ASSERT_TRUE(tif);
    for (const cv::Mat& page : {old, preview}) {
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, page.cols == old.cols ? 0 : FILETYPE_REDUCEDIMAGE);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(page.cols));
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(page.rows));
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(page.rows));
        for (int y = 0; y < page.rows; ++y)
            ASSERT_EQ(TIFFWriteScanline(tif, const_cast<uchar*>(page.ptr(y)), uint32_t(y)), 1);
        ASSERT_EQ(TIFFWriteDirectory(tif), 1);
    }
    TIFFClose(tif);

    TImageSpec spec;
    cv::Mat pixels = vltest::openUpright(photo, spec);
    ASSERT_EQ(pixels.size(), old.size());
    // The new picture: the quadrants turned half a turn.
    cv::flip(pixels, pixels, -1);
    int space = -1;
    ASSERT_TRUE(ImageIOManager::exportImage(false, photo, photo, pixels, spec, space, 300, 0, 90, 1, 60, 0, 0, false,
                                            true, true));
    cv::Mat turned8;
    cv::flip(old, turned8, -1);
    tif = TIFFOpen(QFile::encodeName(photo).constData(), "r");
    ASSERT_TRUE(tif);
    do {
        uint32_t width = 0, height = 0;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
        cv::Mat rgba(int(height), int(width), CV_8UC4);
        ASSERT_EQ(TIFFReadRGBAImageOriented(tif, width, height, reinterpret_cast<uint32_t*>(rgba.data),
                                            ORIENTATION_TOPLEFT, 0),
                  1);
        cv::Mat rgb, expected;
        cv::cvtColor(rgba, rgb, cv::COLOR_RGBA2RGB);
        cv::resize(turned8, expected, rgb.size(), 0, 0, cv::INTER_AREA);
        EXPECT_LT(cv::norm(rgb, expected, cv::NORM_L1) / double(rgb.total() * 3), 8.0)
            << "page " << TIFFCurrentDirectory(tif) << " of " << width << " x " << height;
    } while (TIFFReadDirectory(tif) == 1);
    TIFFClose(tif);
}

} // namespace
