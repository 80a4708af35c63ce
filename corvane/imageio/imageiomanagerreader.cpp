// The readers of ImageIOManager: whole files into upright working-space images.
#include "imageio/colorprofile.h"
#include "imageio/colormanagementsystem.h"
#include "checkedsize.h"
#include "cvutils.h"
#include "largemat.h"
#include "imageio/imageiomanager.h"
#include "imageio/imagereadfailure.h"
#include "imageio/jp2pixels.h"
#include "imageio/pngchunks.h"
#include "imageio/psdpixels.h"
#include "imageio/tiffextent.h"
#include "imageio/tiffpixels.h"
#include "imageio/treadablefile.h"
#include "imageio/exiforientation.h"
#include "imageio/jpegstream.h"
#include <QtCore/QDebug>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <OpenImageIO/strutil.h>
#include <opencv2/core/utility.hpp>
#include <cstring>
#include <atomic>
#include <future>
#include <mutex>
#include <optional>
#include <unistd.h>
#include <tiffio.h>

namespace {

thread_local ImageReadFailure t_lastFailure = ImageReadFailure::None;
thread_local QString t_lastUnsupported;

// A PNG is a row of chunks, each declaring its length. Decoders allocate a
// chunk's declared length before they read it (libpng takes 2 GB for a text
// chunk declaring 2^31-1 bytes in a file of a few dozen), so every declared
// length is checked against the bytes the file has left first, by walking the
// chunk headers alone. Empty when they fit (or the file is no PNG), else why not.
QString pngChunksOverrunTheFile(QFile& file)
{
    static const char kSignature[] = "\x89PNG\r\n\x1a\n";
    if (file.read(8) != QByteArray::fromRawData(kSignature, 8))
        return QString();
    const qint64 size = file.size();
    qint64 at = 8;
    while (at < size) {
        uchar header[8];
        if (size - at < 8 || !file.seek(at) || file.read(reinterpret_cast<char*>(header), 8) != 8)
            return QStringLiteral("damaged PNG: end of file inside the chunk header at byte %1").arg(at);
        const quint32 length = quint32(header[0]) << 24 | quint32(header[1]) << 16 | quint32(header[2]) << 8 | header[3];
        const QString type = QString::fromLatin1(reinterpret_cast<const char*>(header) + 4, 4);
        // Length, type, data and checksum.
        const qint64 chunk = 12 + qint64(length);
        if (chunk > size - at)
            return QStringLiteral("damaged PNG: end of file inside the %1 chunk at byte %2, which declares %3 bytes "
                                  "where %4 are left")
                .arg(type)
                .arg(at)
                .arg(length)
                .arg(size - at - 12);
        if (type == QLatin1String("IEND"))
            break;
        at += chunk;
    }
    return QString();
}

// What can be told of a file before any reader opens it: only a regular file
// is opened (TReadableFile), and its declared sizes must fit in it. None when
// a reader may open it.
ImageReadFailure refusedBeforeOpening(const TReadableFile& opened, QString& message)
{
    if (!opened.isOpen()) {
        message = opened.message();
        return opened.failure();
    }
    // Nothing of the file arrived: an interrupted copy or download.
    if (opened.size() == 0) {
        message = QStringLiteral("empty file");
        return ImageReadFailure::Damaged;
    }
    QFile file;
    if (!file.open(opened.descriptor(), QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle)
        || !file.seek(0)) {
        message = file.errorString();
        return ImageReadFailure::Unreadable;
    }
    message = pngChunksOverrunTheFile(file);
    return message.isEmpty() ? ImageReadFailure::None : ImageReadFailure::Damaged;
}

// How a reader opens the checked file: through a stream of its descriptor
// where the reader takes one, else by the descriptor's name under /proc (the
// camera-raw reader opens files by name only), which a system without /proc
// (a chroot, some sandboxes) does not have.
enum class Opened
{
    Yes,
    No,
    NeedsProc
};

Opened openOn(OIIO::ImageInput& in, const TReadableFile& file, const OIIO::ImageSpec& config,
              OIIO::Filesystem::IOProxy* stream = nullptr)
{
    OIIO::ImageSpec spec;
    if (in.supports("ioproxy")) {
        if (!stream)
            stream = file.newStream();
        if (!stream || !in.set_ioproxy(stream))
            return Opened::No;
        return in.open(file.path().toStdString(), spec, config) ? Opened::Yes : Opened::No;
    }
    if (file.openedName().empty())
        return Opened::NeedsProc;
    return in.open(file.openedName(), spec, config) ? Opened::Yes : Opened::No;
}

// A JPEG that holds more metadata segments than a reader should keep is
// opened from its bounded copy (JpegStream::boundedSegments) in memory, which
// lives as long as the file. Null with `bounded` false when the file needs no
// bounding; null with the reader's words in `error` when the copy does not
// open.
std::unique_ptr<OIIO::ImageInput> openJpegWithBoundedSegments(const TReadableFile& file,
                                                              const OIIO::ImageSpec& config, bool& bounded,
                                                              std::string& error)
{
    bounded = false;
    std::vector<std::uint8_t> bytes = JpegStream::boundedSegments(file.descriptor());
    if (bytes.empty())
        return nullptr;
    bounded = true;
    qDebug() << "JPEG of more than" << JpegStream::kMaxSegments
             << "metadata segments: read from a copy keeping those a reader uses" << file.path();
    std::unique_ptr<OIIO::ImageInput> in = OIIO::ImageInput::create("jpeg");
    if (in && openOn(*in, file, config, file.newStream(std::move(bytes))) != Opened::Yes) {
        error = in->geterror();
        in.reset();
    }
    return in;
}

// A TIFF that OpenImageIO's reader does not open (samples of 17 to 31 bits
// but 24, for one) while libtiff reads its directory: its pixels are decoded
// by TiffPixels in any case, so the image spec is made from the tags here and
// the page's layout is then judged by TiffPixels, which opens it or names
// what it lacks.
const char* formatOfSignature(const TReadableFile& file);

class LibtiffSpecInput final : public OIIO::ImageInput
{
public:
    explicit LibtiffSpecInput(TIFF* tif)
    {
        uint32_t width = 0, height = 0;
        uint16_t samples = 1, orientation = 0, unit = RESUNIT_INCH;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
        TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
        m_spec = OIIO::ImageSpec(int(width), int(height), int(samples), OIIO::TypeDesc::UINT8);
        if (TIFFGetField(tif, TIFFTAG_ORIENTATION, &orientation) == 1)
            m_spec.attribute("Orientation", int(orientation));
        float xres = 0, yres = 0;
        if (TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xres) == 1 && TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yres) == 1) {
            TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
            m_spec.attribute("XResolution", xres);
            m_spec.attribute("YResolution", yres);
            m_spec.attribute("ResolutionUnit", unit == RESUNIT_CENTIMETER ? "cm" : unit == RESUNIT_NONE ? "none" : "in");
        }
        uint32_t iccBytes = 0;
        void* icc = nullptr;
        if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &iccBytes, &icc) == 1 && icc)
            m_spec.attribute("ICCProfile", OIIO::TypeDesc(OIIO::TypeDesc::UINT8, int(iccBytes)), icc);
    }
    const char* format_name() const override { return "tiff"; }
    bool open(const std::string&, OIIO::ImageSpec& spec) override
    {
        spec = m_spec;
        return true;
    }
    bool close() override { return true; }
    bool read_native_scanline(int, int, int, int, void*) override
    {
        errorf("%s", "the page is read by libtiff");
        return false;
    }
};

