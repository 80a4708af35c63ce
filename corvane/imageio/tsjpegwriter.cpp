/*
 * Writes a JPEG through libjpeg and prepares the metadata blocks that go into it. The writer's
 * calls have an order: create, setDefaults, then quality and subsampling, start, markers, rows,
 * finish. Errors inside libjpeg jump back into the method that made the call, which returns false
 * and leaves the message for errorText. The free functions at the end clean a source's Exif data,
 * choose the resolution, and send comment, Exif, Photoshop, XMP and ICC blocks through the static
 * writeMarker, which needs a compressor using this file's error handler.
 */
#include "imageio/tsjpegwriter.h"
#include "imageio/extendedxmp.h"
#include "imageio/makernote.h"
#include "imageio/sourcemetadata.h"

#include <QtCore/QDebug>
#include <QtCore/QFile>
#include <QtCore/QSet>

#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <csetjmp>
#include <cstring>

// libjpeg knows just the pub part; errorExit casts that pointer back to the whole struct, so pub
// must stay the first member.
struct TSJpegWriter::ErrorManager
{
    jpeg_error_mgr pub;
    // Holds a valid target just while the function that called setjmp is still running, so each
    // method that calls into libjpeg arms it again.
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

namespace {

// Replaces libjpeg's default handler, which would end the process. The message is formatted before
// the jump, and control never returns to libjpeg. The jump skips destructors, so functions that
// call setjmp should hold no local C++ objects that need one.
void errorExit(j_common_ptr cinfo)
{
    auto* err = reinterpret_cast<TSJpegWriter::ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

// Formats into a buffer of its own, so a warning does not overwrite the error text kept in the
// manager.
void outputMessage(j_common_ptr cinfo)
{
    char buffer[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, buffer);
    qDebug() << "libjpeg:" << buffer;
}

void initErrorManager(TSJpegWriter::ErrorManager* err)
{
    // Fills the whole of pub with defaults, so the two handlers below must be set after it.
    jpeg_std_error(&err->pub);
    err->pub.error_exit = errorExit;
    err->pub.output_message = outputMessage;
    err->message[0] = 0;
}

// The cast holds just for a compressor whose handler is errorExit. One with no handler, such as a
// writer before create, or with a foreign one gives null, and the caller must then not jump.
TSJpegWriter::ErrorManager* ownErrorManager(jpeg_compress_struct& cinfo)
{
    if (!cinfo.err || cinfo.err->error_exit != errorExit)
        return nullptr;
    return reinterpret_cast<TSJpegWriter::ErrorManager*>(cinfo.err);
}

// The header read of readJfifDensity; kept free of C++ objects because an
// error jumps straight back into it.
bool readJpegHeader(FILE* file, jpeg_decompress_struct& out)
{
    jpeg_decompress_struct d;
    TSJpegWriter::ErrorManager err;
    initErrorManager(&err);
    // The handler must be in place before the decompressor is created, since creating it can
    // already report an error.
    d.err = &err.pub;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&d);
        return false;
    }
    jpeg_create_decompress(&d);
    jpeg_stdio_src(&d, file);
    // Starting the decompression as well means that a file whose header reads but whose decoding
    // cannot begin counts as a failure.
    if (jpeg_read_header(&d, TRUE) != JPEG_HEADER_OK || !jpeg_start_decompress(&d)) {
        jpeg_destroy_decompress(&d);
        return false;
    }
    // Four fields are copied instead of the struct, because d points at this function's error
    // manager and at memory released below. The result is a carrier of values, not a decompressor
    // to call libjpeg with, and on failure it is left untouched.
    out.saw_JFIF_marker = d.saw_JFIF_marker;
    out.density_unit = d.density_unit;
    out.X_density = d.X_density;
    out.Y_density = d.Y_density;
    jpeg_abort_decompress(&d);
    jpeg_destroy_decompress(&d);
    return true;
}

// Exif tags of raw files (DNG and its relatives): they describe the raw data
// of a camera file, not an exported picture.
const char* const kRawExifKeys[] = {
    "Exif.Image.DNGVersion", "Exif.Image.DNGBackwardVersion", "Exif.Image.UniqueCameraModel",
    "Exif.Image.LocalizedCameraModel", "Exif.Image.CFAPlaneColor", "Exif.Image.CFALayout",
    "Exif.Image.LinearizationTable", "Exif.Image.BlackLevelRepeatDim", "Exif.Image.BlackLevel",
    "Exif.Image.BlackLevelDeltaH", "Exif.Image.BlackLevelDeltaV", "Exif.Image.WhiteLevel",
    "Exif.Image.DefaultScale", "Exif.Image.BestQualityScale", "Exif.Image.DefaultCropOrigin",
    "Exif.Image.DefaultCropSize", "Exif.Image.CalibrationIlluminant1",
    "Exif.Image.CalibrationIlluminant2", "Exif.Image.ColorMatrix1", "Exif.Image.ColorMatrix2",
    "Exif.Image.CameraCalibration1", "Exif.Image.CameraCalibration2",
    "Exif.Image.ReductionMatrix1", "Exif.Image.ReductionMatrix2", "Exif.Image.AnalogBalance",
    "Exif.Image.AsShotNeutral", "Exif.Image.AsShotWhiteXY", "Exif.Image.BaselineExposure",
    "Exif.Image.BaselineNoise", "Exif.Image.BaselineSharpness", "Exif.Image.BayerGreenSplit",
    "Exif.Image.LinearResponseLimit", "Exif.Image.CameraSerialNumber", "Exif.Image.LensInfo",
    "Exif.Image.ChromaBlurRadius", "Exif.Image.AntiAliasStrength", "Exif.Image.ShadowScale",
    "Exif.Image.DNGPrivateData", "Exif.Image.MakerNoteSafety", "Exif.Image.RawDataUniqueID",
    "Exif.Image.OriginalRawFileName", "Exif.Image.OriginalRawFileData", "Exif.Image.ActiveArea",
    "Exif.Image.MaskedAreas", "Exif.Image.AsShotPreProfileMatrix",
    "Exif.Image.CurrentICCProfile", "Exif.Image.CurrentPreProfileMatrix",
    "Exif.Image.ColorimetricReference", "Exif.Image.CameraCalibrationSignature",
    "Exif.Image.ProfileCalibrationSignature", "Exif.Image.AsShotProfileName",
    "Exif.Image.NoiseReductionApplied", "Exif.Image.ProfileName",
    "Exif.Image.ProfileHueSatMapDims", "Exif.Image.ProfileHueSatMapData1",
    "Exif.Image.ProfileHueSatMapData2", "Exif.Image.ProfileToneCurve",
    "Exif.Image.ProfileEmbedPolicy", "Exif.Image.ProfileCopyright", "Exif.Image.ForwardMatrix1",
    "Exif.Image.ForwardMatrix2", "Exif.Image.PreviewApplicationName",
    "Exif.Image.PreviewApplicationVersion", "Exif.Image.PreviewSettingsName",
    "Exif.Image.PreviewSettingsDigest", "Exif.Image.PreviewColorSpace",
    "Exif.Image.PreviewDateTime", "Exif.Image.RawImageDigest", "Exif.Image.OriginalRawFileDigest",
    "Exif.Image.SubTileBlockSize", "Exif.Image.RowInterleaveFactor",
    "Exif.Image.ProfileLookTableDims", "Exif.Image.ProfileLookTableData", "Exif.Image.NoiseProfile",
};

// Tags of a TIFF's first directory that lay out its own pixels (size,
// samples, compression, strips and tiles): a source's describe the source
// file, not the picture an export writes into a block of another format.
bool describesTiffPixels(uint16_t tag)
{
    // Orientation (274) and the resolution tags (282, 283, 296) are not in this list, so they
    // survive the cleaning.
    static const uint16_t kTags[] = {254, 255, 256, 257, 258, 259, 262, 263, 264, 265, 266, 273, 277, 278, 279,
                                     280, 281, 284, 288, 289, 290, 291, 292, 293, 317, 320, 322, 323, 324, 325,
                                     330, 332, 338, 339, 340, 341, 347, 512, 513, 514, 515, 517, 518, 519,
                                     520, 521};
    return std::find(std::begin(kTags), std::end(kTags), tag) != std::end(kTags);
}

} // namespace

