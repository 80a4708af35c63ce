// The TIFF and DNG writer of the export: which tags the file carries, written
// through TSDNGWriter.
#include "imageio/imageiomanager.h"
#include "imageio/savetime.h"
#include "imageio/sourcemetadata.h"

#include "imageio/colormanagementsystem.h"
#include "imageio/imagewritefailure.h"
#include "imageio/sourcemetadata.h"
#include "imageio/tatomicfile.h"
#include "imageio/tiffextent.h"
#include "imageio/tiffpixels.h"
#include "imageio/tspecattributes.h"
#include "imageio/timagespec.h"
#include "imageio/tsdngwriter.h"
#include "imageio/tsjpegwriter.h"

#include <QtCore/QDebug>
#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <exiv2/exiv2.hpp>
#include <tiffio.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// A TIFF opened for writing ("w", "wb") or appending ("a") through a
// descriptor written with writeFully: libtiff hands an uncompressed strip
// (here the whole image, 144 MB at 24 megapixels and 16 bits) to one write(),
// which some kernels copy into the page cache seconds slower than the same
// bytes in pieces.
namespace tiffio {

int fdOf(thandle_t h)
{
    return int(reinterpret_cast<intptr_t>(h));
}

tmsize_t readProc(thandle_t h, void* buf, tmsize_t size)
{
    char* p = static_cast<char*>(buf);
    tmsize_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fdOf(h), p + done, size_t(size - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return done > 0 ? done : -1;
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

tmsize_t writeProc(thandle_t h, void* buf, tmsize_t size)
{
    return size >= 0 && writeFully(fdOf(h), buf, size_t(size)) ? size : -1;
}

toff_t seekProc(thandle_t h, toff_t offset, int whence)
{
    return toff_t(::lseek(fdOf(h), off_t(offset), whence));
}

int closeProc(thandle_t h)
{
    return ::close(fdOf(h));
}

toff_t sizeProc(thandle_t h)
{
    struct stat st;
    return ::fstat(fdOf(h), &st) == 0 ? toff_t(st.st_size) : 0;
}

int noMap(thandle_t, void**, toff_t*)
{
    return 0;
}

void noUnmap(thandle_t, void*, toff_t) {}

} // namespace tiffio

// The temporary file as a TIFF, from its start, through a duplicate of its
// descriptor that libtiff closes.
TIFF* openTiffForWriting(const TAtomicFile& file, const char* mode)
{
    const int fd = file.duplicate();
    if (fd < 0 || ::lseek(fd, 0, SEEK_SET) != 0) {
        noteImageWriteFailure(imageWriteFailureOf(errno));
        if (fd >= 0)
            ::close(fd);
        return nullptr;
    }
    TIFF* tif = TIFFClientOpen(QFile::encodeName(file.targetPath()).constData(), mode,
                               reinterpret_cast<thandle_t>(intptr_t(fd)), tiffio::readProc, tiffio::writeProc,
                               tiffio::seekProc, tiffio::closeProc, tiffio::sizeProc, tiffio::noMap, tiffio::noUnmap);
    if (!tif)
        ::close(fd);
    return tif;
}

// Rationals as numerator/denominator pairs; seven decimal places are kept.
QByteArray rationals(std::initializer_list<double> values)
{
    QByteArray b;
    for (double v : values) {
        const int32_t n = int32_t(std::lround(v * 1e7));
        b += TSExifData::longs({uint32_t(n), 10000000u});
    }
    return b;
}

QByteArray floatBytes(float f)
{
    QByteArray b(4, 0);
    std::memcpy(b.data(), &f, 4);
    return b;
}

QByteArray text(const QString& s)
{
    QByteArray b = s.toLatin1();
    b.append('\0');
    return b;
}

TSExifData image0(uint32_t type, const QByteArray& data, uint32_t count, uint32_t tag, const char* name)
{
    return TSExifData(type, data, count, tag, QStringLiteral("IFD0"), QStringLiteral("Exif"),
                      QStringLiteral("Image"), QLatin1String(name));
}

TSExifData dngRaw(uint32_t type, const QByteArray& data, uint32_t count, uint32_t tag, const char* name)
{
    return TSExifData(type, data, count, tag, QStringLiteral("DNG"), QStringLiteral("Exif"),
                      QStringLiteral("Image"), QLatin1String(name));
}

TSExifData photo(uint32_t type, const QByteArray& data, uint32_t count, uint32_t tag, const char* name)
{
    return TSExifData(type, data, count, tag, QStringLiteral("Exif"), QStringLiteral("Exif"),
                      QStringLiteral("Photo"), QLatin1String(name));
}

} // namespace

namespace {

// Compressions the writer can produce; another one (JPEG, say) is written
// losslessly with deflate.
uint16_t writableCompression(uint16_t code)
{
    switch (code) {
    case COMPRESSION_NONE: case COMPRESSION_LZW: case COMPRESSION_ADOBE_DEFLATE: case COMPRESSION_DEFLATE:
    case COMPRESSION_PACKBITS:
        return code;
    default:
        return COMPRESSION_ADOBE_DEFLATE;
    }
}

template <typename T>
void copyField(TIFF* in, TIFF* out, uint32_t tag)
{
    T value{};
    if (TIFFGetField(in, tag, &value) == 1)
        TIFFSetField(out, tag, value);
}

template <typename Count>
void copyArrayField(TIFF* in, TIFF* out, uint32_t tag)
{
    Count count = 0;
    void* data = nullptr;
    if (TIFFGetField(in, tag, &count, &data) == 1 && data)
        TIFFSetField(out, tag, count, data);
}

// The current directory of `in` as a new directory of `out`, its stored
// (compressed) strips or tiles copied byte for byte: the page stays as it was.
// Both files have one byte order.
bool copyPage(TIFF* in, TIFF* out)
{
    for (uint32_t tag : {TIFFTAG_SUBFILETYPE, TIFFTAG_IMAGEWIDTH, TIFFTAG_IMAGELENGTH, TIFFTAG_ROWSPERSTRIP,
                         TIFFTAG_TILEWIDTH, TIFFTAG_TILELENGTH})
        copyField<uint32_t>(in, out, tag);
    for (uint32_t tag : {TIFFTAG_BITSPERSAMPLE, TIFFTAG_SAMPLESPERPIXEL, TIFFTAG_COMPRESSION, TIFFTAG_PHOTOMETRIC,
                         TIFFTAG_PLANARCONFIG, TIFFTAG_SAMPLEFORMAT, TIFFTAG_ORIENTATION, TIFFTAG_RESOLUTIONUNIT,
                         TIFFTAG_FILLORDER, TIFFTAG_PREDICTOR, TIFFTAG_INKSET})
        copyField<uint16_t>(in, out, tag);
    for (uint32_t tag : {TIFFTAG_XRESOLUTION, TIFFTAG_YRESOLUTION})
        copyField<float>(in, out, tag);
    for (uint32_t tag : {TIFFTAG_IMAGEDESCRIPTION, TIFFTAG_DOCUMENTNAME, TIFFTAG_PAGENAME, TIFFTAG_SOFTWARE,
                         TIFFTAG_DATETIME, TIFFTAG_ARTIST, TIFFTAG_MAKE, TIFFTAG_MODEL})
        copyField<const char*>(in, out, tag);
    copyArrayField<uint16_t>(in, out, TIFFTAG_EXTRASAMPLES);
    copyArrayField<uint32_t>(in, out, TIFFTAG_ICCPROFILE);
    copyArrayField<uint32_t>(in, out, TIFFTAG_JPEGTABLES);
    uint16_t a = 0, b = 0;
    if (TIFFGetField(in, TIFFTAG_PAGENUMBER, &a, &b) == 1)
        TIFFSetField(out, TIFFTAG_PAGENUMBER, a, b);
    if (TIFFGetField(in, TIFFTAG_YCBCRSUBSAMPLING, &a, &b) == 1)
        TIFFSetField(out, TIFFTAG_YCBCRSUBSAMPLING, a, b);
    uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    if (TIFFGetField(in, TIFFTAG_COLORMAP, &red, &green, &blue) == 1)
        TIFFSetField(out, TIFFTAG_COLORMAP, red, green, blue);

    // The buffer is sized from the byte counts the page declares: only once
    // they are known to lie inside the file.
    QString outside;
    if (!TiffExtent::pageCanBeCopied(in, TiffExtent::fileSize(in), &outside)) {
        qWarning().noquote() << "ERROR!!! the page" << TIFFCurrentDirectory(in) + 1 << "cannot be copied:" << outside;
        return false;
    }
    const bool tiled = TIFFIsTiled(in);
    const uint32_t count = tiled ? TIFFNumberOfTiles(in) : TIFFNumberOfStrips(in);
    std::vector<unsigned char> buffer;
    for (uint32_t i = 0; i < count; ++i) {
        const tmsize_t size = tmsize_t(TIFFGetStrileByteCount(in, i));
        buffer.resize(size_t(size));
        const tmsize_t read = tiled ? TIFFReadRawTile(in, i, buffer.data(), size)
                                    : TIFFReadRawStrip(in, i, buffer.data(), size);
        if (read != size)
            return false;
        const tmsize_t written = tiled ? TIFFWriteRawTile(out, i, buffer.data(), size)
                                       : TIFFWriteRawStrip(out, i, buffer.data(), size);
        if (written != size)
            return false;
    }
    return TIFFWriteDirectory(out) == 1;
}

// The pages after the first of the source appended to the written file.
bool appendPages(const QString& srcPath, const TAtomicFile& file)
{
    TIFF* in = TIFFOpen(QFile::encodeName(srcPath).constData(), "r");
    TIFF* out = in ? openTiffForWriting(file, "a") : nullptr;
    bool ok = in && out;
    tdir_t page = 1;
    for (; ok && TIFFSetDirectory(in, page) == 1; ++page) {
        // A reduced-resolution page shows the old picture: left out.
        uint32_t subfileType = 0;
        if (TIFFGetField(in, TIFFTAG_SUBFILETYPE, &subfileType) == 1 && (subfileType & FILETYPE_REDUCEDIMAGE)) {
            qDebug() << "the reduced-resolution page" << page + 1 << "of" << srcPath << "is left out";
            continue;
        }
        ok = copyPage(in, out);
    }
    // Every page the file lists is copied, or the save fails: a page whose
    // directory cannot be read would otherwise end the copy and lose the
    // pages from it on.
    if (ok && in && page < TIFFNumberOfDirectories(in)) {
        qWarning().noquote() << "ERROR!!! the page" << page + 1 << "of" << TIFFNumberOfDirectories(in)
                             << "cannot be read for the copy";
        ok = false;
    }
    if (out)
        ok = TIFFFlush(out) == 1 && ok;
    if (out)
        TIFFClose(out);
    if (in)
        TIFFClose(in);
    return ok;
}

// Whether a description names the layout of the file's pages, as tifffile's
// shaped series ('{"shape": [1000, 1482, 4]}', or "shape=(...)" before it) and
// ImageJ's stacks ("ImageJ=1.53t\nimages=...") do: readers lay the pages out by
// it instead of by their own tags.
bool tiffDescriptionNamesLayout(const QByteArray& entry)
{
    const QByteArray text = entry.left(entry.indexOf('\0') < 0 ? entry.size() : entry.indexOf('\0')).trimmed();
    if (text.startsWith("shape=(") || text.startsWith("ImageJ="))
        return true;
    const QJsonDocument json = QJsonDocument::fromJson(text);
    return json.isObject() && json.object().contains(QLatin1String("shape"));
}

// A description copied from the source that names a layout the written file
// does not keep is left out: only a save over the file keeps its layout.
void dropForeignLayoutDescription(TSDNGWriter& writer, const ImageIOManager::TiffForm* keep)
{
    if (keep)
        return;
    const auto first = writer.directories().value(QStringLiteral("IFD0"));
    const auto description = first.constFind(270);
    if (description == first.constEnd() || !tiffDescriptionNamesLayout(description->data))
        return;
    qDebug() << "the description naming the source's layout is left out:" << description->data;
    writer.removeMetaData(QStringLiteral("IFD0"), 270);
}

// Whether the current directory holds metadata a save carries over: text
// entries of the photo (not the program's own), XMP, Exif, GPS, IPTC or
// Photoshop data.
bool holdsMetadata(TIFF* tif)
{
    const char* text = nullptr;
    for (uint32_t tag : {TIFFTAG_IMAGEDESCRIPTION, TIFFTAG_MAKE, TIFFTAG_MODEL, TIFFTAG_ARTIST, TIFFTAG_COPYRIGHT})
        if (TIFFGetField(tif, tag, &text) == 1)
            return true;
    uint32_t count = 0;
    void* data = nullptr;
    for (uint32_t tag : {TIFFTAG_XMLPACKET, TIFFTAG_RICHTIFFIPTC, TIFFTAG_PHOTOSHOP})
        if (TIFFGetField(tif, tag, &count, &data) == 1)
            return true;
    uint64_t offset = 0;
    for (uint32_t tag : {TIFFTAG_EXIFIFD, TIFFTAG_GPSIFD})
        if (TIFFGetField(tif, tag, &offset) == 1)
            return true;
    return false;
}

} // namespace

bool ImageIOManager::tiffFormOf(const QString& path, TiffForm& form)
{
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (!tif)
        return false;
    form.bigEndian = TIFFIsBigEndian(tif) != 0;
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
    form.compression = writableCompression(compression);
    uint16_t predictor = 1;
    if (form.compression == compression && TIFFGetField(tif, TIFFTAG_PREDICTOR, &predictor) == 1)
        form.predictor = predictor;
    uint16_t subCount = 0;
    uint64_t* subOffsets = nullptr;
    form.thumbnail = TIFFGetField(tif, TIFFTAG_SUBIFD, &subCount, &subOffsets) == 1 && subCount > 0;
    form.pages = int(TIFFNumberOfDirectories(tif));
    uint16_t planar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    form.separatePlanes = planar == PLANARCONFIG_SEPARATE;
    TIFFGetField(tif, TIFFTAG_SUBFILETYPE, &form.subfileType);
    form.metadataUnreadable = TIFFIsBigTIFF(tif) != 0 && holdsMetadata(tif);
    form.previewFirst = !TiffPixels::photoOf(tif).first();
    TIFFClose(tif);
    return true;
}

const std::vector<uint16_t>& ImageIOManager::dngLinearizationTable()
{
    static std::vector<uint16_t> table;
    static std::once_flag once;
    std::call_once(once, [] {
        table.resize(65536);
        for (int i = 0; i < 65536; ++i) {
            double b = double(i) / 65535.0;
            b = b > 0.001953 ? std::pow(b, 1.8) : b * 0.0625;
            table[size_t(i)] = uint16_t(b * 65535.0 + 0.49);
        }
    });
    return table;
}

namespace {

// The page's pixels, and the preview (sRGB) a TIFF keeps. A TIFF's pixels are
// already in the output space, so its preview is converted from there, not
// from the working space.
void addPixels(TSDNGWriter& writer, cv::Mat& image, bool isDng, int outColorSpace,
               const ImageIOManager::TiffForm* keep)
{
    if (!keep) {
        writer.addImage(image, isDng || outColorSpace != 1,
                        isDng ? QStringLiteral("working") : ImageIOManager::outColorSpaceName(outColorSpace));
        return;
    }
    // The file keeps a preview only when it had one and it can be made.
    const bool previewable = image.channels() >= 3 && (image.depth() == CV_8U || image.depth() == CV_16U);
    writer.addImage(image, keep->thumbnail && previewable && !keep->ownProfile && outColorSpace != 1,
                    ImageIOManager::outColorSpaceName(outColorSpace));
    if (!keep->thumbnail || !previewable)
        writer.dropThumbnail();
    writer.setPredictor(keep->predictor);
    if (keep->pages > 1)
        writer.setPageLayout(keep->subfileType, keep->separatePlanes);
}

// The source's JFIF density as the resolution (300 dpi without one), unless
// an entry added later (the source's metadata, the image spec's own
// resolution) replaces it.
void addSourceDensity(TSDNGWriter& writer, const SourceMetadata* source)
{
    float xres = 300.f, yres = 300.f;
    jpeg_decompress_struct jfif;
    std::memset(&jfif, 0, sizeof(jfif));
    if (source && source->jfifDensity(jfif)) {
        if (jfif.X_density > 1)
            xres = jfif.X_density;
        if (jfif.Y_density > 1)
            yres = jfif.Y_density;
    }
    writer.addMetaData(image0(5, floatBytes(xres), 1, 282, "XResolution"));
    writer.addMetaData(image0(5, floatBytes(yres), 1, 283, "YResolution"));
}

// The embedded profile: the file's own when a save over it keeps it, else
// that of the output colour space, else the image spec's. A DNG carries
// none.
void addProfile(TSDNGWriter& writer, const OIIO::ImageSpec& spec, bool isDng, int outColorSpace,
                const ImageIOManager::TiffForm* keep)
{
    OIIO::ImageSpec profileSpec;
    QByteArray profile;
    const char* icc = nullptr;
    int iccSize = 0;
    if (keep && keep->ownProfile) {
        if (ColorManagementSystem::getImageColorProfile(spec, icc, iccSize))
            profile = QByteArray(icc, iccSize);
    } else if (ImageIOManager::setColorSpaceProfile(outColorSpace, profileSpec)
               && ColorManagementSystem::getImageColorProfile(profileSpec, icc, iccSize))
        profile = QByteArray(icc, iccSize);
    else if (ColorManagementSystem::getImageColorProfile(spec, icc, iccSize))
        profile = QByteArray(icc, iccSize);
    if (!isDng && !profile.isEmpty())
        writer.addMetaData(image0(7, profile, uint32_t(profile.size()), 34675, "InterColorProfile"));
    else if (keep && keep->ownProfile)
        writer.removeMetaData(QStringLiteral("IFD0"), 34675);
}

void addProgramTags(TSDNGWriter& writer)
{
    const QByteArray software = text(QStringLiteral("Velmora Labs"));
    writer.addMetaData(image0(2, software, uint32_t(software.size()), 305, "Software"));
    const QByteArray now = text(saveTimeText());
    writer.addMetaData(image0(2, now, 19, 306, "DateTimeOriginal"));
    qDebug() << "Required tags set";
}

// What makes the page linear raw data in the working space's primaries.
void addDngTags(TSDNGWriter& writer)
{
    const std::vector<uint16_t>& linearization = ImageIOManager::dngLinearizationTable();
    writer.addMetaData(image0(1, QByteArray("\x01\x04\x00\x00", 4), 4, 50706, "DNGVersion"));
    writer.addMetaData(image0(1, QByteArray("\x01\x00\x00\x00", 4), 4, 50707, "DNGBackwardVersion"));
    // XYZ (D50) to linear ProPhoto RGB: the working space's primaries.
    writer.addMetaData(image0(10,
                              rationals({1.34589, -0.255603, -0.0510373, -0.54448, 1.5081, 0.0204769, 0, 0,
                                         1.21227}),
                              9, 50721, "ColorMatrix1"));
    writer.addMetaData(image0(5, rationals({1, 1, 1}), 3, 50727, "AnalogBalance"));
    writer.addMetaData(image0(5, rationals({0.3457, 0.3585, 0, 0}), 4, 50729, "AsShotWhiteXY"));
    writer.addMetaData(image0(5, TSExifData::longs({1, 1}), 1, 50734, "LinearResponseLimit"));
    writer.addMetaData(image0(3, TSExifData::shorts({0}), 1, 50778, "CalibrationIlluminant1"));
    writer.addMetaData(image0(3, TSExifData::shorts({1}), 1, 50879, "ColorimetricReference"));
    writer.addMetaData(dngRaw(5, rationals({0, 0, 0}), 3, 50714, "BlackLevel"));
    writer.addMetaData(dngRaw(4, TSExifData::longs({65535, 65535, 65535}), 3, 50717, "WhiteLevel"));
    const QByteArray table(reinterpret_cast<const char*>(linearization.data()),
                           int(linearization.size() * sizeof(uint16_t)));
    writer.addMetaData(dngRaw(3, table, uint32_t(linearization.size()), 50712, "LinearizationTable"));
    qDebug() << "Raw tags set";
}

// The Exif directory, when the source gave the file one: the source's Exif
// version (0220 where it named none), the colour space tag, and none of the
// tags that describe compressed data only (the pixel size, the components and
// bits per pixel of a JPEG), which a TIFF gives in its own tags.
void addExifTags(TSDNGWriter& writer, int outColorSpace)
{
    if (!writer.directories().value(QStringLiteral("Exif")).contains(36864))
        writer.addMetaData(photo(7, QByteArray("0220", 4), 4, 36864, "ExifVersion"));
    writer.addMetaData(photo(3, TSExifData::shorts({uint16_t(outColorSpace == 1 ? 1 : 65535)}), 1, 40961, "ColorSpace"));
    for (const uint32_t compressedOnly : {37121u, 37122u, 40962u, 40963u})
        writer.removeMetaData(QStringLiteral("Exif"), compressedOnly);
}

// The page's layout tags, and the image spec's resolution where it has one.
void addImageTags(TSDNGWriter& writer, const cv::Mat& image, const OIIO::ImageSpec& spec, uint16_t code,
                  bool isDng)
{
    const uint32_t width = uint32_t(image.cols);
    const uint32_t height = uint32_t(image.rows);
    const uint16_t bitsPerSample = uint16_t(image.elemSize1() * 8);
    const uint16_t samplesPerPixel = uint16_t(image.channels());
    const float specX = TSpecAttributes::getFloat(spec, "XResolution", 0.f);
    const float specY = TSpecAttributes::getFloat(spec, "YResolution", 0.f);
    const QString unit = QString::fromStdString(spec.get_string_attribute("ResolutionUnit"));
    const uint16_t photometric = isDng ? 34892 : image.channels() <= 2 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB;
    writer.addMetaData(image0(4, TSExifData::longs({width}), 1, 256, "ImageWidth"));
    writer.addMetaData(image0(4, TSExifData::longs({height}), 1, 257, "ImageLength"));
    writer.addMetaData(image0(3, TSExifData::shorts({bitsPerSample}), 1, 258, "BitsPerSample"));
    writer.addMetaData(image0(3, TSExifData::shorts({code}), 1, 259, "Compression"));
    writer.addMetaData(image0(3, TSExifData::shorts({photometric}), 1, 262, "PhotometricInterpretation"));
    writer.addMetaData(image0(3, TSExifData::shorts({samplesPerPixel}), 1, 277, "SamplesPerPixel"));
    if (specX > 1.f)
        writer.addMetaData(image0(5, floatBytes(specX), 1, 282, "XResolution"));
    if (specY > 1.f)
        writer.addMetaData(image0(5, floatBytes(specY), 1, 283, "YResolution"));
    writer.addMetaData(image0(3, TSExifData::shorts({1}), 1, 284, "PlanarConfiguration"));
    const uint16_t unitCode = unit.compare(QLatin1String("none"), Qt::CaseInsensitive) == 0 ? 1
        : unit.compare(QLatin1String("cm"), Qt::CaseInsensitive) == 0                       ? 3
                                                                                           : 2;
    writer.addMetaData(image0(3, TSExifData::shorts({unitCode}), 1, 296, "ResolutionUnit"));
    qDebug() << "Image tags set";
}

// The source's XMP packet describes the written picture: upright, at its
// size, with no name of a profile the file does not carry (a DNG carries
// none). A packet the metadata library cannot read stays as it is.
void describeWrittenPictureInXmp(TSDNGWriter& writer, const OIIO::ImageSpec& spec, bool isDng,
                                 const QString& srcPath)
{
    const QMap<uint32_t, TSExifData> first = writer.directories().value(QStringLiteral("IFD0"));
    const auto entry = first.constFind(700);
    if (entry == first.constEnd())
        return;
    const std::string packet = entry->data.toStdString();
    Exiv2::XmpData xmp;
    try {
        if (Exiv2::XmpParser::decode(xmp, packet) != 0 || xmp.empty())
            return;
    } catch (const std::exception&) {
        return;
    }
    OIIO::ImageSpec written = spec;
    if (isDng)
        written.erase_attribute("ICCProfile", OIIO::TypeUnknown, false);
    const QByteArray adjusted = QByteArray::fromStdString(writtenXmpPacket(xmp, packet, srcPath, written));
    if (adjusted.isEmpty()) {
        writer.removeMetaData(QStringLiteral("IFD0"), 700);
        return;
    }
    TSExifData replaced = *entry;
    replaced.data = adjusted;
    replaced.count = uint32_t(adjusted.size());
    writer.addMetaData(replaced);
}

} // namespace

bool ImageIOManager::outputToDNG(const QString& outPath, const QString& srcPath, const TImageSpec& tspec,
                                 cv::Mat& image, const int compression, const bool isDng, int outColorSpace,
                                 const TiffForm* keep)
{
    const auto source = SourceMetadata::read(srcPath);
    return outputToDNG(outPath, srcPath, source.get(), tspec, image, compression, isDng, outColorSpace, keep);
}

bool ImageIOManager::outputToDNG(const QString& outPath, const QString& srcPath, const SourceMetadata* source,
                                 const TImageSpec& tspec, cv::Mat& image, const int compression,
                                 const bool isDng, int outColorSpace, const TiffForm* keep)
{
    // The photograph read from such a file is not its first page: written as
    // the first page, it would take the preview's place and leave the
    // photograph's page as it was.
    if (keep && keep->previewFirst) {
        qWarning().noquote() << "ERROR!!! outputToDNG: a save over" << srcPath
                             << "cannot keep its pages: its first page is a reduced-resolution preview of the "
                                "photograph on another page";
        noteImageWriteFailure(ImageWriteFailure::PreviewFirst);
        return false;
    }
    // The metadata library reads no BigTIFF: its metadata would be lost.
    if (keep && keep->metadataUnreadable) {
        qWarning().noquote() << "ERROR!!! outputToDNG: a save over" << srcPath
                             << "cannot keep its metadata: the metadata of a BigTIFF cannot be read";
        noteImageWriteFailure(ImageWriteFailure::MetadataUnreadable);
        return false;
    }
    // A save over a file of several pages copies the others unchanged: one
    // that cannot be copied is named before anything is written.
    if (keep && keep->pages > 1) {
        QString why;
        std::string errors;
        TIFF* tiff = TiffExtent::openForReading(QFile::encodeName(srcPath).toStdString(), &errors);
        const bool copyable = tiff && TiffExtent::laterPagesCanBeCopied(tiff, &why);
        if (tiff)
            TIFFClose(tiff);
        if (!copyable) {
            qWarning().noquote() << "ERROR!!! outputToDNG: a save over" << srcPath << "cannot keep its pages:"
                                 << (tiff ? why : QString::fromStdString(errors));
            noteImageWriteFailure(ImageWriteFailure::PageNotKept);
            return false;
        }
    }
    // The file is written under a temporary name and replaces the target only
    // when complete; saving over the source reads its metadata before that.
    TAtomicFile file(outPath);
    TIFF* tif = file.isValid() ? openTiffForWriting(file, keep && keep->bigEndian ? "wb" : "w") : nullptr;
    if (!tif) {
        qWarning() << "ERROR!!! outputToDNG: cannot open" << outPath << "for writing";
        return false;
    }
    const OIIO::ImageSpec spec = tspec.imageSpec();
    qDebug() << "creating TSDNGWriter";
    TSDNGWriter writer(isDng);
    writer.setAlphaAssociated(!isDng && alphaAssociated(spec));
    writer.setBigEndian(keep && keep->bigEndian);
    addPixels(writer, image, isDng, outColorSpace, keep);
    addSourceDensity(writer, source);
    qDebug() << "parsing file metadata";
    if (source)
        writer.parseMetaData(*source);
    qDebug() << "parsed";
    dropForeignLayoutDescription(writer, keep);
    describeWrittenPictureInXmp(writer, spec, isDng, srcPath);
    addProfile(writer, spec, isDng, outColorSpace, keep);
    addProgramTags(writer);
    if (isDng)
        addDngTags(writer);
    if (writer.directories().contains(QStringLiteral("Exif")))
        addExifTags(writer, outColorSpace);
    const uint16_t code = keep ? keep->compression
        : compression == 1     ? COMPRESSION_LZW
        : compression == 2     ? COMPRESSION_ADOBE_DEFLATE
                               : COMPRESSION_NONE;
    addImageTags(writer, image, spec, code, isDng);

    bool ok = writer.writeMetaData(tif);
    qDebug() << "image written" << ok;
    if (ok && keep && keep->pages > 1) {
        ok = appendPages(srcPath, file);
        if (!ok)
            qWarning() << "ERROR!!! outputToDNG: the other pages of" << srcPath << "could not be written back";
    }
    return ok && file.commit();
}
