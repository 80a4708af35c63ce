/*
 * Gathers metadata entries and one image and writes them through libtiff as a TIFF or a DNG.
 * Entries sit in m_directories under directory name and tag; they come from addMetaData directly
 * or from parseMetaData, which filters what Exiv2 read from a source. addImage keeps the pixels
 * and derives the thumbnail. writeMetaData comes last and drives the output: the tags of the first
 * directory, the image and thumbnail directories, the Interoperability, Exif and GPS directories,
 * their offsets in the first directory, and finally the MakerNote. Numbers in entries are held as
 * little-endian bytes, whatever the byte order of the file written.
 */
#include "imageio/tsdngwriter.h"

#include "cvutils.h"
#include "imageio/imageiomanager.h"
#include "imageio/makernote.h"
#include "imageio/sourcemetadata.h"
#include "imageio/tiffstrips.h"

#include <QtCore/QDebug>
#include <QtCore/QFile>

#include <exiv2/exiv2.hpp>
#include <opencv2/imgproc.hpp>
#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// TIFF field types as Exif labels them.
enum : uint32_t {
    // The numbers equal libtiff's TIFFDataType values up to 13. Exiv2 also has type ids of its own
    // above that range, which isByteType and the default branch of numericValues treat as plain
    // bytes.
    kByte = 1, kAscii = 2, kShort = 3, kLong = 4, kRational = 5, kSByte = 6, kUndefined = 7,
    kSShort = 8, kSLong = 9, kSRational = 10, kFloat = 11, kDouble = 12, kIfd = 13,
};

// Little-endian, as TSExifData stores its numbers. The bytes 01 02 give 0x0201.
uint16_t readU16(const QByteArray& d, int at)
{
    // A lone last byte counts as the low half with a zero high half, and a position at or past the
    // end reads as 0. A missing or short entry thus yields a small number instead of a read beyond
    // the array.
    if (d.size() < at + 2)
        return d.size() > at ? uchar(d[at]) : 0;
    return uint16_t(uchar(d[at]) | (uchar(d[at + 1]) << 8));
}

// Little-endian like readU16. Bytes past the end count as zero, so the three bytes 01 02 03 give
// 0x00030201.
uint32_t readU32(const QByteArray& d, int at)
{
    uint32_t v = 0;
    for (int i = 0; i < 4 && at + i < d.size(); ++i)
        v |= uint32_t(uchar(d[at + i])) << (8 * i);
    return v;
}

// The entry's values as numbers, read by the entry's own type and never past
// the end of its bytes (the count of a copied entry is not trusted).
std::vector<double> numericValues(const TSExifData& e)
{
    // An incomplete value at the end is dropped: seven bytes of kShort give three numbers and the
    // last byte is ignored. Callers must therefore expect an empty result from a short entry.
    std::vector<double> out;
    const QByteArray& d = e.data;
    switch (e.type) {
    case kShort:
    case kSShort:
        // Signed types go through the signed integer of the same width first, so the bytes FF FF
        // become -1 for kSShort and 65535 for kShort.
        for (int i = 0; i + 2 <= d.size(); i += 2)
            out.push_back(e.type == kShort ? double(readU16(d, i)) : double(int16_t(readU16(d, i))));
        break;
    case kLong:
    case kIfd:
    case kSLong:
        for (int i = 0; i + 4 <= d.size(); i += 4)
            out.push_back(e.type == kSLong ? double(int32_t(readU32(d, i))) : double(readU32(d, i)));
        break;
    case kRational:
    case kSRational:
        for (int i = 0; i + 8 <= d.size(); i += 8) {
            if (e.type == kRational) {
                const uint32_t n = readU32(d, i), q = readU32(d, i + 4);
                // A zero denominator yields 0.0 and still takes up its place, so the later values
                // of a list such as four lens rationals keep their positions.
                out.push_back(q ? double(n) / double(q) : 0.0);
            } else {
                const int32_t n = int32_t(readU32(d, i)), q = int32_t(readU32(d, i + 4));
                out.push_back(q ? double(n) / double(q) : 0.0);
            }
        }
        break;
    case kFloat:
        for (int i = 0; i + 4 <= d.size(); i += 4) {
            // The bits are put together as an integer and then copied into the float, which makes
            // the result independent of the machine's byte order and avoids reading the array
            // through a pointer of another type.
            const uint32_t bits = readU32(d, i);
            float f;
            std::memcpy(&f, &bits, 4);
            out.push_back(f);
        }
        break;
    case kDouble:
        for (int i = 0; i + 8 <= d.size(); i += 8) {
            uint64_t bits = uint64_t(readU32(d, i)) | (uint64_t(readU32(d, i + 4)) << 32);
            double v;
            std::memcpy(&v, &bits, 8);
            out.push_back(v);
        }
        break;
    case kSByte:
        for (char c : d)
            out.push_back(double(int8_t(c)));
        break;
    default:
        // Bytes, text, undefined data and types beyond kIfd: one number per byte.
        for (char c : d)
            out.push_back(double(uchar(c)));
        break;
    }
    return out;
}

// True for types whose data is a plain run of bytes. Types above kIfd belong here too, such as the
// 65536 that parseMetaData gives the XMP packet.
bool isByteType(uint32_t type)
{
    return type == kByte || type == kAscii || type == kSByte || type == kUndefined || type > kIfd;
}