TSJpegWriter::TSJpegWriter()
    : m_err(new ErrorManager)
{
    // A zeroed struct has a null err, which is how writeMarker recognises a writer that create has
    // not yet set up.
    std::memset(&m_cinfo, 0, sizeof(m_cinfo));
    initErrorManager(m_err.get());
}

TSJpegWriter::~TSJpegWriter()
{
    // Without a successful jpeg_create_compress there is nothing to release.
    if (m_created)
        jpeg_destroy_compress(&m_cinfo);
}

// Empty until the first error. A later success does not clear it, so read it right after a call
// has failed.
QString TSJpegWriter::errorText() const
{
    return QString::fromLocal8Bit(m_err->message);
}

// Works once per writer. The stream is not closed here or in the destructor, and it must stay open
// until finish has flushed the last bytes to it.
bool TSJpegWriter::create(FILE* out)
{
    if (m_created || !out)
        return false;
    m_cinfo.err = &m_err->pub;
    if (setjmp(m_err->jump))
        return false;
    jpeg_create_compress(&m_cinfo);
    // Set directly after creation, so that an error in the next call still leaves the destructor
    // something to release, while an error in the creation itself does not.
    m_created = true;
    jpeg_stdio_dest(&m_cinfo, out);
    return true;
}

// Must come before setQuality and setSubsampling, because jpeg_set_defaults resets both.
bool TSJpegWriter::setDefaults(int width, int height, int components)
{
    if (!m_created)
        return false;
    if (setjmp(m_err->jump))
        return false;
    m_cinfo.image_width = JDIMENSION(width);
    m_cinfo.image_height = JDIMENSION(height);
    // One or two components give a grey picture and three or more give RGB. The value is also what
    // writeRows compares with, so after setDefaults with 4 components a 4-channel image is refused
    // and a 3-channel one accepted.
    m_cinfo.input_components = components < 3 ? 1 : 3;
    m_cinfo.in_color_space = components < 3 ? JCS_GRAYSCALE : JCS_RGB;
    qDebug() << "out open: set_defaults";
    // Derives its settings from in_color_space, which therefore has to be set first.
    jpeg_set_defaults(&m_cinfo);
    m_cinfo.write_JFIF_header = TRUE;
    return true;
}

