#pragma once
#include "corvane_global.h"
#include "imageio/imagereadfailure.h"
#include "imageio/timagespec.h"
#include "tsmat.h"
#include <OpenImageIO/imagecache.h>
#include <OpenImageIO/imageio.h>
#include <exiv2/exiv2.hpp>
#include <lcms2.h>
#include <opencv2/core.hpp>
#include <QtCore/QByteArray>
#include <QtCore/QMap>
#include <QtCore/QSize>
#include <QtCore/QString>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class ColorManagementSystem;
class ESTexture;
class MatrixShaperTable;
class TSFbo;
class SourceMetadata;
class TSJpegWriter;
class TReadableFile;
class TiffPixels;
class DecodedPixels;
struct jpeg_compress_struct;

// Reading image files into working-space images, and the colour conversions of
// images between profiles named by text ("sRGB", "working", a file profile's
// description). A class of static functions; objects only count users of the
// shared caches.
// Threads: any; the reader cache is OpenImageIO's (thread-safe) and the transform table is locked.
class CORVANE_EXPORT ImageIOManager
{
public:
    ImageIOManager();
    ~ImageIOManager();

    // --- reading ---
    // Reads a whole image file (camera raw through OpenImageIO's raw reader)
    // upright by its Exif orientation and in the requested colour space: 8- or
    // 16-bit samples, three channels, or four when the file has alpha and
    // dropAlpha is clear (alpha unassociated, whatever the file stores: see
    // alphaAssociated). Empty on failure, with an "ERROR!!!" log line.
    // `spec` gets the file's specification (and the embedded profile's
    // description as colour-profile name), `colorSpaceName` the colour space the
    // reader reported; `convertedToWorking` is only ever set to true.
    static cv::Mat loadFile(const QString& path, TImageSpec& spec, QString& colorSpaceName, bool& convertedToWorking,
                            TSMat::ColorSpace outputColorSpace, bool skipConvertToWorkingCS, bool read16Bit,
                            bool dropAlpha, bool* isRaw = nullptr);
    // The file as stored, 8-bit, with one, three or four channels; no
    // orientation or colour handling. Empty otherwise.
    // The same from a file already opened and checked: every library reads
    // the file that was checked, whatever the path names by then.
    static cv::Mat loadFile(const TReadableFile& file, TImageSpec& spec, QString& colorSpaceName,
                            bool& convertedToWorking, TSMat::ColorSpace outputColorSpace,
                            bool skipConvertToWorkingCS, bool read16Bit, bool dropAlpha, bool* isRaw = nullptr);
    static cv::Mat loadFile(const std::string& path);
    // The picture's size once the Exif orientation is applied; (0, 0) when the
    // file cannot be opened.
    static QSize getImageSize(const QString& path);
    // 0 ProPhoto, 1 sRGB, 2 Adobe RGB, 3 Apple RGB, 4 Wide Gamut, 5 anything
    // else, -1 when the file cannot be opened.
    static int getImageColorspace(const QString& path);

    // Alpha as the file stores it: the reader hands every image over with
    // unassociated alpha, and records in the image spec whether the file's colours
    // were multiplied by alpha ("oiio:UnassociatedAlpha" 0) or not (1).
    static bool alphaAssociated(const OIIO::ImageSpec& spec);
    // Colours divided by alpha in place (8- or 16-bit, two or four channels,
    // alpha last; zero under zero alpha), and a copy with colours multiplied
    // by it (of one row of 16-bit samples in place); other images unchanged.
    static void dissociateAlpha(cv::Mat& image);
    static cv::Mat associatedAlpha(const cv::Mat& image);
    static void associateAlphaRow(ushort* row, int cols, int channels);

    // Images larger than this are refused before any pixel memory is taken
    // (a quarter of a gigapixel: above any camera sensor).
    static constexpr qint64 kMaxPixels = qint64(1) << 28;

    // --- colour conversions of images, in place; images with fewer than three
    // channels (but grey from a grey profile), or samples other than 8 or 16
    // bits, are left alone ---
    // Working space to sRGB, and sRGB into the working space.
    static void convertToSRGBImage(cv::Mat& image);
    static void convertToProPhotoImage(cv::Mat& image);
    // From the named profile (or the given ICC bytes, unless ignoreIcc) into the
    // working space. True when the image was converted. Grey (and alpha)
    // converts only from a grey profile, and becomes RGB(A).
    static bool convertToWorkingColorSpace(cv::Mat& image, const QString& profileName,
                                           const QByteArray& iccData = QByteArray(), bool ignoreIcc = false);
    static bool convertWorkingToSRGBColorSpace(cv::Mat& image);
    static bool convertWorkingToColorSpace(cv::Mat& image, const QString& profileName);
    static bool convertToColorSpace(cv::Mat& image, const QString& sourceName, const QString& targetName);

