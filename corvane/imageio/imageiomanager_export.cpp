// Writing exported images: format choice, colour space and bit depth of the
// output, and the PNG writer; the option-driven save and the mask save.
#include "imageio/imageiomanager.h"
#include "imageio/savetime.h"
#include "imageio/exiforientation.h"

#include "imageio/colormanagementsystem.h"
#include "cvutils.h"
#include "imageio/imagewritefailure.h"
#include "imageio/imageoutput_p.h"
#include "imageio/matrixshapertable.h"
#include "imageio/pngchunks.h"
#include "imageio/sourcemetadata.h"
#include "imageio/tatomicfile.h"
#include "imageio/tspecattributes.h"
#include "imageio/timagespec.h"
#include "imageio/tsjpegwriter.h"
#include "imageio/workspace.h"
#include "largemat.h"

#include <QtCore/QDebug>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/tiffutils.h>
#include <lcms2.h>
#include <opencv2/imgproc.hpp>
#include <exiv2/exiv2.hpp>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

enum ExportFileType { JpegFile = 0, TiffFile = 1, PngFile = 2, DngFile = 3, UnsupportedFile = 4 };

// The class of a profile by the words of its name, as the program names the
// spaces it writes (and as files name them): 0 ProPhoto, 1 sRGB, 2 Adobe RGB,
// 3 Apple RGB, 4 Wide Gamut, 5 anything else.
int profileNameClass(const QString& name)
{
    const auto has = [&](const char* word) { return name.contains(QLatin1String(word), Qt::CaseInsensitive); };
    if (has("ProPhoto"))
        return 0;
    if (has("sRGB"))
        return 1;
    if (has("Adobe98") || has("Adobe RGB") || has("AdobeRGB"))
        return 2;
    if (has("AppleRGB") || has("Apple RGB"))
        return 3;
    if (has("WideGamut") || has("Wide Gamut"))
        return 4;
    return 5;
}

int exifColorSpaceTag(int outColorSpace)
{
    return outColorSpace == 1 ? 1 : outColorSpace == 2 ? 2 : 65535;
}

void copyExtraAttributes(const OIIO::ImageSpec& from, OIIO::ImageSpec& to)
{
    for (const OIIO::ParamValue& p : from.extra_attribs)
        to.attribute(p.name().string(), p.type(), p.data());
}

// The embedded profile of a file when it is of the file's kind (grey for a
// grey file, RGB otherwise) and opens; empty otherwise.
QByteArray profileOfKind(const OIIO::ImageSpec& spec, bool grey)
{
    const char* icc = nullptr;
    int size = 0;
    if (!ColorManagementSystem::getImageColorProfile(spec, icc, size) || size <= 0)
        return QByteArray();
    cmsHPROFILE profile = cmsOpenProfileFromMem(icc, cmsUInt32Number(size));
    if (!profile)
        return QByteArray();
    const bool fits = cmsGetColorSpace(profile) == (grey ? cmsSigGrayData : cmsSigRgbData);
    cmsCloseProfile(profile);
    return fits ? QByteArray(icc, size) : QByteArray();
}

// The working space into a grey profile, one row of 16-bit samples at a
// time: every colour channel carries the grey, which the file's layout then
// takes (the alpha kept).
bool rowsToGrey(cmsHPROFILE working, cmsHPROFILE file, int channels, CvUtils::RowTransform& convert)
{
    if (const auto table = MatrixShaperTable::make(working, file)) {
        convert = [table, channels](const ushort* src, ushort* dst, int cols) {
            table->apply(src, dst, cols, channels);
        };
        return true;
    }
    cmsHTRANSFORM t = ColorManagementSystem::createTransform(working, channels == 4 ? TYPE_RGBA_16 : TYPE_RGB_16,
                                                             file, TYPE_GRAY_16);
    if (!t)
        return false;
    const std::shared_ptr<void> transform(t, cmsDeleteTransform);
    convert = [transform, channels](const ushort* src, ushort* dst, int cols) {
        std::vector<ushort> grey(static_cast<size_t>(cols));
        cmsDoTransform(transform.get(), src, grey.data(), cmsUInt32Number(cols));
        for (int x = 0; x < cols; ++x) {
            ushort* p = dst + size_t(x) * size_t(channels);
            if (channels == 4)
                p[3] = src[size_t(x) * 4 + 3];
            p[0] = p[1] = p[2] = grey[size_t(x)];
        }
    };
    return true;
}

// The working space into the file's own profile, one row of 16-bit samples
// at a time (the alpha kept); rows may be converted on several threads.
bool rowsToProfile(const QByteArray& icc, int channels, CvUtils::RowTransform& convert)
{
    if (channels != 3 && channels != 4)
        return false;
    cmsHPROFILE working = Workspace::m_colorManagementSystem.getWorkingProfile().profile();
    cmsHPROFILE file = cmsOpenProfileFromMem(icc.constData(), cmsUInt32Number(icc.size()));
    if (working && file && cmsGetColorSpace(file) == cmsSigGrayData) {
        const bool made = rowsToGrey(working, file, channels, convert);
        cmsCloseProfile(file);
        return made;
    }
    // Between matrix-shapers, the exact table: Little CMS's 16-bit
    // optimisation is off by many levels in the shadows of a power curve.
    if (const auto table = working && file ? MatrixShaperTable::make(working, file) : nullptr) {
        cmsCloseProfile(file);
        convert = [table, channels](const ushort* src, ushort* dst, int cols) {
            table->apply(src, dst, cols, channels);
        };
        return true;
    }
    const cmsUInt32Number format = channels == 4 ? TYPE_RGBA_16 : TYPE_RGB_16;
    cmsHTRANSFORM t = working && file
        ? cmsCreateTransform(working, format, file, format, INTENT_PERCEPTUAL,
                             cmsFLAGS_NOCACHE | (channels == 4 ? cmsFLAGS_COPY_ALPHA : 0))
        : nullptr;
    if (file)
        cmsCloseProfile(file);
    if (!t)
        return false;
    const std::shared_ptr<void> transform(t, cmsDeleteTransform);
    convert = [transform, channels](const ushort* src, ushort* dst, int cols) {
        std::copy(src, src + size_t(cols) * size_t(channels), dst);
        cmsDoTransform(transform.get(), dst, dst, cmsUInt32Number(cols));
    };
    return true;
}

