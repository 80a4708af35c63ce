#include "imageio/sourcemetadata.h"
#include "imageio/colormanagementsystem.h"
#include "imageio/colorprofile.h"
#include "imageio/extendedxmp.h"
#include "imageio/pngchunks.h"
#include "imageio/treadablefile.h"
#include "imageio/tsjpegwriter.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDebug>
#include <QtCore/QFile>
#include <QtCore/QStringList>

#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
std::unique_ptr<Exiv2::Image> sourcemetadataOwned(Exiv2::Image::AutoPtr image)
{
    return std::unique_ptr<Exiv2::Image>(image.release());
}

// An image over a copy of the bytes it owns: its file is read again later
// (its Photoshop resources), after the caller's bytes are gone.
std::unique_ptr<Exiv2::Image> sourcemetadataOfBytes(const QByteArray& bytes)
{
    Exiv2::BasicIo::AutoPtr memory(new Exiv2::MemIo);
    if (memory->write(reinterpret_cast<const Exiv2::byte*>(bytes.constData()), long(bytes.size()))
        != long(bytes.size()))
        throw Exiv2::Error(Exiv2::kerMallocFailed);
    return sourcemetadataOwned(Exiv2::ImageFactory::open(memory));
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
// its XMLPacket tag; a JPEG's extended packet (in `jpeg`, its segments) joined
// to its standard one.
void settleXmpPacket(Exiv2::Image& image, const QByteArray& jpeg, const QString& path)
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
    ExtendedXmp::joinInto(image, jpeg, path);
    if (!read.xmpPacket().empty())
        image.writeXmpFromPacket(true);
}