    // Puts the resource profile of an output colour space (0 ProPhoto, 2 Adobe
    // RGB, 3 Apple RGB, 4 Wide Gamut, anything else sRGB) into "ICCProfile",
    // with "oiio:ColorSpace" for three of them. False when the resource is missing.
    static bool setColorSpaceProfile(int outColorSpace, OIIO::ImageSpec& spec);

    // A profile chosen by the words in its name; `owned` tells whether the caller
    // must close it (the working profile is not the caller's).
    static cmsHPROFILE createProfileH(const QString& name, bool& owned);
    // The process-wide cached transform between two named profiles; null when
    // the names are the same or no transform can be made.
    static cmsHTRANSFORM cachedICCTransform(const QString& sourceName, const QString& targetName, bool is16Bit,
                                            bool hasAlpha);

    // Diagnostic listing of Exif data, to stdout or as one debug message.
    static void printExifMetaData(const Exiv2::ExifData& exif, bool toStdout);

    // Live objects, and the shared OpenImageIO cache for tiled texture files.
    static std::atomic<int> g_count;
    static OIIO::ImageCache* g_oiioCache_p;

private:
    // Every reader's way to a file: a reader for it once it is a regular
    // file whose declared sizes fit in it, else null with the reason in `why`
    // (the details in an "ERROR!!!" log line), and for Unsupported what the
    // file uses in `unsupported` when given.
    static std::unique_ptr<OIIO::ImageInput> openInput(const TReadableFile& file, const OIIO::ImageSpec* config,
                                                       ImageReadFailure& why, QString* unsupported = nullptr);
    // The whole first subimage into mat, counted as failed when the reader
    // reports any error; message receives the reader's text. A TIFF's first
    // page, given its layout, is decoded by libtiff; a picture the reader
    // decodes itself is taken from `decoded`.
    static bool readWhole(OIIO::ImageInput& in, const TReadableFile& file, const TiffPixels* tiff, cv::Mat& mat,
                          OIIO::TypeDesc format, QString& message, const DecodedPixels* decoded = nullptr);
    // A TIFF's first page: its header checked against the file, the layout
    // libtiff decodes it in, and `spec` told that layout; else the reason,
    // with the details in `message`.
    static ImageReadFailure prepareTiff(const TReadableFile& file, OIIO::ImageSpec& spec,
                                        std::optional<TiffPixels>& layout, QString& message);
    // A file of `format` whose declarations the reader follows itself (a JPEG
    // 2000, a PSD): checked, its picture decoded where OpenImageIO's reader
    // would misread it (`pixels`, null where that reader's read stands) and
    // `spec` told what that gives; else the reason, with the details in
    // `message` and, for Unsupported, what the file declares in `unsupported`.
    static ImageReadFailure prepareDecoded(const TReadableFile& file, const char* format, OIIO::ImageSpec& spec,
                                           std::unique_ptr<DecodedPixels>& pixels, QString& message,
                                           QString& unsupported);
    static void setupRawSpec(OIIO::ImageSpec& config);
    static void rotateMat(cv::Mat& image, int orientation);
    static void convertAfterRead(cv::Mat& image, TImageSpec& spec, const QString& colorSpaceName,
                                 const QByteArray& icc, int fileChannels, bool isRaw,
                                 TSMat::ColorSpace outputColorSpace, bool skipConvertToWorkingCS,
                                 bool& convertedToWorking);