// Text entries that name the embedded profile go with it when it is replaced.
void forgetProfileName(OIIO::ImageSpec& spec)
{
    spec.erase_attribute("photoshop:ICCProfile", OIIO::TypeUnknown, false);
}

// RGB(A) pixels in the file's layout: `channels` 1 or 2 make grey (with the
// alpha), a floating-point sample type of the file makes floats in 0..1 and a
// signed one signed samples.
// `out` is told the layout.
cv::Mat toFileLayout(const cv::Mat& rgb, int channels, OIIO::ImageSpec& out,
                     OIIO::TypeDesc type = OIIO::TypeDesc::UNKNOWN)
{
    cv::Mat result = rgb;
    if (channels <= 2 && rgb.channels() >= 3) {
        cv::Mat luma;
        cv::cvtColor(rgb, luma, rgb.channels() == 4 ? cv::COLOR_RGBA2GRAY : cv::COLOR_RGB2GRAY);
        if (channels == 2) {
            cv::Mat alpha(rgb.size(), rgb.depth());
            if (rgb.channels() == 4)
                cv::extractChannel(rgb, alpha, 3);
            else
                alpha.setTo(cv::Scalar::all(rgb.depth() == CV_8U ? 255 : 65535));
            cv::merge(std::vector<cv::Mat>{luma, alpha}, result);
        } else {
            result = luma;
        }
    }
    // Signed samples were read offset to unsigned: the offset is taken off
    // again, so the file keeps its values.
    if (type.basetype == OIIO::TypeDesc::INT16 || type.basetype == OIIO::TypeDesc::INT8) {
        const bool wide = result.depth() == CV_16U;
        cv::Mat signedSamples;
        result.convertTo(signedSamples, wide ? CV_16S : CV_8S, 1.0, wide ? -32768.0 : -128.0);
        result = signedSamples;
    }
    if (type.basetype == OIIO::TypeDesc::FLOAT || type.basetype == OIIO::TypeDesc::HALF
        || type.basetype == OIIO::TypeDesc::DOUBLE) {
        const double scale = result.depth() == CV_8U ? 1.0 / 255.0 : 1.0 / 65535.0;
        cv::Mat floats;
        result.convertTo(floats, type.basetype == OIIO::TypeDesc::DOUBLE ? CV_64F : CV_32F, scale);
        result = floats;
    }
    out.nchannels = result.channels();
    return result;
}

// What the PNG writer reads among the image spec's text attributes for
// chunks other than text: its zlib strategy, the time (tIME) and the unit of
// the resolution (pHYs).
bool pngWriterReads(const std::string& name)
{
    return name == "compression" || name == "DateTime" || name == "ResolutionUnit";
}

// The image spec a PNG is written from: without text attributes, which the
// PNG writer would store as Latin-1 text whatever they hold; the export
// writes the file's text itself (pngMetadataChunks). A resolution unit read
// as a TIFF code (from a PNG or an Exif block) is named as the writer reads
// it.
OIIO::ImageSpec pngWriterSpec(const OIIO::ImageSpec& from)
{
    OIIO::ImageSpec spec = from;
    OIIO::ParamValueList kept;
    for (const OIIO::ParamValue& p : from.extra_attribs)
        if (p.type() != OIIO::TypeString || pngWriterReads(p.name().string()))
            kept.push_back(p);
    spec.extra_attribs = kept;
    const OIIO::ParamValue* unit = from.find_attribute("ResolutionUnit");
    if (unit && unit->type() != OIIO::TypeString) {
        const int code = TSpecAttributes::getInt(from, "ResolutionUnit", 1);
        spec.attribute("ResolutionUnit", code == 2 ? "in" : code == 3 ? "cm" : "none");
    }
    return spec;
}

// The text of a PNG made from another kind of file: the image spec's text
// attributes under plain names (Make, Artist, Copyright...) with PNG's
// keywords. Not the library's own ("oiio:"), a profile's fields
// ("ICCProfile:") or the words its XMP and Exif readers decoded
// ("rdf:parseType", "exif:Fired", "IPTC:"), which the file's XMP carries.
QByteArray pngTextOfSpec(const OIIO::ImageSpec& spec)
{
    // The library's own attributes under plain names.
    static const char* const kLibraryOwn[] = {"planarconfig"};
    static const std::pair<const char*, const char*> kKeywords[] = {
        {"ImageDescription", "Description"}, {"Artist", "Author"}, {"DocumentName", "Title"}};
    QByteArray chunks;
    for (const OIIO::ParamValue& p : spec.extra_attribs) {
        const std::string name = p.name().string();
        if (p.type() != OIIO::TypeString || name.find(':') != std::string::npos || pngWriterReads(name)
            || std::find(std::begin(kLibraryOwn), std::end(kLibraryOwn), name) != std::end(kLibraryOwn))
            continue;
        QString keyword = QString::fromStdString(name);
        for (const auto& k : kKeywords)
            if (name == k.first)
                keyword = QLatin1String(k.second);
        chunks += PngChunks::text(keyword, QString::fromUtf8(p.get_string().c_str()));
    }
    return chunks;
}

// The text chunks of a PNG source, carried over as they are: all but those
// holding a block the export writes anew from what it read of them (XMP, and
// the raw profiles of Exif, IPTC and XMP).
QByteArray pngTextOfSource(const SourceMetadata& metadata)
{
    QByteArray chunks;
    for (const PngChunks::TextChunk& c : metadata.pngTextChunks())
        if (!PngChunks::holdsMetadataBlock(c.keyword))
            chunks += c.chunk;
    return chunks;
}