bool TSJpegWriter::setQuality(int quality)
{
    if (!m_created)
        return false;
    if (setjmp(m_err->jump))
        return false;
    // TRUE limits the quantisation values to 255, which keeps the file readable for baseline
    // decoders.
    jpeg_set_quality(&m_cinfo, quality, TRUE);
    return true;
}

// Gives the luminance factors relative to chroma at 1x1: h=2, v=2 halves the chroma in both
// directions, h=2, v=1 in width alone, and 1, 1 keeps it full. Refused for grey pictures and
// before setDefaults, when the component count is not yet 3.
bool TSJpegWriter::setSubsampling(int h, int v)
{
    if (!m_created || m_cinfo.input_components != 3)
        return false;
    if (setjmp(m_err->jump))
        return false;
    // Component ids 1, 2, 3 with tables 0 for luminance and 1 for chroma, JFIF
    // on and Adobe off: what libjpeg sets up for YCbCr.
    jpeg_set_colorspace(&m_cinfo, JCS_YCbCr);
    // Set after jpeg_set_colorspace, which writes sampling factors of its own.
    m_cinfo.comp_info[0].h_samp_factor = h;
    m_cinfo.comp_info[0].v_samp_factor = v;
    for (int c = 1; c < 3; ++c) {
        m_cinfo.comp_info[c].h_samp_factor = 1;
        m_cinfo.comp_info[c].v_samp_factor = 1;
    }
    return true;
}