// Values in the form libtiff stores them for a field, padded with zeros up to
// a fixed count so that libtiff never reads beyond them.
std::vector<uint8_t> storageValues(const TSExifData& e, const TIFFField* fip, uint32_t& count)
{
    // The field's type in the file and the element size in memory differ: a rational takes 8 bytes
    // in the file, but libtiff takes it from the caller as a float or a double. The size decides
    // the layout of the buffer built here.
    const TIFFDataType type = TIFFFieldDataType(fip);
    const int size = TIFFFieldSetGetSize(fip);
    std::vector<uint8_t> out;
    const bool bytes = type == TIFF_BYTE || type == TIFF_SBYTE || type == TIFF_UNDEFINED
        || type == TIFF_ASCII;
    // A raw copy is right only when both sides are bytes. A SHORT entry 02 00 meant for a byte
    // field goes through numericValues instead and becomes the single byte 2, not the two bytes 2
    // and 0.
    if (bytes && isByteType(e.type)) {
        out.assign(e.data.constBegin(), e.data.constEnd());
        count = uint32_t(out.size());
    } else {
        const std::vector<double> values = numericValues(e);
        count = uint32_t(values.size());
        out.resize(values.size() * size_t(size));
        for (size_t i = 0; i < values.size(); ++i) {
            uint8_t* p = out.data() + i * size;
            const double v = values[i];
            if (type == TIFF_RATIONAL || type == TIFF_SRATIONAL || type == TIFF_FLOAT
                || type == TIFF_DOUBLE) {
                // Whether libtiff wants a double or a float here depends on the field's
                // definition, so the element size is asked and not assumed.
                if (size == 8) {
                    std::memcpy(p, &v, 8);
                } else {
                    const float f = float(v);
                    std::memcpy(p, &f, 4);
                }
            } else if (size == 1) {
                *p = uint8_t(int64_t(v));
            } else if (size == 2) {
                // The step through int64_t keeps negative numbers defined: -1 becomes 0xFFFF,
                // whereas converting a negative double straight to an unsigned type is undefined
                // in C++. Fractions are cut off, 2.9 giving 2.
                const uint16_t s = uint16_t(int64_t(v));
                std::memcpy(p, &s, 2);
            } else if (size == 4) {
                const uint32_t s = uint32_t(int64_t(v));
                std::memcpy(p, &s, 4);
            } else if (size == 8) {
                const uint64_t s = uint64_t(int64_t(v));
                std::memcpy(p, &s, 8);
            }
        }
    }
    // A positive read count is a fixed length; the variable-length markers are negative and skip
    // the padding. With a fixed count of 4 and two rationals given, two zeros are added. An entry
    // without data becomes all zeros, so it does not count as empty in setByDefinition. Longer
    // entries are not cut.
    const int fixed = TIFFFieldReadCount(fip);
    if (!TIFFFieldPassCount(fip) && fixed > 0 && count < uint32_t(fixed)) {
        out.resize(size_t(fixed) * size_t(size), 0);
        count = uint32_t(fixed);
    }
    // libtiff finds the end of a text by its zero byte, so one is added where it is missing. The
    // count is left as it was; setByDefinition takes the new length from the buffer when the field
    // passes a count.
    if (type == TIFF_ASCII && (out.empty() || out.back() != 0))
        out.push_back(0);
    return out;
}

// Hands an entry to libtiff in the form its field definition asks for: the
// count first where the field passes one, single values by value, arrays and
// texts by pointer.
bool setByDefinition(TIFF* tif, const TSExifData& e)
{
    // The lookup uses the definitions the handle has at this moment, which differ between the
    // first, Exif and GPS directories. A tag unknown there is refused, which is why
    // mergeMissingFields runs before any entries are written.
    const TIFFField* fip = TIFFFindField(tif, e.tag, TIFF_ANY);
    if (!fip)
        return false;
    uint32_t count = 0;
    std::vector<uint8_t> values = storageValues(e, fip, count);
    if (values.empty())
        return false;
    const TIFFDataType type = TIFFFieldDataType(fip);
    const int size = TIFFFieldSetGetSize(fip);
    if (TIFFFieldPassCount(fip)) {
        // The terminating zero that storageValues may have added belongs to the length of a text.
        if (type == TIFF_ASCII)
            count = uint32_t(values.size());
        // TIFFSetField is variadic, so the compiler converts nothing: the count must have the very
        // type libtiff reads, 32-bit unsigned for TIFF_VARIABLE2 and int for the others.
        if (TIFFFieldReadCount(fip) == TIFF_VARIABLE2)
            return TIFFSetField(tif, e.tag, uint32_t(count), values.data()) == 1;
        return TIFFSetField(tif, e.tag, int(count), values.data()) == 1;
    }
    if (type == TIFF_ASCII)
        return TIFFSetField(tif, e.tag, reinterpret_cast<const char*>(values.data())) == 1;
    // Without a passed count libtiff takes the length from the definition and reads that many
    // elements from the pointer. The padding in storageValues makes sure they exist.
    if (TIFFFieldReadCount(fip) != 1)
        return TIFFSetField(tif, e.tag, values.data()) == 1;
    // One value, passed by value with C's argument promotions.
    const uint8_t* p = values.data();
    // C passes a float argument as a double, so both element sizes end up as a double in the call.
    if (type == TIFF_RATIONAL || type == TIFF_SRATIONAL || type == TIFF_FLOAT
        || type == TIFF_DOUBLE) {
        double v;
        if (size == 8) {
            std::memcpy(&v, p, 8);
        } else {
            float f;
            std::memcpy(&f, p, 4);
            v = f;
        }
        return TIFFSetField(tif, e.tag, v) == 1;
    }
    switch (size) {
    case 1:
        // Values narrower than int travel as int through variable arguments, here and in the
        // two-byte case.
        return TIFFSetField(tif, e.tag, int(*p)) == 1;
    case 2: {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return TIFFSetField(tif, e.tag, int(v)) == 1;
    }
    case 4: {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return TIFFSetField(tif, e.tag, v) == 1;
    }
    case 8: {
        uint64_t v;
        std::memcpy(&v, p, 8);
        return TIFFSetField(tif, e.tag, v) == 1;
    }
    default:
        return false;
    }
}