// The metadata a PNG carries beside its pixels and profile: the source's Exif
// block (eXIf), its XMP (iTXt), its IPTC (as the raw profile metadata tools
// read from PNG files) and text. A source without XMP gets a packet of the
// image spec.
QByteArray pngMetadataChunks(const SourceMetadata& metadata, Exiv2::Image& source, const OIIO::ImageSpec& spec)
{
    const QString srcPath = metadata.path();
    QByteArray chunks;
    Exiv2::ExifData& exif = source.exifData();
    const int space = TSpecAttributes::getInt(spec, "Exif:ColorSpace", 0);
    if (space > 0 && exif.findKey(Exiv2::ExifKey("Exif.Photo.ColorSpace")) != exif.end())
        exif["Exif.Photo.ColorSpace"] = uint16_t(space);
    setWrittenPictureSize(exif, spec.width, spec.height);
    const QByteArray block = exportExifBlock(exif);
    if (!block.isEmpty())
        chunks += PngChunks::chunk("eXIf", block);
    std::string xmp = sourceXmpPacket(source, srcPath, spec);
    if (xmp.empty())
        xmp = OIIO::encode_xmp(spec, false);
    if (!xmp.empty())
        chunks += PngChunks::xmp(QByteArray::fromStdString(xmp));
    const QByteArray iim = sourceIptcBlock(source);
    if (!iim.isEmpty())
        chunks += PngChunks::rawProfile("iptc", "IPTC profile", TSJpegWriter::photoshopIptcResource(iim));
    chunks += source.mimeType() == "image/png" ? pngTextOfSource(metadata) : pngTextOfSpec(spec);
    return chunks;
}

} // namespace

int ImageIOManager::exportFileType(const QString& outPath)
{
    const QString lower = outPath.toLower();
    if (lower.right(4) == QLatin1String(".jpg") || lower.right(5) == QLatin1String(".jpeg"))
        return JpegFile;
    if (lower.right(4) == QLatin1String(".tif") || lower.right(5) == QLatin1String(".tiff"))
        return TiffFile;
    if (lower.right(4) == QLatin1String(".dng"))
        return DngFile;
    if (lower.right(4) == QLatin1String(".png"))
        return PngFile;
    return UnsupportedFile;
}

QString ImageIOManager::outColorSpaceName(int outColorSpace)
{
    switch (outColorSpace) {
    case 0:
        return QStringLiteral("ProPhoto");
    case 2:
        return QStringLiteral("Adobe RGB");
    case 3:
        return QStringLiteral("Apple RGB");
    case 4:
        return QStringLiteral("WideGamut RGB");
    default:
        return QStringLiteral("sRGB");
    }
}

int ImageIOManager::updateOutColorSpace(const QString& profileName, int outColorSpace)
{
    const int cls = profileNameClass(profileName);
    const int result = cls < 5 ? cls : (outColorSpace == -1 ? 1 : outColorSpace);
    qDebug() << "updateOutColorSpace:" << profileName << outColorSpace << "->" << result;
    return result;
}

// The steps of exportImage. Settings holds all that the arguments, the image
// and the source file decide, read once at the top; each step after it reads
// the settings and decides nothing again.
struct ImageIOManager::Export
{
    // The caller's arguments as given.
    struct Arguments
    {
        bool saveAs;
        QString outPath;
        QString srcPath;
        int outColorSpace;
        int dpi;
        bool sixteenBit;
        int jpegQuality;
        int tiffCompression;
        int pngCompression;
        bool forceConversion;
        bool convertWithKeptProfile;
        bool keepSourceProfile;
    };

    // How the working-space pixels reach the space of the file.
    enum class Road { AsWorking, OwnProfile, OutputSpace };
    // How the written file names the space of its pixels.
    enum class Naming { None, OutputSpace, OwnProfile, KeptProfile };

    // The arguments (outPath made the file that is written, outColorSpace
    // that of the opened file for a save over it) and what follows from them,
    // the image and the source file.
    struct Settings : Arguments
    {
        Settings(const Arguments& given, const cv::Mat& image, const TImageSpec& spec);

        int fileType = UnsupportedFile;
        // The source file's image spec and the name of its profile.
        OIIO::ImageSpec source;
        QString profileName;
        // What the source held beside its pixels when it was opened; read
        // from the source path now for a spec made without it. Null when
        // that cannot be read.
        std::shared_ptr<const SourceMetadata> metadata;
        // A save over the opened file (Save, Apply) keeps what the file is:
        // grey stays grey, its sample type and resolution stay, and pixels are
        // written in its own embedded profile, whose bytes stay.
        bool keepForm = false;
        bool grey = false;
        QByteArray ownIcc;
        bool ownProfile = false;
        bool ownResolution = false;
        // What a save over a TIFF keeps of it (byte order, compression, pages).
        TiffForm tiffForm;
        Road road = Road::AsWorking;
        // 16-bit pixels going to an 8-bit file are dithered, and a conversion
        // they still need is done row by row inside the dithering.
        bool dithered = false;
        // The colour space the pixels end up in (-1: one the own profile does
        // not name); the embedded profile follows it.
        int pixelSpace = 0;
        Naming naming = Naming::None;
    };

    // The pixels handed to a format writer; `toSpace`, when set, is the
    // conversion the dithering still applies to each row.
    struct Pixels
    {
        cv::Mat mat;
        CvUtils::RowTransform toSpace;
    };

    static bool toFileSpace(const Settings& s, const cv::Mat& image, Pixels& pixels);
    static bool toOwnProfile(const Settings& s, const cv::Mat& image, Pixels& pixels);
    static bool toOutputSpace(const Settings& s, const cv::Mat& image, Pixels& pixels);
    static OIIO::ImageSpec outputSpec(const Settings& s, const cv::Mat& pixels);
    static bool nameSpace(const Settings& s, OIIO::ImageSpec& out);
    static void setResolution(const Settings& s, OIIO::ImageSpec& out, bool asFloat);
    static bool writeJpeg(const Settings& s, Pixels& pixels, OIIO::ImageSpec& out);
    static bool writeTiff(const Settings& s, Pixels& pixels, OIIO::ImageSpec& out);
    static bool writeDng(const Settings& s, Pixels& pixels, OIIO::ImageSpec& out);
    static bool writePng(const Settings& s, Pixels& pixels, OIIO::ImageSpec& out);
};