// Reads `size` bytes at `offset` of a descriptor, without moving its
// position; short at the end of the file or on an error.
QByteArray sourcemetadataBytes(int fd, qint64 size, qint64 offset)
{
    QByteArray bytes(int(size), Qt::Uninitialized);
    qint64 done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, bytes.data() + done, size_t(size - done), off_t(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    bytes.resize(int(done));
    return bytes;
}

// A JPEG's segments up to and with its first scan's header, then an end
// marker: every metadata segment, none of the compressed picture. Empty when
// the file does not start as a JPEG.
QByteArray sourcemetadataJpegBlocks(int fd, qint64 fileSize)
{
    QByteArray out = sourcemetadataBytes(fd, 2, 0);
    if (out.size() != 2 || uchar(out[0]) != 0xFF || uchar(out[1]) != 0xD8)
        return QByteArray();
    qint64 at = 2;
    while (at + 4 <= fileSize) {
        const QByteArray head = sourcemetadataBytes(fd, 4, at);
        if (head.size() != 4 || uchar(head[0]) != 0xFF)
            break;
        const uchar marker = uchar(head[1]);
        if (marker == 0xFF) { // a fill byte
            ++at;
            continue;
        }
        if (marker == 0xD9 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            break;
        const qint64 length = (uchar(head[2]) << 8) | uchar(head[3]);
        if (length < 2 || at + 2 + length > fileSize)
            break;
        const QByteArray segment = sourcemetadataBytes(fd, 2 + length, at);
        if (segment.size() != 2 + length)
            break;
        out += segment;
        at += 2 + length;
        if (marker == 0xDA)
            break;
    }
    return out + QByteArray("\xFF\xD9", 2);
}

// A PNG's chunks but its image data (IDAT, and an animation's fdAT), up to
// its end; empty when the file does not start with PNG's signature.
QByteArray sourcemetadataPngBlocks(int fd, qint64 fileSize)
{
    static const char kSignature[] = "\x89PNG\r\n\x1a\n";
    QByteArray out = sourcemetadataBytes(fd, 8, 0);
    if (out != QByteArray::fromRawData(kSignature, 8))
        return QByteArray();
    qint64 at = 8;
    while (at + 12 <= fileSize) {
        const QByteArray head = sourcemetadataBytes(fd, 8, at);
        if (head.size() != 8)
            break;
        const qint64 length = (qint64(uchar(head[0])) << 24) | (qint64(uchar(head[1])) << 16)
            | (qint64(uchar(head[2])) << 8) | qint64(uchar(head[3]));
        const QByteArray type = head.mid(4);
        if (12 + length > fileSize - at)
            break;
        if (type != "IDAT" && type != "fdAT") {
            const QByteArray chunk = sourcemetadataBytes(fd, 12 + length, at);
            if (chunk.size() != 12 + length)
                break;
            out += chunk;
        }
        if (type == "IEND")
            break;
        at += 12 + length;
    }
    return out;
}

// The metadata library's image of the held blocks, or of the open file
// where none are held; its metadata not read yet. Throws as
// Exiv2::ImageFactory::open does.
std::unique_ptr<Exiv2::Image> sourcemetadataOpen(const TReadableFile& file, const QByteArray& blocks)
{
    if (blocks.isEmpty())
        return file.metadata();
    // A copy the image owns: it outlives the bytes it was made from.
    auto* memory = new Exiv2::MemIo;
    memory->write(reinterpret_cast<const Exiv2::byte*>(blocks.constData()), long(blocks.size()));
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    return sourcemetadataOwned(Exiv2::ImageFactory::open(Exiv2::BasicIo::AutoPtr(memory)));
#pragma GCC diagnostic pop
}

// The metadata read whole from the held blocks or the open file, with the
// fallbacks the record's description gives; null when the metadata library
// does not know the file's kind.
std::unique_ptr<Exiv2::Image> sourcemetadataReadImage(const TReadableFile& file, const QByteArray& blocks)
{
    const QString path = file.path();
    std::unique_ptr<Exiv2::Image> image;
    try {
        image = sourcemetadataOpen(file, blocks);
    } catch (const std::exception& e) {
        // A kind of file the metadata library does not know has none it can carry.
        qWarning() << "WARNING!!! the metadata of" << path << "is left out:" << e.what();
        return nullptr;
    }
    if (!image)
        return nullptr;
    try {
        image->readMetadata();
        settleXmpPacket(*image, blocks, path);
        return image;
    } catch (const std::exception& e) {
        qWarning() << "WARNING!!! the metadata of" << path << "cannot be read whole:" << e.what();
    }
    // Read again without the embedded profile, the block such a file most
    // often holds damaged; failing that, without any metadata.
    const QByteArray stripped = sourcemetadataJpegWithoutProfile(blocks);
    if (!stripped.isEmpty()) {
        try {
            auto again = sourcemetadataOfBytes(stripped);
            again->readMetadata();
            settleXmpPacket(*again, stripped, path);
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

SourceMetadata::Identity sourcemetadataIdentity(const struct stat& status)
{
    SourceMetadata::Identity id;
    id.device = std::uint64_t(status.st_dev);
    id.inode = std::uint64_t(status.st_ino);
    id.size = std::int64_t(status.st_size);
    id.modifiedNs = std::int64_t(status.st_mtim.tv_sec) * 1000000000 + std::int64_t(status.st_mtim.tv_nsec);
    return id;
}

} // namespace

// The held metadata as an image of the metadata library: what the writers
// read of a source, never read from or written to a file.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
class SourceMetadata::Held : public Exiv2::Image
{
public:
    explicit Held(const SourceMetadata& from)
        : Exiv2::Image(Exiv2::ImageType::none,
                       Exiv2::mdExif | Exiv2::mdIptc | Exiv2::mdXmp | Exiv2::mdComment | Exiv2::mdIccProfile,
                       heldIo(from)),
          m_mimeType(from.m_mimeType)
    {
        exifData_ = from.m_exif;
        iptcData_ = from.m_iptc;
        xmpData_ = from.m_xmp;
        xmpPacket_ = from.m_xmpPacket;
        writeXmpFromPacket(from.m_writeXmpFromPacket);
        comment_ = from.m_comment;
        if (!from.m_icc.isEmpty())
            iccProfile_ = Exiv2::DataBuf(reinterpret_cast<const Exiv2::byte*>(from.m_icc.constData()),
                                         long(from.m_icc.size()));
    }
    void readMetadata() override {}
    void writeMetadata() override { throw Exiv2::Error(Exiv2::kerFunctionNotSupported, "writeMetadata"); }
    std::string mimeType() const override { return m_mimeType; }

private:
    // A JPEG's held segments, which its Photoshop resources are read from;
    // nothing for another kind, whose resources are a tag of its Exif.
    static Exiv2::BasicIo::AutoPtr heldIo(const SourceMetadata& from)
    {
        Exiv2::BasicIo::AutoPtr memory(new Exiv2::MemIo);
        if (from.m_mimeType == "image/jpeg")
            memory->write(reinterpret_cast<const Exiv2::byte*>(from.m_blocks.constData()), long(from.m_blocks.size()));
        return memory;
    }

    std::string m_mimeType;
};
#pragma GCC diagnostic pop

SourceMetadata::SourceMetadata() = default;

std::shared_ptr<const SourceMetadata> SourceMetadata::capture(const TReadableFile& file)
{
    std::shared_ptr<SourceMetadata> m(new SourceMetadata);
    m->m_path = file.path();
    struct stat status;
    if (!file.isOpen() || ::fstat(file.descriptor(), &status) != 0)
        return m;
    m->m_identity = sourcemetadataIdentity(status);
    m->m_blocks = sourcemetadataJpegBlocks(file.descriptor(), qint64(status.st_size));
    if (m->m_blocks.isEmpty())
        m->m_blocks = sourcemetadataPngBlocks(file.descriptor(), qint64(status.st_size));
    std::unique_ptr<Exiv2::Image> image;
    try {
        image = sourcemetadataReadImage(file, m->m_blocks);
    } catch (const std::exception& e) {
        qWarning() << "WARNING!!! the metadata of" << file.path() << "is left out:" << e.what();
        image.reset();
    }
    if (!image)
        return m;
    const Exiv2::Image& read = *image;
    m->m_mimeType = image->mimeType();
    m->m_exif = image->exifData();
    m->m_iptc = image->iptcData();
    m->m_xmp = image->xmpData();
    m->m_xmpPacket = read.xmpPacket();
    m->m_writeXmpFromPacket = image->writeXmpFromPacket();
    m->m_comment = image->comment();
    if (image->iccProfileDefined()) {
        const Exiv2::DataBuf* icc = image->iccProfile();
        m->m_icc = QByteArray(reinterpret_cast<const char*>(icc->pData_), int(icc->size_));
    }
    return m;
}

std::shared_ptr<const SourceMetadata> SourceMetadata::read(const QString& path)
{
    const TReadableFile file(path);
    if (!file.isOpen()) {
        qWarning() << "WARNING!!! cannot read the metadata of" << path << ":" << file.message();
        return nullptr;
    }
    return capture(file);
}

std::unique_ptr<Exiv2::Image> SourceMetadata::image() const
{
    return std::make_unique<Held>(*this);
}

QList<PngChunks::TextChunk> SourceMetadata::pngTextChunks() const
{
    return PngChunks::textChunks(m_blocks);
}

bool SourceMetadata::jfifDensity(jpeg_decompress_struct& densities) const
{
    return m_blocks.startsWith("\xFF\xD8") && TSJpegWriter::readJfifDensity(m_blocks, densities);
}

bool SourceMetadata::otherFileAt(const QString& path) const
{
    struct stat status;
    if (m_identity.size < 0 || ::stat(QFile::encodeName(path).constData(), &status) != 0)
        return false;
    const Identity there = sourcemetadataIdentity(status);
    std::lock_guard<std::mutex> lock(m_savedLock);
    return !(there == m_identity) && !(there == m_saved);
}

void SourceMetadata::noteSavedAt(const QString& path) const
{
    struct stat status;
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return;
    std::lock_guard<std::mutex> lock(m_savedLock);
    m_saved = sourcemetadataIdentity(status);
}

std::unique_ptr<Exiv2::Image> readSourceMetadata(const QString& path)
{
    const auto metadata = SourceMetadata::read(path);
    return metadata ? metadata->image() : nullptr;
}

std::string sourceXmpPacket(const Exiv2::Image& source, const QString& srcPath, const OIIO::ImageSpec& spec)
{
    if (source.xmpData().empty())
        return std::string();
    // The const accessor: the other one encodes the parsed properties anew.
    return writtenXmpPacket(source.xmpData(), source.xmpPacket(), srcPath, spec);
}

namespace {
// Sets an XMP property that is present to `value`; true when it changed.
bool sourcemetadataSetPresent(Exiv2::XmpData& xmp, const char* key, const std::string& value)
{
    const auto it = xmp.findKey(Exiv2::XmpKey(key));
    if (it == xmp.end() || it->toString() == value)
        return false;
    it->setValue(value);
    return true;
}
} // namespace

std::string writtenXmpPacket(const Exiv2::XmpData& source, const std::string& packet, const QString& srcPath,
                             const OIIO::ImageSpec& spec)
{
    if (source.empty())
        return std::string();
    Exiv2::XmpData xmp = source;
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
    // The pixels are written upright, at the written picture's size.
    changed |= sourcemetadataSetPresent(xmp, "Xmp.tiff.Orientation", "1");
    const std::string width = std::to_string(spec.width), height = std::to_string(spec.height);
    for (const char* key : {"Xmp.exif.PixelXDimension", "Xmp.tiff.ImageWidth"})
        changed |= sourcemetadataSetPresent(xmp, key, width);
    for (const char* key : {"Xmp.exif.PixelYDimension", "Xmp.tiff.ImageLength"})
        changed |= sourcemetadataSetPresent(xmp, key, height);
    // The colour space tag follows the one the writer gives the file.
    const int writtenSpace = spec.get_int_attribute("Exif:ColorSpace", 0);
    if (writtenSpace > 0)
        changed |= sourcemetadataSetPresent(xmp, "Xmp.exif.ColorSpace", std::to_string(writtenSpace));
    // Unchanged, the packet goes back as the file holds it.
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

void logWhatTheFormatCannotHold(const SourceMetadata& metadata, const QString& format)
{
    const std::unique_ptr<Exiv2::Image> image = metadata.image();
    const Exiv2::Image& source = *image;
    const QString srcPath = metadata.path();
    QStringList lost;
    if (source.mimeType() == "image/png" && format != QLatin1String("PNG")) {
        QStringList keywords;
        for (const PngChunks::TextChunk& c : metadata.pngTextChunks())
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

namespace {

// The data of a JPEG's APP13 "Photoshop 3.0" segments, joined, read through
// the metadata library's own access to the file; empty for none.
QByteArray sourcemetadataJpegResources(Exiv2::BasicIo& io)
{
    static const char kSignature[] = "Photoshop 3.0";
    if (io.open() != 0)
        return QByteArray();
    Exiv2::IoCloser closer(io);
    QByteArray resources;
    Exiv2::byte head[4];
    if (io.read(head, 2) != 2 || head[0] != 0xFF || head[1] != 0xD8)
        return QByteArray();
    for (;;) {
        int marker = io.getb();
        if (marker != 0xFF)
            return resources;
        while (marker == 0xFF)
            marker = io.getb();
        if (marker < 0 || marker == 0xD9 || marker == 0xDA)
            return resources;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue;
        if (io.read(head, 2) != 2)
            return resources;
        const long length = (long(head[0]) << 8 | head[1]) - 2;
        if (length < 0)
            return resources;
        if (marker != 0xED) {
            if (io.seek(length, Exiv2::BasicIo::cur) != 0)
                return resources;
            continue;
        }
        QByteArray payload(int(length), '\0');
        if (io.read(reinterpret_cast<Exiv2::byte*>(payload.data()), length) != length)
            return resources;
        if (payload.startsWith(QByteArray(kSignature, sizeof(kSignature))))
            resources += payload.mid(int(sizeof(kSignature)));
    }
}

quint32 sourcemetadataBigEndian(const QByteArray& b, int at, int bytes)
{
    quint32 v = 0;
    for (int i = 0; i < bytes; ++i)
        v = (v << 8) | uchar(b[at + i]);
    return v;
}

QByteArray sourcemetadataResource(quint16 id, const QByteArray& name, const QByteArray& data)
{
    QByteArray r("8BIM", 4);
    r.append(char(id >> 8)).append(char(id & 0xFF)).append(name);
    for (int shift = 24; shift >= 0; shift -= 8)
        r.append(char((quint32(data.size()) >> shift) & 0xFF));
    r.append(data);
    if (data.size() % 2)
        r.append('\0');
    return r;
}

} // namespace

QByteArray sourcePhotoshopResources(Exiv2::Image& source)
{
    try {
        if (source.mimeType() == "image/jpeg")
            return sourcemetadataJpegResources(source.io());
    } catch (const std::exception& e) {
        qWarning() << "WARNING!!! the Photoshop resources cannot be read:" << e.what();
        return QByteArray();
    }
    const Exiv2::ExifData& exif = source.exifData();
    const auto stored = exif.findKey(Exiv2::ExifKey("Exif.Image.ImageResources"));
    if (stored == exif.end() || stored->size() == 0)
        return QByteArray();
    QByteArray bytes(int(stored->size()), '\0');
    stored->copy(reinterpret_cast<Exiv2::byte*>(bytes.data()), Exiv2::invalidByteOrder);
    return bytes;
}

QByteArray writtenPhotoshopResources(const QByteArray& source, const QByteArray& iim, IptcResource iptc)
{
    // Thumbnails show the old picture; the IPTC resource and its digest
    // follow the IPTC written.
    static const quint16 kThumbnails[] = {0x0409, 0x040C};
    const quint16 kIptc = 0x0404, kIptcDigest = 0x0425;
    QByteArray out;
    bool hadIptc = false;
    int at = 0;
    while (at + 12 <= source.size() && source.mid(at, 4) == "8BIM") {
        const quint16 id = quint16(sourcemetadataBigEndian(source, at + 4, 2));
        const int nameLength = uchar(source[at + 6]);
        const int nameBytes = (nameLength + 2) & ~1; // the length byte, padded to even
        const int sizeAt = at + 6 + nameBytes;
        if (sizeAt + 4 > source.size())
            break;
        const qint64 size = sourcemetadataBigEndian(source, sizeAt, 4);
        const qint64 end = sizeAt + 4 + size + (size % 2);
        if (sizeAt + 4 + size > source.size())
            break;
        const QByteArray name = source.mid(at + 6, nameBytes);
        if (id == kIptc) {
            hadIptc = true;
            if (!iim.isEmpty() && iptc != IptcResource::LeftOut)
                out += sourcemetadataResource(id, name, iim);
        } else if (id == kIptcDigest) {
            if (!iim.isEmpty())
                out += sourcemetadataResource(id, name, QCryptographicHash::hash(iim, QCryptographicHash::Md5));
        } else if (std::find(std::begin(kThumbnails), std::end(kThumbnails), id) == std::end(kThumbnails)) {
            out += source.mid(at, int(std::min<qint64>(end, source.size()) - at));
        }
        at = int(std::min<qint64>(end, source.size()));
    }
    if (!hadIptc && iptc == IptcResource::Holds && !iim.isEmpty())
        out.prepend(sourcemetadataResource(kIptc, QByteArray(2, '\0'), iim));
    return out;
}