// Resolution entries are rationals when copied from a source and 4-byte
// floats when the export adds them.
double resolutionValue(const TSExifData& e)
{
    // The length tells the two forms apart, not the entry's type. Eight bytes holding 300 and 1
    // give 300.0; an entry with no data reads as zero bits and gives 0.0.
    if (e.data.size() <= 4) {
        const uint32_t bits = readU32(e.data, 0);
        float f;
        std::memcpy(&f, &bits, 4);
        return f;
    }
    const uint32_t n = readU32(e.data, 0), q = readU32(e.data, 4);
    return q ? double(n) / double(q) : 0.0;
}

// Definitions for fields that libtiff may not know in these directories; only
// the ones it lacks are merged.
void mergeMissingFields(TIFF* tif, const TIFFFieldInfo* info, int n)
{
    // The vector is needed only during the merge. A tag libtiff already defines keeps libtiff's
    // definition, since a second one could disagree with it on type or count.
    std::vector<TIFFFieldInfo> missing;
    for (int i = 0; i < n; ++i)
        if (!TIFFFindField(tif, info[i].field_tag, TIFF_ANY))
            missing.push_back(info[i]);
    if (!missing.empty())
        TIFFMergeFieldInfo(tif, missing.data(), uint32_t(missing.size()));
}

// TIFFFieldInfo holds its name as a non-const char pointer, which a string literal does not
// convert to, hence the arrays. They have static storage, so the pointers stay valid as long as a
// handle uses the definitions.
char kDateTimeOriginal[] = "DateTimeOriginal";
char kTiffEpStandardId[] = "TIFFEPStandardID";
char kColorimetricReference[] = "ColorimetricReference";
char kSensitivityType[] = "SensitivityType";
char kRecommendedExposureIndex[] = "RecommendedExposureIndex";
char kOffsetTime[] = "OffsetTime";
char kOffsetTimeOriginal[] = "OffsetTimeOriginal";
char kOffsetTimeDigitized[] = "OffsetTimeDigitized";
char kSerialNumber[] = "SerialNumber";
char kLensInfo[] = "LensInfo";
char kLensMake[] = "LensMake";
char kLensModel[] = "LensModel";
char kLensSerialNumber[] = "LensSerialNumber";
char kXpTitle[] = "XPTitle";
char kXpComment[] = "XPComment";
char kXpAuthor[] = "XPAuthor";
char kXpKeywords[] = "XPKeywords";
char kXpSubject[] = "XPSubject";
char kInteropIndex[] = "InteroperabilityIndex";
char kInteropOffset[] = "InteroperabilityIFDOffset";
char kInteropVersion[] = "InteroperabilityVersion";
char kRelatedImageFileFormat[] = "RelatedImageFileFormat";
char kRelatedImageWidth[] = "RelatedImageWidth";
char kRelatedImageLength[] = "RelatedImageLength";

// The columns are tag, read count, write count, type, field bit, whether the value may change
// after writing starts, whether the caller passes a count, and name. The pass-count column decides
// which call setByDefinition makes: a date has a fixed length of 20 (19 characters and the zero),
// while the text tags take a 32-bit count and a pointer.
const TIFFFieldInfo kFirstDirectoryFields[] = {
    {36867, 20, 20, TIFF_ASCII, FIELD_CUSTOM, 1, 0, kDateTimeOriginal},
    {37398, 4, 4, TIFF_BYTE, FIELD_CUSTOM, 1, 0, kTiffEpStandardId},
    // The Windows text tags: UCS-2 text as bytes.
    {40091, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_BYTE, FIELD_CUSTOM, 1, 1, kXpTitle},
    {40092, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_BYTE, FIELD_CUSTOM, 1, 1, kXpComment},
    {40093, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_BYTE, FIELD_CUSTOM, 1, 1, kXpAuthor},
    {40094, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_BYTE, FIELD_CUSTOM, 1, 1, kXpKeywords},
    {40095, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_BYTE, FIELD_CUSTOM, 1, 1, kXpSubject},
};
// The Interoperability directory's tags.
const TIFFFieldInfo kInteropFields[] = {
    {1, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_ASCII, FIELD_CUSTOM, 1, 0, kInteropIndex},
    {2, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_UNDEFINED, FIELD_CUSTOM, 1, 1, kInteropVersion},
    {4096, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_ASCII, FIELD_CUSTOM, 1, 0, kRelatedImageFileFormat},
    {4097, 1, 1, TIFF_LONG, FIELD_CUSTOM, 1, 0, kRelatedImageWidth},
    {4098, 1, 1, TIFF_LONG, FIELD_CUSTOM, 1, 0, kRelatedImageLength},
};
// writeMetaData merges this table with a literal count of 1, so a further row also needs that
// number changed.
const TIFFFieldInfo kDngFirstDirectoryFields[] = {
    {50879, 1, 1, TIFF_SHORT, FIELD_CUSTOM, 1, 0, kColorimetricReference},
};
// Merged in writeExifDirectory once TIFFCreateEXIFDirectory has put libtiff's Exif definitions in
// place of those of the first directory. The length 7 of the offset texts fits a value such as
// +02:00 with its zero; storageValues pads a shorter one.
const TIFFFieldInfo kExifFields[] = {
    {34864, 1, 1, TIFF_SHORT, FIELD_CUSTOM, 1, 0, kSensitivityType},
    {34866, 1, 1, TIFF_LONG, FIELD_CUSTOM, 1, 0, kRecommendedExposureIndex},
    {36880, 7, 7, TIFF_ASCII, FIELD_CUSTOM, 1, 0, kOffsetTime},
    {36881, 7, 7, TIFF_ASCII, FIELD_CUSTOM, 1, 0, kOffsetTimeOriginal},
    {36882, 7, 7, TIFF_ASCII, FIELD_CUSTOM, 1, 0, kOffsetTimeDigitized},
    {42033, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_ASCII, FIELD_CUSTOM, 1, 0, kSerialNumber},
    {42034, 4, 4, TIFF_RATIONAL, FIELD_CUSTOM, 1, 0, kLensInfo},
    {42035, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_ASCII, FIELD_CUSTOM, 1, 0, kLensMake},
    {42036, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_ASCII, FIELD_CUSTOM, 1, 0, kLensModel},
    {42037, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_ASCII, FIELD_CUSTOM, 1, 0, kLensSerialNumber},
    // A classic TIFF's offset: 32 bits.
    {40965, 1, 1, TIFF_LONG, FIELD_CUSTOM, 1, 0, kInteropOffset},
};