std::unique_ptr<OIIO::ImageInput> libtiffSpecInput(const TReadableFile& file)
{
    const char* format = formatOfSignature(file);
    if (!format || std::strcmp(format, "tiff") != 0)
        return nullptr;
    TIFF* tif = TiffExtent::openForReading(file.descriptor(), file.path().toStdString(), nullptr);
    if (!tif)
        return nullptr;
    std::unique_ptr<OIIO::ImageInput> in = std::make_unique<LibtiffSpecInput>(tif);
    TIFFClose(tif);
    return in;
}

// A reader of the opened file: the one of the format its name's suffix names,
// else the first that knows the content, in OpenImageIO's own order. A
// suffix whose reader opens files by name only, without /proc to name the
// descriptor, sets `needsProc` and is tried under no other reader (a camera
// raw's TIFF container would open as its preview).
std::unique_ptr<OIIO::ImageInput> openReader(const TReadableFile& file, const OIIO::ImageSpec& config,
                                             std::string& error, bool& needsProc)
{
    needsProc = false;
    const std::string suffix = QFileInfo(file.path()).suffix().toLower().toStdString();
    std::unique_ptr<OIIO::ImageInput> in = suffix.empty() ? nullptr : OIIO::ImageInput::create(suffix);
    if (in) {
        switch (openOn(*in, file, config)) {
        case Opened::Yes:
            return in;
        case Opened::NeedsProc:
            needsProc = true;
            error = "its reader opens files by name, through /proc, which is not mounted";
            return nullptr;
        case Opened::No:
            error = in->geterror();
            break;
        }
    }
    OIIO::geterror(); // a suffix no reader knows is no error of the file
    // OpenImageIO's own search opens the file by name, so each reader is
    // asked here: one that takes a stream by opening it, one that opens
    // files by name first by its check of the content.
    for (const std::string& format : OIIO::Strutil::splits(OIIO::get_string_attribute("input_format_list"), ",")) {
        in = OIIO::ImageInput::create(format);
        if (!in)
            continue;
        const bool byName = !in->supports("ioproxy");
        if (byName && (file.openedName().empty() || !in->valid_file(file.openedName())))
            continue;
        if (openOn(*in, file, config) == Opened::Yes)
            return in;
        in->geterror(); // taken: the reader of another format has nothing to say of this file
    }
    OIIO::geterror();
    return libtiffSpecInput(file);
}

// The format of the program's own kinds (JPEG, PNG, TIFF, PSD, JPEG 2000)
// whose signature the file starts with, or null: the readers' own checks of
// the content take a file's name, which would lead past the descriptor.
const char* formatOfSignature(const TReadableFile& file)
{
    char head[12] = {};
    const ssize_t got = ::pread(file.descriptor(), head, sizeof head, 0);
    static const struct
    {
        const char* format;
        const char* bytes;
        std::size_t size;
    } kSignatures[] = {
        {"jpeg", "\xFF\xD8\xFF", 3},
        {"png", "\x89PNG\r\n\x1A\n", 8},
        {"tiff", "II*\0", 4},
        {"tiff", "MM\0*", 4},
        {"tiff", "II+\0", 4},
        {"tiff", "MM\0+", 4},
        {"psd", "8BPS", 4},
        {"jpeg2000", "\0\0\0\x0CjP  \r\n\x87\n", 12},
        {"jpeg2000", "\xFF\x4F\xFF\x51", 4},
    };
    for (const auto& s : kSignatures) {
        if (got >= ssize_t(s.size) && std::memcmp(head, s.bytes, s.size) == 0)
            return s.format;
    }
    return nullptr;
}

// Whether a JPEG the reader would not open uses a process libjpeg does not
// read (JpegStream::check stops on it in the header); what it uses then in
// `unsupported`.
bool jpegProcessUnsupported(const TReadableFile& file, QString& unsupported)
{
    const QByteArray bytes = file.readAll();
    const JpegStream::Verdict v =
        JpegStream::check(reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size()));
    if (v.unsupported)
        unsupported = QString::fromStdString(v.reason);
    return v.unsupported;
}

// A tag value libtiff does not know, which it reports as an error while it
// reads the directory: one it sets aside ("Bad value 3 for
// "PlanarConfiguration" tag"), so that the page would be read as if the tag
// held its default, or a YCbCr subsampling it cannot lay out. What the file
// declares, in libtiff's words; empty for any other error.
QString tiffValueNotKnown(const std::string& errors)
{
    std::size_t at = errors.find("Bad value ");
    if (at == std::string::npos)
        at = errors.find("Invalid YCbCr subsampling");
    if (at == std::string::npos)
        return QString();
    return QStringLiteral("a TIFF tag value libtiff does not know (%1)")
        .arg(QString::fromStdString(errors.substr(at)).trimmed());
}

// Why no reader opened the file: no reader knows its kind, the one that does
// found it broken, or it is of a kind that reader does not read (then what
// that is in `unsupported`).
ImageReadFailure openFailure(const TReadableFile& file, QString& unsupported)
{
    // A format the content starts as, or a reader that opens files by name and
    // knows the content; none means no image format.
    try {
        const std::string suffix = QFileInfo(file.path()).suffix().toLower().toStdString();
        std::unique_ptr<OIIO::ImageInput> named = suffix.empty() ? nullptr : OIIO::ImageInput::create(suffix);
        OIIO::geterror();
        // A TIFF whose directory libtiff reads is sound: the reader lacks its
        // layout (64-bit integers, complex samples).
        if (!named || std::strcmp(named->format_name(), "tiff") == 0) {
            std::string errors;
            if (TIFF* tif = TiffExtent::openForReading(file.descriptor(), file.path().toStdString(), &errors)) {
                TIFFClose(tif);
                return ImageReadFailure::Unsupported;
            }
            unsupported = tiffValueNotKnown(errors);
            if (!unsupported.isEmpty())
                return ImageReadFailure::Unsupported;
        }
        if (const char* format = formatOfSignature(file)) {
            if (std::strcmp(format, "jpeg") == 0 && jpegProcessUnsupported(file, unsupported))
                return ImageReadFailure::Unsupported;
            // A sound JPEG 2000 whose declarations OpenImageIO's reader does
            // not take: what they are.
            if (std::strcmp(format, "jpeg2000") == 0) {
                const Jp2Pixels jp2(file.readAll(), ImageIOManager::kMaxPixels);
                unsupported = jp2.unsupported();
                if (unsupported.isEmpty() && jp2.damaged().isEmpty() && !jp2.tooLarge())
                    unsupported = QStringLiteral("a JPEG 2000 of %1 components").arg(jp2.channels());
                if (!unsupported.isEmpty())
                    return ImageReadFailure::Unsupported;
            }
            // A sound PSD of a mode or compression the reader lacks.
            if (std::strcmp(format, "psd") == 0) {
                const PsdDeclarations declared = PsdDeclarations::read(file.readAll());
                unsupported = declared.parsed ? declared.unsupported() : QString();
                if (!unsupported.isEmpty())
                    return ImageReadFailure::Unsupported;
            }
            return ImageReadFailure::Damaged;
        }
        // Readers that open files by name know kinds of their own (camera raws).
        if (!file.openedName().empty()) {
            if (named && !named->supports("ioproxy") && named->valid_file(file.openedName()))
                return ImageReadFailure::Damaged;
            for (const std::string& format :
                 OIIO::Strutil::splits(OIIO::get_string_attribute("input_format_list"), ",")) {
                std::unique_ptr<OIIO::ImageInput> in = OIIO::ImageInput::create(format);
                if (in && !in->supports("ioproxy") && in->valid_file(file.openedName()))
                    return ImageReadFailure::Damaged;
            }
        }
        OIIO::geterror(); // taken, so it is not reported again later
    } catch (...) {
    }
    return ImageReadFailure::UnknownFormat;
}