// Read once, then the steps: the pixels into the file's space, the output's
// image spec naming that space, the format's writer.
namespace {

// What a PNG or JPEG declares beside its first picture, in words; empty for
// none. A PNG's animation control chunk (acTL) before its image data makes it
// an animation; a JPEG's multi-picture index (an APP2 "MPF" segment) before
// its first scan says further pictures follow the first.
QString exportPicturesBesideTheFirst(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    const QByteArray head = f.read(8);
    if (head == QByteArray("\x89PNG\r\n\x1a\n", 8)) {
        for (;;) {
            const QByteArray h = f.read(8);
            if (h.size() < 8)
                return QString();
            const quint32 length = quint32(uchar(h[0])) << 24 | quint32(uchar(h[1])) << 16 | quint32(uchar(h[2])) << 8
                                   | uchar(h[3]);
            const QByteArray type = h.mid(4, 4);
            if (type == "acTL")
                return QStringLiteral("the frames of an animated PNG");
            if (type == "IDAT" || type == "IEND" || !f.seek(f.pos() + qint64(length) + 4))
                return QString();
        }
    }
    if (head.startsWith("\xFF\xD8")) {
        f.seek(2);
        for (;;) {
            const QByteArray m = f.read(4);
            if (m.size() < 4 || uchar(m[0]) != 0xFF || uchar(m[1]) == 0xDA || uchar(m[1]) == 0xD9)
                return QString();
            const int length = uchar(m[2]) << 8 | uchar(m[3]);
            if (uchar(m[1]) == 0xE2 && length >= 6 && f.peek(4) == QByteArray("MPF\0", 4))
                return QStringLiteral("the further pictures of a multi-picture JPEG");
            if (length < 2 || !f.seek(f.pos() + length - 2))
                return QString();
        }
    }
    return QString();
}

// Reads a file in memory whole into `bytes`.
bool exportReadMemoryFile(int fd, std::vector<unsigned char>& bytes)
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return false;
    bytes.resize(size_t(st.st_size));
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::pread(fd, bytes.data() + done, bytes.size() - done, off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

} // namespace

bool writeImageFile(TAtomicFile& file, const std::string& format,
                    const std::function<bool(OIIO::ImageOutput&, const std::string&)>& write,
                    const std::function<bool(std::vector<unsigned char>&)>& amend, bool subimages)
{
    auto output = OIIO::ImageOutput::create(format);
    if (!output || !file.isValid())
        return false;
    std::vector<unsigned char> bytes;
    if (output->supports("ioproxy") && !subimages) {
        OIIO::Filesystem::IOVecOutput memory(bytes);
        if (!output->set_ioproxy(&memory) || !write(*output, "memory." + format))
            return false;
    } else {
        // Named through this process's own descriptor table, which no one
        // else can change.
        const int memory = ::memfd_create("image", MFD_CLOEXEC);
        if (memory < 0) {
            qWarning() << "ERROR!!! no file in memory for the" << QString::fromStdString(format) << "writer:"
                       << std::strerror(errno);
            return false;
        }
        const bool written = write(*output, "/proc/self/fd/" + std::to_string(memory));
        const bool read = written && exportReadMemoryFile(memory, bytes);
        ::close(memory);
        if (!read) {
            if (written)
                qWarning() << "ERROR!!! the" << QString::fromStdString(format) << "writer's file in memory cannot be read";
            return false;
        }
    }
    output.reset();
    if (amend && !amend(bytes))
        return false;
    return file.write(bytes.data(), bytes.size()) && file.commit();
}

bool ImageIOManager::exportImage(bool saveAs, const QString& outPath, const QString& srcPath,
                                 const cv::Mat& image, const TImageSpec& spec, int& outColorSpace, int dpi,
                                 int sixteenBit, int jpegQuality, int tiffCompression, int pngCompression, int,
                                 int, bool forceConversion, bool convertWithKeptProfile,
                                 bool keepSourceProfile)
{
    clearImageWriteFailure();
    if (!image.data || image.total() == 0 || image.rows == 0 || image.cols == 0)
        return false;
    const Export::Settings s({saveAs, outPath, srcPath, outColorSpace, dpi, sixteenBit != 0, jpegQuality,
                              tiffCompression, pngCompression, forceConversion, convertWithKeptProfile,
                              keepSourceProfile},
                             image, spec);
    outColorSpace = s.outColorSpace;
    if (s.fileType == UnsupportedFile) {
        qWarning() << "ERROR!!!! - file type not supported: " << s.outPath;
        return false;
    }
    // A save over the file writes one picture: a file that declares more is
    // refused before anything is written.
    if (TAtomicFile::sameFile(srcPath, outPath)) {
        const QString more = exportPicturesBesideTheFirst(srcPath);
        if (!more.isEmpty()) {
            qWarning().noquote() << "ERROR!!! exportImage: a save over" << srcPath << "would drop" << more;
            noteImageWriteFailure(ImageWriteFailure::PicturesNotKept);
            return false;
        }
    }

    Export::Pixels pixels;
    if (!Export::toFileSpace(s, image, pixels))
        return false;
    OIIO::ImageSpec out = Export::outputSpec(s, pixels.mat);
    if (!Export::nameSpace(s, out))
        return false;
    switch (s.fileType) {
    case JpegFile:
        return Export::writeJpeg(s, pixels, out);
    case TiffFile:
        return Export::writeTiff(s, pixels, out);
    case DngFile:
        return Export::writeDng(s, pixels, out);
    case PngFile:
        return Export::writePng(s, pixels, out);
    }
    return false;
}

ImageIOManager::Export::Settings::Settings(const Arguments& given, const cv::Mat& image, const TImageSpec& spec)
    : Arguments(given), source(spec.imageSpec()), profileName(spec.colorProfile()),
      metadata(spec.sourceMetadata() ? spec.sourceMetadata() : SourceMetadata::read(srcPath))
{
    // A save over the opened photo writes the file it was read from: opened
    // through a symbolic link, the file the link names gets the new picture
    // (beside it, then renamed over it) and the link stays. Any other link
    // at the destination is replaced, never written through. The format is
    // the one of the name saved to: the file linked to may have no suffix.
    fileType = exportFileType(outPath);
    if (TAtomicFile::sameFile(srcPath, outPath))
        outPath = QFileInfo(outPath).canonicalFilePath();
    qDebug() << "exportImage: output colour space" << outColorSpace << "profile" << profileName;
    if (!saveAs)
        outColorSpace = updateOutColorSpace(profileName, outColorSpace);

    keepForm = !saveAs && fileType != DngFile;
    grey = keepForm && source.nchannels >= 1 && source.nchannels <= 2 && image.channels() >= 3;
    ownIcc = keepForm ? profileOfKind(source, grey) : QByteArray();
    ownProfile = keepForm && (grey || !ownIcc.isEmpty());
    // The caller's resolution only where the kept file has none.
    ownResolution = keepForm && TSpecAttributes::getFloat(source, "XResolution", 0.f) > 0.f
                    && TSpecAttributes::getFloat(source, "YResolution", 0.f) > 0.f;
    if (fileType == TiffFile && keepForm && !tiffFormOf(srcPath, tiffForm)) {
        // A file libtiff does not read as one: the caller's compression.
        tiffForm = TiffForm();
        tiffForm.compression = tiffCompression == 1 ? 5 : tiffCompression == 2 ? 8 : 1;
    }
    tiffForm.ownProfile = ownProfile;

    dithered = image.depth() == CV_16U && (fileType == JpegFile || (!sixteenBit && fileType != DngFile));
    if (!ownIcc.isEmpty()) {
        road = Road::OwnProfile;
        // The space the own profile names (its Exif tag).
        const int named = profileNameClass(profileName);
        pixelSpace = named < 5 ? named : -1;
    } else if (fileType != DngFile && outColorSpace != 0
               && (forceConversion || !keepSourceProfile || convertWithKeptProfile)) {
        road = Road::OutputSpace;
        pixelSpace = outColorSpace;
    }

    if (saveAs && (forceConversion || !keepSourceProfile))
        naming = Naming::OutputSpace;
    else if (ownProfile)
        naming = Naming::OwnProfile;
    else if (fileType != DngFile)
        naming = Naming::KeptProfile;
}

namespace {

// Each row of a 16-bit image through `convert` into `into` (of its size and
// type), rows on several threads.
cv::Mat convertedRows(const cv::Mat& from, const CvUtils::RowTransform& convert, cv::Mat into)
{
    cv::parallel_for_(cv::Range(0, from.rows), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y)
            convert(from.ptr<ushort>(y), into.ptr<ushort>(y), from.cols);
    });
    return into;
}

