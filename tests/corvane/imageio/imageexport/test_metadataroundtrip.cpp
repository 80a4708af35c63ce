// A photograph's metadata through every save, in one table of sources and
// roads: photos carrying every block their format holds (Exif with a
// MakerNote, the Interoperability, GPS and thumbnail directories and the
// Windows text tags, a JPEG's comment and JFIF, IPTC in UTF-8 beside other
// Photoshop resources, XMP with orientation and too large for one JPEG
// segment), one of them stored on its side, are saved over themselves and
// saved as JPEG, PNG, TIFF and DNG. Each row reads the written file back with
// exiftool: its validation warns of nothing the photo did not give but what
// the row gives a reason for, each tag of the photo is there with its value
// but those the row gives a reason for, what describes the pixels is that of
// the written picture, and LibRaw opens the DNG. The suite prints the table.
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
#include <QFileInfo>
#include <QRegularExpression>
#include <QJsonObject>
#include <QTemporaryDir>
#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <algorithm>
#include <functional>
#include <iomanip>
#include <iostream>
#include <map>
#include <vector>

namespace {

using Reasons = std::map<QString, const char*>;

struct Save
{
    const char* source; // the photo: "jpg", "png", "tif", or "side.jpg" (a JPEG stored on its side)
    const char* target; // suffix written; empty: "Apply", the photo saved over
    // The tags that may differ, each with its reason.
    Reasons expected;
    // What the log names as not kept, if anything.
    const char* notKept = nullptr;
    // exiftool's warnings of the written file that the photo did not give,
    // each with its reason.
    Reasons warnings = {};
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
const Reasons kPreview = because("a new TIFF carries a preview of its pixels", {"SubIFD:ThumbnailTIFF"});
const Reasons kThumbnail = because("the Exif thumbnail shows the picture as it was opened: left out, never stale",
                                   {"IFD1:ResolutionUnit", "IFD1:ThumbnailImage", "IFD1:ThumbnailLength",
                                    "IFD1:ThumbnailOffset", "IFD1:XResolution", "IFD1:YResolution"});
const Reasons kCommentNotKept = because("only a JPEG holds its comment (logged)", {"File:Comment"});
const Reasons kResources = because("a PNG has no place for Photoshop resources (its IPTC goes to its own text)",
                                   {"Photoshop:CopyrightFlag", "Photoshop:URL"});
const Reasons kDng = because("a DNG describes its raw data, its colours and its preview made from the pixels",
                             {"IFD0:AnalogBalance", "IFD0:AsShotWhiteXY", "IFD0:CalibrationIlluminant1",
                              "IFD0:ColorMatrix1", "IFD0:ColorimetricReference", "IFD0:DNGBackwardVersion",
                              "IFD0:DNGVersion", "IFD0:LinearResponseLimit", "IFD0:ThumbnailTIFF",
                              "SubIFD:BlackLevel", "SubIFD:LinearizationTable", "SubIFD:WhiteLevel",
                              "SubIFD:ResolutionUnit", "SubIFD:XResolution", "SubIFD:YResolution"});
const Reasons kSoftware = because("a TIFF's Software is the program", {"IFD0:Software"});
const Reasons kCompressedOnly = because("describes a JPEG's compressed data; a TIFF gives its layout in its own tags",
                                        {"ExifIFD:ComponentsConfiguration"});
// exiftool copies a Canon note into a PNG's big-endian eXIf in the note's own
// little-endian order, which the metadata library cannot decode.
const Reasons kUndecodedNote = because("a MakerNote the metadata library cannot decode is left out (logged)",
                                       {"Canon:OwnerName", "Canon:CanonFirmwareVersion", "Canon:CanonImageType"});

// Warnings exiftool's validation gives a TIFF or DNG made from a JPEG or PNG.
const Reasons kInteropInTiff = because(
    "the Interoperability directory is kept as the photo held it; exiftool's validation wants its index only in a "
    "compressed file",
    {"[ExifTool]      Warning                         : [minor] InteropIFD tag 0x0001 InteropIndex is not allowed "
     "in TIFF"});
const Reasons kGpsMethod = because(
    "exiftool's validation asks a TIFF's GPS directory how the position was found, which the photo does not say; "
    "none is made up",
    {"[ExifTool]      Warning                         : Missing required TIFF GPS tag 0x001b GPSProcessingMethod"});
// Warnings exiftool's validation gives every TIFF or DNG the writer makes
// with these blocks.
const Reasons kTiffFormats = because(
    "libtiff writes SubIFDs with the IFD type TIFF Technical Note 1 gives them, and IPTC as UNDEFINED, as the TIFF "
    "tag is defined; exiftool's validation expects LONG for both",
    {"[ExifTool]      Warning                         : Non-standard format (ifd) for IFD0 0x014a A100DataOffset",
     "[ExifTool]      Warning                         : Non-standard format (undef) for IFD0 0x83bb IPTC-NAA"});

// One line of the table the suite prints: a row's road and its columns.
struct TableLine
{
    std::string road;
    int newWarnings = 0;
    int differing = 0;
    std::string libRaw;
};

class MetadataRoundTrip : public ::testing::TestWithParam<Save>
{
protected:
    static void SetUpTestSuite()
    {
        vltest::useWorkingProfile();
        s_dir = new QTemporaryDir;
        for (const char* suffix : {"jpg", "png", "tif"})
            ASSERT_TRUE(iotest::writeEveryBlockPhoto(s_dir->filePath(QStringLiteral("photo.") + suffix),
                                                     iotest::quadrants(96, 64)))
                << suffix;
        // On its side: the picture is 64 x 96.
        cv::Mat stored;
        cv::rotate(iotest::quadrants(64, 96), stored, cv::ROTATE_90_COUNTERCLOCKWISE);
        ASSERT_TRUE(iotest::writeEveryBlockPhoto(s_dir->filePath("photo.side.jpg"), stored, 6));
        s_lines = new std::vector<TableLine>;
        s_photos = new std::map<QString, Photo>;
        for (const char* name : {"photo.jpg", "photo.png", "photo.tif", "photo.side.jpg"}) {
            const QString path = s_dir->filePath(name);
            (*s_photos)[path] = Photo{iotest::photoTags(path), vltest::exiftoolWarnings(path)};
        }
    }
    static void TearDownTestSuite()
    {
        std::cout << "\nroad                 new warnings  tags differing  LibRaw\n";
        for (const TableLine& line : s_lines ? *s_lines : std::vector<TableLine>())
            std::cout << std::left << std::setw(21) << line.road << std::setw(14) << line.newWarnings << std::setw(16)
                      << line.differing << line.libRaw << "\n";
        delete s_lines;
        delete s_photos;
        delete s_dir;
    }

