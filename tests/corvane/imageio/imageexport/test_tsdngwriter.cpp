// The TIFF directory writer: which entries reach which directory, the forms
// libtiff is handed, the directory layout of TIFF and DNG files, and failures.
#include "exporttestutils.h"
#include "corvane/imageio/tsdngwriter.h"
#include "core/messagelog.h"
#include "imageio/tifflayouts.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <OpenImageIO/imageio.h>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstring>

namespace {

// Gives the four bytes of the float in the machine's order, the form in which memcpy gets the same
// value back out of an entry's data.
QByteArray f32(float f)
{
    QByteArray b(4, 0);
    std::memcpy(b.data(), &f, 4);
    return b;
}

// Builds an entry for the group "IFD0", the key under which the tests look it up in directories().
// The tag's number also serves as its name, so tests need only the type, the bytes, the count and
// the number.
TSExifData ifd0(uint32_t type, const QByteArray& data, uint32_t count, uint32_t tag)
{
    return TSExifData(type, data, count, tag, "IFD0", "Exif", "Image", QString::number(tag));
}

// Samples rise across the row from 0 to 65535, with 9000 added per channel and 7 per row, and wrap
// at 16 bits. With w = 64, pixel 1 holds 1040 in channel 0 and 10040 in channel 1. Channels and
// rows thus differ, and an exact comparison notices swapped channels or shifted rows. The max()
// keeps a picture one column wide from dividing by zero.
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
    // The order matters because a later entry of the same tag replaces an earlier one: the
    // source's metadata goes in after the width set here, and the caller's own entries go in last,
    // so they win over both.
    TSDNGWriter w(dng);
    w.addImage(image, false);
    w.addMetaData(ifd0(4, TSExifData::longs({uint32_t(image.cols)}), 1, 256));
    if (!source.isEmpty())
        w.parseMetaData(source);
    for (const TSExifData& e : entries)
        w.addMetaData(e);
    // The handle is passed straight on and not kept, so this helper has nothing left to close;
    // callers open the path afresh to read the result.
    return w.writeMetaData(TIFFOpen(QFile::encodeName(path).constData(), "w"));
}

// The zeros remain where a directory lacks a tag, since TIFFGetField leaves its argument alone
// then. For subfileType this is also the TIFF default, so a full-size page reads as 0 with or
// without the tag.
struct Dir { uint32_t subfileType = 0, width = 0, height = 0; uint16_t bits = 0, spp = 0; };

// The first directory, and its first sub-directory when there is one.
bool readLayout(const QString& path, Dir& first, Dir& sub, bool& hasSub)
{
    // False means only that the file did not open; a file without a sub-directory still gives
    // true, with hasSub false and sub left as it was.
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
        // The offset is copied first because the array belongs to the handle and is released when
        // libtiff moves to another directory.
        const uint64_t off = offsets[0];
        // An offset that leads to no readable directory counts as having no sub-directory.
        hasSub = TIFFSetSubDirectory(t, off);
        if (hasSub)
            read(sub);
    }
    TIFFClose(t);
    return true;
}

// The first page's samples as libtiff decodes them row by row, in the
// machine's byte order, of the given type; empty when it cannot.
cv::Mat libtiffSamples(const QString& path, int type)
{
    // The caller's type must match the file's samples, since libtiff writes whole rows straight
    // into matrices of that type. A missing file and a failed row both give an empty matrix.
    TIFF* t = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (!t)
        return cv::Mat();
    uint32_t w = 0, h = 0;
    uint16_t planar = PLANARCONFIG_CONTIG;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
    // Separate planes are read in one pass per channel, interleaved samples in a single pass. For
    // CV_16UC3 that is three CV_16UC1 matrices in the first case and one CV_16UC3 matrix in the
    // second.
    const int planes = planar == PLANARCONFIG_SEPARATE ? CV_MAT_CN(type) : 1;
    std::vector<cv::Mat> split;
    bool ok = true;
    for (int p = 0; p < planes; ++p) {
        split.emplace_back(int(h), int(w), planes > 1 ? CV_MAT_DEPTH(type) : type);
        // After a failed row ok stays false, which skips the remaining reads but still lets the
        // handle be closed below.
        for (uint32_t y = 0; ok && y < h; ++y)
            ok = TIFFReadScanline(t, split.back().ptr(int(y)), y, uint16_t(p)) == 1;
    }
    TIFFClose(t);
    // Merging restores the interleaved layout of the pictures the tests compare with; a single
    // matrix that already has all its channels comes through unchanged.
    cv::Mat m;
    if (ok)
        cv::merge(split, m);
    return m;
}

} // namespace