// Tags that describe how a file's own pixels are laid out. The writer sets
// what the new pixels need; copied from a source they would describe the
// source's layout (tiles, predictor, extra samples, palette, the inks of a
// CMYK page, the subsampling and coding of a YCbCr one, which the new grey or
// RGB pixels do not have) and make the new file unwritable or wrong.
bool isLayoutTag(uint32_t tag)
{
    // Besides pixel layout the list holds the pointers to other directories (330, 34665, 34853,
    // 40965) and the MakerNote (37500). Their values depend on places in the new file, so other
    // steps of the writer deal with them. writeSubdirData reports these tags as done without
    // setting them.
    switch (tag) {
    case 273: case 279: case 301: case 317: case 320: case 322: case 323: case 324: case 325:
    case 330: case 332: case 334: case 338: case 340: case 341: case 529: case 530: case 531: case 532:
    case 34665: case 34853: case 37500: case 40965:
        return true;
    default:
        return false;
    }
}

} // namespace

// ---------------------------------------------------------------------------

TSExifData::TSExifData(uint32_t type_, const QByteArray& data_, uint32_t count_, uint32_t tag_,
                       const QString& ifdName_, const QString& familyName_,
                       const QString& groupName_, const QString& tagName_)
    : type(type_), data(data_), count(count_), tag(tag_), ifdName(ifdName_),
      familyName(familyName_), groupName(groupName_), tagName(tagName_)
{
}

// Takes over a value read by Exiv2 under the names Exiv2 gives it. ifdName matters most, as
// addMetaData files the entry by it.
TSExifData::TSExifData(const Exiv2::Exifdatum& datum)
    : type(uint32_t(datum.typeId())), count(uint32_t(datum.count())), tag(datum.tag()),
      ifdName(QString::fromLatin1(datum.ifdName())),
      familyName(QString::fromLatin1(datum.familyName())),
      groupName(QString::fromStdString(datum.groupName())),
      tagName(QString::fromStdString(datum.tagName()))
{
    const long size = datum.size();
    if (size > 0) {
        data.resize(int(size));
        // The value is encoded little-endian whatever order the source had, because readU16 and
        // readU32 expect that order.
        const long copied = datum.copy(reinterpret_cast<Exiv2::byte*>(data.data()),
                                       Exiv2::littleEndian);
        // The array is cut to what was really copied. The clamp to 0..size keeps an unexpected
        // result from growing it with undefined bytes.
        data.resize(int(std::max(0L, std::min(copied, size))));
    }
}

// For the XMP packet this gives Exif.Image.XMLPacket.
QString TSExifData::key() const
{
    return familyName + QLatin1Char('.') + groupName + QLatin1Char('.') + tagName;
}

// Builds entry data in the order readU16 expects: 0x0102 is stored as 02 01.
QByteArray TSExifData::shorts(std::initializer_list<uint16_t> values)
{
    QByteArray b;
    for (uint16_t v : values) {
        b.append(char(v & 0xFF));
        b.append(char(v >> 8));
    }
    return b;
}

// The four-byte counterpart, lowest byte first: 0x01020304 is stored as 04 03 02 01.
QByteArray TSExifData::longs(std::initializer_list<uint32_t> values)
{
    QByteArray b;
    for (uint32_t v : values)
        for (int i = 0; i < 4; ++i)
            b.append(char((v >> (8 * i)) & 0xFF));
    return b;
}

// ---------------------------------------------------------------------------

TSDNGWriter::TSDNGWriter(bool isDng)
    : m_isDng(isDng)
{
}

TSDNGWriter::~TSDNGWriter() = default;

// Decides by number alone, with no regard to the directory. parseMetaData uses it to leave out a
// source's raw tags, so those in a new DNG have to come through addMetaData; writeSubdirData uses
// it to refuse them in a plain TIFF. Numbers between the ranges, such as 50742, do not count.
bool TSDNGWriter::isDngTag(uint32_t tag)
{
    return (tag >= 50706 && tag <= 50741) || (tag >= 50778 && tag <= 50781)
        || (tag >= 50827 && tag <= 50834) || tag == 50879 || (tag >= 50931 && tag <= 50942)
        || (tag >= 50964 && tag <= 50975) || tag == 50981 || tag == 50982 || tag == 51008
        || tag == 51009 || tag == 51022 || tag == 51041 || (tag >= 51089 && tag <= 51091)
        || (tag >= 51107 && tag <= 51112) || tag == 51125;
}

// The last entry for a directory and tag wins. A value meant to override the source's must
// therefore be added after parseMetaData, or the parse replaces it.
void TSDNGWriter::addMetaData(const TSExifData& entry)
{
    qDebug() << "Adding tag" << entry.tag << "to" << entry.key();
    m_directories[entry.ifdName][entry.tag] = entry;
}

// When the source cannot be read, the entries gathered so far stay as they are.
void TSDNGWriter::parseMetaData(const QString& path)
{
    qDebug() << "Parsing" << path;
    if (const auto source = SourceMetadata::read(path))
        parseMetaData(*source);
}

