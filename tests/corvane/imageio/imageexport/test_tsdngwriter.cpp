// The TIFF directory writer: which entries reach which directory, the forms
// libtiff is handed, the directory layout of TIFF and DNG files, and failures.
#include "exporttestutils.h"
#include "corvane/imageio/tsdngwriter.h"
#include "core/messagelog.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <OpenImageIO/imageio.h>
#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstring>

namespace {

QByteArray f32(float f)
{
    QByteArray b(4, 0);
    std::memcpy(b.data(), &f, 4);
    return b;
}

TSExifData ifd0(uint32_t type, const QByteArray& data, uint32_t count, uint32_t tag)
{
    return TSExifData(type, data, count, tag, "IFD0", "Exif", "Image", QString::number(tag));
}

cv::Mat gradient16(int w, int h, int channels = 3)
{
    cv::Mat m(h, w, CV_16UC(channels));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < channels; ++c)
                m.ptr<uint16_t>(y)[x * channels + c] = uint16_t((x * 65535 / std::max(1, w - 1) + c * 9000 + y * 7) & 0xFFFF);
    return m;
}

// Writes one file with the given entries and returns whether the writer
// reported success.
bool writeFile(const QString& path, bool dng, cv::Mat image, const QList<TSExifData>& entries,
               const QString& source = QString())
{
    TSDNGWriter w(dng);
    w.addImage(image, false);
    w.addMetaData(ifd0(4, TSExifData::longs({uint32_t(image.cols)}), 1, 256));
    if (!source.isEmpty())
        w.parseMetaData(source);
    for (const TSExifData& e : entries)
        w.addMetaData(e);
    return w.writeMetaData(TIFFOpen(QFile::encodeName(path).constData(), "w"));
}

struct Dir { uint32_t subfileType = 0, width = 0, height = 0; uint16_t bits = 0, spp = 0; };

// The first directory, and its first sub-directory when there is one.
bool readLayout(const QString& path, Dir& first, Dir& sub, bool& hasSub)
{
    TIFF* t = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (!t)
        return false;
    const auto read = [&](Dir& d) {
        TIFFGetField(t, TIFFTAG_SUBFILETYPE, &d.subfileType);
        TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &d.width);
        TIFFGetField(t, TIFFTAG_IMAGELENGTH, &d.height);
        TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &d.bits);
        TIFFGetField(t, TIFFTAG_SAMPLESPERPIXEL, &d.spp);
    };
    read(first);
    uint16_t n = 0;
    uint64_t* offsets = nullptr;
    hasSub = TIFFGetField(t, TIFFTAG_SUBIFD, &n, &offsets) && n > 0;
    if (hasSub) {
        const uint64_t off = offsets[0];
        hasSub = TIFFSetSubDirectory(t, off);
        if (hasSub)
            read(sub);
    }
    TIFFClose(t);
    return true;
}

} // namespace

TEST(TSDNGWriter, ThumbnailKeepsAspectWithinTheLongerSide256)
{
    struct Case { int w, h, tw, th; };
    for (const Case c : {Case{4000, 3000, 256, 192}, Case{200, 100, 200, 100}, Case{300, 1000, 76, 256},
                         Case{256, 256, 256, 256}}) {
        TSDNGWriter w(false);
        cv::Mat image(c.h, c.w, CV_16UC3, cv::Scalar(65535, 32896, 0));
        w.addImage(image, false);
        EXPECT_EQ(w.thumbnail().cols, c.tw) << c.w << "x" << c.h;
        EXPECT_EQ(w.thumbnail().rows, c.th) << c.w << "x" << c.h;
        EXPECT_EQ(w.thumbnail().type(), CV_8UC3);
        EXPECT_EQ(w.thumbnail().at<cv::Vec3b>(0, 0), cv::Vec3b(255, 128, 0));
    }
}

TEST(TSDNGWriter, LaterEntryOfTheSameTagReplacesTheEarlier)
{
    TSDNGWriter w(false);
    w.addMetaData(ifd0(5, f32(100.f), 1, 282));
    w.addMetaData(ifd0(5, f32(250.f), 1, 282));
    ASSERT_EQ(w.directories().value("IFD0").size(), 1);
    float v;
    std::memcpy(&v, w.directories().value("IFD0").value(282).data.constData(), 4);
    EXPECT_EQ(v, 250.f);
}