// Sizes a reader reports for damaged or hostile files can be anything; check
// them before a matrix is made from them. None when they are usable.
ImageReadFailure sizeFailure(const OIIO::ImageSpec& s, const QString& path)
{
    if (s.width <= 0 || s.height <= 0 || s.nchannels <= 0) {
        qWarning() << "ERROR!!! ImageIOManager: no pixels in" << path;
        return ImageReadFailure::Damaged;
    }
    if (qint64(s.width) * qint64(s.height) > ImageIOManager::kMaxPixels) {
        qWarning() << "ERROR!!! ImageIOManager: image of" << s.width << "x" << s.height
                   << "pixels exceeds the memory budget:" << path;
        return ImageReadFailure::TooLarge;
    }
    return ImageReadFailure::None;
}

bool sizeWithinBudget(const OIIO::ImageSpec& s, const QString& path)
{
    return sizeFailure(s, path) == ImageReadFailure::None;
}

// Whether the JPEG file's image data decodes in full from its own bytes
// (JpegStream::check); otherwise the reason in `message`.
bool jpegDataDecodes(const TReadableFile& file, QString& message)
{
    const QByteArray bytes = file.readAll();
    const JpegStream::Verdict v =
        JpegStream::check(reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size()));
    if (!v.whole)
        message = QStringLiteral("damaged JPEG data: ") + QString::fromStdString(v.reason);
    return v.whole;
}

// A JPEG-compressed TIFF's JPEG data, judged as a JPEG file's (JpegStream::checkTiff).
bool tiffJpegDataDecodes(const TReadableFile& file, std::string& message)
{
    const JpegStream::Verdict v = JpegStream::checkTiff(file.descriptor(), file.path().toStdString());
    message = v.reason;
    return v.whole;
}

// A TIFF header declares the pixels and where their data lies. A damaged one
// can declare a large image over a few bytes, which the read would allocate
// in full and then try to decode (seconds and gigabytes for nothing). When
// the declared data needs more than kLayoutCheckBytes decoded, its layout is
// checked with libtiff before any pixel is allocated: every strip or tile must
// lie inside the file, uncompressed data must hold (at least half) its bytes,
// and data of a codec with a bounded expansion must be able to reach them.
// Smaller files are left to the read, whose library reports the damage in its
// own words at little cost. The pages other than the photograph's are never
// decoded here, but a save over the file copies their stored data: a page the
// copy cannot copy (TiffExtent::pageCanBeCopied) is refused here, not after
// the photo was opened and edited.
constexpr std::uint64_t kLayoutCheckBytes = std::uint64_t(16) << 20;
// How many bytes one stored byte of a codec's data can decode to at most, 0
// for a codec without such a bound. Deflate, LZW, PackBits, JPEG and fax stay
// far below 4096; LZMA's range coder spends at least a fiftieth of a bit on
// each decision, about 7000 bytes of a run per byte; a ZSTD block of at most
// 128 KiB takes at least 4 bytes (its header and one repeated byte).
std::uint64_t codecExpansion(uint16_t compression)
{
    switch (compression) {
    case COMPRESSION_LZW: case COMPRESSION_ADOBE_DEFLATE: case COMPRESSION_DEFLATE: case COMPRESSION_PACKBITS:
    case COMPRESSION_JPEG: case COMPRESSION_OJPEG: case COMPRESSION_CCITTRLE: case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4:
        return 4096;
    case COMPRESSION_LZMA:
        return 16384;
    case COMPRESSION_ZSTD:
        return 32768;
    default:
        return 0;
    }
}

bool pageHoldsThePixels(TIFF* tif, QString& message)
{
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    const bool tiled = TIFFIsTiled(tif) != 0;
    const std::uint64_t pieces = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    const std::uint64_t pieceBytes = tiled ? TIFFTileSize64(tif) : TIFFStripSize64(tif);
    std::uint64_t declared = 0;
    if (!vlsize::productFits({pieces, pieceBytes}, &declared) || declared <= kLayoutCheckBytes)
        return true;
    std::uint64_t stored = 0;
    QString outside;
    if (!TiffExtent::pageLiesInFile(tif, TiffExtent::fileSize(tif), &outside, &stored)) {
        message = QStringLiteral("damaged TIFF header: ") + outside;
        return false;
    }
    bool tooLittle = false;
    if (compression == COMPRESSION_NONE) {
        tooLittle = stored < declared / 2;
    } else if (const std::uint64_t expansion = codecExpansion(compression)) {
        std::uint64_t reachable = 0;
        tooLittle = vlsize::productFits({stored, expansion}, &reachable) && reachable < declared;
    }
    if (tooLittle) {
        message = QStringLiteral("damaged TIFF header: %1 bytes of data cannot hold the %2 bytes it declares")
                      .arg(stored)
                      .arg(declared);
        return false;
    }
    return true;
}

} // namespace

// A TIFF's first page is decoded by libtiff (TiffPixels), not by OpenImageIO's
// TIFF reader, which takes a page without BitsPerSample as 8-bit, inverts
// min-is-white samples only up to 8 bits, counts unspecified extra samples as
// colours, clips signed samples and passes over data its codec reports
// broken. The spec is told the layout it reads.
ImageReadFailure ImageIOManager::prepareTiff(const TReadableFile& file, OIIO::ImageSpec& spec,
                                             std::optional<TiffPixels>& layout, QString& message)
{
    std::string errors;
    TIFF* tif = TiffExtent::openForReading(file.descriptor(), file.path().toStdString(), &errors);
    if (!tif) {
        message = QStringLiteral("libtiff cannot open the file: ") + QString::fromStdString(errors);
        return ImageReadFailure::Damaged;
    }
    const TiffPixels::Directory photo = TiffPixels::photoOf(tif);
    const QString notKnown = tiffValueNotKnown(errors);
    if (!notKnown.isEmpty()) {
        TIFFClose(tif);
        layout.emplace(notKnown);
        message = QStringLiteral("TIFF layout not supported: ") + notKnown;
        return ImageReadFailure::Unsupported;
    }
    if (!pageHoldsThePixels(tif, message)) {
        TIFFClose(tif);
        return ImageReadFailure::Damaged;
    }
    layout.emplace(tif, photo);
    TIFFClose(tif);
    if (!layout->unsupported().isEmpty()) {
        message = QStringLiteral("TIFF layout not supported: ") + layout->unsupported();
        return ImageReadFailure::Unsupported;
    }
    layout->describe(spec);
    // The photograph may be larger than the preview the first page holds.
    return layout->directory().first() ? ImageReadFailure::None : sizeFailure(spec, file.path());
}