// The longer side shrinks to 256 and the other follows with its fraction cut off: 300 x 1000 gives
// 300 * 256 / 1000 = 76.8, so 76. A picture that already fits, such as 200 x 100, is not enlarged.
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
        // The 16-bit samples come down to 8 bits in the same channel order: 65535 becomes 255, and
        // 32896, which is 128 * 257, becomes 128.
        EXPECT_EQ(w.thumbnail().at<cv::Vec3b>(0, 0), cv::Vec3b(255, 128, 0));
    }
}

TEST(TSDNGWriter, LaterEntryOfTheSameTagReplacesTheEarlier)
{
    TSDNGWriter w(false);
    w.addMetaData(ifd0(5, f32(100.f), 1, 282));
    w.addMetaData(ifd0(5, f32(250.f), 1, 282));
    // One entry left after two additions shows that the tag number is the key within a group; the
    // value read below shows which of the two stayed.
    ASSERT_EQ(w.directories().value("IFD0").size(), 1);
    float v;
    std::memcpy(&v, w.directories().value("IFD0").value(282).data.constData(), 4);
    EXPECT_EQ(v, 250.f);
}

// Both formats hold the same two pictures in opposite places: a TIFF has the full picture first
// and the preview in the sub-directory, a DNG the preview first and the full picture below it. The
// preview of 600 x 400 is 256 x 170, as 400 * 256 / 600 = 170.67 loses its fraction.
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
        // From here on the checks name the pictures by role, so the same expectations serve both
        // formats.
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
    // Nine signed rationals as numerator and denominator pairs, hence 18 numbers for a count of 9;
    // they form the identity matrix. None is negative, so the unsigned helper yields the right
    // bits.
    const TSExifData colorMatrix = ifd0(10, TSExifData::longs({1, 1, 0, 1, 0, 1, 0, 1, 1, 1, 0, 1, 0, 1, 0, 1, 1, 1}), 9, 50721);
    // The explicit length keeps the closing NUL in the data, where the count of 4 includes it.
    const TSExifData interop(2, QByteArray("R98\0", 4), 4, 1, "Iop", "Exif", "Iop", "InteroperabilityIndex");
    const TSExifData maker(2, QByteArray("hello\0", 6), 6, 0x0006, "Canon", "Exif", "Canon", "ImageType");
    for (bool dng : {false, true}) {
        const QString path = dir.filePath(dng ? "raw.dng" : "raw.tif");
        ASSERT_TRUE(writeFile(path, dng, image, {colorMatrix, interop, maker}));
        const QJsonObject meta = vltest::exiftool(path, {"-n"});
        // The one expectation that differs between the two files: the matrix must be present in
        // the DNG and absent from the TIFF.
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
        // This writer is only filled and inspected, never written. The file further down comes
        // from writeFile with a writer of its own, so the test checks both what is collected from
        // the source and what arrives on disk.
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
        // Decimal degrees as exiftool computes them with -n: 48 + 51/60 + 24/3600 = 48.8566667.
        EXPECT_NEAR(meta.value("GPS:GPSLatitude").toDouble(), 48.8566667, 1e-6);
        EXPECT_EQ(meta.value("GPS:GPSLatitudeRef").toString(), QString("N"));
        EXPECT_EQ(meta.value("IPTC:Keywords").toString(), QString("cat"));
        EXPECT_EQ(meta.value("XMP-dc:Title").toString(), QString("Chelsea"));
        // The condition can only fail for the TIFF; a DNG passes with or without the tag.
        EXPECT_FALSE(meta.contains("IFD0:DNGVersion") && !dng);
        EXPECT_FALSE(meta.contains("IFD1:ThumbnailImage"));
    }
}