TEST(TSDNGWriter, DirectoryLayoutOfTiffAndDng)
{
    QTemporaryDir dir;
    const cv::Mat image = gradient16(600, 400);
    struct Case { bool dng; const char* name; };
    for (const Case c : {Case{false, "a.tif"}, Case{true, "a.dng"}}) {
        const QString path = dir.filePath(c.name);
        ASSERT_TRUE(writeFile(path, c.dng, image, {}));
        Dir first, sub;
        bool hasSub = false;
        ASSERT_TRUE(readLayout(path, first, sub, hasSub));
        ASSERT_TRUE(hasSub) << c.name;
        const Dir& full = c.dng ? sub : first;
        const Dir& preview = c.dng ? first : sub;
        EXPECT_EQ(full.subfileType, 0u) << c.name;
        EXPECT_EQ(full.width, 600u);
        EXPECT_EQ(full.height, 400u);
        EXPECT_EQ(full.bits, 16);
        EXPECT_EQ(preview.subfileType, uint32_t(FILETYPE_REDUCEDIMAGE)) << c.name;
        EXPECT_EQ(preview.width, 256u);
        EXPECT_EQ(preview.height, 170u);
        EXPECT_EQ(preview.bits, 8);

        // tiffdump shows the same layout: one top-level directory with a SubIFD.
        const QString dump = QString::fromLatin1(vltest::runTool("tiffdump", {path}));
        EXPECT_EQ(dump.count("Directory "), 1) << dump.toStdString();
        EXPECT_TRUE(dump.contains("SubIFD (330)")) << c.name;
    }
}

TEST(TSDNGWriter, RawTagsReachOnlyDngFilesAndOnlyKnownGroupsAreWritten)
{
    QTemporaryDir dir;
    const cv::Mat image = gradient16(64, 48);
    const TSExifData colorMatrix = ifd0(10, TSExifData::longs({1, 1, 0, 1, 0, 1, 0, 1, 1, 1, 0, 1, 0, 1, 0, 1, 1, 1}), 9, 50721);
    const TSExifData interop(2, QByteArray("R98\0", 4), 4, 1, "Iop", "Exif", "Iop", "InteroperabilityIndex");
    const TSExifData maker(2, QByteArray("hello\0", 6), 6, 0x0006, "Canon", "Exif", "Canon", "ImageType");
    for (bool dng : {false, true}) {
        const QString path = dir.filePath(dng ? "raw.dng" : "raw.tif");
        ASSERT_TRUE(writeFile(path, dng, image, {colorMatrix, interop, maker}));
        const QJsonObject meta = vltest::exiftool(path, {"-n"});
        EXPECT_EQ(meta.contains("IFD0:ColorMatrix1"), dng) << path.toStdString();
        for (auto it = meta.begin(); it != meta.end(); ++it) {
            EXPECT_FALSE(it.key().startsWith("InteropIFD")) << it.key().toStdString();
            EXPECT_FALSE(it.key().startsWith("Canon")) << it.key().toStdString();
        }
    }
}

TEST(TSDNGWriter, SourceMetadataWithoutThumbnailOrRawTags)
{
    QTemporaryDir dir;
    const QString source = dir.filePath("source.jpg");
    vltest::makeMetadataSource(source, vltest::iccResource("Adobe98.icc"));
    const cv::Mat image = gradient16(120, 80);
    for (bool dng : {false, true}) {
        TSDNGWriter w(dng);
        w.parseMetaData(source);
        for (auto g = w.directories().begin(); g != w.directories().end(); ++g) {
            for (const TSExifData& e : g.value()) {
                EXPECT_FALSE(TSDNGWriter::isDngTag(e.tag)) << e.key().toStdString();
                EXPECT_NE(e.groupName.toLower(), QString("thumbnail")) << e.key().toStdString();
            }
        }
        EXPECT_TRUE(w.directories().value("IFD0").contains(700));    // XMP packet
        EXPECT_TRUE(w.directories().value("IFD0").contains(33723));  // IPTC
        EXPECT_EQ(w.directories().value("IFD0").contains(34675), !dng); // ICC: TIFF only

        const QString path = dir.filePath(dng ? "meta.dng" : "meta.tif");
        ASSERT_TRUE(writeFile(path, dng, image, {}, source));
        const QJsonObject meta = vltest::exiftool(path, {"-n"});
        EXPECT_EQ(meta.value("IFD0:Orientation").toInt(), 1);
        EXPECT_EQ(meta.value("IFD0:Make").toString(), QString("Velmora Test Camera"));
        EXPECT_EQ(meta.value("ExifIFD:DateTimeOriginal").toString(), QString("2021:05:06 07:08:09"));
        EXPECT_NEAR(meta.value("GPS:GPSLatitude").toDouble(), 48.8566667, 1e-6);
        EXPECT_EQ(meta.value("GPS:GPSLatitudeRef").toString(), QString("N"));
        EXPECT_EQ(meta.value("IPTC:Keywords").toString(), QString("cat"));
        EXPECT_EQ(meta.value("XMP-dc:Title").toString(), QString("Chelsea"));
        EXPECT_FALSE(meta.contains("IFD0:DNGVersion") && !dng);
        EXPECT_FALSE(meta.contains("IFD1:ThumbnailImage"));
    }
}