// Writes the start of the file and fixes the settings. Markers can follow from here until the
// first row is written.
bool TSJpegWriter::start()
{
    if (!m_created)
        return false;
    if (setjmp(m_err->jump))
        return false;
    jpeg_start_compress(&m_cinfo, TRUE);
    return true;
}

bool TSJpegWriter::writeMarker(int code, const QByteArray& data)
{
    return writeMarker(m_cinfo, code, data);
}

// Static, so that do_write_marker can use it with a bare compressor. The size is checked first, so
// an oversized block returns false without leaving an error message.
bool TSJpegWriter::writeMarker(jpeg_compress_struct& cinfo, int code, const QByteArray& data)
{
    ErrorManager* err = ownErrorManager(cinfo);
    if (!err || data.size() > kMaxMarkerData)
        return false;
    if (setjmp(err->jump))
        return false;
    jpeg_write_marker(&cinfo, code, reinterpret_cast<const JOCTET*>(data.constData()),
                      unsigned(data.size()));
    return true;
}

// Takes 8-bit pixels in RGB order, or grey, of exactly the size given to setDefaults.
bool TSJpegWriter::writeRows(const cv::Mat& pixels)
{
    if (!m_created || pixels.depth() != CV_8U || pixels.channels() != m_cinfo.input_components
        || pixels.cols != int(m_cinfo.image_width) || pixels.rows != int(m_cinfo.image_height))
        return false;
    // libjpeg's own row counter is the index, so after some writeRow calls this goes on with the
    // same row of the image instead of starting at row 0. Fetching each row by pointer also allows
    // images whose rows are not contiguous.
    while (m_cinfo.next_scanline < m_cinfo.image_height)
        if (!writeRow(pixels.ptr(int(m_cinfo.next_scanline))))
            return false;
    return true;
}

// The pointer must cover image_width times input_components samples; nothing here can check that.
bool TSJpegWriter::writeRow(const uchar* pixels)
{
    if (!m_created || m_cinfo.next_scanline >= m_cinfo.image_height)
        return false;
    if (setjmp(m_err->jump))
        return false;
    // libjpeg's row type is not const, but the compressor just reads from it.
    JSAMPROW row = const_cast<JSAMPROW>(pixels);
    return jpeg_write_scanlines(&m_cinfo, &row, 1) == 1;
}

// libjpeg reports an error when fewer rows than image_height were written, so an incomplete
// picture returns false.
bool TSJpegWriter::finish()
{
    if (!m_created)
        return false;
    if (setjmp(m_err->jump))
        return false;
    jpeg_finish_compress(&m_cinfo);
    return true;
}

// Drops the picture in progress but keeps the compressor, which the destructor still releases.
void TSJpegWriter::abort()
{
    if (m_created)
        jpeg_abort_compress(&m_cinfo);
}

// Splits a profile into numbered chunks that a reader joins again by number. An empty list means
// no profile or one that is too large.
QList<QByteArray> TSJpegWriter::iccProfileMarkers(const QByteArray& profile)
{
    QList<QByteArray> markers;
    if (profile.isEmpty())
        return markers;
    // Rounds up: a profile one byte longer than kMaxIccChunk makes two markers, the second with a
    // single byte of profile.
    const int count = (profile.size() + kMaxIccChunk - 1) / kMaxIccChunk;
    // Number and count are stored in one byte each, and numbering starts at 1.
    if (count > 255) {
        qWarning() << "Warning!!! ICC profile of" << profile.size()
                   << "bytes does not fit into 255 markers; left out";
        return markers;
    }
    for (int i = 0; i < count; ++i) {
        QByteArray m("ICC_PROFILE", 12); // with its terminating zero
        m.append(char(i + 1));
        m.append(char(count));
        m.append(profile.mid(i * kMaxIccChunk, kMaxIccChunk));
        markers << m;
    }
    return markers;
}