// An exception ends the parse but not the export: it is logged, and entries added before it stay
// in place.
void TSDNGWriter::parseMetaData(const SourceMetadata& source)
{
    try {
        logWhatTheFormatCannotHold(source, m_isDng ? QStringLiteral("DNG") : QStringLiteral("TIFF"));
        parseMetaData(*source.image());
    } catch (const std::exception& e) {
        qDebug() << "Exiv2:" << e.what();
    }
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
// The pointer is only borrowed, ownership stays with the caller, and a null one is ignored.
void TSDNGWriter::parseMetaData(const std::auto_ptr<Exiv2::Image>& image)
#pragma GCC diagnostic pop
{
    if (image.get())
        parseMetaData(*image);
}

// Expects an image whose metadata has been read already. The order matters: the Exif entries come
// first, and the ICC profile, XMP, IPTC and Photoshop resources found separately then replace any
// Exif entry of the same tag in IFD0.
void TSDNGWriter::parseMetaData(Exiv2::Image& image)
{
    Exiv2::ExifData& exif = image.exifData();
    if (!exif.empty()) {
        qDebug() << "Exif metadata found.";
        // A MakerNote goes in as the metadata library encodes it, and is
        // placed with its offsets once its place in the file is known.
        m_makerNote.reset();
        // The note of an earlier parse has just been cleared, so a source without a usable one
        // does not inherit it.
        if (const std::optional<MovableMakerNote> note = MovableMakerNote::of(exif, m_bigEndian))
            m_makerNote = std::make_unique<MovableMakerNote>(*note);
        for (const Exiv2::Exifdatum& datum : exif) {
            TSExifData entry(datum);
            // Thumbnail entries describe the source's own small picture, while generateThumbnail
            // makes a new one. Raw tags describe sensor data that the new pixels no longer are.
            if (entry.groupName.compare(QLatin1String("thumbnail"), Qt::CaseInsensitive) == 0
                || isDngTag(entry.tag))
                continue;
            if (entry.tag == 37500 && entry.ifdName == QLatin1String("Exif")) {
                // Without a movable form the note is dropped.
                if (!m_makerNote)
                    continue;
                // The encoded note may differ in length from the source's, so the count follows
                // the new bytes.
                entry.data = m_makerNote->bytes();
                entry.count = uint32_t(entry.data.size());
            }
            // A DNG's only picture with a profile would be the sRGB preview:
            // the source's profile describes other colours.
            if (m_isDng && entry.tag == 34675 && entry.ifdName == QLatin1String("IFD0"))
                continue;
            addMetaData(entry);
        }
    }
    if (!m_isDng && image.iccProfileDefined()) {
        const Exiv2::DataBuf* icc = image.iccProfile();
        // This QByteArray constructor copies, so the entry does not depend on Exiv2's buffer after
        // the image is gone.
        const QByteArray bytes(reinterpret_cast<const char*>(icc->pData_), int(icc->size_));
        qDebug() << "ICC Profile found." << bytes.size() << "bytes";
        addMetaData(TSExifData(kUndefined, bytes, uint32_t(bytes.size()), 34675, "IFD0", "Exif",
                               "Image", "InterColorProfile"));
    }
    const std::string& xmp = image.xmpPacket();
    if (!xmp.empty()) {
        const QByteArray packet(xmp.c_str()); // up to the first zero byte
        qDebug() << "XMP file found." << packet;
        // The type 65536 lies above kIfd, so storageValues passes the packet on byte for byte.
        addMetaData(TSExifData(65536, packet, uint32_t(packet.size()), 700, "IFD0", "Exif",
                               "Image", "XMLPacket"));
    }
    const QByteArray iim = sourceIptcBlock(image);
    if (!iim.isEmpty())
        addMetaData(TSExifData(kUndefined, iim, uint32_t(iim.size()), 33723, "IFD0", "Exif", "Image", "RichTiffIPTC"));
    // The IPTC goes into its own tag; a TIFF's resources keep theirs too.
    const QByteArray resources = writtenPhotoshopResources(
        sourcePhotoshopResources(image), iim,
        image.mimeType() == "image/tiff" ? IptcResource::Replaced : IptcResource::LeftOut);
    // The Exif loop may have brought in the source's own 34377. With nothing left to write it has
    // to be taken out again, not merely left alone.
    if (resources.isEmpty())
        removeMetaData(QStringLiteral("IFD0"), 34377);
    else
        addMetaData(TSExifData(kUndefined, resources, uint32_t(resources.size()), 34377, "IFD0", "Exif", "Image",
                               "ImageResources"));
}

// cv::Mat shares its pixels on assignment, so the caller must not change the image before
// writeMetaData has run. The colour conversion touches the thumbnail's separate buffer only; the
// full image keeps its colours.
void TSDNGWriter::addImage(cv::Mat& image, bool thumbnailToSRGB, const QString& imageSpace)
{
    qDebug() << "adding image" << "and creating a thumbnail";
    m_image = image;
    generateThumbnail();
    if (thumbnailToSRGB && !m_thumbnail.empty())
        ImageIOManager::convertToColorSpace(m_thumbnail, imageSpace, QStringLiteral("sRGB"));
}

// The longer side is brought down to about 256 pixels and smaller images keep their size. 4096 x
// 2048 has the scale 0.0625 and becomes 256 x 128.
void TSDNGWriter::generateThumbnail()
{
    qDebug() << "Creating thumbnail";
    m_thumbnail.release();
    if (m_image.empty())
        return;
    const int longer = std::max(m_image.cols, m_image.rows);
    const double scale = 256.0 / double(longer);
    cv::Size size(m_image.cols, m_image.rows);
    // Truncation could leave a very narrow image without rows or columns: 4096 x 10 gives 0.625
    // rows, which is raised to 1.
    if (scale < 1.0)
        size = cv::Size(std::max(1, int(m_image.cols * scale)), std::max(1, int(m_image.rows * scale)));
    cv::Mat small;
    cv::resize(m_image, small, size, 0, 0, cv::INTER_AREA);
    // 16-bit samples are brought to 8 bits; other depths stay as they are.
    m_thumbnail = small.depth() == CV_16U ? CvUtils::convertTo8U(small) : small;
}

// Describes the current directory and writes its strips, leaving TIFFWriteDirectory to
// writeMetaData. In a plain TIFF the IFD0 entries were set on this same directory before, so the
// values set here replace the copied ones.
bool TSDNGWriter::writeImage(TIFF* tif)
{
    const auto ifd0 = m_directories.constFind(QStringLiteral("IFD0"));
    if (ifd0 == m_directories.constEnd())
        return false;
    const QMap<uint32_t, TSExifData>& first = *ifd0;

    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, m_isDng ? uint32_t(0) : m_subfileType);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(m_image.cols));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(m_image.rows));
    // elemSize1 is the size of one channel in bytes: 2 for CV_16UC3 gives 16 bits, whatever the
    // number of channels.
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, int(m_image.elemSize1() * 8));
    const bool floats = m_image.depth() == CV_32F || m_image.depth() == CV_64F;
    const bool signedSamples = m_image.depth() == CV_16S || m_image.depth() == CV_8S;
    if (!m_isDng) {
        // The compression is the caller's choice, carried as entry 259; without it the value is 1,
        // uncompressed.
        const auto c = first.constFind(259);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, c != first.constEnd() ? int(readU16(c->data, 0)) : 1);
    }
    const auto p = first.constFind(262);
    // Without an entry the value is 2, which means RGB.
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, p != first.constEnd() ? int(readU16(p->data, 0)) : 2);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, m_image.channels());
    // Two channels are grey with alpha and four are RGB with alpha, so exactly one extra sample is
    // declared.
    if (m_image.channels() == 4 || m_image.channels() == 2) {
        const uint16_t extra = m_alphaAssociated ? EXTRASAMPLE_ASSOCALPHA : EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    if (!m_isDng) {
        TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, floats ? SAMPLEFORMAT_IEEEFP : signedSamples ? SAMPLEFORMAT_INT
                                                                                               : SAMPLEFORMAT_UINT);
        // Set after the compression, whose codec owns the tag.
        if (m_predictor > 1)
            TIFFSetField(tif, TIFFTAG_PREDICTOR, int(m_predictor));
    }
    // Without entries the resolution is 72 with unit 2, that is 72 pixels per inch.
    const auto xr = first.constFind(282), yr = first.constFind(283), ru = first.constFind(296);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, xr != first.constEnd() ? resolutionValue(*xr) : 72.0);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, yr != first.constEnd() ? resolutionValue(*yr) : 72.0);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, ru != first.constEnd() ? int(readU16(ru->data, 0)) : 2);
    // A single channel has nothing to separate, and a DNG is written interleaved here whatever
    // m_separatePlanes says.
    const bool separate = !m_isDng && m_separatePlanes && m_image.channels() > 1;
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    const auto lin = first.constFind(50712);
    if (lin != first.constEnd())
        setByDefinition(tif, *lin);

    if (m_isDng) {
        // The entries of the DNG group belong to the directory that holds the full image. They
        // come after the general tags, so on a clash their values win.
        const auto dng = m_directories.constFind(QStringLiteral("DNG"));
        if (dng != m_directories.constEnd())
            writeDirectoryEntries(tif, QStringLiteral("DNG"), *dng);
    }

    // A DNG holds colour in 8 or 16 bits; a TIFF saved over its file also
    // grey (with alpha), floating-point and signed samples.
    const int depth = m_image.depth();
    const bool colour = m_image.channels() == 3 || m_image.channels() == 4;
    // A CV_32FC1 image passes for a TIFF and is refused for a DNG; CV_32S is refused for both. The
    // test comes before any strip of this image is written.
    const bool sampleOk = depth == CV_8U || depth == CV_16U || (!m_isDng && (floats || signedSamples));
    if (!sampleOk || !(colour || (!m_isDng && m_image.channels() <= 2))) {
        qWarning() << "!!!!!ERROR!!!! --- outputToDNG() - m_image type must be CV_16UC3!!!!"
                   << cv::typeToString(m_image.type()).c_str();
        return false;
    }
    // The helper gets nothing but the handle, so size, sample, compression and plane tags have to
    // be set before this call.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TiffStrips::rowsPerStrip(tif));
    if (separate) {
        // With separate planes each channel is written as a single-channel image under its own
        // sample number.
        std::vector<cv::Mat> planes;
        cv::split(m_image, planes);
        for (size_t i = 0; i < planes.size(); ++i)
            if (!TiffStrips::write(tif, planes[i], uint16_t(i)))
                return false;
    } else if (!TiffStrips::write(tif, m_image)) {
        return false;
    }
    qDebug() << "Image written";
    return true;
}