TEST(TSDNGWriter, GpsRationalsAreHandedOverAsValues)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("gps.tif");
    // Three rationals, 48/1, 51/1 and 2400/100, for degrees, minutes and seconds. The last has a
    // denominator other than 1, so it reads as 24 only if the division is done and the pairs are
    // not taken as plain numbers.
    const TSExifData lat(5, TSExifData::longs({48, 1, 51, 1, 2400, 100}), 3, 2, "GPSInfo", "Exif", "GPSInfo", "GPSLatitude");
    const TSExifData ref(2, QByteArray("N\0", 2), 2, 1, "GPSInfo", "Exif", "GPSInfo", "GPSLatitudeRef");
    ASSERT_TRUE(writeFile(path, false, gradient16(32, 32), {lat, ref}));
    TIFF* t = TIFFOpen(QFile::encodeName(path).constData(), "r");
    ASSERT_NE(t, nullptr);
    uint64_t gpsOffset = 0;
    ASSERT_TRUE(TIFFGetField(t, TIFFTAG_GPSIFD, &gpsOffset));
    // GPS tags have numbers of their own, such as 2 for the latitude, so the directory must be
    // read with libtiff's GPS field table before the tag can be asked for.
    ASSERT_TRUE(TIFFReadGPSDirectory(t, gpsOffset));
    double* values = nullptr;
    // libtiff returns a pointer into the handle's own memory, so the values are compared before
    // TIFFClose.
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
        // Closing completes the file, which writeFile reads as the metadata source below.
        out->close();
    }
    // Size and channel count both differ from the source's, 80 x 50 in three channels against 96 x
    // 64 in four, so a layout tag carried over would contradict the new pixels.
    const cv::Mat image = gradient16(80, 50);
    const QString path = dir.filePath("out.tif");
    ASSERT_TRUE(writeFile(path, false, image, {}, source));
    const cv::Mat back = vltest::readImage16(path);
    ASSERT_EQ(back.type(), CV_16UC3);
    EXPECT_EQ(cv::norm(back, image, cv::NORM_INF), 0.0);
}