    // exiftool's reading of a photo, made once.
    struct Photo
    {
        QJsonObject tags;
        QStringList warnings;
    };

    static QTemporaryDir* s_dir;
    static std::vector<TableLine>* s_lines;
    static std::map<QString, Photo>* s_photos;
};

QTemporaryDir* MetadataRoundTrip::s_dir = nullptr;
std::vector<TableLine>* MetadataRoundTrip::s_lines = nullptr;
std::map<QString, MetadataRoundTrip::Photo>* MetadataRoundTrip::s_photos = nullptr;

// Whether LibRaw opens a DNG, as the table shows it: "opens" when it reads
// the written size and decodes the raw data, else what failed.
std::string libRawOpens(const QString& dng, const cv::Size& size)
{
    int identified = -1, decoded = -1;
    const QByteArray identity = vltest::runTool("raw-identify", {"-v", dng}, &identified);
    if (identified != 0)
        return "raw-identify failed: " + identity.toStdString();
    const QRegularExpression sized(QStringLiteral("Image size: +%1 x %2").arg(size.width).arg(size.height));
    if (!QString::fromUtf8(identity).contains(sized))
        return "raw-identify reads another size: " + identity.toStdString();
    vltest::runTool("dcraw_emu", {"-T", dng}, &decoded);
    if (decoded != 0 || QFileInfo(dng + ".tiff").size() < qint64(size.area()) * 3)
        return "dcraw_emu failed";
    return "opens";
}

TEST_P(MetadataRoundTrip, ExiftoolReadsBackEveryTagTheFormatHolds)
{
    const Save& save = GetParam();
    QTemporaryDir dir;
    const QString photo = s_dir->filePath(QStringLiteral("photo.") + save.source);
    const QJsonObject before = s_photos->at(photo).tags;
    ASSERT_EQ(before.value("XMP-photoshop:DocumentAncestors").toVariant().toList().size(), iotest::kPhotoAncestors);
    ASSERT_EQ(before.value("IPTC:CodedCharacterSet").toString(), QString("UTF8"));
    for (const char* key : {"GPS:GPSLatitude", "Canon:OwnerName", "InteropIFD:InteropIndex", "IFD0:XPTitle"})
        ASSERT_TRUE(before.contains(key)) << key;
    // A PNG has no place for Photoshop resources.
    EXPECT_EQ(before.contains("Photoshop:URL"), !photo.endsWith(".png"));
    const bool side = QString(save.source).startsWith("side");
    const cv::Size upright = side ? cv::Size(64, 96) : cv::Size(96, 64);

    QString written;
    vltest::MessageLog log;
    if (*save.target == 0) {
        // "Apply": the photo saved over, in its own colour space and depth.
        const QString copy = dir.filePath(QStringLiteral("photo.") + save.source);
        ASSERT_TRUE(QFile::copy(photo, copy));
        written = vltest::saveLikeTheProgram(copy, dir.path(), QString());
    } else {
        // Save As, in sRGB, 8 bits.
        written = vltest::saveLikeTheProgram(photo, dir.path(), save.target);
    }
    ASSERT_FALSE(written.isEmpty()) << log.messages().filter("!!!").join('\n').toStdString();
    EXPECT_EQ(log.count("has no place for"), save.notKept ? 1 : 0);
    EXPECT_EQ(log.contains("MakerNote is of a kind the metadata library does not know"),
              save.expected.count("Canon:OwnerName") == 1);
    if (save.notKept)
        EXPECT_TRUE(log.contains(save.notKept)) << log.messages().join('\n').toStdString();

    TableLine line;
    line.road = std::string(save.source) + " -> " + (*save.target ? save.target : "(Apply)");
    // Every tag of the photo is there with its value, but those the row
    // gives a reason for.
    const QJsonObject after = iotest::photoTags(written);
    const std::map<QString, QString> rows = iotest::tagDifferences(before, after);
    std::cout << "\n" << line.road << ": " << rows.size() << " tags differ\n";
    for (const auto& row : rows) {
        const auto why = save.expected.find(row.first);
        std::cout << "  " << row.first.toStdString() << "  " << row.second.toStdString() << "  ["
                  << (why == save.expected.end() ? "UNEXPECTED" : why->second) << "]\n";
    }
    for (const auto& row : rows)
        EXPECT_TRUE(save.expected.count(row.first)) << row.first.toStdString() << ": " << row.second.toStdString();
    for (const auto& e : save.expected)
        EXPECT_TRUE(rows.count(e.first)) << e.first.toStdString() << " is the same now (" << e.second << ")";
    line.differing = int(rows.size());

    // exiftool's validation warns of nothing the photo did not give it, but
    // what the row gives a reason for.
    const QStringList& photoWarnings = s_photos->at(photo).warnings;
    for (const QString& warning : vltest::exiftoolWarnings(written)) {
        if (photoWarnings.contains(warning))
            continue;
        ++line.newWarnings;
        const auto why = save.warnings.find(warning);
        std::cout << "  new warning: " << warning.toStdString() << "  ["
                  << (why == save.warnings.end() ? "UNEXPECTED" : why->second) << "]\n";
        EXPECT_TRUE(why != save.warnings.end()) << warning.toStdString();
    }

    // What describes the pixels is that of the written picture: opened again
    // it is upright at its size, and says so in every orientation and size
    // the file holds.
    TImageSpec reopenedSpec;
    EXPECT_EQ(vltest::openUpright(written, reopenedSpec).size(), upright);
    const QJsonObject numbers = vltest::exiftool(written, {"-n"});
    for (const QString& key : numbers.keys()) {
        const QString tag = key.mid(key.indexOf(':') + 1);
        if (tag == "Orientation")
            EXPECT_EQ(numbers.value(key).toInt(), 1) << key.toStdString();
        if (tag == "ExifImageWidth" || (key.startsWith("XMP") && tag == "ImageWidth"))
            EXPECT_EQ(numbers.value(key).toInt(), upright.width) << key.toStdString();
        if (tag == "ExifImageHeight" || (key.startsWith("XMP") && tag == "ImageHeight"))
            EXPECT_EQ(numbers.value(key).toInt(), upright.height) << key.toStdString();
    }
    for (const char* key : {"XMP-tiff:Orientation", "XMP-exif:ExifImageWidth", "XMP-tiff:ImageWidth"})
        EXPECT_TRUE(numbers.contains(key)) << key;
    if (numbers.contains("JFIF:XResolution")) {
        EXPECT_EQ(numbers.value("JFIF:XResolution"), numbers.value("IFD0:XResolution"));
        EXPECT_EQ(numbers.value("JFIF:ResolutionUnit").toInt() + 1, numbers.value("IFD0:ResolutionUnit").toInt());
    }

    // The Exif block of a JPEG or PNG says nothing of a TIFF source's own
    // pixels (the tags above leave them out as the written image's).
    if (!written.endsWith(".tif") && !written.endsWith(".dng")) {
        for (const char* tag : {"IFD0:ImageWidth", "IFD0:BitsPerSample", "IFD0:Compression",
                                "IFD0:PlanarConfiguration", "IFD0:Predictor", "IFD0:SampleFormat"})
            EXPECT_FALSE(numbers.contains(tag)) << tag;
    }
    // The text entries a PNG gets from another format hold the photo's
    // words, Latin-1 or not.
    if (save.expected.count("PNG:Make")) {
        EXPECT_EQ(after.value("PNG:Author"), before.value("IFD0:Artist"));
        EXPECT_EQ(after.value("PNG:Copyright"), before.value("IFD0:Copyright"));
        EXPECT_EQ(after.value("PNG:Make"), before.value("IFD0:Make"));
    }

    // LibRaw opens the DNG.
    line.libRaw = "-";
    if (written.endsWith(".dng")) {
        line.libRaw = libRawOpens(written, upright);
        EXPECT_EQ(line.libRaw, "opens");
    }
    s_lines->push_back(line);
}

// The roads of a JPEG photo, upright or stored on its side.
std::vector<Save> jpegRoads(const char* source)
{
    return {
        Save{source, "", kThumbnail + kToolkit + kExtended}, Save{source, "jpg", kThumbnail + kToolkit + kExtended},
        Save{source, "png", kThumbnail + kCommentNotKept + kJfif + kPhys + kTextOfOthers + kResources + kToolkit
                                + kExtended,
             "a PNG has no place for the JPEG comment"},
        Save{source, "tif",
             kThumbnail + kCommentNotKept + kJfif + kSoftware + kCompressedOnly + kPreview + kToolkit + kExtended,
             "a TIFF has no place for the JPEG comment", kTiffFormats + kInteropInTiff + kGpsMethod},
        Save{source, "dng",
             kThumbnail + kCommentNotKept + kJfif + kSoftware + kCompressedOnly + kDng + kToolkit + kExtended,
             "a DNG has no place for the JPEG comment", kTiffFormats}};
}

std::vector<Save> tableRows()
{
    std::vector<Save> rows = jpegRoads("jpg");
    const std::vector<Save> others = {
        Save{"png", "", kThumbnail + kUndecodedNote + kPhys}, Save{"png", "png", kThumbnail + kUndecodedNote + kPhys},
        Save{"png", "jpg", kThumbnail + kUndecodedNote + kComment + kJfif + kPngText + kToolkit + kExtended,
             "a JPEG has no place for the PNG text entries Author, Copyright, Description"},
        Save{"png", "tif", kThumbnail + kUndecodedNote + kPngText + kSoftware + kCompressedOnly + kPreview,
             "a TIFF has no place for the PNG text entries Author, Copyright, Description",
             kTiffFormats + kInteropInTiff + kGpsMethod},
        Save{"png", "dng", kThumbnail + kUndecodedNote + kPngText + kSoftware + kCompressedOnly + kDng,
             "a DNG has no place for the PNG text entries Author, Copyright, Description", kTiffFormats},
        Save{"tif", "", kSoftware + kCompressedOnly, nullptr, kTiffFormats},
        Save{"tif", "jpg", kComment + kJfif + kToolkit + kExtended},
        Save{"tif", "png", kPhys + kTextOfOthers + kResources},
        Save{"tif", "tif", kSoftware + kCompressedOnly + kPreview, nullptr, kTiffFormats},
        Save{"tif", "dng", kSoftware + kCompressedOnly + kDng, nullptr, kTiffFormats}};
    rows.insert(rows.end(), others.begin(), others.end());
    const std::vector<Save> side = jpegRoads("side.jpg");
    rows.insert(rows.end(), side.begin(), side.end());
    return rows;
}

INSTANTIATE_TEST_SUITE_P(
    EachSourceAndTarget, MetadataRoundTrip, ::testing::ValuesIn(tableRows()),
    [](const ::testing::TestParamInfo<Save>& info) {
        return QString(info.param.source).remove('.').toStdString() + "_"
            + (*info.param.target ? info.param.target : "apply");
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
        TImageSpec spec;
        const cv::Mat pixels = vltest::openUpright(source, spec);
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