namespace {
// Photoshop's image resource 0x0404 holding IIM data: "8BIM", the id, an
// empty name (two zero bytes), the 32-bit big-endian length and the data,
// not yet padded to an even size.
QByteArray iptcResource(const QByteArray& iim)
{
    QByteArray resource("8BIM\x04\x04\0\0", 8);
    const quint32 n = quint32(iim.size());
    // Highest byte first: 300 bytes of data give 00 00 01 2C.
    for (int shift = 24; shift >= 0; shift -= 8)
        resource.append(char((n >> shift) & 0xFF));
    return resource + iim;
}
} // namespace

QByteArray TSJpegWriter::photoshopIptcResource(const QByteArray& iim)
{
    QByteArray resource = iptcResource(iim);
    // The padding byte is not counted in the length field: 5 bytes of data make 12 + 5 = 17,
    // padded to 18, while the length still says 5.
    if (resource.size() % 2)
        resource.append(char(0));
    return resource;
}

QByteArray TSJpegWriter::iptcMarker(const QByteArray& iim)
{
    if (iim.isEmpty())
        return QByteArray();
    // The 14 bytes include the terminating zero of the text. With the 12-byte resource header that
    // makes 26, so the block is odd exactly when the data is: 5 bytes give 31, padded to 32.
    QByteArray block = QByteArray("Photoshop 3.0", 14) + iptcResource(iim);
    qDebug() << "iptc size --->" << block.size();
    if (block.size() % 2) {
        qDebug() << "iptc size is not even. --->" << block.size();
        block.append(char(0));
        qDebug() << "Now is even. --->" << block.size();
    }
    return block;
}

// Expects the encoded TIFF structure with its byte-order header. Empty input gives an empty
// result, which do_write_marker takes as no marker to write.
QByteArray TSJpegWriter::exifMarker(const QByteArray& tiffStructure)
{
    if (tiffStructure.isEmpty())
        return QByteArray();
    QByteArray m("Exif\0\0", 6);
    m.append(tiffStructure);
    return m;
}

QByteArray TSJpegWriter::xmpMarker(const QByteArray& packet)
{
    if (packet.isEmpty())
        return QByteArray();
    static const char ns[] = "http://ns.adobe.com/xap/1.0/";
    QByteArray m(ns, int(sizeof(ns))); // with its terminating zero
    m.append(packet);
    return m;
}

namespace {
// Takes over the stream and closes it on every path, so callers must not use it afterwards.
bool tsjpegwriterJfifDensity(FILE* file, jpeg_decompress_struct& densities)
{
    unsigned char head[4] = {0, 0, 0, 0};
    // Checks the first four bytes before libjpeg sees the file, so other formats are turned away
    // without raising an error.
    bool ok = std::fread(head, 1, 4, file) == 4 && head[0] == 0xFF && head[1] == 0xD8
        && head[2] == 0xFF
        && (head[3] == 0xDB || head[3] == 0xE0 || head[3] == 0xE1 || head[3] == 0xEE);
    if (ok) {
        // libjpeg has to read from the very start, including the four bytes just taken.
        std::rewind(file);
        ok = readJpegHeader(file, densities);
    }
    std::fclose(file);
    return ok;
}
} // namespace

bool TSJpegWriter::readJfifDensity(const QString& path, jpeg_decompress_struct& densities)
{
    FILE* file = std::fopen(QFile::encodeName(path).constData(), "rb");
    return file && tsjpegwriterJfifDensity(file, densities);
}