namespace {

// OpenImageIO's PSD reader shows an indexed-colour file's indexes as colours,
// a file whose merged image stands in for its layers as that blank image, and
// a Lab or duotone file's samples as RGB: the declarations are read here, the
// indexed colours decoded through their table, and the other modes and
// compressions the reader lacks refused naming them.
ImageReadFailure preparePsd(const TReadableFile& file, OIIO::ImageSpec& spec, std::unique_ptr<DecodedPixels>& pixels,
                            QString& message, QString& unsupported)
{
    const QByteArray bytes = file.readAll();
    if (bytes.isEmpty()) // beyond what one read holds: OpenImageIO's reader reads it in pieces
        return ImageReadFailure::None;
    const PsdDeclarations declared = PsdDeclarations::read(bytes);
    if (!declared.parsed) {
        message = QStringLiteral("damaged PSD: ") + declared.damaged;
        return ImageReadFailure::Damaged;
    }
    unsupported = declared.unsupported();
    if (!unsupported.isEmpty()) {
        message = QStringLiteral("not supported: ") + unsupported;
        return ImageReadFailure::Unsupported;
    }
    if (declared.mode == PsdDeclarations::Indexed) {
        auto indexed = std::make_unique<PsdIndexedPixels>(bytes, declared);
        indexed->describe(spec);
        pixels = std::move(indexed);
    }
    // Inks whose embedded profile says what they print as go through it.
    const ColorProfile profile(declared.icc.constData(), declared.icc.size());
    if (declared.mode == PsdDeclarations::Cmyk && !declared.icc.isEmpty() && profile.profile()
        && cmsGetColorSpace(profile.profile()) == cmsSigCmykData) {
        if (declared.channels != 4) {
            unsupported = QStringLiteral("a CMYK PSD of %1 channels with a CMYK profile").arg(declared.channels);
            message = QStringLiteral("not supported: ") + unsupported;
            return ImageReadFailure::Unsupported;
        }
        auto inks = std::make_unique<PsdCmykPixels>(bytes, declared);
        inks->describe(spec);
        pixels = std::move(inks);
    }
    return ImageReadFailure::None;
}

} // namespace

namespace {

// A CMYK JPEG's inks, decoded by libjpeg (JpegStream::inks), for the reader to
// convert through its CMYK profile: OpenImageIO's reader turns them into RGB
// without it.
class JpegInkPixels final : public DecodedPixels
{
public:
    JpegInkPixels(std::vector<std::uint8_t> inks, int width, int height)
        : m_inks(std::move(inks)), m_width(width), m_height(height)
    {
    }
    void describe(OIIO::ImageSpec& spec) const override
    {
        spec.set_format(OIIO::TypeDesc::UINT8);
        spec.channelformats.clear();
        spec.nchannels = 4;
        spec.channelnames = {"C", "M", "Y", "K"};
        spec.alpha_channel = -1;
        spec.attribute("corvane:SampleSpace", "CMYK");
    }
    bool read(cv::Mat& mat, std::string& error) const override
    {
        if (mat.rows != m_height || mat.cols != m_width || mat.channels() != 4
            || (mat.depth() != CV_8U && mat.depth() != CV_16U)) {
            error = "the CMYK JPEG does not fit the image it is read into";
            return false;
        }
        const cv::Mat inks(m_height, m_width, CV_8UC4, const_cast<std::uint8_t*>(m_inks.data()));
        inks.convertTo(mat, mat.depth(), mat.depth() == CV_16U ? 257.0 : 1.0);
        return true;
    }

private:
    std::vector<std::uint8_t> m_inks;
    int m_width, m_height;
};

// A JPEG of four components whose embedded profile is a CMYK one is decoded
// here, as inks; any other JPEG is left to OpenImageIO's reader.
ImageReadFailure prepareJpeg(const TReadableFile& file, OIIO::ImageSpec& spec, std::unique_ptr<DecodedPixels>& pixels,
                             QString& message)
{
    const char* icc = nullptr;
    int iccSize = 0;
    if (!ColorManagementSystem::getImageColorProfile(spec, icc, iccSize))
        return ImageReadFailure::None;
    const ColorProfile profile(icc, iccSize);
    if (!profile.profile() || cmsGetColorSpace(profile.profile()) != cmsSigCmykData)
        return ImageReadFailure::None;
    const QByteArray bytes = file.readAll();
    std::uint32_t width = 0, height = 0;
    std::string reason;
    std::vector<std::uint8_t> inks = JpegStream::inks(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                                      std::size_t(bytes.size()), width, height, reason);
    if (!reason.empty()) {
        message = QStringLiteral("damaged JPEG data: ") + QString::fromStdString(reason);
        return ImageReadFailure::Damaged;
    }
    if (inks.empty() || int(width) != spec.width || int(height) != spec.height)
        return ImageReadFailure::None;
    auto decoded = std::make_unique<JpegInkPixels>(std::move(inks), spec.width, spec.height);
    decoded->describe(spec);
    pixels = std::move(decoded);
    return ImageReadFailure::None;
}

// What a PNG's chunks declare, read from the open file at offsets of its
// own (a reader's stream may hold the descriptor's position).
PngChunks::Declarations pngDeclarations(const TReadableFile& file)
{
    return PngChunks::declarations([&file](qint64 at, qint64 size) {
        QByteArray bytes(int(qBound<qint64>(0, qMin(size, file.size() - at), qint64(1) << 30)), Qt::Uninitialized);
        const ssize_t got = bytes.isEmpty() ? 0 : ::pread(file.descriptor(), bytes.data(), std::size_t(bytes.size()), off_t(at));
        bytes.resize(got > 0 ? int(got) : 0);
        return bytes;
    });
}

// The orientation of a PNG's Exif block, 0 for none.
int pngExifOrientation(const PngChunks::Declarations& declared)
{
    return ExifOrientation::ofExifBlock(reinterpret_cast<const uchar*>(declared.exif.constData()),
                                        std::size_t(declared.exif.size()));
}

// OpenImageIO's PNG reader takes a file whose gAMA or cHRM describe its
// colours, without sRGB or iCCP, for sRGB, and reads no eXIf after the image
// data: the transfer and primaries declared become the photo's profile,
// which then serves as an embedded one does, and the Exif block's
// orientation, wherever it lies, turns the picture upright.
ImageReadFailure preparePng(const TReadableFile& file, OIIO::ImageSpec& spec, QString& message, QString& unsupported)
{
    const PngChunks::Declarations declared = pngDeclarations(file);
    if (const int orientation = pngExifOrientation(declared)) {
        spec.erase_attribute("Orientation");
        spec.attribute("Orientation", orientation);
    }
    if (!declared.colourChunksDecide())
        return ImageReadFailure::None;
    // Without gAMA the transfer is sRGB's, without cHRM the primaries, as
    // gamma-aware readers take them.
    QString name = declared.gamma ? QStringLiteral("PNG gamma %1").arg(declared.gamma / 100000.0, 0, 'f', 5)
                                  : QStringLiteral("PNG sRGB curve");
    // libpng's own bounds of a sound gamma.
    if (declared.gamma && (declared.gamma < 16 || declared.gamma > 625000000)) {
        unsupported = QStringLiteral("a PNG gAMA of %1").arg(declared.gamma / 100000.0);
        message = QStringLiteral("not supported: ") + unsupported;
        return ImageReadFailure::Unsupported;
    }
    double xy[8];
    for (int i = 0; i < 8; ++i)
        xy[i] = declared.chromaticities[i] / 100000.0;
    if (declared.hasChromaticities)
        name += QStringLiteral(", PNG chromaticities");
    const QByteArray icc = ColorProfile::ofCurveAndPrimaries(declared.gamma ? 100000.0 / declared.gamma : 0,
                                                             declared.hasChromaticities ? xy : nullptr,
                                                             spec.nchannels < 3, name);
    if (icc.isEmpty()) {
        unsupported = QStringLiteral("PNG cHRM chromaticities that describe no RGB colours");
        message = QStringLiteral("not supported: ") + unsupported;
        return ImageReadFailure::Unsupported;
    }
    spec.erase_attribute("oiio:ColorSpace");
    spec.erase_attribute("oiio:Gamma");
    spec.attribute("ICCProfile", OIIO::TypeDesc(OIIO::TypeDesc::UINT8, icc.size()), icc.constData());
    return ImageReadFailure::None;
}

// libjpeg reads an Adobe segment's transform as RGB (0) or YCbCr (1) for
// three components and CMYK (0) or YCCK (2) for four, and takes any other
// value for YCbCr or YCCK with a warning: such a file is refused naming it.
// Empty where the segments before the first scan declare no other.
QString jpegAdobeTransformUnsupported(const TReadableFile& file)
{
    std::vector<unsigned char> d(std::size_t(256) << 10);
    const ssize_t got = ::pread(file.descriptor(), d.data(), d.size(), 0);
    const std::size_t size = got > 0 ? std::size_t(got) : 0;
    int transform = -1, components = 0;
    for (std::size_t at = 2; at + 4 <= size && d[at] == 0xFF;) {
        const int marker = d[at + 1];
        if (marker == 0xDA || marker == 0xD9)
            break;
        const std::size_t length = std::size_t(d[at + 2]) << 8 | d[at + 3];
        if (length < 2 || at + 2 + length > size)
            break;
        const unsigned char* seg = d.data() + at + 4;
        if (marker == 0xEE && length >= 14 && std::memcmp(seg, "Adobe", 5) == 0 && transform < 0)
            transform = seg[11];
        // Start of frame: every SOFn but DHT (C4), JPG (C8) and DAC (CC).
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC && length >= 8)
            components = seg[5];
        at += 2 + length;
    }
    if (transform < 0 || (components == 3 && transform <= 1) || (components == 4 && (transform == 0 || transform == 2))
        || (components != 3 && components != 4))
        return QString();
    return QStringLiteral("a JPEG Adobe transform of %1 for %2 components").arg(transform).arg(components);
}

} // namespace