TEST(TSDNGWriter, GpsRationalsAreHandedOverAsValues)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("gps.tif");
    const TSExifData lat(5, TSExifData::longs({48, 1, 51, 1, 2400, 100}), 3, 2, "GPSInfo", "Exif", "GPSInfo", "GPSLatitude");
    const TSExifData ref(2, QByteArray("N\0", 2), 2, 1, "GPSInfo", "Exif", "GPSInfo", "GPSLatitudeRef");
    ASSERT_TRUE(writeFile(path, false, gradient16(32, 32), {lat, ref}));
    TIFF* t = TIFFOpen(QFile::encodeName(path).constData(), "r");
    ASSERT_NE(t, nullptr);
    uint64_t gpsOffset = 0;
    ASSERT_TRUE(TIFFGetField(t, TIFFTAG_GPSIFD, &gpsOffset));
    ASSERT_TRUE(TIFFReadGPSDirectory(t, gpsOffset));
    double* values = nullptr;
    ASSERT_TRUE(TIFFGetField(t, GPSTAG_LATITUDE, &values));
    EXPECT_DOUBLE_EQ(values[0], 48.0);
    EXPECT_DOUBLE_EQ(values[1], 51.0);
    EXPECT_DOUBLE_EQ(values[2], 24.0);
    TIFFClose(t);
}

TEST(TSDNGWriter, LayoutTagsOfATiledSourceDoNotBreakTheFile)
{
    // A tiled, predicted RGBA source: its tile, predictor and extra-sample
    // tags describe its own pixels and must not reach the new file.
    QTemporaryDir dir;
    const QString source = dir.filePath("tiled.tif");
    {
        cv::Mat rgba = gradient16(96, 64, 4);
        auto out = OIIO::ImageOutput::create("tif");
        OIIO::ImageSpec spec(96, 64, 4, OIIO::TypeDesc::UINT16);
        spec.tile_width = 32;
        spec.tile_height = 32;
        spec.attribute("compression", "lzw");
        spec.attribute("tiff:Predictor", 2);
        ASSERT_TRUE(out->open(source.toStdString(), spec));
        ASSERT_TRUE(out->write_image(OIIO::TypeDesc::UINT16, rgba.data));
        out->close();
    }
    const cv::Mat image = gradient16(80, 50);
    const QString path = dir.filePath("out.tif");
    ASSERT_TRUE(writeFile(path, false, image, {}, source));
    const cv::Mat back = vltest::readImage16(path);
    ASSERT_EQ(back.type(), CV_16UC3);
    EXPECT_EQ(cv::norm(back, image, cv::NORM_INF), 0.0);
}

// Samples the file cannot hold are refused with the writer's own log line,
// the type it was given after it.
TEST(TSDNGWriter, UnsupportedSampleTypesAreRefusedWithTheirType)
{
    QTemporaryDir dir;
    const struct
    {
        bool dng;
        int type;
        const char* name;
    } cases[] = {{true, CV_32FC3, "CV_32FC3"}, {true, CV_16UC1, "CV_16UC1"}, {false, CV_32SC3, "CV_32SC3"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vltest::MessageLog log;
        EXPECT_FALSE(writeFile(dir.filePath("refused.tif"), c.dng, cv::Mat(32, 48, c.type, cv::Scalar::all(1)), {}));
        EXPECT_EQ(log.count(QStringLiteral("!!!!!ERROR!!!! --- outputToDNG() - m_image type must be CV_16UC3!!!! ")
                            + c.name),
                  1)
            << log.messages().join('\n').toStdString();
    }
}

TEST(TSDNGWriter, FailingWriteIsReported)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("big.tif");
    bool ok = true;
    vltest::withFileSizeLimit(64 * 1024, [&] { ok = writeFile(path, false, gradient16(400, 300), {}); });
    EXPECT_FALSE(ok);
}
