#pragma once
#include "corvane_global.h"
#include <memory>
#include <optional>
#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>
#include <opencv2/core.hpp>
#include <cstdio>

#include <OpenImageIO/imageio.h>
#include <jpeglib.h>

namespace Exiv2 {
class ExifData;
}

// One libjpeg compressor whose errors come back as false results.
//
// libjpeg's own error manager ends the process on a fatal error (a write that
// fails on a full disk, a marker that is too long); this one jumps back into
// the call that caused it, so each operation reports failure instead. Every
// libjpeg call on the compressor goes through the operations of this class.
class SourceMetadata;

class CORVANE_EXPORT TSJpegWriter
{
public:
    // The most a marker segment can carry after its length field.
    static constexpr int kMaxMarkerData = 65533;
    // Bytes of ICC profile per APP2 marker ("ICC_PROFILE", zero, sequence, count).
    static constexpr int kMaxIccChunk = 65519;

    TSJpegWriter();
    ~TSJpegWriter();

    TSJpegWriter(const TSJpegWriter&) = delete;
    TSJpegWriter& operator=(const TSJpegWriter&) = delete;

    // Creates the compressor writing through libjpeg's stdio destination.
    bool create(FILE* out);
    jpeg_compress_struct& cinfo() { return m_cinfo; }

    // Size and input layout (1 component grey, 3 RGB), libjpeg's defaults and
    // the JFIF header.
    bool setDefaults(int width, int height, int components);
    bool setQuality(int quality);
    // YCbCr with the luminance subsampling factors (chroma always 1 by 1).
    bool setSubsampling(int h, int v);
    bool start();
    // False for data beyond a marker's capacity, which libjpeg would refuse.
    bool writeMarker(int code, const QByteArray& data);
    // The same for a compressor made by this class, given by its libjpeg struct.
    static bool writeMarker(jpeg_compress_struct& cinfo, int code, const QByteArray& data);
    // Rows of a continuous 8-bit image with the compressor's component count.
    bool writeRows(const cv::Mat& pixels);
    // The next row (image_width pixels of the component count); the rows of
    // one image may come from different threads, one call at a time.
    bool writeRow(const uchar* pixels);
    bool finish();
    void abort();

    // The last libjpeg error message.
    QString errorText() const;

    // Marker payloads, ready for writeMarker.
    static QList<QByteArray> iccProfileMarkers(const QByteArray& profile);
    static QByteArray iptcMarker(const QByteArray& iim);
    // The IPTC resource of that marker on its own (Photoshop's image
    // resource 0x0404), as other formats store it.
    static QByteArray photoshopIptcResource(const QByteArray& iim);
    static QByteArray exifMarker(const QByteArray& tiffStructure);
    static QByteArray xmpMarker(const QByteArray& packet);

    // Reads the header of a JPEG file; on success the densities and their unit
    // are copied into the given decompressor's fields (density_unit,
    // X_density, Y_density, saw_JFIF_marker), which is not created by it.
    static bool readJfifDensity(const QString& path, jpeg_decompress_struct& densities);
    // The same for a JPEG's bytes (its segments up to the first scan suffice).
    static bool readJfifDensity(const QByteArray& jpeg, jpeg_decompress_struct& densities);

    struct ErrorManager;

private:
    jpeg_compress_struct m_cinfo;
    std::unique_ptr<ErrorManager> m_err;
    bool m_created = false;
};

// Writes the metadata markers of an exported JPEG right after compression
// started: COM (`comment` as it is, none for an empty one; without it the
// ImageDescription), APP1 Exif (cleaned of raw-file tags and the
// thumbnail, orientation reset), APP13 IPTC (the IIM data sets `iim`, or the
// Photoshop resources `resources` holding them), APP1
// XMP (`xmpPacket`, continued in extended segments where one does not hold
// it) and APP2 ICC. Other blocks too large for one marker are left out with a
// warning. False when a marker could not be written.
CORVANE_EXPORT bool do_write_marker(OIIO::ImageSpec& spec, jpeg_compress_struct& cinfo, Exiv2::ExifData& exif,
                                    const std::string& xmpPacket, const QByteArray& iim,
                                    const std::optional<std::string>& comment = std::nullopt,
                                    const QByteArray& resources = QByteArray());
// The Exif cleaning of do_write_marker, on its own; it also leaves out the
// first directory's tags that lay out a TIFF source's own pixels.
CORVANE_EXPORT void cleanExportExif(Exiv2::ExifData& exif);
// The Exif block an export writes: the data cleaned, then encoded as a
// little-endian TIFF structure; empty when no entry is left.
CORVANE_EXPORT QByteArray exportExifBlock(Exiv2::ExifData& exif);
// The size of the written picture in the Exif directory's PixelXDimension and
// PixelYDimension, where the data has that directory.
CORVANE_EXPORT void setWrittenPictureSize(Exiv2::ExifData& exif, int width, int height);
// The first value of a numeric Exif tag; none where the tag is missing or a
// damaged file left it without a value.
CORVANE_EXPORT std::optional<float> exifNumber(const Exiv2::ExifData& exif, const char* key);
// Gives an export without a resolution of its own its source's, per axis: the
// Exif resolution, else a JPEG source's JFIF density, else 72.
CORVANE_EXPORT void setSourceResolution(OIIO::ImageSpec& spec, const SourceMetadata& source,
                                        const Exiv2::ExifData& exif);