// OpenImageIO's JPEG 2000 reader takes every alpha as premultiplied, leaves
// the rows between the reference grid's corner and the image's origin black
// and rounds subsampled chroma up to a picture one pixel too wide and too
// high: the file is decoded by libopenjp2 (Jp2Pixels), which follows the
// file's own declarations.
ImageReadFailure ImageIOManager::prepareDecoded(const TReadableFile& file, const char* format, OIIO::ImageSpec& spec,
                                                std::unique_ptr<DecodedPixels>& pixels, QString& message,
                                                QString& unsupported)
{
    pixels.reset();
    if (std::strcmp(format, "psd") == 0)
        return preparePsd(file, spec, pixels, message, unsupported);
    if (std::strcmp(format, "png") == 0)
        return preparePng(file, spec, message, unsupported);
    if (std::strcmp(format, "jpeg") == 0) {
        unsupported = jpegAdobeTransformUnsupported(file);
        if (unsupported.isEmpty())
            return prepareJpeg(file, spec, pixels, message);
        message = QStringLiteral("not supported: ") + unsupported;
        return ImageReadFailure::Unsupported;
    }
    if (std::strcmp(format, "jpeg2000") != 0)
        return ImageReadFailure::None;
    auto jp2 = std::make_unique<Jp2Pixels>(file.readAll(), kMaxPixels);
    if (jp2->tooLarge()) {
        message = QStringLiteral("JPEG 2000 image area exceeds the memory budget");
        return ImageReadFailure::TooLarge;
    }
    if (!jp2->damaged().isEmpty()) {
        message = jp2->damaged();
        return ImageReadFailure::Damaged;
    }
    if (!jp2->unsupported().isEmpty()) {
        unsupported = jp2->unsupported();
        message = QStringLiteral("not supported: ") + unsupported;
        return ImageReadFailure::Unsupported;
    }
    jp2->describe(spec);
    pixels = std::move(jp2);
    return ImageReadFailure::None;
}

namespace {

// 8-bit samples to 16 bits as the reader's own conversion gives them (v * 257),
// on all cores.
cv::Mat widenTo16(const cv::Mat& image)
{
    cv::Mat out(image.size(), CV_MAKETYPE(CV_16U, image.channels()));
    const int n = image.cols * image.channels();
    cv::parallel_for_(cv::Range(0, image.rows), [&](const cv::Range& r) {
        for (int y = r.start; y < r.end; ++y) {
            const uchar* in = image.ptr<uchar>(y);
            ushort* o = out.ptr<ushort>(y);
            for (int i = 0; i < n; ++i)
                o[i] = ushort(in[i] * 257);
        }
    });
    return out;
}

// Exif shorts arrive as uint16 from JPEG files and as int from TIFF files.
int orientationOf(const OIIO::ImageSpec& s)
{
    const OIIO::ParamValue* p = s.find_attribute("Orientation");
    if (!p || p->type().aggregate != OIIO::TypeDesc::SCALAR || p->type().arraylen != 0)
        return 1;
    switch (p->type().basetype) {
    case OIIO::TypeDesc::UINT8:
    case OIIO::TypeDesc::INT8:
    case OIIO::TypeDesc::UINT16:
    case OIIO::TypeDesc::INT16:
    case OIIO::TypeDesc::UINT32:
    case OIIO::TypeDesc::INT32:
        return p->get_int(1);
    default:
        return 1;
    }
}

QByteArray iccBytesOf(const OIIO::ImageSpec& s)
{
    const OIIO::ParamValue* p = s.find_attribute("ICCProfile");
    if (!p || !p->data())
        return QByteArray();
    const size_t bytes = p->type().size() * size_t(p->nvalues());
    return QByteArray(static_cast<const char*>(p->data()), int(bytes));
}

// Colours come as the file stores them, not multiplied by an unassociated
// alpha (OpenImageIO's default); associated ones are divided after the read.
void keepAlphaAsStored(OIIO::ImageSpec& config)
{
    config.attribute("oiio:UnassociatedAlpha", 1);
}

// Whether the reader hands the file's colours multiplied by alpha: a file
// whose alpha is associated, or a reader that knows no other way (all but a
// file whose reader reports unassociated alpha kept as stored). The BMP and
// icon readers hand the stored, unassociated samples without saying so.
bool alphaStoredAssociated(const OIIO::ImageSpec& s, const char* format)
{
    return s.alpha_channel >= 0 && s.alpha_channel == s.nchannels - 1 && (s.nchannels == 2 || s.nchannels == 4)
           && s.get_int_attribute("oiio:UnassociatedAlpha", 0) == 0 && std::strcmp(format, "bmp") != 0
           && std::strcmp(format, "ico") != 0;
}

// The file's spec, saying how the file stores its alpha (the pixels handed
// over are always unassociated), so a save can write it back the same way.
OIIO::ImageSpec describedAlpha(const OIIO::ImageSpec& s, bool associated)
{
    OIIO::ImageSpec described = s;
    if (s.alpha_channel >= 0)
        described.attribute("oiio:UnassociatedAlpha", associated ? 0 : 1);
    return described;
}

bool hasWord(const QString& text, const QString& word)
{
    return text.contains(word, Qt::CaseInsensitive);
}

} // namespace

