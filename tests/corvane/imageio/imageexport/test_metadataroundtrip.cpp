// A photograph's metadata through every save: a photo carrying Exif with GPS,
// IPTC in UTF-8 and XMP too large for one JPEG segment is saved over itself
// and saved as JPEG, PNG and TIFF, and exiftool reads back each tag of the
// source with its value. What differs is listed, tag by tag, against the
// reasons the table gives.
#include "corvane/imageio/extendedxmp.h"
#include "corvane/imageio/imageiomanager.h"
#include "corvane/imageio/timagespec.h"
#include "corvane/imageio/tsjpegwriter.h"
#include "core/messagelog.h"
#include "exporttestutils.h"
#include "imageio/imagefixtures.h"
#include "imageio/metadatafixtures.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>
#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <map>

namespace {

TImageSpec readerSpec(const QString& path, cv::Mat& pixels)
{
    TImageSpec spec;
    QString colorSpaceName;
    bool converted = false;
    pixels = ImageIOManager::loadFile(path, spec, colorSpaceName, converted, TSMat::ColorSpace(0), false, true,
                                      false);
    return spec;
}

using Reasons = std::map<QString, const char*>;

struct Save
{
    const char* source; // suffix of the photo
    const char* target; // suffix written; empty: "Apply", the photo saved over
    // The tags that may differ, each with its reason.
    Reasons expected;
    // What the log names as not kept, if anything.
    const char* notKept = nullptr;
};

void PrintTo(const Save& save, std::ostream* os)
{
    *os << save.source << " -> " << (*save.target ? save.target : "(Apply)");
}

Reasons because(const char* why, std::initializer_list<const char*> keys)
{
    Reasons r;
    for (const char* key : keys)
        r[QString::fromLatin1(key)] = why;
    return r;
}

Reasons operator+(Reasons a, const Reasons& b)
{
    a.insert(b.begin(), b.end());
    return a;
}

// What a format holds in its own way, and what the writers write anew.
const Reasons kComment = because("a JPEG made from another format has the description as its comment",
                                 {"File:Comment"});
const Reasons kJfif = because("the JFIF header is a JPEG's own",
                              {"JFIF:JFIFVersion", "JFIF:ResolutionUnit", "JFIF:XResolution", "JFIF:YResolution"});
const Reasons kPhys = because("a PNG names its resolution in pHYs",
                              {"PNG-pHYs:PixelUnits", "PNG-pHYs:PixelsPerUnitX", "PNG-pHYs:PixelsPerUnitY"});
const Reasons kPngText = because("only a PNG holds PNG text (logged)", {"PNG:Author", "PNG:Copyright", "PNG:Description"});
const Reasons kTextOfOthers = because("a PNG made from another format has the photo's text as text entries",
                                      {"PNG:Author", "PNG:Copyright", "PNG:Description", "PNG:Keywords", "PNG:Make",
                                       "PNG:Model"});
const Reasons kToolkit = because("a packet written anew names the toolkit that wrote it", {"XMP-x:XMPToolkit"});
const Reasons kExtended = because("the extended part named is the one written, or none", {"XMP-xmpNote:HasExtendedXMP"});
const Reasons kTiffTags = because("a TIFF's Software is the program, its Exif version 0220",
                                  {"IFD0:Software", "ExifIFD:ExifVersion"});
const Reasons kPreview = because("a new TIFF carries a preview of its pixels", {"SubIFD:ThumbnailTIFF"});

class MetadataRoundTrip : public ::testing::TestWithParam<Save>
{
protected:
    static void SetUpTestSuite()
    {
        vltest::useWorkingProfile();
        s_dir = new QTemporaryDir;
        for (const char* suffix : {"jpg", "png", "tif"})
            ASSERT_TRUE(iotest::writeMetadataPhoto(s_dir->filePath(QStringLiteral("photo.") + suffix),
                                                   iotest::quadrants(96, 64)))
                << suffix;
    }
    static void TearDownTestSuite() { delete s_dir; }

