#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <map>
#include <vector>
#include <opencv2/core.hpp>

// TIFF pages of any layout written with libtiff at run time, and what
// independent decoders make of them.
namespace iotest {

// A page as its tags describe it. A tag given as -1 is left out of the file,
// so that a reader must take its default.
struct TiffPage {
    int width = 24, height = 20;
    int bits = 8;          // BitsPerSample
    int samples = 1;       // SamplesPerPixel
    int photometric = 1;   // PhotometricInterpretation
    int sampleFormat = 1;  // SampleFormat
    int planar = 1;        // PlanarConfiguration: 1 contiguous, 2 separate
    int compression = 1;   // Compression
    int predictor = 1;     // Predictor, with LZW and Deflate
    int rowsPerStrip = 7;  // RowsPerStrip
    int tile = 0;          // tile side (a multiple of 16) in place of strips
    bool bigEndian = false;
    std::vector<uint16_t> extraSamples; // ExtraSamples
    int ycbcrSubsampling = 1;           // 1 or 2 (both ways), for YCbCr
    int jpegQuality = 90;
    uint32_t subfileType = 0;           // NewSubfileType, written when not 0
    int subIfds = 0;                    // SubIFDs: the next pages written become them
    QByteArray icc;                     // ICCProfile, written when not empty
    int inkSet = 1;                     // InkSet of a CMYK page (1 CMYK)
    int numberOfInks = -1;              // NumberOfInks, written when not -1
    int fillOrder = -1;                 // FillOrder, written when not -1
};

// Samples of a page, one value per sample, row by row and pixel by pixel
// (contiguous order whatever the page's planar configuration): integers as
// their values (signed ones too), floats as they are. Random over the whole
// range of the sample type, seeded; palettes index within their colour map.
std::vector<double> tiffSamples(const TiffPage& page, unsigned seed);
// A colour map of 2^bits entries per channel (red, green, blue in turn).
std::vector<uint16_t> tiffColourMap(int bits);

// Writes the page with libtiff; the samples of a YCbCr page are RGB, which
// libtiff's JPEG codec converts, or which are stored as Y, Cb, Cr through the
// conversion of the page's ReferenceBlackWhite when it is not JPEG.
bool writeTiffPage(const QString& path, const TiffPage& page, const std::vector<double>& samples);
// Several pages in one file, in the first page's byte order; a page with
// subIfds n has the n pages after it as its SubIFDs.
bool writeTiffPages(const QString& path, const std::vector<std::pair<TiffPage, std::vector<double>>>& pages);

// libtiff's own RGBA reading of the first page (TIFFReadRGBAImage, as
// tiff2rgba reads), top row first, 8-bit RGBA; empty when it refuses.
cv::Mat libtiffRgba(const QString& path, QString* why = nullptr);
// The same of a later page (0 the first), or of SubIFD `subIfd` of that page.
cv::Mat libtiffRgbaOf(const QString& path, int page, int subIfd = -1, QString* why = nullptr);

// The first page's samples as libtiff decodes them, for a page of 32- or
// 64-bit floats in contiguous strips (whose floating-point predictor
// tifffile does not undo here), laid out as tifffileSamples gives them;
// empty for any other page.
cv::Mat libtiffFloatSamples(const QString& path);

// The first page's stored samples as tifffile (Debian's python3-tifffile)
// decodes them, for many files in one run: by file, a matrix of
// height x width with one channel per sample, CV_64F. A file it cannot read
// is missing from the map; `errors` gets its words.
std::map<QString, cv::Mat> tifffileSamples(const QStringList& paths, QStringList* errors = nullptr);
// The tags of the first page as tifffile reads them, by tag number (the
// first value of each).
std::map<QString, std::map<int, double>> tifffileTags(const QStringList& paths);
}