    using Transform = std::shared_ptr<void>;
    // A cached conversion: the Little CMS transform, and for 16-bit pairs of
    // matrix-shaper profiles the equally exact, faster table that stands in for it.
    struct CachedTransform {
        Transform lcms;
        std::shared_ptr<const MatrixShaperTable> table;
    };
    static CachedTransform cachedTransform(const QString& sourceName, const QString& targetName, bool is16Bit,
                                           bool hasAlpha);
    static bool convertCached(cv::Mat& image, const QString& sourceName, const QString& targetName);
    // convertCached's conversion of 16-bit images of `channels` channels, one
    // row at a time (for conversions fused into a later pass); false when
    // convertCached would fail.
    static bool rowConversion(const QString& sourceName, const QString& targetName, int channels,
                              std::function<void(const ushort*, ushort*, int)>& convert);
    // From an opened profile (a file's embedded one) to a named one; false
    // when nothing was converted. A grey profile's pixels are greys, each
    // read from its first channel: grey (and alpha) becomes RGB(A) in the same
    // pass, grey widened to RGB(A) is converted in place.
    static bool convertFromProfile(cv::Mat& image, cmsHPROFILE source, const QString& targetName);
    // A page the reader hands as inks (CMYK, with the CMYK profile the image spec
    // holds) or CIE Lab samples (D50), as the image spec's
    // "corvane:SampleSpace" says, converted by Little CMS into `targetName`'s
    // RGB at 16 or 8 bits; the image spec then says RGB. True when the image holds
    // colours (it held them already, or was converted).
    static bool samplesToColours(cv::Mat& image, OIIO::ImageSpec& spec, const QString& targetName, bool sixteen);
    static bool holdsSamples(const OIIO::ImageSpec& spec);
    // 8- or 16-bit RGB(A), whose colours convert in place.
    static bool convertible(const cv::Mat& image);
    // 8- or 16-bit grey, or grey and alpha.
    static bool greyImage(const cv::Mat& image);

    // Transforms by "<source><target><format>"; shared ownership keeps a
    // transform alive for a conversion in flight when the cache is emptied.
    static QMap<QString, CachedTransform> s_trans;
    static std::mutex s_transMutex;

    // --- writing: export, save, host-document planes, multi-level textures ---
public:
    // Writes a working-space image as JPEG, PNG, TIFF or DNG (by the output
    // path's suffix) in the output colour space (0 ProPhoto, 1 sRGB, 2 Adobe
    // RGB, 3 Apple RGB, 4 Wide Gamut), carrying the source file's metadata.
    // The target is replaced only by a complete file; a symbolic link there is
    // replaced too, unless it names the source (a save over the opened photo
    // through a link writes the photo the link names and keeps the link).
    static bool exportImage(bool saveAs, const QString& outPath, const QString& srcPath, const cv::Mat& image,
                            const TImageSpec& spec, int& outColorSpace, int dpi, int sixteenBit, int jpegQuality,
                            int tiffCompression, int pngCompression, int, int, bool forceConversion,
                            bool convertWithKeptProfile, bool keepSourceProfile);
    // Writes through OpenImageIO as the text options ask ("IMAGE_FORMAT",
    // "COLOR_SPACE", "JPEG_QUALITY", ...), turning the pixels back to the
    // specification's Exif orientation.
    static bool saveFile(const QString& outPath, const cv::Mat& image, const TImageSpec& spec,
                         const QVariantMap& options);
    // A one-channel 8-bit mask as a file of the path's format.
    static bool saveAlphaToJPG(const std::string& outPath, const cv::Mat& image, int quality);

    // 0 JPEG, 1 TIFF, 2 PNG, 3 DNG, 4 unsupported, by the lower-cased suffix.
    static int exportFileType(const QString& outPath);
    // The profile name the colour conversions take for an output colour space.
    static QString outColorSpaceName(int outColorSpace);
    // The output colour space a source profile name stands for; a name of no
    // known space turns -1 into sRGB and leaves other values.
    static int updateOutColorSpace(const QString& profileName, int outColorSpace);