    static QTemporaryDir* s_dir;
};

QTemporaryDir* MetadataRoundTrip::s_dir = nullptr;

TEST_P(MetadataRoundTrip, ExiftoolReadsBackEveryTagTheFormatHolds)
{
    const Save& save = GetParam();
    QTemporaryDir dir;
    const QString photo = s_dir->filePath(QStringLiteral("photo.") + save.source);
    const QJsonObject before = iotest::photoTags(photo);
    ASSERT_EQ(before.value("XMP-photoshop:DocumentAncestors").toVariant().toList().size(), iotest::kPhotoAncestors);
    ASSERT_EQ(before.value("IPTC:CodedCharacterSet").toString(), QString("UTF8"));
    ASSERT_TRUE(before.contains("GPS:GPSLatitude"));

    cv::Mat pixels;
    const TImageSpec spec = readerSpec(photo, pixels);
    ASSERT_FALSE(pixels.empty());
    QString written;
    bool ok = false;
    vltest::MessageLog log;
    if (*save.target == 0) {
        // "Apply": the photo saved over, in its own colour space and depth.
        written = dir.filePath(QStringLiteral("photo.") + save.source);
        ASSERT_TRUE(QFile::copy(photo, written));
        int space = -1;
        ok = ImageIOManager::exportImage(false, written, written, pixels, spec, space, 300,
                                         spec.imageSpec().format.size() >= 2 ? 1 : 0, 90, 1, 60, 0, 0, false, true,
                                         true);
    } else {
        // Save As, in sRGB, 8 bits.
        written = dir.filePath(QStringLiteral("saved.") + save.target);
        int space = 1;
        ok = ImageIOManager::exportImage(true, written, photo, pixels, spec, space, 300, 0, 90, 1, 60, 0, 0, true,
                                         false, false);
    }
    ASSERT_TRUE(ok);
    EXPECT_EQ(log.count("has no place for"), save.notKept ? 1 : 0);
    if (save.notKept)
        EXPECT_TRUE(log.contains(save.notKept)) << log.messages().join('\n').toStdString();

    const QJsonObject after = iotest::photoTags(written);
    const std::map<QString, QString> rows = iotest::tagDifferences(before, after);
    std::cout << "\n" << save.source << " -> " << (*save.target ? save.target : "(Apply)") << ": " << rows.size()
              << " tags differ\n";
    for (const auto& row : rows) {
        const auto why = save.expected.find(row.first);
        std::cout << "  " << row.first.toStdString() << "  " << row.second.toStdString() << "  ["
                  << (why == save.expected.end() ? "UNEXPECTED" : why->second) << "]\n";
    }
    for (const auto& row : rows)
        EXPECT_TRUE(save.expected.count(row.first)) << row.first.toStdString() << ": " << row.second.toStdString();
    for (const auto& e : save.expected)
        EXPECT_TRUE(rows.count(e.first)) << e.first.toStdString() << " is the same now (" << e.second << ")";
    // The Exif block of a JPEG or PNG says nothing of a TIFF source's own
    // pixels (the tags above leave them out as the written image's).
    if (!written.endsWith(".tif")) {
        const QJsonObject all = vltest::exiftool(written);
        for (const char* tag : {"IFD0:ImageWidth", "IFD0:BitsPerSample", "IFD0:Compression",
                                "IFD0:PlanarConfiguration", "IFD0:Predictor", "IFD0:SampleFormat"})
            EXPECT_FALSE(all.contains(tag)) << tag;
    }
    // The text entries a PNG gets from another format hold the photo's
    // words, Latin-1 or not.
    if (save.expected.count("PNG:Make")) {
        EXPECT_EQ(after.value("PNG:Author"), before.value("IFD0:Artist"));
        EXPECT_EQ(after.value("PNG:Copyright"), before.value("IFD0:Copyright"));
        EXPECT_EQ(after.value("PNG:Make"), before.value("IFD0:Make"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    EachSourceAndTarget, MetadataRoundTrip,
    ::testing::Values(Save{"jpg", "", kToolkit + kExtended}, Save{"jpg", "jpg", kToolkit + kExtended},
                      Save{"jpg", "png", kJfif + kPhys + kTextOfOthers + kToolkit + kExtended},
                      Save{"jpg", "tif", kJfif + kTiffTags + kPreview + kToolkit + kExtended},
                      Save{"png", "", kPhys},
                      Save{"png", "jpg", kComment + kJfif + kPngText + kToolkit + kExtended,
                           "a JPEG has no place for the PNG text entries Author, Copyright, Description"},
                      Save{"png", "png", kPhys},
                      Save{"png", "tif", kPngText + kTiffTags + kPreview,
                           "a TIFF has no place for the PNG text entries Author, Copyright, Description"},
                      Save{"tif", "", kTiffTags}, Save{"tif", "jpg", kComment + kJfif + kToolkit + kExtended},
                      Save{"tif", "png", kPhys + kTextOfOthers}, Save{"tif", "tif", kTiffTags + kPreview}),
    [](const ::testing::TestParamInfo<Save>& info) {
        return std::string(info.param.source) + "_" + (*info.param.target ? info.param.target : "apply");
    });

} // namespace

namespace {

// With their terminating zeros.
const QByteArray kStandardSignature("http://ns.adobe.com/xap/1.0/", 29);
const QByteArray kExtensionSignature("http://ns.adobe.com/xmp/extension/", 35);

quint32 bigEndian32(const QByteArray& b, int at)
{
    return (quint32(uchar(b[at])) << 24) | (quint32(uchar(b[at + 1])) << 16) | (quint32(uchar(b[at + 2])) << 8)
        | quint32(uchar(b[at + 3]));
}

// An XMP packet with `ancestors` document ancestors beside a title and a rating.
std::string packetWith(int ancestors)
{
    Exiv2::XmpData xmp;
    xmp["Xmp.dc.title"] = "lang=\"x-default\" Grossmünster";
    xmp["Xmp.xmp.Rating"] = "4";
    Exiv2::XmpArrayValue bag(Exiv2::xmpBag);
    for (int i = 0; i < ancestors; ++i)
        bag.read(QStringLiteral("xmp.did:%1").arg(i, 32, 16, QChar('0')).toStdString());
    xmp.add(Exiv2::XmpKey("Xmp.photoshop.DocumentAncestors"), &bag);
    std::string packet;
    Exiv2::XmpParser::encode(packet, xmp);
    return packet;
}

std::map<std::string, std::string> propertiesOf(const std::string& packet)
{
    Exiv2::XmpData xmp;
    EXPECT_EQ(Exiv2::XmpParser::decode(xmp, packet), 0);
    std::map<std::string, std::string> out;
    for (const Exiv2::Xmpdatum& d : xmp)
        if (d.tagName() != "HasExtendedXMP")
            out[d.key()] = d.toString();
    return out;
}

// A JPEG's segments before its scan, whole (marker, length and payload).
QList<QByteArray> segmentsOf(const QByteArray& jpeg, QByteArray& rest)
{
    QList<QByteArray> segments;
    int at = 2;
    while (at + 4 <= jpeg.size() && uchar(jpeg[at + 1]) != 0xDA) {
        const int length = (uchar(jpeg[at + 2]) << 8) | uchar(jpeg[at + 3]);
        segments << jpeg.mid(at, 2 + length);
        at += 2 + length;
    }
    rest = jpeg.mid(at);
    return segments;
}

} // namespace

// An XMP that one JPEG segment does not hold is split: the standard packet
// fits one segment and names its extended part by the MD5 digest of it, and
// the extended part's pieces, each within a segment, give it whole at their
// offsets. Together the two hold every property of the packet.
TEST(ExtendedXmpSegments, ALargePacketIsSplitAndNamedByTheDigestOfItsExtendedPart)
{
    int justOver = 1000;
    while (packetWith(justOver).size() <= size_t(ExtendedXmp::kMaxStandardPacket) && justOver < 10000)
        justOver += 20;
    ASSERT_LT(justOver, 10000);
    for (const int ancestors : {10, justOver, 6000}) {
        SCOPED_TRACE(ancestors);
        const std::string packet = packetWith(ancestors);
        const QList<QByteArray> segments = ExtendedXmp::jpegSegments(packet);
        ASSERT_FALSE(segments.isEmpty());
        if (packet.size() <= size_t(ExtendedXmp::kMaxStandardPacket)) {
            EXPECT_EQ(segments, QList<QByteArray>{kStandardSignature
                                                  + QByteArray::fromStdString(packet)});
            continue;
        }
        ASSERT_GE(segments.size(), 2);
        ASSERT_TRUE(segments[0].startsWith(kStandardSignature));
        const std::string standard = segments[0].mid(29).toStdString();
        EXPECT_LE(standard.size(), size_t(ExtendedXmp::kMaxStandardPacket));
        const QByteArray guid = segments[1].mid(35, 32);
        const quint32 whole = bigEndian32(segments[1], 67);
        QByteArray extended(int(whole), '\0');
        quint32 covered = 0;
        for (const QByteArray& piece : segments.mid(1)) {
            ASSERT_LE(piece.size(), TSJpegWriter::kMaxMarkerData);
            ASSERT_TRUE(piece.startsWith(kExtensionSignature));
            EXPECT_EQ(piece.mid(35, 32), guid);
            EXPECT_EQ(bigEndian32(piece, 67), whole);
            const quint32 offset = bigEndian32(piece, 71);
            EXPECT_EQ(offset, covered);
            extended.replace(int(offset), piece.size() - 75, piece.mid(75));
            covered = offset + quint32(piece.size() - 75);
        }
        EXPECT_EQ(covered, whole);
        EXPECT_EQ(guid, QCryptographicHash::hash(extended, QCryptographicHash::Md5).toHex().toUpper());
        Exiv2::XmpData named;
        ASSERT_EQ(Exiv2::XmpParser::decode(named, standard), 0);
        const auto note = std::find_if(named.begin(), named.end(),
                                       [](const Exiv2::Xmpdatum& d) { return d.tagName() == "HasExtendedXMP"; });
        ASSERT_NE(note, named.end());
        EXPECT_EQ(QByteArray::fromStdString(note->toString()), guid);
        std::map<std::string, std::string> joined = propertiesOf(standard);
        for (const auto& p : propertiesOf(extended.toStdString()))
            EXPECT_TRUE(joined.insert(p).second) << p.first << " is in both parts";
        EXPECT_EQ(joined, propertiesOf(packet));
    }
}

// A save reads a JPEG's extended XMP whole, its pieces in any order, and
// writes it again; a part the file does not hold whole (a piece missing, the
// pieces of another GUID) is left out with the property that names it, so
// that no written file names data it does not hold.
TEST(ExtendedXmpSegments, ASaveKeepsTheExtendedPartOnlyWhole)
{
    vltest::useWorkingProfile();
    QTemporaryDir dir;
    const QString photo = dir.filePath("photo.jpg");
    ASSERT_TRUE(iotest::writeMetadataPhoto(photo, iotest::quadrants(64, 48)));
    QByteArray rest;
    const QList<QByteArray> segments = segmentsOf(iotest::readBytes(photo), rest);
    QList<int> pieces;
    for (int i = 0; i < segments.size(); ++i)
        if (segments[i].mid(4).startsWith(kExtensionSignature))
            pieces << i;
    ASSERT_GE(pieces.size(), 3);

    struct Case
    {
        const char* name;
        std::function<void(QList<QByteArray>&)> damage;
        bool whole;
    };
    const Case cases[] = {
        {"pieces in reverse order", [&](QList<QByteArray>& s) {
             for (int i = 0; i < pieces.size() / 2; ++i)
                 s.swapItemsAt(pieces[i], pieces[pieces.size() - 1 - i]);
         }, true},
        {"a piece missing", [&](QList<QByteArray>& s) { s.removeAt(pieces[1]); }, false},
        {"pieces of another GUID", [&](QList<QByteArray>& s) {
             for (int i : pieces)
                 s[i][4 + 35] = s[i][4 + 35] == 'A' ? 'B' : 'A';
         }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QList<QByteArray> damaged = segments;
        c.damage(damaged);
        const QString source = dir.filePath(QStringLiteral("damaged.jpg"));
        ASSERT_TRUE(iotest::writeBytes(source, QByteArray("\xFF\xD8", 2) + damaged.mid(1).join() + rest));
        cv::Mat pixels;
        const TImageSpec spec = readerSpec(source, pixels);
        ASSERT_FALSE(pixels.empty());
        const QString written = dir.filePath("written.jpg");
        int space = -1;
        ASSERT_TRUE(ImageIOManager::exportImage(false, written, source, pixels, spec, space, 300, 0, 90, 1, 60, 0, 0,
                                                false, true, true));
        const QJsonObject tags = iotest::photoTags(written);
        EXPECT_FALSE(tags.contains("ExifTool:Warning")) << tags.value("ExifTool:Warning").toString().toStdString();
        EXPECT_EQ(tags.contains("XMP-xmpNote:HasExtendedXMP"), c.whole);
        EXPECT_EQ(tags.value("XMP-photoshop:DocumentAncestors").toVariant().toList().size(),
                  c.whole ? iotest::kPhotoAncestors : 0);
        EXPECT_EQ(tags.value("XMP-xmp:Rating").toVariant().toInt(), 4);
    }
}