// The profile of an output colour space embedded, with the Exif tag and
// without any text entry that names another profile.
bool embedSpaceProfile(int space, OIIO::ImageSpec& out)
{
    if (!ImageIOManager::setColorSpaceProfile(space, out))
        return false;
    out.attribute("Exif:ColorSpace", exifColorSpaceTag(space));
    forgetProfileName(out);
    return true;
}

} // namespace

// The writers and the dithering only read the pixels: the caller's image is
// copied only when it is converted. Pixels dithered to 8 bits are converted
// row by row inside the dithering instead, without a copy.
bool ImageIOManager::Export::toFileSpace(const Settings& s, const cv::Mat& image, Pixels& pixels)
{
    pixels.mat = image;
    switch (s.road) {
    case Road::OwnProfile:
        return toOwnProfile(s, image, pixels);
    case Road::OutputSpace:
        return toOutputSpace(s, image, pixels);
    case Road::AsWorking:
        break;
    }
    return true;
}

// The working space into the file's own embedded profile, through 16 bits.
bool ImageIOManager::Export::toOwnProfile(const Settings& s, const cv::Mat& image, Pixels& pixels)
{
    if (image.depth() == CV_8U)
        image.convertTo(pixels.mat, CV_16U, 257.0);
    if (pixels.mat.depth() != CV_16U || !rowsToProfile(s.ownIcc, pixels.mat.channels(), pixels.toSpace)) {
        qWarning() << "ERROR!!! cannot convert the export to the profile of" << s.srcPath;
        return false;
    }
    if (s.dithered)
        return true;
    // A new image: `pixels` may still be the caller's.
    cv::Mat converted = convertedRows(pixels.mat, pixels.toSpace, cv::Mat(pixels.mat.size(), pixels.mat.type()));
    if (image.depth() == CV_8U)
        converted.convertTo(converted, CV_8U, 1.0 / 257.0);
    pixels.mat = converted;
    pixels.toSpace = nullptr;
    return true;
}

// The working space into the output colour space.
bool ImageIOManager::Export::toOutputSpace(const Settings& s, const cv::Mat& image, Pixels& pixels)
{
    const QString target = outColorSpaceName(s.outColorSpace);
    const QString working = QStringLiteral("working");
    bool converted = false;
    CvUtils::RowTransform rows;
    if (s.dithered) {
        converted = rowConversion(working, target, image.channels(), pixels.toSpace);
    } else if (image.depth() == CV_16U && rowConversion(working, target, image.channels(), rows)) {
        // Converted from the caller's rows into a new image in one pass,
        // without a copy first; memory kept from the last export of its size
        // spares the new image's page faults.
        pixels.mat = convertedRows(image, rows, largeMat(image.size(), image.type()));
        converted = true;
    } else {
        pixels.mat = image.clone();
        converted = convertWorkingToColorSpace(pixels.mat, target);
    }
    if (!converted)
        qWarning() << "ERROR!!! cannot convert the export to" << target;
    return converted;
}

// The output's image spec: the pixels' size, the channels the format
// takes, the asked sample type, and the source's metadata.
OIIO::ImageSpec ImageIOManager::Export::outputSpec(const Settings& s, const cv::Mat& pixels)
{
    OIIO::ImageSpec out(pixels.cols, pixels.rows,
                        s.fileType == JpegFile && pixels.channels() == 4 ? 3 : pixels.channels(),
                        s.sixteenBit ? OIIO::TypeDesc::UINT16 : OIIO::TypeDesc::UINT8);
    copyExtraAttributes(s.source, out);
    // The pixels are upright, whatever the source's orientation: the image
    // library's own encoders (XMP, a PNG's Exif) take this one.
    if (out.find_attribute("Orientation")) {
        out.erase_attribute("Orientation");
        out.attribute("Orientation", 1);
    }
    return out;
}