bool ImageIOManager::readWhole(OIIO::ImageInput& in, const TReadableFile& file, const TiffPixels* tiff, cv::Mat& mat,
                               OIIO::TypeDesc format, QString& message, const DecodedPixels* decoded)
{
    if (decoded) {
        std::string error;
        const bool ok = decoded->read(mat, error);
        message = QString::fromStdString(error);
        return ok;
    }
    const QString& path = file.path();
    // What open noted is not about the pixels (a damaged Exif block it
    // skipped), or for a JPEG it is libjpeg's first warning, which the JPEG's
    // own check below weighs instead.
    const QString opened = QString::fromStdString(in.geterror()).trimmed();
    if (!opened.isEmpty())
        qDebug() << "reader notes before reading" << path << opened;
    // A JPEG's check decodes its codes once more, beside the read.
    const bool jpeg = std::strcmp(in.format_name(), "jpeg") == 0;
    std::future<QString> jpegDamage;
    if (jpeg)
        jpegDamage = std::async(std::launch::async, [&file] {
            QString why;
            return jpegDataDecodes(file, why) ? QString() : why;
        });
    if (tiff) {
        std::string error;
        const int fd = file.descriptor();
        const std::string name = file.path().toStdString();
        const bool ok = tiff->read(
            [&](std::string& errors, std::string& warnings) {
                return TiffExtent::openForReading(fd, name, &errors, &warnings);
            },
            mat, error);
        if (ok && (tiff->compression() == COMPRESSION_JPEG || tiff->compression() == COMPRESSION_OJPEG))
            tiffJpegDataDecodes(file, error);
        message = QString::fromStdString(error).trimmed();
        return message.isEmpty();
    }
    bool ok = false;
    try {
        ok = in.read_image(0, 0, 0, mat.channels(), format, mat.data);
        if (jpeg) {
            message = jpegDamage.get();
            if (!message.isEmpty()) {
                if (!opened.isEmpty())
                    message += QStringLiteral(" (") + opened + QLatin1Char(')');
                return false;
            }
        }
    } catch (const std::exception& e) {
        message = QString::fromUtf8(e.what());
        return false;
    } catch (...) {
        message = QStringLiteral("exception while reading");
        return false;
    }
    // Readers report a stream that ends early or does not decode through their
    // error state while read_image may still succeed with grey or zero pixels
    // in place of the missing data; such a read is a failed read.
    // A JPEG's notes are libjpeg's warnings, weighed by its check above.
    const std::string error = in.geterror();
    if (jpeg && ok && !error.empty()) {
        qDebug() << "reader notes while reading" << path << QString::fromStdString(error).trimmed();
    } else if (!ok || !error.empty()) {
        message = error.empty() ? QStringLiteral("read_image failed") : QString::fromStdString(error).trimmed();
        return false;
    }
    return true;
}

std::unique_ptr<OIIO::ImageInput> ImageIOManager::openInput(const TReadableFile& file,
                                                            const OIIO::ImageSpec* config, ImageReadFailure& why,
                                                            QString* unsupported)
{
    const QString& path = file.path();
    QString message;
    why = refusedBeforeOpening(file, message);
    if (why != ImageReadFailure::None) {
        qWarning() << "ERROR!!! ImageIOManager: refused before opening:" << path << message;
        return nullptr;
    }
    std::unique_ptr<OIIO::ImageInput> in;
    std::string error;
    // Readers of damaged files may throw; no exception may leave the library.
    bool needsProc = false;
    try {
        const OIIO::ImageSpec settings = config ? *config : OIIO::ImageSpec();
        bool bounded = false;
        in = openJpegWithBoundedSegments(file, settings, bounded, error);
        if (!bounded)
            in = openReader(file, settings, error, needsProc);
    } catch (const std::exception& e) {
        message = QString::fromUtf8(e.what());
    } catch (...) {
        message = QStringLiteral("exception while opening");
    }
    if (!in) {
        if (message.isEmpty())
            message = QString::fromStdString(error);
        qWarning() << "ERROR!!! ImageIOManager: cannot open" << path << message;
        QString what;
        why = needsProc ? ImageReadFailure::NeedsProc : openFailure(file, what);
        if (why == ImageReadFailure::Unsupported)
            qWarning() << "ERROR!!! ImageIOManager: not supported:" << what << path;
        if (unsupported)
            *unsupported = what;
    }
    return in;
}

void ImageIOManager::setupRawSpec(OIIO::ImageSpec& config)
{
    // The raw reader's settings in OpenImageIO 2.4 terms: linear ProPhoto stands
    // for ProPhoto primaries with gamma 1 and no toe; highlight mode 2 blends
    // clipped highlights; an exposure of -1 leaves exposure alone. LibRaw's
    // auto-brightness threshold has no attribute here; auto-brightness is off.
    config.attribute("raw:use_camera_wb", 1);
    config.attribute("raw:use_camera_matrix", 1);
    config.attribute("raw:Demosaic", "AHD");
    config.attribute("raw:Exposure", -1.0f);
    config.attribute("raw:adjust_maximum_thr", 0.0f);
    config.attribute("raw:ColorSpace", "ProPhoto-linear");
    config.attribute("raw:auto_bright", 0);
    config.attribute("raw:HighlightMode", 2);
}

void ImageIOManager::rotateMat(cv::Mat& image, int orientation)
{
    ExifOrientation::apply(image, orientation);
}

