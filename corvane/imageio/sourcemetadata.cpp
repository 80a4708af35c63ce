#include "imageio/sourcemetadata.h"
#include "imageio/colormanagementsystem.h"
#include "imageio/colorprofile.h"
#include "imageio/extendedxmp.h"
#include "imageio/pngchunks.h"

#include <QtCore/QDebug>
#include <QtCore/QFile>
#include <QtCore/QStringList>

#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <cstring>

namespace {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
std::unique_ptr<Exiv2::Image> sourcemetadataOwned(Exiv2::Image::AutoPtr image)
{
    return std::unique_ptr<Exiv2::Image>(image.release());
}
#pragma GCC diagnostic pop

// A JPEG's bytes without its embedded profile's APP2 segments, up to the
// start of the scan (the metadata is all before it); empty when the bytes are
// not a JPEG's segment sequence.
QByteArray sourcemetadataJpegWithoutProfile(const QByteArray& jpeg)
{
    static const char kIccId[] = "ICC_PROFILE";
    if (jpeg.size() < 4 || uchar(jpeg[0]) != 0xFF || uchar(jpeg[1]) != 0xD8)
        return QByteArray();
    QByteArray out = jpeg.left(2);
    int at = 2;
    while (at + 4 <= jpeg.size()) {
        if (uchar(jpeg[at]) != 0xFF)
            return QByteArray();
        const uchar marker = uchar(jpeg[at + 1]);
        if (marker == 0xFF) { // fill byte
            ++at;
            continue;
        }
        const int length = (uchar(jpeg[at + 2]) << 8) | uchar(jpeg[at + 3]);
        if (length < 2 || at + 2 + length > jpeg.size())
            return QByteArray();
        if (marker == 0xDA) // the scan: the rest is kept as it is
            return out + jpeg.mid(at);
        const bool profile = marker == 0xE2 && length >= 2 + int(sizeof(kIccId))
            && std::memcmp(jpeg.constData() + at + 4, kIccId, sizeof(kIccId)) == 0;
        if (!profile)
            out += jpeg.mid(at, 2 + length);
        at += 2 + length;
    }
    return QByteArray();
}

// The source's XMP packet as the file holds it, whole, handed out as it is
// (the metadata library otherwise encodes it anew from what it parsed): where
// the library gives no packet of its own (a TIFF), the one the file stores in
// its XMLPacket tag; a JPEG's extended packet joined to its standard one.
void settleXmpPacket(Exiv2::Image& image, const QString& path)
{
    const Exiv2::Image& read = image;
    const Exiv2::ExifData& exif = image.exifData();
    const auto stored = exif.findKey(Exiv2::ExifKey("Exif.Image.XMLPacket"));
    if (read.xmpPacket().empty() && !image.xmpData().empty() && stored != exif.end() && stored->size() > 0) {
        Exiv2::DataBuf bytes(long(stored->size()));
        stored->copy(bytes.pData_, Exiv2::invalidByteOrder);
        const char* text = reinterpret_cast<const char*>(bytes.pData_);
        image.writeXmpFromPacket(true);
        image.xmpPacket().assign(text, std::find(text, text + bytes.size_, '\0'));
    }
    ExtendedXmp::joinInto(image, path);
    if (!read.xmpPacket().empty())
        image.writeXmpFromPacket(true);
}

} // namespace

std::unique_ptr<Exiv2::Image> readSourceMetadata(const QString& path)
{
    const std::string local = QFile::encodeName(path).toStdString();
    std::unique_ptr<Exiv2::Image> image;
    try {
        image = sourcemetadataOwned(Exiv2::ImageFactory::open(local));
    } catch (const std::exception& e) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            qWarning() << "WARNING!!! cannot read the metadata of" << path << ":" << e.what();
            return nullptr;
        }
        // A kind of file the metadata library does not know has none it can carry.
        qWarning() << "WARNING!!! the metadata of" << path << "is left out:" << e.what();
        try {
            return sourcemetadataOwned(Exiv2::ImageFactory::create(Exiv2::ImageType::xmp));
        } catch (const std::exception&) {
            return nullptr;
        }
    }
    if (!image)
        return nullptr;
    try {
        image->readMetadata();
        settleXmpPacket(*image, path);
        return image;
    } catch (const std::exception& e) {
        qWarning() << "WARNING!!! the metadata of" << path << "cannot be read whole:" << e.what();
    }
    // Read again without the embedded profile, the block such a file most
    // often holds damaged; failing that, without any metadata.
    QFile file(path);
    const QByteArray stripped =
        file.open(QIODevice::ReadOnly) ? sourcemetadataJpegWithoutProfile(file.readAll()) : QByteArray();
    if (!stripped.isEmpty()) {
        try {
            auto again = sourcemetadataOwned(Exiv2::ImageFactory::open(
                reinterpret_cast<const Exiv2::byte*>(stripped.constData()), long(stripped.size())));
            again->readMetadata();
            settleXmpPacket(*again, path);
            qWarning() << "WARNING!!! the embedded profile of" << path << "is left out";
            return again;
        } catch (const std::exception& e) {
            qWarning() << "WARNING!!! the metadata of" << path << "cannot be read without its profile either:"
                       << e.what();
        }
    }
    qWarning() << "WARNING!!! the metadata of" << path << "is left out";
    image->clearMetadata();
    return image;
}

