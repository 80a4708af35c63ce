#pragma once
#include "corvane_global.h"
#include <OpenImageIO/imageio.h>
#include <QtCore/QString>
#include <opencv2/core.hpp>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>
#include <tiffio.h>

// The first page of a TIFF as the image reader hands it over, decoded by
// libtiff: grey or RGB, with the file's alpha where it has one, in 8 or 16
// bits. The samples are mapped by these rules:
// - unsigned integers of 1 to 32 bits are scaled to the full range (a
//   bilevel 1 to 0 or 255, 12 bits v * 65535 / 4095);
// - signed integers are offset to unsigned first: the lowest value becomes 0,
//   0 the middle of the range and the highest the top;
// - floating-point samples are taken as 0..1, values outside it clamped;
// - min-is-white samples are inverted;
// - the first extra sample declared alpha (associated or not) is the alpha,
//   and every other extra sample (unspecified data, a second alpha) is left
//   out;
// - CMYK pages with an embedded CMYK profile and CIE Lab pages (CIELab and
//   ICCLab) are handed as their samples, to be converted to colours through
//   Little CMS (the image spec's "corvane:SampleSpace" says "CMYK" or "Lab"):
//   inks as stored, L* and a*, b* in Little CMS's 16-bit Lab encoding;
// - palette, CMYK without such a profile and YCbCr (but JPEG's, which libtiff
//   turns into RGB) pages go through libtiff's RGBA reader, as 8-bit RGB.
// Whatever else a page holds is refused in words (unsupported()).
//
// The page is the file's photograph: its first page, unless that declares
// itself a reduced-resolution image (NewSubfileType bit 0, a preview as
// scanners, cataloguers and raw converters write before the photograph), when
// the largest full-resolution image of the later pages and of the first
// page's SubIFDs is (see photoOf()).
// A directory of a file: a page of its main chain, or a SubIFD of the first
// page at its offset.
struct TiffDirectory
{
    tdir_t page = 0;
    uint64_t subIfd = 0; // 0: the page itself
    bool first() const { return page == 0 && subIfd == 0; }
};

class CORVANE_EXPORT TiffPixels
{
public:
    using Directory = TiffDirectory;
    // The directory holding the photograph of the file open on `tif`, whose
    // handle is left on it: the first page, or where that is a
    // reduced-resolution image, the largest (in pixels) full-resolution image
    // (NewSubfileType neither reduced nor a mask) among the later pages and
    // the first page's SubIFDs, the first page when there is none.
    static Directory photoOf(TIFF* tif);
    // Moves `tif` to the directory; false when it cannot be read.
    static bool moveTo(TIFF* tif, const Directory& where);

    // The layout of the current directory of `tif`, which is `where` of
    // its file.
    explicit TiffPixels(TIFF* tif, const Directory& where = Directory());
    // A page refused before its layout is read, for the reason given.
    explicit TiffPixels(const QString& unsupported) : m_unsupported(unsupported) {}

    // Empty when the page can be decoded; otherwise why not, in words.
    const QString& unsupported() const { return m_unsupported; }
    // 1 grey, 2 grey and alpha, 3 RGB, 4 RGB and alpha; 4 CMYK or 3 Lab
    // samples.
    int channels() const { return m_colours + (m_alphaSample >= 0 ? 1 : 0); }
    bool alphaAssociated() const { return m_alphaAssociated; }
    uint16_t compression() const { return m_compression; }
    // The file's samples as an image spec names them (UINT8 for a bilevel
    // page, INT16 for signed 16-bit samples, FLOAT ...).
    OIIO::TypeDesc sampleType() const;

    const Directory& directory() const { return m_where; }

    // The spec's channels, alpha and sample type set to what read() gives
    // (the reader's own may count extra samples as colours); for a photograph
    // that is not the first page, its size, and its own orientation and
    // profile where it declares them.
    void describe(OIIO::ImageSpec& spec) const;

    // A new handle on the file on the page's directory, with libtiff's first
    // error and first warning after the open in the strings; null on failure.
    using Opener = std::function<TIFF*(std::string& errors, std::string& warnings)>;
    // Decodes the page into `mat` (the page's size, channels(), 8- or 16-bit
    // unsigned), its strips or tiles spread over OpenCV's threads, each with
    // a handle of its own. False with the reason in `error` when a piece
    // does not decode in full or libtiff reports any error or warning while
    // decoding (a damaged fax code, a strip cut short).
    bool read(const Opener& open, cv::Mat& mat, std::string& error) const;

private:
    enum class Road { Samples, Rgba };
    // What the samples are: device grey or RGB, or inks or CIE Lab, which
    // Little CMS turns into colours.
    enum class Space { Device, Cmyk, Lab };
    struct Piece;
    bool readRgba(const Opener& open, cv::Mat& mat, std::string& error) const;
    bool readPiece(TIFF* tif, uint32_t index, std::vector<uint8_t>& buffer, cv::Mat& mat,
                   std::string& error) const;
    Piece pieceOf(uint32_t index) const;
    bool direct(const cv::Mat& mat) const;

    Road m_road = Road::Samples;
    Space m_space = Space::Device;
    Directory m_where;
    uint16_t m_orientation = 0; // 0: not declared
    std::vector<uint8_t> m_icc;
    QString m_unsupported;
    uint32_t m_width = 0, m_height = 0;
    uint16_t m_bits = 1, m_samples = 1, m_format = SAMPLEFORMAT_UINT, m_photometric = PHOTOMETRIC_MINISBLACK;
    uint16_t m_compression = COMPRESSION_NONE;
    bool m_separate = false, m_tiled = false;
    uint32_t m_rowsPerStrip = 0, m_tileWidth = 0, m_tileLength = 0;
    int m_colours = 1;
    int m_alphaSample = -1; // index of the alpha among the samples, -1 for none
    bool m_alphaAssociated = false;
};