void ImageIOManager::convertAfterRead(cv::Mat& image, TImageSpec& spec, const QString& name, const QByteArray& icc,
                                      int fileChannels, bool isRaw, TSMat::ColorSpace outputColorSpace,
                                      bool skipConvertToWorkingCS, bool& convertedToWorking)
{
    const QString profileName = spec.colorProfile();
    // An embedded profile that does not describe itself by the declared space
    // (and is not a grey "Dot" profile) wins over the declaration. A file that
    // declares no space at all (TIFF) agrees with no profile.
    const bool profileDisagrees = !profileName.isEmpty() && !hasWord(profileName, "Dot") &&
                                  (name.isEmpty() || !profileName.contains(name, Qt::CaseInsensitive));
    // An embedded profile describes the pixels only when it is of their kind:
    // a grey one for a grey file, an RGB one otherwise. One that does not open
    // is reported where it would be used.
    const ColorProfile opened(icc.constData(), icc.size());
    const cmsHPROFILE embedded = icc.isEmpty() ? nullptr : opened.profile(); // not built-in sRGB
    const bool greyFile = fileChannels < 3;
    const bool ignoreIcc =
        embedded && cmsGetColorSpace(embedded) != (greyFile ? cmsSigGrayData : cmsSigRgbData);
    const bool greyIcc = greyFile && embedded && !ignoreIcc;
    // Grey (and alpha) becomes RGB(A): in the pass of its grey profile's
    // table where it is converted through that, else by copying the grey.
    const auto widen = [&image] {
        if (image.channels() == 1)
            image = CvUtils::convertToC3(image);
        else if (image.channels() == 2)
            image = CvUtils::convertC2ToC4(image);
    };
    if (!greyIcc)
        widen();

    if (isRaw || !skipConvertToWorkingCS) {
        qDebug() << "Converting" << name << "to" << int(outputColorSpace);
        if (outputColorSpace == TSMat::prophotoRGB) {
            convertToWorkingColorSpace(image, name, icc, ignoreIcc);
            convertedToWorking = true;
        } else if (outputColorSpace == TSMat::sRGB) {
            if (greyIcc) {
                // A grey profile's tone curve gives the greys, whatever its name says.
                convertFromProfile(image, embedded, QStringLiteral("sRGB"));
            } else if (!profileName.isEmpty()) {
                if (profileDisagrees) {
                    qDebug() << "ColorSpace is not matched to icc profile.";
                    if (!profileName.startsWith("sRGB", Qt::CaseInsensitive)) {
                        qDebug() << "input ColorSpace is NOT sRGB. Do convert input profile (" << profileName
                                 << ") to sRGB";
                        // The embedded profile itself is the source, as on the way
                        // into the working space: its name may be one no look-up knows.
                        if (ignoreIcc || !embedded)
                            convertToColorSpace(image, profileName, "sRGB");
                        else
                            convertFromProfile(image, embedded, QStringLiteral("sRGB"));
                    } else {
                        qDebug() << "input ColorSpace is the same as sRGB. Do nothing.";
                    }
                }
            } else if (!hasWord(name, "sRGB")) {
                qDebug() << "input ColorSpace is NOT sRGB. Do convert colorspace (" << name << ") to sRGB";
                convertToColorSpace(image, name, "sRGB");
            } else {
                qDebug() << "inputColorSpace is the same as sRGB. Do nothing.";
            }
        }
    } else if (profileDisagrees) {
        qDebug() << "ColorSpace is not matched to icc profile.";
        qDebug() << "Converting to workingColorSpace";
        convertToWorkingColorSpace(image, name, icc, ignoreIcc);
        convertedToWorking = true;
    }
    widen();
}

ImageReadFailure lastImageReadFailure()
{
    return t_lastFailure;
}

QString lastImageReadUnsupported()
{
    return t_lastUnsupported;
}

cv::Mat ImageIOManager::loadFile(const QString& path, TImageSpec& spec, QString& colorSpaceName,
                                 bool& convertedToWorking, TSMat::ColorSpace outputColorSpace,
                                 bool skipConvertToWorkingCS, bool read16Bit, bool dropAlpha, bool* isRaw)
{
    const TReadableFile file(path);
    return loadFile(file, spec, colorSpaceName, convertedToWorking, outputColorSpace, skipConvertToWorkingCS,
                    read16Bit, dropAlpha, isRaw);
}

cv::Mat ImageIOManager::loadFile(const TReadableFile& file, TImageSpec& spec, QString& colorSpaceName,
                                 bool& convertedToWorking, TSMat::ColorSpace outputColorSpace,
                                 bool skipConvertToWorkingCS, bool read16Bit, bool dropAlpha, bool* isRaw)
{
    const QString& path = file.path();
    ImageReadFailure& why = t_lastFailure;
    why = ImageReadFailure::None;
    t_lastUnsupported.clear();
    OIIO::ImageSpec config;
    setupRawSpec(config);
    keepAlphaAsStored(config);
    std::unique_ptr<OIIO::ImageInput> in = openInput(file, &config, why, &t_lastUnsupported);
    if (!in)
        return cv::Mat();
    OIIO::ImageSpec s = in->spec();
    spec = TImageSpec(s);
    spec.setColorProfile(QString());

    why = sizeFailure(s, path);
    if (why != ImageReadFailure::None)
        return cv::Mat();
    if (s.image_bytes() == 0) {
        qWarning() << "ERROR!!! ImageIOManager::loadFile->in_p->spec().image_bytes()==0" << path;
        why = ImageReadFailure::Damaged;
        return cv::Mat();
    }
    std::optional<TiffPixels> tiff;
    std::unique_ptr<DecodedPixels> decoded;
    QString layoutError;
    if (std::strcmp(in->format_name(), "tiff") == 0)
        why = prepareTiff(file, s, tiff, layoutError);
    else
        why = prepareDecoded(file, in->format_name(), s, decoded, layoutError, t_lastUnsupported);
    if (why == ImageReadFailure::Unsupported && tiff)
        t_lastUnsupported = tiff->unsupported();
    if (why != ImageReadFailure::None) {
        qWarning() << "ERROR!!! ImageIOManager::loadFile:" << layoutError << path;
        return cv::Mat();
    }
    const bool associated = alphaStoredAssociated(s, in->format_name());
    spec = TImageSpec(describedAlpha(s, associated));
    spec.setColorProfile(QString());
    int channels = s.nchannels;
    if (channels < 1 || channels > 4) {
        qWarning() << "WARNING!!! Do not support number of channels" << channels << path;
        why = ImageReadFailure::Unsupported;
        return cv::Mat();
    }
    // Inks and CIE Lab are read at 16 bits and become colours through Little
    // CMS straight into the space asked for (the working space unless sRGB).
    const bool samples = holdsSamples(s);
    // An 8-bit file is read at its own depth and widened here: asking the reader
    // for 16 bits costs several times more than the widening.
    const bool widen = !samples && read16Bit && s.format == OIIO::TypeDesc::UINT8 && s.channelformats.empty();
    const bool sixteen = samples || (read16Bit && !widen);
    const OIIO::TypeDesc format = sixteen ? OIIO::TypeDesc::UINT16 : OIIO::TypeDesc::UINT8;
    // Memory kept from the last image of its size: faulting in a fresh image
    // page by page costs about as much as decoding it.
    cv::Mat image = largeMat(s.height, s.width, CV_MAKETYPE(sixteen ? CV_16U : CV_8U, channels));
    QString readError;
    if (!readWhole(*in, file, tiff ? &*tiff : nullptr, image, format, readError, decoded.get())) {
        qWarning() << "ERROR!!! ImageIOManager::loadFile->in_p->read_image->rc is null" << path << readError;
        why = ImageReadFailure::Damaged;
        return cv::Mat();
    }
    if (widen)
        image = widenTo16(image);
    const bool samplesToSRGB = outputColorSpace == TSMat::sRGB && !skipConvertToWorkingCS;
    if (samples) {
        if (!samplesToColours(image, s, samplesToSRGB ? QStringLiteral("sRGB") : QStringLiteral("working"),
                              read16Bit)) {
            qWarning() << "ERROR!!! ImageIOManager::loadFile: Little CMS cannot convert the samples" << path;
            why = ImageReadFailure::Unsupported;
            t_lastUnsupported = QStringLiteral("samples whose profile Little CMS cannot convert");
            return cv::Mat();
        }
        channels = 3;
        convertedToWorking = !samplesToSRGB;
        spec = TImageSpec(s);
        spec.setColorProfile(QString());
    }
    if (associated)
        dissociateAlpha(image);
    const std::string formatName = in->format_name();
    qDebug() << "read" << s.width << "x" << s.height << "channels" << channels << QString::fromStdString(formatName);

    // Grey becomes RGB in convertAfterRead, through its profile's table where
    // it has one.
    if (channels == 4 && dropAlpha)
        image = CvUtils::convertC4ToC3(image);

    // OpenImageIO's JPEG reader takes an XMP packet's orientation over the
    // Exif block's: the Exif orientation, where the file has one, decides.
    int orientation = orientationOf(s);
    if (formatName == "jpeg") {
        std::vector<unsigned char> head(std::size_t(256) << 10);
        const ssize_t got = ::pread(file.descriptor(), head.data(), head.size(), 0);
        const int exif = got > 0 ? ExifOrientation::ofJpeg(head.data(), std::size_t(got)) : 0;
        if (exif)
            orientation = exif;
    }
    rotateMat(image, orientation);

    const bool raw = formatName == "raw";
    if (isRaw)
        *isRaw = raw;

    QString name;
    QByteArray icc;
    if (raw) {
        // OpenImageIO 2.4's raw reader reports the space it produced as
        // "oiio:ColorSpace" rather than "raw:ColorSpace".
        name = QString::fromStdString(s.get_string_attribute("raw:ColorSpace"));
        if (name.isEmpty())
            name = QString::fromStdString(s.get_string_attribute("oiio:ColorSpace"));
        if (name.isEmpty())
            name = QStringLiteral("sRGB");
        qDebug() << "Colorspace detected by imagespec(raw):" << name;
    } else {
        name = QString::fromStdString(s.get_string_attribute("oiio:ColorSpace"));
        qDebug() << "Colorspace detected by imagespec(oiio):" << name;
        icc = iccBytesOf(s);
        if (!icc.isEmpty()) {
            const ColorProfile embedded(icc.constData(), icc.size());
            if (!embedded.profile())
                qWarning() << "ERROR!!! the embedded ICC profile cannot be opened:" << path;
            const QString description = ColorProfile::description(embedded.profile());
            if (!description.isEmpty())
                spec.setColorProfile(description);
            qDebug() << "Embedded color profile:" << description << ", size:" << icc.size();
        }
    }
    colorSpaceName = name;
    qDebug() << "raw:" << raw << "skipConvertToWorkingCS:" << skipConvertToWorkingCS << "read16Bit:" << read16Bit;

    if (!samples)
        convertAfterRead(image, spec, name, icc, channels, raw, outputColorSpace, skipConvertToWorkingCS,
                         convertedToWorking);
    in->close();
    return image;
}