bool TSJpegWriter::readJfifDensity(const QByteArray& jpeg, jpeg_decompress_struct& densities)
{
    if (jpeg.isEmpty())
        return false;
    // The stream reads directly from the array's memory and is closed before this returns, so the
    // array need not outlive the call. An empty array is refused above.
    FILE* file = ::fmemopen(const_cast<char*>(jpeg.constData()), size_t(jpeg.size()), "rb");
    return file && tsjpegwriterJfifDensity(file, densities);
}

// ---------------------------------------------------------------------------

void cleanExportExif(Exiv2::ExifData& exif)
{
    // Built on the first call and then shared by later ones.
    static const QSet<QString> rawKeys = [] {
        QSet<QString> s;
        for (const char* k : kRawExifKeys)
            s.insert(QString::fromLatin1(k));
        return s;
    }();
    for (auto it = exif.begin(); it != exif.end();) {
        // The tag numbers are tested for the Image group alone, since the same number can mean
        // something else in another group. Erasing returns the next entry, so the iterator
        // advances in just the other branch.
        if (rawKeys.contains(QString::fromStdString(it->key()))
            || (it->groupName() == "Image" && describesTiffPixels(it->tag()))
            // A TIFF's Photoshop resources: a JPEG holds them in APP13.
            || it->key() == "Exif.Image.ImageResources")
            it = exif.erase(it);
        else
            ++it;
    }
    Exiv2::ExifThumb(exif).erase();
    // The metadata library encodes a MakerNote it knows with its offsets
    // where they hold; one it does not know would be moved blind.
    MovableMakerNote::leaveOutUnknown(exif);
    // The pixels are written upright: a tag that says anything else, or
    // nothing readable, becomes 1.
    const auto orientation = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
    // An unreadable value is an empty optional, which compares unequal to 1 and is thus replaced
    // too. A value of 6 becomes 1; a picture without the tag does not gain one.
    if (orientation != exif.end() && exifNumber(exif, "Exif.Image.Orientation") != 1.f)
        exif["Exif.Image.Orientation"] = uint16_t(1);
    qDebug() << "final exif --->" << exif.count();
}

// Replaces the source's size with that of the picture written, and leaves Exif data without a
// Photo entry as it is, so that no such directory is created just for the size.
void setWrittenPictureSize(Exiv2::ExifData& exif, int width, int height)
{
    const bool hasExifDirectory = std::any_of(exif.begin(), exif.end(),
                                              [](const Exiv2::Exifdatum& d) { return d.groupName() == "Photo"; });
    if (!hasExifDirectory)
        return;
    exif["Exif.Photo.PixelXDimension"] = uint32_t(width);
    exif["Exif.Photo.PixelYDimension"] = uint32_t(height);
}

// Reads the first component. A missing key and an entry without values both give an empty
// optional, which callers can tell from a real 0.
std::optional<float> exifNumber(const Exiv2::ExifData& exif, const char* key)
{
    const auto it = exif.findKey(Exiv2::ExifKey(key));
    if (it == exif.end() || it->count() == 0)
        return std::nullopt;
    return it->toFloat(0);
}

// Each axis is chosen separately: the Exif value first, then a JPEG source's JFIF density, then
// 72. A density of 0 or 1 states no usable resolution, so without Exif 300 stays 300 and 1 becomes
// 72.
void setSourceResolution(OIIO::ImageSpec& spec, const SourceMetadata& source, const Exiv2::ExifData& exif)
{
    jpeg_decompress_struct jfif;
    std::memset(&jfif, 0, sizeof(jfif));
    const bool isJpeg = source.jfifDensity(jfif);
    const std::optional<float> xr = exifNumber(exif, "Exif.Image.XResolution");
    const std::optional<float> yr = exifNumber(exif, "Exif.Image.YResolution");
    spec.attribute("XResolution", xr ? *xr : isJpeg && jfif.X_density > 1 ? float(jfif.X_density) : 72.f);
    spec.attribute("YResolution", yr ? *yr : isJpeg && jfif.Y_density > 1 ? float(jfif.Y_density) : 72.f);
}