// In a DNG this describes the first directory, on which the IFD0 entries are set already; the
// size, photometric and compression given here replace those entries.
bool TSDNGWriter::writeThumbnail(TIFF* tif)
{
    // Having no thumbnail is not a failure, so the caller goes on.
    if (m_thumbnail.empty())
        return true;
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, uint32_t(FILETYPE_REDUCEDIMAGE));
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(m_thumbnail.cols));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(m_thumbnail.rows));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, m_thumbnail.depth() == CV_8U ? 8 : 16);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, m_thumbnail.channels());
    if (m_thumbnail.channels() == 4) {
        const uint16_t extra = m_alphaAssociated ? EXTRASAMPLE_ASSOCALPHA : EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(m_thumbnail.rows));
    const int depth = m_thumbnail.depth();
    if ((depth == CV_8U || depth == CV_16U)
        && (m_thumbnail.channels() == 3 || m_thumbnail.channels() == 4)) {
        if (!TiffStrips::write(tif, m_thumbnail))
            return false;
    }
    qDebug() << "Thumbnail written";
    return true;
}

// Sets one entry on the current directory, with special handling for tags whose copied value would
// not suit the new file or whose call has its own form. The result is logged, and
// writeDirectoryEntries does not act on it: an entry libtiff refuses is lost without failing the
// file.
bool TSDNGWriter::writeSubdirData(TIFF* tif, const TSExifData& entry)
{
    qDebug() << "Writing" << entry.tag << entry.key();
    if (!m_isDng && isDngTag(entry.tag)) {
        qDebug() << "Raw TIFF tag found for non-raw image.";
        return false;
    }
    // GPS tags have a numbering of their own, so the special cases below, which go by the numbers
    // of the other directories, must not apply to them.
    const bool gps = entry.ifdName == QLatin1String("GPSInfo");
    bool ok = false;
    if (!gps && isLayoutTag(entry.tag)) {
        return true; // written by libtiff or by the image writer
    } else if (!gps && (entry.tag == 282 || entry.tag == 283)) {
        ok = TIFFSetField(tif, entry.tag, resolutionValue(entry)) == 1;
    } else if (!gps && entry.tag == 274) {
        // The pixels are upright; the file must not ask for another turn.
        ok = TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) == 1;
    } else if (!gps && entry.tag == 339) {
        // A neutral value for now; for a plain TIFF writeImage sets the format that matches the
        // pixels afterwards.
        ok = TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT) == 1;
    } else if (!gps && (entry.tag == 256 || entry.tag == 257)) {
        // A source may hold the size as SHORT or LONG. numericValues evens that out to the single
        // 32-bit number passed here.
        const std::vector<double> v = numericValues(entry);
        ok = !v.empty() && TIFFSetField(tif, entry.tag, uint32_t(v.front())) == 1;
    } else if (!gps && (entry.tag == 297 || entry.tag == 321 || entry.tag == 336 || entry.tag == 530)) {
        // Two 16-bit values passed one by one.
        const std::vector<double> v = numericValues(entry);
        // An entry with the two shorts 0 and 3 is passed as 0, 3. One with fewer than two values
        // fails instead of being read past its end.
        ok = v.size() >= 2 && TIFFSetField(tif, entry.tag, int(v[0]), int(v[1])) == 1;
    } else {
        ok = setByDefinition(tif, entry);
    }
    qDebug() << entry.key() << "setfield" << (ok ? "SUCCESS" : "FAILURE");
    return ok;
}