cv::Mat ImageIOManager::loadFile(const std::string& path)
{
    const QString qpath = QString::fromStdString(path);
    const TReadableFile file(qpath);
    ImageReadFailure why;
    OIIO::ImageSpec config;
    keepAlphaAsStored(config);
    std::unique_ptr<OIIO::ImageInput> in = openInput(file, &config, why);
    if (!in) {
        qDebug() << "Input file cannot be processed:" << qpath;
        return cv::Mat();
    }
    OIIO::ImageSpec s = in->spec();
    if (!sizeWithinBudget(s, qpath)) {
        in->close();
        return cv::Mat();
    }
    std::optional<TiffPixels> tiff;
    std::unique_ptr<DecodedPixels> decoded;
    QString layoutError, unsupported;
    if ((std::strcmp(in->format_name(), "tiff") == 0 && prepareTiff(file, s, tiff, layoutError) != ImageReadFailure::None)
        || prepareDecoded(file, in->format_name(), s, decoded, layoutError, unsupported) != ImageReadFailure::None) {
        qWarning() << "ERROR!!! cannot read" << qpath << layoutError;
        in->close();
        return cv::Mat();
    }
    const int channels = s.nchannels;
    if (channels != 1 && channels != 3 && channels != 4) {
        in->close();
        return cv::Mat();
    }
    const bool samples = holdsSamples(s);
    cv::Mat image(s.height, s.width, CV_MAKETYPE(samples ? CV_16U : CV_8U, channels));
    const bool associated = alphaStoredAssociated(s, in->format_name());
    QString readError;
    const bool ok =
        readWhole(*in, file, tiff ? &*tiff : nullptr, image, samples ? OIIO::TypeDesc::UINT16 : OIIO::TypeDesc::UINT8,
                  readError, decoded.get())
        && samplesToColours(image, s, QStringLiteral("sRGB"), false);
    in->close();
    if (!ok) {
        qWarning() << "ERROR!!! cannot read" << qpath << readError;
        return cv::Mat();
    }
    if (associated)
        dissociateAlpha(image);
    return image;
}

QSize ImageIOManager::getImageSize(const QString& path)
{
    qDebug() << "getting size of " << path;
    const TReadableFile file(path);
    ImageReadFailure why;
    std::unique_ptr<OIIO::ImageInput> in = openInput(file, nullptr, why);
    if (!in)
        return QSize(0, 0);
    const OIIO::ImageSpec& s = in->spec();
    const OIIO::ParamValue* p = s.find_attribute("Orientation");
    int orientation = p ? p->get_int(1) : 1;
    if (std::strcmp(in->format_name(), "png") == 0) {
        if (const int exif = pngExifOrientation(pngDeclarations(file)))
            orientation = exif;
    }
    QSize size(s.width, s.height);
    if (orientation == 1)
        qDebug() << "Don't need auto reorientation";
    else if (orientation >= 5 && orientation <= 8)
        size.transpose();
    in->close();
    return size;
}

int ImageIOManager::getImageColorspace(const QString& path)
{
    const TReadableFile file(path);
    ImageReadFailure why;
    std::unique_ptr<OIIO::ImageInput> in = openInput(file, nullptr, why);
    if (!in)
        return -1;
    QString name = QString::fromStdString(in->spec().get_string_attribute("oiio:ColorSpace"));
    const QByteArray icc = iccBytesOf(in->spec());
    in->close();
    if (!icc.isEmpty()) {
        const ColorProfile embedded(icc.constData(), icc.size());
        const QString description = ColorProfile::description(embedded.profile());
        if (!description.isEmpty())
            name = description;
    }
    if (hasWord(name, "ProPhoto"))
        return 0;
    if (hasWord(name, "sRGB"))
        return 1;
    if (hasWord(name, "Adobe98") || hasWord(name, "Adobe RGB"))
        return 2;
    if (hasWord(name, "AppleRGB") || hasWord(name, "Apple RGB"))
        return 3;
    if (hasWord(name, "WideGamut") || hasWord(name, "Wide Gamut"))
        return 4;
    return 5;
}