// The embedded profile and the Exif colour space name the pixels' space.
bool ImageIOManager::Export::nameSpace(const Settings& s, OIIO::ImageSpec& out)
{
    switch (s.naming) {
    case Naming::OutputSpace:
        out.erase_attribute("ICCProfile", OIIO::TypeUnknown, false);
        if (s.fileType == PngFile && s.outColorSpace == 1) {
            out.attribute("Exif:ColorSpace", 1);
            for (const char* name : {"raw:ColorSpace", "raw:Demosaic", "raw:Exposure"}) {
                if (out.find_attribute(name)) {
                    qDebug() << "erase attribute::" << name;
                    out.erase_attribute(name);
                }
            }
        }
        // Every export names the space of its pixels, sRGB PNGs included.
        return embedSpaceProfile(s.pixelSpace, out);
    case Naming::OwnProfile:
        // The file's own profile stays; a grey file keeps no colour profile.
        if (s.grey && s.ownIcc.isEmpty()) {
            out.erase_attribute("ICCProfile", OIIO::TypeUnknown, false);
            forgetProfileName(out);
        }
        return true;
    case Naming::KeptProfile: {
        // A kept source profile must describe the pixels as written; when it
        // names another space, or there is none, the profile of the pixels'
        // space is embedded.
        const char* icc = nullptr;
        int iccSize = 0;
        if (ColorManagementSystem::getImageColorProfile(out, icc, iccSize)
            && profileNameClass(s.profileName) == s.pixelSpace)
            return true;
        qDebug() << "exportImage: profile" << s.profileName << "replaced by that of"
                 << outColorSpaceName(s.pixelSpace);
        return embedSpaceProfile(s.pixelSpace, out);
    }
    case Naming::None:
        break;
    }
    return true;
}

// The caller's resolution, in inches, unless a save over the file keeps its own.
void ImageIOManager::Export::setResolution(const Settings& s, OIIO::ImageSpec& out, bool asFloat)
{
    if (s.ownResolution)
        return;
    if (asFloat) {
        out.attribute("XResolution", float(s.dpi));
        out.attribute("YResolution", float(s.dpi));
    } else {
        out.attribute("XResolution", s.dpi);
        out.attribute("YResolution", s.dpi);
    }
    out.attribute("ResolutionUnit", "in");
}

bool ImageIOManager::Export::writeJpeg(const Settings& s, Pixels& pixels, OIIO::ImageSpec& out)
{
    if (s.saveAs)
        out.attribute("CompressionQuality", s.jpegQuality);
    setResolution(s, out, false);
    if (s.dithered && !s.grey) {
        // Rows go to the compressor as the dithering finishes them: no
        // full-size 8-bit image.
        return outputToJPEG(s.metadata.get(), s.outPath, out, s.pixelSpace, s.jpegQuality, [&](TSJpegWriter& writer) {
            return CvUtils::dither8URows(pixels.mat, pixels.toSpace, 3, [&](int, const uchar* row) {
                return writer.writeRow(row);
            });
        });
    }
    if (s.dithered)
        pixels.mat = CvUtils::dither8U(pixels.mat, pixels.toSpace);
    if (pixels.mat.channels() == 4)
        pixels.mat = CvUtils::convertC4ToC3(pixels.mat);
    if (s.grey)
        pixels.mat = toFileLayout(pixels.mat, 1, out);
    return outputToJPEG(s.metadata.get(), s.outPath, out, s.pixelSpace, s.jpegQuality, pixels.mat);
}

bool ImageIOManager::Export::writeTiff(const Settings& s, Pixels& pixels, OIIO::ImageSpec& out)
{
    // The writer writes integers of 8 and 16 bits and floats of 32 and 64:
    // a save over a file of wider integers or half floats would write them
    // narrower or wider.
    const auto sample = OIIO::TypeDesc::BASETYPE(s.source.format.basetype);
    if (s.keepForm && (sample == OIIO::TypeDesc::UINT32 || sample == OIIO::TypeDesc::INT32
                       || sample == OIIO::TypeDesc::HALF)) {
        qWarning().noquote() << "ERROR!!! exportImage: a save over" << s.srcPath << "cannot keep its"
                             << s.source.format.c_str() << "samples at their width";
        noteImageWriteFailure(ImageWriteFailure::SampleWidthNotKept);
        return false;
    }
    // A file read with associated alpha is written with it: the colours are
    // multiplied by alpha in 16 bits, before any dithering, after any
    // conversion (the dithering's row conversion takes them on its way).
    if (alphaAssociated(out) && pixels.mat.channels() == 4) {
        if (pixels.toSpace) {
            pixels.toSpace = [convert = pixels.toSpace](const ushort* src, ushort* dst, int cols) {
                convert(src, dst, cols);
                associateAlphaRow(dst, cols, 4);
            };
        } else {
            pixels.mat = associatedAlpha(pixels.mat);
        }
    }
    if (s.dithered)
        pixels.mat = CvUtils::dither8U(pixels.mat, pixels.toSpace);
    if (s.keepForm)
        pixels.mat = toFileLayout(pixels.mat, s.grey ? s.source.nchannels : pixels.mat.channels(), out,
                                  s.sixteenBit || s.source.format == OIIO::TypeDesc::INT8 ? s.source.format
                                                                                         : OIIO::TypeDesc::UINT8);
    setResolution(s, out, true);
    if (!s.ownProfile)
        setColorSpaceProfile(s.pixelSpace, out);
    return outputToDNG(s.outPath, s.srcPath, s.metadata.get(), TImageSpec(out), pixels.mat, s.tiffCompression,
                       false, s.pixelSpace, s.keepForm ? &s.tiffForm : nullptr);
}

bool ImageIOManager::Export::writeDng(const Settings& s, Pixels& pixels, OIIO::ImageSpec& out)
{
    // Linear-raw data is 16-bit colour: an 8-bit working image is widened,
    // and an alpha channel, which the format cannot carry, is dropped.
    if (pixels.mat.channels() == 4)
        pixels.mat = CvUtils::convertC4ToC3(pixels.mat);
    if (pixels.mat.depth() == CV_8U)
        pixels.mat.convertTo(pixels.mat, CV_16U, 257.0);
    out.attribute("XResolution", s.dpi);
    out.attribute("YResolution", s.dpi);
    out.attribute("ResolutionUnit", "in");
    return outputToDNG(s.outPath, s.srcPath, s.metadata.get(), TImageSpec(out), pixels.mat, 0, true,
                       s.outColorSpace);
}