// Changes the caller's data: the entries removed by the cleaning are gone from exif afterwards.
// Set the picture size before this call if it is to be in the block.
QByteArray exportExifBlock(Exiv2::ExifData& exif)
{
    cleanExportExif(exif);
    if (exif.empty())
        return QByteArray();
    Exiv2::Blob blob;
    Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, exif);
    return QByteArray(reinterpret_cast<const char*>(blob.data()), int(blob.size()));
}

// Call between the start of compression and the first row, where libjpeg accepts markers. A block
// found too large here is left out with a warning and the rest goes on; false means that a marker
// could not be written.
bool do_write_marker(OIIO::ImageSpec& spec, jpeg_compress_struct& cinfo, Exiv2::ExifData& exif,
                     const std::string& xmpPacket, const QByteArray& iim, const std::optional<std::string>& comment,
                     const QByteArray& resources)
{
    const auto tooLarge = [](const char* what, int size) {
        qWarning() << "Warning!!!" << what << "block of" << size
                   << "bytes exceeds one JPEG marker; left out";
    };

    const OIIO::ParamValue* description = spec.find_attribute("ImageDescription", OIIO::TypeString, false);
    // A given comment decides alone, and an empty one means that no comment is written. The
    // description in spec is used just when no comment is given.
    if (comment ? !comment->empty() : description != nullptr) {
        qDebug() << "writing Comment!!";
        const std::string text = comment ? *comment : description->get_string();
        // The description is written with a terminating zero, a given comment exactly as it is.
        const QByteArray com = comment ? QByteArray::fromStdString(text) : QByteArray(text.c_str(), int(text.size()) + 1);
        if (com.size() > TSJpegWriter::kMaxMarkerData)
            tooLarge("comment", com.size());
        else if (!TSJpegWriter::writeMarker(cinfo, JPEG_COM, com))
            return false;
    }

    const QByteArray app1 = TSJpegWriter::exifMarker(exportExifBlock(exif));
    if (app1.size() > TSJpegWriter::kMaxMarkerData)
        tooLarge("Exif", app1.size());
    else if (!app1.isEmpty() && !TSJpegWriter::writeMarker(cinfo, JPEG_APP0 + 1, app1))
        return false;

    QByteArray app13 = TSJpegWriter::iptcMarker(iim);
    // Given resources replace the block built from iim and are not merged with it, so they must
    // already contain the IPTC data if it is to be kept. If they are too large, the block with
    // IPTC alone is used.
    if (!resources.isEmpty()) {
        const QByteArray all = QByteArray("Photoshop 3.0", 14) + resources;
        if (all.size() <= TSJpegWriter::kMaxMarkerData)
            app13 = all;
        else
            tooLarge("Photoshop resources (the IPTC kept)", all.size());
    }
    if (app13.size() > TSJpegWriter::kMaxMarkerData)
        tooLarge("IPTC", app13.size());
    else if (!app13.isEmpty() && !TSJpegWriter::writeMarker(cinfo, JPEG_APP0 + 13, app13))
        return false;

    // An XMP beyond one segment goes on in extended segments.
    for (const QByteArray& segment : ExtendedXmp::jpegSegments(xmpPacket))
        if (!TSJpegWriter::writeMarker(cinfo, JPEG_APP0 + 1, segment))
            return false;

    const OIIO::ParamValue* icc = spec.find_attribute("ICCProfile", OIIO::TypeUnknown, false);
    // A profile needing more than 255 markers yields an empty list, so the picture is written
    // without it and this still returns true.
    if (icc && icc->data() && icc->datasize() > 0) {
        const QByteArray profile(static_cast<const char*>(icc->data()), int(icc->datasize()));
        for (const QByteArray& app2 : TSJpegWriter::iccProfileMarkers(profile))
            if (!TSJpegWriter::writeMarker(cinfo, JPEG_APP0 + 2, app2))
                return false;
    }
    return true;
}