    // The format writers of exportImage. Those given a source path read its
    // file's metadata now; the others write the metadata the source held when
    // it was opened.
    static bool outputToJPEG(const QString& srcPath, const QString& outPath, const OIIO::ImageSpec& spec,
                             const int outColorSpace, const int quality, cv::Mat& image);
    static bool outputToJPEG(const SourceMetadata* source, const QString& outPath, const OIIO::ImageSpec& spec,
                             const int outColorSpace, const int quality, cv::Mat& image);
    // The same writer fed by `writeRows`, which gives the compressor every row
    // of the ImageSpec's size and component count in order (TSJpegWriter::writeRow).
    // Without a source (null) the export fails: its metadata could not be read.
    static bool outputToJPEG(const SourceMetadata* source, const QString& outPath, const OIIO::ImageSpec& spec,
                             const int outColorSpace, const int quality,
                             const std::function<bool(TSJpegWriter&)>& writeRows);
    static void resmeta_to_density(OIIO::ImageSpec& spec, jpeg_compress_struct& cinfo);
    // What a save over an opened TIFF keeps of the file beside its pixels.
    struct TiffForm
    {
        bool bigEndian = false;
        uint16_t compression = 1; // libtiff's code
        uint16_t predictor = 1;
        bool thumbnail = false;   // a preview sub-directory
        int pages = 1;            // the pages after the first are copied unchanged
        uint32_t subfileType = 0; // of the first page
        bool separatePlanes = false; // the first page's samples stored plane by plane
        // The first page is a reduced-resolution preview of the photograph,
        // which lies on a later page or in a SubIFD (TiffPixels::photoOf).
        bool previewFirst = false;
        // A BigTIFF holding metadata (text entries, XMP, Exif, IPTC), which
        // the metadata library cannot read to write back.
        bool metadataUnreadable = false;
        // The ImageSpec's "ICCProfile" is the file's own (none: no profile),
        // not the profile of the output colour space.
        bool ownProfile = false;
    };
    // The form of a TIFF file; false when libtiff cannot open it.
    static bool tiffFormOf(const QString& path, TiffForm& form);
    static bool outputToDNG(const QString& outPath, const QString& srcPath, const TImageSpec& spec,
                            cv::Mat& image, const int compression, const bool isDng, int outColorSpace,
                            const TiffForm* keep = nullptr);
    // `srcPath` the file whose later pages a save over it keeps; without a
    // source (null) the file is written without the source's metadata.
    static bool outputToDNG(const QString& outPath, const QString& srcPath, const SourceMetadata* source,
                            const TImageSpec& spec, cv::Mat& image, const int compression, const bool isDng,
                            int outColorSpace, const TiffForm* keep = nullptr);
    // The DNG linearisation table (gamma 1.8 with a linear toe), made once.
    static const std::vector<uint16_t>& dngLinearizationTable();

    // Host-document planes (depth 1: bytes; depth 2: 16-bit in 0..32768) to a
    // 16-bit working image (RGBA with an alpha plane), and back from a 16-bit
    // RGBA working image of the document's size.
    static bool loadFromPS(uint width, uint height, const void* red, const void* green, const void* blue,
                           const void* alpha, uint rowBytes, int depth, const char* iccData, int iccSize,
                           cv::Mat& image, ColorManagementSystem& cms);
    static bool saveToPS(uint width, uint height, void* red, void* green, void* blue, void* alpha, uint rowBytes,
                         int depth, const char* iccData, int iccSize, cv::Mat& image, ColorManagementSystem& cms);

    // A multi-level texture file (every halving, 8-bit RGB, JPEG-compressed)
    // of any image, its colours optionally disguised.
    static bool generateMipImageTIFFFile(const QString& inPath, const QString& outPath, bool disguise);
    // The colour disguise of texture files: a 3 x 3 mix, then a power; the
    // restoring shader undoes both.
    static const float kDisguiseMatrix[9];
    static const float kDisguisePower;
    static void disguiseColours(cv::Mat& rgb8);
    // The level of a texture file that fits the target size and the GPU, as an
    // 8-bit RGBA GPU image (colours restored when asked), or as a block-
    // compressed texture with restored colours. fullSize receives the file's
    // size, level the level read. Empty when the file or level cannot be read.
    static TSFbo loadTxFileToFbo(const QString& path, const QSize& targetSize, QSize& fullSize, int& level,
                                 bool levelsAsSubimages, bool restoreColours);
    static ESTexture loadTexture(const QString& path, const QSize& targetSize, QSize& fullSize, int& level,
                                 bool levelsAsSubimages, bool);

private:
    static void setupCache();
    static bool readTextureLevel(const QString& path, bool forFbo, const QSize& targetSize, QSize& fullSize,
                                 int& level, bool levelsAsSubimages, cv::Mat& pixels);
    // `colourChunks`: chunks that declare the pixels' colours in place of
    // an embedded profile, written before the metadata's.
    static bool outputToPNG(const SourceMetadata* source, const QString& outPath, const OIIO::ImageSpec& spec,
                            OIIO::TypeDesc type, cv::Mat& image, const QByteArray& colourChunks);
    // exportImage's settings, read once from its arguments, and its steps
    // (imageiomanager_export.cpp).
    struct Export;
};