bool ImageIOManager::Export::writePng(const Settings& s, Pixels& pixels, OIIO::ImageSpec& out)
{
    if (s.dithered)
        pixels.mat = CvUtils::dither8U(pixels.mat, pixels.toSpace);
    if (s.grey)
        pixels.mat = toFileLayout(pixels.mat, s.source.nchannels, out);
    if (s.saveAs)
        out.attribute("png:compressionLevel", int(std::floor(s.pngCompression / 10.0 + 0.5)));
    // Floats: the PNG writer reads no integer resolution.
    setResolution(s, out, true);
    // The time of the save (tIME), not the source's.
    out.attribute("DateTime", saveTimeText().toStdString());
    // The PNG writer is told exactly the layout of the pixels it gets.
    const OIIO::TypeDesc type = pixels.mat.depth() == CV_16U ? OIIO::TypeDesc::UINT16 : OIIO::TypeDesc::UINT8;
    out.set_format(type);
    out.nchannels = pixels.mat.channels();
    out.default_channel_names();
    out.alpha_channel = pixels.mat.channels() == 4 || pixels.mat.channels() == 2 ? pixels.mat.channels() - 1 : -1;
    // The pixels are unassociated, as PNG stores them: written as they are.
    out.attribute("oiio:UnassociatedAlpha", 1);
    // A PNG whose gAMA (and cHRM) decided its colours was read through the
    // profile they make, and its pixels are written into that profile: a
    // save over it declares them with the same chunks, as it declared them.
    QByteArray colourChunks;
    if (s.ownProfile && s.metadata) {
        const PngChunks::Declarations declared = PngChunks::declarations(s.metadata->storedBlocks());
        if (declared.colourChunksDecide() && !s.ownIcc.isEmpty()) {
            out.erase_attribute("ICCProfile", OIIO::TypeUnknown, false);
            colourChunks = declared.gammaChunks;
        }
    }
    return outputToPNG(s.metadata.get(), s.outPath, out, type, pixels.mat, colourChunks);
}

bool ImageIOManager::outputToPNG(const SourceMetadata* metadata, const QString& outPath,
                                 const OIIO::ImageSpec& specIn, OIIO::TypeDesc type, cv::Mat& image,
                                 const QByteArray& colourChunks)
{
    // The destination first: a folder that cannot take the file is the
    // reason, whatever else fails after it.
    TAtomicFile file(outPath);
    if (!file.isValid())
        return false;
    if (!metadata) {
        noteImageWriteFailure(ImageWriteFailure::MetadataUnreadable);
        return false;
    }
    const std::unique_ptr<Exiv2::Image> source = metadata->image();
    OIIO::ImageSpec spec = pngWriterSpec(specIn);
    if (TSpecAttributes::getFloat(spec, "XResolution", 0.f) < 1.f || TSpecAttributes::getFloat(spec, "YResolution", 0.f) < 1.f)
        setSourceResolution(spec, *metadata, source->exifData());
    logWhatTheFormatCannotHold(*metadata, QStringLiteral("PNG"));
    const QByteArray chunks = colourChunks + pngMetadataChunks(*metadata, *source, specIn);
    if (!image.isContinuous())
        image = image.clone();

    const bool newFile = !TAtomicFile::sameFile(metadata->path(), outPath);
    if (newFile)
        spec.attribute("compression", "huffman");
    else
        qDebug() << "--------------- ImageIOManager::exportImage->Save";
    return writeImageFile(
        file, "png",
        [&](OIIO::ImageOutput& output, const std::string& name) {
            if (!output.open(name, spec))
                return false;
            bool ok = output.write_image(type, image.data);
            return output.close() && ok;
        },
        [&](std::vector<unsigned char>& png) { return PngChunks::insertBeforeImageData(png, chunks); });
}

