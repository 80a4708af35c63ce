#pragma once
#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>
#include <map>
#include <utility>
#include <vector>
#include <opencv2/core.hpp>

#include <OpenImageIO/imageio.h>

// Test images written at run time: no binary fixtures live in the tree.
namespace iotest {
using SpecEdit = std::function<void(OIIO::ImageSpec&)>;

// Writes an 8- or 16-bit image of 1 to 5 channels with OpenImageIO (the format
// follows the suffix); `edit` may add attributes (Orientation, ICCProfile ...).
bool writeImage(const QString& path, const cv::Mat& image, const SpecEdit& edit = {}, int jpegQuality = 100);
bool writeBytes(const QString& path, const QByteArray& bytes);
QByteArray readBytes(const QString& path);
// A 16-bit RGGB Bayer DNG of flat red, green and blue photosite levels.
bool writeBayerDng(const QString& path, int width, int height, ushort red, ushort green, ushort blue);
// The JPEG with the body of its Exif block overwritten by hostile values.
QByteArray corruptExif(QByteArray jpeg);
// A display's RGB profile (wide primaries, gamma 2.2) describing itself as `description`.
QByteArray wideDisplayProfile(const char* description);
// Damaged variants of real files. The JPEG's entropy-coded data of its first
// scan as [begin, end) byte offsets; both 0 when there is none.
std::pair<int, int> jpegScanData(const QByteArray& jpeg);
// The JPEG with its frame header (SOFn) marked as another process: marker
// `sof` (0xC1 extended, 0xC3 lossless ...) and sample precision `precision`
// bits. Empty when it has no frame header.
QByteArray jpegWithFrame(QByteArray jpeg, uchar sof, int precision);
// Entry `index` of a strip array (StripOffsets 273, StripByteCounts 279) of a
// classic little-endian TIFF's directory `page` (0: the first): read, or
// overwritten in place. -1, or false, when the file has no such entry.
qint64 tiffStripEntry(const QByteArray& tif, int tag, int index, int page = 0);
bool setTiffStripEntry(QByteArray& tif, int tag, int index, quint32 value, int page = 0);
// A little-endian BigTIFF of 8-bit RGB pages (multi-page document), each
// stored deflated in one strip, or tiled in one tile of the page's size
// (sides multiples of 16). declaredBytes maps a page's index to the byte count
// its strip or tile declares in place of the stored one (up to 2^64 - 1); the
// directory of page unreadablePage lacks its ImageLength, so that a TIFF reader
// counts the page but cannot read it.
QByteArray bigTiff(const std::vector<cv::Mat>& pages, bool tiled = false,
                   const std::map<int, quint64>& declaredBytes = {}, int unreadablePage = -1);
struct PngChunk {
    QByteArray type;
    int offset; // of the chunk's length field
    int length; // of its data
};
QList<PngChunk> pngChunks(const QByteArray& png);
// An upright test picture: four flat quadrants in distinct colours, 8-bit RGB.
cv::Mat quadrants(int width, int height);
}