// A compressed page is stored in strips of at most 1 MiB of samples, several
// to a page, which readers decode side by side; each strip holds the rows in
// the page's compression, predictor and byte order, so that tifffile (zlib's
// decoder and its own predictor) or libtiff's RGBA reader gives back every
// sample. An uncompressed page stays one strip, unless its samples of more
// than one byte are in the other byte order than the machine's: then it is
// cut into strips as well. Photo-like rows (a gradient
// with noise) and noise that does not compress at all; one page of more
// strips than are encoded at a time on two threads.
TEST(TSDNGWriter, CompressedPagesAreStripsEveryDecoderReadsExactly)
{
    constexpr int ZIP = COMPRESSION_ADOBE_DEFLATE, DEFLATE = COMPRESSION_DEFLATE, LZW = COMPRESSION_LZW,
                  PB = COMPRESSION_PACKBITS, NONE = COMPRESSION_NONE;
    const struct
    {
        const char* name;
        int type, width, height, compression, predictor;
        bool bigEndian, separate, noise;
    } rows[] = {
        {"grey32 float deflate, nine strips", CV_32FC1, 512, 8 * 512 + 100, ZIP, 1, false, false, false},
        {"grey16 deflate predictor", CV_16UC1, 1024, 1100, ZIP, 2, false, false, false},
        {"rgb16 deflate predictor big-endian", CV_16UC3, 512, 700, ZIP, 2, true, false, false},
        {"rgba16 deflate (8) noise", CV_16UC4, 256, 600, DEFLATE, 1, false, false, true},
        {"grey+alpha16 packbits big-endian", CV_16UC2, 512, 600, PB, 1, true, false, false},
        {"grey16 signed deflate predictor big-endian", CV_16SC1, 512, 1100, ZIP, 2, true, false, false},
        {"grey32 float deflate predictor 3 big-endian", CV_32FC1, 512, 600, ZIP, 3, true, false, false},
        {"rgb16 deflate predictor separate big-endian", CV_16UC3, 512, 1100, ZIP, 2, true, true, false},
        {"rgb8 lzw predictor separate", CV_8UC3, 1024, 1100, LZW, 2, false, true, false},
        {"rgb16 uncompressed big-endian", CV_16UC3, 700, 400, NONE, 1, true, false, false},
        {"rgb8 uncompressed big-endian", CV_8UC3, 700, 800, NONE, 1, true, false, false},
        {"rgb16 uncompressed separate big-endian", CV_16UC3, 1100, 600, NONE, 1, true, true, false},
        {"grey32 float uncompressed big-endian", CV_32FC1, 600, 600, NONE, 1, true, false, false},
        {"rgb16 uncompressed", CV_16UC3, 700, 400, NONE, 1, false, false, false},
    };
    // The thread count is a setting of the whole process, so the old one is kept and put back once
    // the files are written.
    const int threads = cv::getNumThreads();
    cv::setNumThreads(2);
    QTemporaryDir dir;
    QStringList paths;
    std::vector<cv::Mat> images;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // Seeding from the row's name makes a picture independent of the rows that ran before it.
        cv::RNG rng(unsigned(qHash(QString::fromLatin1(r.name))));
        cv::Mat image(r.height, r.width, r.type);
        const int depth = CV_MAT_DEPTH(r.type);
        const double top = depth == CV_8U ? 255 : depth == CV_16S ? 32767 : depth == CV_32F ? 1 : 65535;
        const double bottom = depth == CV_16S ? -32768 : 0;
        if (r.noise) {
            // The upper bound of a uniform fill is exclusive for integers, so 1 is added to let
            // 65535 occur; floats need no such step.
            rng.fill(image, cv::RNG::UNIFORM, bottom, top + (depth == CV_32F ? 0 : 1));
        } else {
            // The sum is built in double, where noise may run past the range of the type; the
            // conversion below then clamps integer samples instead of letting them wrap. Here x
            // counts samples, not pixels, and the ramp starts again after 4096 steps.
            cv::Mat ramp(r.height, r.width, CV_MAKETYPE(CV_64F, image.channels()));
            for (int y = 0; y < r.height; ++y)
                for (int x = 0; x < r.width * image.channels(); ++x)
                    ramp.ptr<double>(y)[x] = bottom + (top - bottom) * ((x + 3 * y) % 4096) / 4096.0;
            cv::Mat noise(ramp.size(), ramp.type());
            rng.fill(noise, cv::RNG::NORMAL, 0, (top - bottom) / 500);
            ramp += noise;
            ramp.convertTo(image, r.type);
        }
        images.push_back(image);
        paths << dir.filePath(QString::fromLatin1(r.name).replace(' ', '_') + ".tif");
        TSDNGWriter w(false);
        w.addImage(image, false);
        w.dropThumbnail();
        w.addMetaData(ifd0(3, TSExifData::shorts({uint16_t(r.compression)}), 1, 259));
        // Photometric 1 is grey with zero as black, 2 is RGB. Two channels are grey with alpha, so
        // they count as grey too.
        w.addMetaData(ifd0(3, TSExifData::shorts({uint16_t(image.channels() <= 2 ? 1 : 2)}), 1, 262));
        w.setPredictor(uint16_t(r.predictor));
        w.setPageLayout(0, r.separate);
        // "wb" and "wl" fix the file's byte order whatever the machine's own is.
        ASSERT_TRUE(w.writeMetaData(TIFFOpen(QFile::encodeName(paths.last()).constData(), r.bigEndian ? "wb" : "wl")));

        // As stored: libtiff would show one uncompressed strip cut into many.
        TIFF* t = TIFFOpen(QFile::encodeName(paths.last()).constData(), "rc");
        ASSERT_TRUE(t);
        uint32_t rowsPerStrip = 0;
        TIFFGetField(t, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
        // With separate planes libtiff counts the strips of all channels, so the division gives
        // the strips of one plane.
        const uint32_t strips = TIFFNumberOfStrips(t) / (r.separate ? uint32_t(image.channels()) : 1u);
        // The size before compression. For 512 pixels of rgb16 a row takes 3072 bytes, so a strip
        // may hold at most 341 rows, 1,047,552 bytes, and 700 rows need at least three strips.
        const int64_t stripBytes = int64_t(rowsPerStrip) * int64_t(TIFFScanlineSize64(t));
        uint16_t compression = 0;
        TIFFGetField(t, TIFFTAG_COMPRESSION, &compression);
        EXPECT_EQ(compression, r.compression);
        EXPECT_EQ(TIFFIsBigEndian(t) != 0, r.bigEndian) << "byte order";
        TIFFClose(t);
        // Samples of one byte have no byte order to change, so the big-endian rgb8 page stays in
        // one strip although its 1,680,000 bytes exceed 1 MiB. The rgb16 page of 700 x 400 has
        // just as many bytes and must be cut.
        if (r.compression == NONE && (!r.bigEndian || CV_ELEM_SIZE1(r.type) == 1)) {
            EXPECT_EQ(strips, 1u);
        } else {
            EXPECT_GT(strips, 1u);
            EXPECT_LE(stripBytes, int64_t(1) << 20);
        }
        // A row of this page takes 2048 bytes, so 512 rows fill 1 MiB, and its 4196 rows make
        // eight full strips and a ninth of 100.
        if (r.name == std::string(rows[0].name))
            EXPECT_GT(strips, 8u);
    }
    cv::setNumThreads(threads);

    QStringList errors;
    // All files are decoded in one call once the loop has written them, and the results are looked
    // up by path.
    const auto decoded = iotest::tifffileSamples(paths, &errors);
    for (size_t i = 0; i < std::size(rows); ++i) {
        const auto& r = rows[i];
        SCOPED_TRACE(r.name);
        cv::Mat expected;
        // Double holds every 8-bit, 16-bit and 32-bit float sample exactly, so the conversion
        // leaves the demand for a difference of zero intact.
        images[i].convertTo(expected, CV_64F);
        if (r.compression == LZW || r.predictor == 3) {
            // tifffile decodes neither LZW nor the floating-point predictor
            // here: libtiff's decoder, row by row.
            const cv::Mat back = libtiffSamples(paths[int(i)], r.type);
            ASSERT_FALSE(back.empty());
            EXPECT_EQ(cv::norm(back, images[i], cv::NORM_INF), 0);
            continue;
        }
        const auto d = decoded.find(paths[int(i)]);
        ASSERT_NE(d, decoded.end()) << errors.join('\n').toStdString();
        ASSERT_EQ(d->second.channels(), expected.channels());
        EXPECT_EQ(cv::norm(d->second, expected, cv::NORM_INF), 0);
    }
}

// Samples the file cannot hold are refused with the writer's own log line,
// the type it was given after it.
TEST(TSDNGWriter, UnsupportedSampleTypesAreRefusedWithTheirType)
{
    QTemporaryDir dir;
    // A DNG refuses float samples and a single 16-bit channel, both of which a TIFF takes in the
    // test above; 32-bit integers are refused for a TIFF.
    const struct
    {
        bool dng;
        int type;
        const char* name;
    } cases[] = {{true, CV_32FC3, "CV_32FC3"}, {true, CV_16UC1, "CV_16UC1"}, {false, CV_32SC3, "CV_32SC3"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The log must exist before the write, as it is the writer's line from that call that is
        // counted, and exactly one is expected.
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
    // Starting from true means the test can pass only if the write ran and itself reported
    // failure.
    bool ok = true;
    // The samples alone take 400 * 300 * 3 * 2 = 720,000 bytes uncompressed, against a limit of
    // 65,536, so the write runs out of room partway.
    vltest::withFileSizeLimit(64 * 1024, [&] { ok = writeFile(path, false, gradient16(400, 300), {}); });
    EXPECT_FALSE(ok);
}