namespace {
// The save options as the export dialog words them, and what each sets in the output's ImageSpec.
struct SaveSpace
{
    const char* option;
    const char* resource;
    const char* oiioName;
};
const SaveSpace kSaveSpaces[] = {
    {"ProPhoto RGB", "ProPhoto.icc", "ProPhoto"},
    {"Adobe RGB(1998)", "Adobe98.icc", "Adobe98"},
    {"Apple RGB", "AppleRGB.icc", "AppleRGB"},
    {"Wide Gamut RGB", "WideGamut.icc", "WideGamutRGB"},
    {"sRGB IEC61966-2.1", "sRGB_IEC61966-2-1_black_scaled.icc", nullptr},
};

struct NumberChoice
{
    const char* option;
    int value;
};
// Any other quality text means the best.
const NumberChoice kJpegQualities[] = {{"High", 80}, {"Normal", 50}, {"Medium", 25}, {"Low", 10}};
const int kJpegQualityOtherwise = 100;
// Integers: the PNG writer ignores the level given as text.
const NumberChoice kPngLevels[] = {
    {"DEFAULT", 6}, {"Default Compression", 6}, {"Best Speed", 1}, {"Best Compression", 9}, {"NO Compression", 0}};

struct TextChoice
{
    const char* option;
    const char* value;
};
const TextChoice kJpegCodings[] = {{"Optimized", "OptimizeCoding"}, {"Progressive", "JpegProgressive"}};
const TextChoice kTiffCompressions[] = {
    {"ADOBE_DEFLATE", "deflate"}, {"DEFAULT", "tiff_deflate"}, {"NONE", "none"}, {"LZW", "lzw"}};

template <typename T, size_t N>
const T* choice(const T (&table)[N], const QString& text)
{
    for (const T& c : table)
        if (text == QLatin1String(c.option))
            return &c;
    return nullptr;
}

// Sets what the save options ask for in the output's ImageSpec: the profile of the chosen space,
// the file format's sample type and channels, and its compression. False when
// the chosen space's profile cannot be read.
bool applySaveOptions(OIIO::ImageSpec& spec, const QVariantMap& options)
{
    const auto option = [&](const char* key) { return options.value(QLatin1String(key)).toString(); };
    if (const SaveSpace* s = choice(kSaveSpaces, option("COLOR_SPACE"))) {
        QFile resource(QStringLiteral(":/corvane/imageio/iccs/") + QLatin1String(s->resource));
        if (!resource.open(QIODevice::ReadOnly))
            return false;
        const QByteArray bytes = resource.readAll();
        spec.erase_attribute("ICCProfile", OIIO::TypeUnknown, false);
        spec.attribute("ICCProfile", OIIO::TypeDesc(OIIO::TypeDesc::UINT8, bytes.size()), bytes.constData());
        if (s->oiioName)
            spec.attribute("oiio:ColorSpace", s->oiioName);
    }
    if (options.size() <= 1)
        return true;
    const QString format = option("IMAGE_FORMAT");
    if (format == QLatin1String("JPEG")) {
        spec.set_format(OIIO::TypeDesc::UINT8);
        spec.nchannels = 3;
        const NumberChoice* q = choice(kJpegQualities, option("JPEG_QUALITY"));
        spec.attribute("CompressionQuality", q ? q->value : kJpegQualityOtherwise);
        if (const TextChoice* c = choice(kJpegCodings, option("JPEG_FORMAT")))
            spec.attribute(c->value, 1);
    } else if (format == QLatin1String("TIFF")) {
        if (const TextChoice* c = choice(kTiffCompressions, option("TIFF_COMPRESSION")))
            spec.attribute("Compression", c->value);
        spec.set_format(option("TIFF_BITDEPTH") == QLatin1String("8 bit") ? OIIO::TypeDesc::UINT8
                                                                             : OIIO::TypeDesc::UINT16);
        spec.nchannels = option("SAVE_ALPHA") == QLatin1String("TRUE") ? 4 : 3;
    } else if (format == QLatin1String("PNG")) {
        if (const NumberChoice* c = choice(kPngLevels, option("PNG_COMPRESSION")))
            spec.attribute("png:compressionLevel", c->value);
        // "PNG_INTERLACE" is accepted but the file is written without interlacing.
        spec.set_format(option("PNG_BITDEPTH") == QLatin1String("8 bit") ? OIIO::TypeDesc::UINT8
                                                                            : OIIO::TypeDesc::UINT16);
        spec.nchannels = 4;
    }
    return true;
}
// The write step of saveFile: the pixels converted from the working space into
// the ImageSpec's space, sample type and channels, turned to the stored orientation,
// written through a temporary file.
bool writeSaved(const QString& outPath, const cv::Mat& image, OIIO::ImageSpec spec, const QString& fileUrl)
{
    const bool inAlpha = image.channels() == 4;
    const uint inFormat = image.depth() == CV_8U ? (inAlpha ? TYPE_RGBA_8 : TYPE_RGB_8)
                                                 : (image.channels() == 3 ? TYPE_RGB_16 : TYPE_RGBA_16);
    const int sampleBytes = int(spec.format.size());
    cv::Mat converted;
    uint outFormat = 0;
    if (spec.nchannels == 3) {
        outFormat = sampleBytes == 1 ? TYPE_RGB_8 : TYPE_RGB_16;
        converted.create(image.rows, image.cols, sampleBytes == 1 ? CV_8UC3 : CV_16UC3);
    } else if (spec.nchannels == 4) {
        if (sampleBytes == 2) {
            outFormat = TYPE_RGBA_16;
            converted.create(image.rows, image.cols, CV_16UC4);
        } else if (sampleBytes == 1) {
            outFormat = TYPE_RGBA_8;
            converted.create(image.rows, image.cols, CV_8UC4);
        } else {
            outFormat = TYPE_RGB_16;
            converted.create(image.rows, image.cols, CV_16UC3);
        }
    } else {
        // Reported, not thrown: a grey source saved with its own layout must
        // not take the program down.
        qWarning() << "Could not save file because of wrong channels";
        return false;
    }
    if (image.channels() < 3 || (image.depth() != CV_8U && image.depth() != CV_16U)) {
        qWarning() << "Could not save file because of wrong channels";
        return false;
    }
    if (!Workspace::m_colorManagementSystem.convert(image, converted, spec, inFormat, outFormat,
                                                    ColorManagementSystem::WorkspaceToFile, spec.nchannels == 4)) {
        qWarning() << "Could not save file: colour conversion failed";
        return false;
    }

    // The pixels are upright; the file keeps its orientation tag, so they are
    // stored turned the way the tag describes.
    ExifOrientation::undo(converted, TSpecAttributes::getInt(spec, "Orientation", 1));
    spec.width = converted.cols;
    spec.height = converted.rows;
    spec.full_width = spec.width;
    spec.full_height = spec.height;
    spec.nchannels = converted.channels();
    spec.default_channel_names();
    spec.alpha_channel = spec.nchannels == 4 ? 3 : -1;
    spec.set_format(converted.depth() == CV_8U ? OIIO::TypeDesc::UINT8 : OIIO::TypeDesc::UINT16);
    if (!converted.isContinuous())
        converted = converted.clone();

    std::string error;
    TAtomicFile file(outPath);
    const bool ok = writeImageFile(file, QFileInfo(outPath).suffix().toLower().toStdString(),
                                   [&](OIIO::ImageOutput& output, const std::string& name) {
        bool written = output.open(name, spec)
            && output.write_image(spec.format, converted.data);
        written = output.close() && written;
        if (!written)
            error = output.geterror();
        return written;
    });
    if (!ok) {
        qWarning() << "Error closing" << fileUrl << ",error = " << QString::fromStdString(error) << "\n";
        return false;
    }
    return true;
}

} // namespace

bool ImageIOManager::saveFile(const QString& outPath, const cv::Mat& image, const TImageSpec& tspec,
                              const QVariantMap& options)
{
    OIIO::ImageSpec spec = tspec.imageSpec();
    qDebug() << "saveFile-Image size:" << image.cols << image.rows;
    if (!applySaveOptions(spec, options))
        return false;
    return writeSaved(outPath, image, spec, options.value(QStringLiteral("FILE_URL")).toString());
}

bool ImageIOManager::saveAlphaToJPG(const std::string& outPath, const cv::Mat& image, int quality)
{
    if (image.empty())
        return false;
    if (image.type() != CV_8UC1) {
        qWarning() << "saveAlphaToJPG: a one-channel 8-bit image is required";
        return false;
    }
    const QString path = QFile::decodeName(QByteArray::fromStdString(outPath));
    OIIO::ImageSpec spec(image.cols, image.rows, 1, OIIO::TypeDesc::UINT8);
    spec.attribute("CompressionQuality", quality);
    spec.attribute("OptimizeCoding", 1);
    TAtomicFile file(path);
    return writeImageFile(file, QFileInfo(path).suffix().toLower().toStdString(),
                          [&](OIIO::ImageOutput& output, const std::string& name) {
        if (!output.open(name, spec))
            return false;
        bool ok = output.write_image(OIIO::TypeDesc::UINT8, image.data, OIIO::AutoStride,
                                     OIIO::stride_t(image.step[0]));
        return output.close() && ok;
    });
}