void TSDNGWriter::writeDirectoryEntries(TIFF* tif, const QString& group,
                                        const QMap<uint32_t, TSExifData>& entries)
{
    // Each group is written once per file. writeMetaData resets the list and starts it with
    // Thumbnail, so a group of that name is passed over.
    if (m_writtenDirectories.contains(group))
        return;
    m_writtenDirectories << group;
    const bool first = group == QLatin1String("IFD0");
    for (auto it = entries.constBegin(); it != entries.constEnd(); ++it) {
        const TSExifData& e = it.value();
        // The Interoperability directory's offset is set once it is written.
        if (e.tag == 531 || e.tag == 40965)
            continue;
        if (first && (e.tag == 34665 || e.tag == 34853)) {
            // Placeholders, filled with the sub-directories' offsets once they
            // are written; only set when that directory will exist.
            const QString sub = e.tag == 34665 ? QStringLiteral("Exif") : QStringLiteral("GPSInfo");
            // Without this check a file lacking GPS data would keep a pointer to offset zero.
            if (m_directories.value(sub).isEmpty())
                continue;
            // libtiff reads the offsets of these directories as 64-bit arguments, even for a
            // classic TIFF.
            TIFFSetField(tif, e.tag, uint64_t(0));
            continue;
        }
        if (e.tag == 37500) {
            // Handled here because writeSubdirData would pass over the tag as one of the layout
            // tags. The bytes go in unchanged; placeMakerNote sets them right once the position is
            // known.
            TIFFSetField(tif, e.tag, uint32_t(e.data.size()), e.data.constData());
            continue;
        }
        writeSubdirData(tif, e);
    }
}

bool TSDNGWriter::writeExifDirectory(TIFF* tif)
{
    // libtiff reports success of the custom-directory set-up with 0.
    if (TIFFCreateEXIFDirectory(tif) != 0)
        return false;
    // This has to follow the creation of the directory, which replaces the handle's field
    // definitions, and precede the entries that need them.
    mergeMissingFields(tif, kExifFields, int(sizeof(kExifFields) / sizeof(kExifFields[0])));
    writeDirectoryEntries(tif, QStringLiteral("Exif"), m_directories.value(QStringLiteral("Exif")));
    // Zero means that no Interoperability directory was written, and the Exif directory then
    // carries no pointer to one.
    if (m_interopDirectoryOffset
        && TIFFSetField(tif, TIFFTAG_INTEROPERABILITYIFD, uint32_t(m_interopDirectoryOffset)) != 1)
        return false;
    // A custom directory is written outside the chain of image directories. Nothing leads to it
    // until writeMetaData stores this offset in the first directory.
    return TIFFWriteCustomDirectory(tif, &m_exifDirectoryOffset) == 1;
}

bool TSDNGWriter::writeInteropDirectory(TIFF* tif)
{
    // libtiff has no field array of its own for this directory: an Exif one,
    // given the directory's tags, holds only the tags set.
    if (TIFFCreateEXIFDirectory(tif) != 0)
        return false;
    mergeMissingFields(tif, kInteropFields, int(sizeof(kInteropFields) / sizeof(kInteropFields[0])));
    writeDirectoryEntries(tif, QStringLiteral("Iop"), m_directories.value(QStringLiteral("Iop")));
    // The offset is kept for writeExifDirectory, so this method has to run before it.
    return TIFFWriteCustomDirectory(tif, &m_interopDirectoryOffset) == 1;
}

bool TSDNGWriter::writeGpsDirectory(TIFF* tif)
{
    // libtiff's GPS field array defines all tags of the Exif standard's GPS
    // directory with their types and counts.
    if (TIFFCreateGPSDirectory(tif) != 0)
        return false;
    // The group name is also what makes writeSubdirData treat these entries as GPS tags.
    writeDirectoryEntries(tif, QStringLiteral("GPSInfo"), m_directories.value(QStringLiteral("GPSInfo")));
    return TIFFWriteCustomDirectory(tif, &m_gpsDirectoryOffset) == 1;
}