std::string sourceXmpPacket(const Exiv2::Image& source, const QString& srcPath, const OIIO::ImageSpec& spec)
{
    if (source.xmpData().empty())
        return std::string();
    Exiv2::XmpData xmp = source.xmpData();
    bool changed = false;
    const auto named = xmp.findKey(Exiv2::XmpKey("Xmp.photoshop.ICCProfile"));
    if (named != xmp.end()) {
        const char* icc = nullptr;
        int size = 0;
        QString written;
        if (ColorManagementSystem::getImageColorProfile(spec, icc, size)) {
            const ColorProfile profile(icc, size);
            if (profile.profile())
                written = ColorProfile::description(profile.profile());
        }
        if (written.isEmpty() || QString::fromStdString(named->toString()) != written) {
            xmp.erase(named);
            changed = true;
        }
    }
    const auto orientation = xmp.findKey(Exiv2::XmpKey("Xmp.tiff.Orientation"));
    if (orientation != xmp.end() && orientation->toString() != "1") {
        orientation->setValue("1");
        changed = true;
    }
    // The colour space tag follows the one the writer gives the file.
    const auto space = xmp.findKey(Exiv2::XmpKey("Xmp.exif.ColorSpace"));
    const int writtenSpace = spec.get_int_attribute("Exif:ColorSpace", 0);
    if (space != xmp.end() && writtenSpace > 0) {
        const std::string value = std::to_string(writtenSpace);
        if (space->toString() != value) {
            space->setValue(value);
            changed = true;
        }
    }
    // Unchanged, the packet goes back as the file holds it (the const
    // accessor: the other one encodes the parsed properties anew).
    const std::string& packet = source.xmpPacket();
    if (!changed && !packet.empty())
        return packet;
    std::string encoded;
    try {
        if (Exiv2::XmpParser::encode(encoded, xmp) != 0)
            return std::string();
    } catch (const std::exception& e) {
        qWarning() << "WARNING!!! the XMP of" << srcPath << "cannot be kept:" << e.what();
        return std::string();
    }
    return encoded;
}

QByteArray sourceIptcBlock(const Exiv2::Image& source)
{
    if (source.iptcData().empty())
        return QByteArray();
    const Exiv2::DataBuf iim = Exiv2::IptcParser::encode(source.iptcData());
    return QByteArray(reinterpret_cast<const char*>(iim.pData_), int(iim.size_));
}

void logWhatTheFormatCannotHold(const Exiv2::Image& source, const QString& srcPath, const QString& format)
{
    QStringList lost;
    if (source.mimeType() == "image/png" && format != QLatin1String("PNG")) {
        QStringList keywords;
        for (const PngChunks::TextChunk& c : PngChunks::textChunks(srcPath))
            if (!PngChunks::holdsMetadataBlock(c.keyword))
                keywords << QString::fromLatin1(c.keyword);
        if (!keywords.isEmpty())
            lost << QStringLiteral("the PNG text entries %1").arg(keywords.join(QLatin1String(", ")));
    }
    if (source.mimeType() == "image/jpeg" && format != QLatin1String("JPEG") && !source.comment().empty())
        lost << QStringLiteral("the JPEG comment");
    if (!lost.isEmpty())
        qWarning().noquote() << QStringLiteral("WARNING!!! a %1 has no place for %2 of %3; not kept")
                                    .arg(format, lost.join(QLatin1String(" and ")), srcPath);
}