// Needs a note in m_makerNote and the offset of the written Exif directory. It runs after
// TIFFFlush because it reads the file's bytes directly, and they must have reached the file by
// then.
bool TSDNGWriter::placeMakerNote(TIFF* tif)
{
    // Through the file's own procedures: libtiff's handle may be a client's.
    const thandle_t h = TIFFClientdata(tif);
    const TIFFSeekProc seek = TIFFGetSeekProc(tif);
    const TIFFReadWriteProc read = TIFFGetReadProc(tif), write = TIFFGetWriteProc(tif);
    return m_makerNote->placeInFile(
        [&](uint64_t offset, int size) {
            QByteArray bytes(size, '\0');
            // A seek that lands elsewhere or a short read gives an empty array, which is how a
            // failure is told from data.
            const bool ok = seek(h, offset, SEEK_SET) == offset && read(h, bytes.data(), size) == size;
            return ok ? bytes : QByteArray();
        },
        [&](uint64_t offset, const QByteArray& bytes) {
            return seek(h, offset, SEEK_SET) == offset
                && write(h, const_cast<char*>(bytes.constData()), bytes.size()) == bytes.size();
        },
        TIFFIsBigEndian(tif) != 0, m_exifDirectoryOffset);
}

bool TSDNGWriter::writeMetaData(TIFF* tif)
{
    // From here on the handle belongs to this method: it is closed on success and on failure
    // alike, so the caller must neither use nor close it afterwards.
    if (!tif)
        return false;
    m_writtenDirectories = QStringList{QStringLiteral("Thumbnail")};
    if (!m_directories.contains(QStringLiteral("IFD0"))) {
        qCritical() << "ERROR: File does not contain an IFD0 sub folder.";
        TIFFClose(tif);
        return false;
    }
    // setByDefinition refuses tags without a definition, so the missing ones are added before the
    // first entry is set.
    mergeMissingFields(tif, kFirstDirectoryFields,
                       int(sizeof(kFirstDirectoryFields) / sizeof(kFirstDirectoryFields[0])));
    if (m_isDng)
        mergeMissingFields(tif, kDngFirstDirectoryFields, 1);

    // The entries land on the directory now open, which will hold the image in a TIFF and the
    // thumbnail in a DNG.
    writeDirectoryEntries(tif, QStringLiteral("IFD0"), m_directories.value(QStringLiteral("IFD0")));

    bool ok = true;
    const bool hasSub = !m_thumbnail.empty();
    if (hasSub) {
        // One offset, still zero, announces one sub-directory. libtiff then takes the next
        // directory written after this one as that sub-directory and fills in its place.
        uint64_t sub = 0;
        TIFFSetField(tif, TIFFTAG_SUBIFD, 1, &sub);
    }
    // A DNG has its preview first and the full image in the sub-directory; a TIFF has them the
    // other way round. Each step runs only when the one before it succeeded.
    if (m_isDng) {
        ok = writeThumbnail(tif) && TIFFWriteDirectory(tif) == 1;
        ok = ok && writeImage(tif) && TIFFWriteDirectory(tif) == 1;
    } else {
        ok = writeImage(tif) && TIFFWriteDirectory(tif) == 1;
        if (ok && hasSub)
            ok = writeThumbnail(tif) && TIFFWriteDirectory(tif) == 1;
    }

    if (!ok)
        qWarning() << "ERROR!!! TSDNGWriter: writing the image directories failed";
    const bool hasExif = ok && !m_directories.value(QStringLiteral("Exif")).isEmpty();
    const bool hasGps = ok && !m_directories.value(QStringLiteral("GPSInfo")).isEmpty();
    // The Interoperability directory hangs from the Exif one, written first.
    m_interopDirectoryOffset = 0;
    // Only the Exif directory points to the Interoperability one, so without Exif entries it is
    // not written.
    if (hasExif && !m_directories.value(QStringLiteral("Iop")).isEmpty() && !writeInteropDirectory(tif)) {
        qWarning() << "ERROR!!! TSDNGWriter: writing the Interoperability directory failed";
        ok = false;
    }
    if (ok && hasExif && !writeExifDirectory(tif)) {
        qWarning() << "ERROR!!! TSDNGWriter: writing the Exif directory failed";
        ok = false;
    }
    if (ok && hasGps && !writeGpsDirectory(tif)) {
        qWarning() << "ERROR!!! TSDNGWriter: writing the GPS directory failed";
        ok = false;
    }
    if (ok && (hasExif || hasGps)) {
        // After the custom directories the handle no longer stands on the first image directory.
        // It is loaded again from the file so that the real offsets can replace the zero
        // placeholders.
        ok = TIFFSetDirectory(tif, 0) == 1;
        if (ok && hasExif)
            ok = TIFFSetField(tif, TIFFTAG_EXIFIFD, m_exifDirectoryOffset) == 1;
        if (ok && hasGps)
            ok = TIFFSetField(tif, TIFFTAG_GPSIFD, m_gpsDirectoryOffset) == 1;
        if (!ok)
            qWarning() << "ERROR!!! TSDNGWriter: linking the Exif and GPS directories failed";
    }
    // The changed first directory is written again here; its result decides
    // whether the file is complete.
    if (TIFFFlush(tif) != 1)
        ok = false;
    // Last, because the note's place follows from the written Exif directory. A failure here makes
    // the whole result false although the pixels are in the file.
    if (ok && hasExif && m_makerNote && !placeMakerNote(tif)) {
        qWarning() << "ERROR!!! TSDNGWriter: the MakerNote could not be placed";
        ok = false;
    }
    TIFFClose(tif);
    return ok;
}
