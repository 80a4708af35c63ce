#pragma once
#include "corvane_global.h"
#include <QtCore/QByteArray>
#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <opencv2/core.hpp>
#include <cstdint>
#include <initializer_list>
#include <memory>

typedef struct tiff TIFF;
class MovableMakerNote;

namespace Exiv2 {
class Exifdatum;
class Image;
}

// One TIFF tag entry on its way into a file: the value's bytes (little-endian
// when copied from a source file) with the tag's place and names.
struct CORVANE_EXPORT TSExifData
{
    // TIFF field type as a label (1 byte, 2 text, 3 short, 4 long, 5 rational,
    // 7 undefined, 10 signed rational; 65536 for the XMP packet).
    uint32_t type = 0;
    QByteArray data;
    uint32_t count = 0;
    uint32_t tag = 0;
    QString ifdName;     // "IFD0", "Exif", "GPSInfo", "DNG", ...
    QString familyName;  // "Exif"
    QString groupName;   // "Image", "Photo", ...
    QString tagName;

    TSExifData() = default;
    TSExifData(uint32_t type, const QByteArray& data, uint32_t count, uint32_t tag,
               const QString& ifdName, const QString& familyName, const QString& groupName,
               const QString& tagName);
    explicit TSExifData(const Exiv2::Exifdatum& datum);

    QString key() const;

    // Values as entry data: little-endian 16-bit and 32-bit numbers.
    static QByteArray shorts(std::initializer_list<uint16_t> values);
    static QByteArray longs(std::initializer_list<uint32_t> values);
};

class SourceMetadata;

// Writes a TIFF or DNG file on libtiff from tag entries collected per
// directory group, the image and a small preview.
//
// TIFF: the first directory holds the image, its sub-directory the preview.
// DNG: the first directory holds the 8-bit preview, its sub-directory the
// image with the raw tags of the "DNG" group.
// Exif and GPS groups become Exif and GPS directories of the first directory.
class CORVANE_EXPORT TSDNGWriter
{
public:
    explicit TSDNGWriter(bool isDng);
    ~TSDNGWriter();

    TSDNGWriter(const TSDNGWriter&) = delete;
    TSDNGWriter& operator=(const TSDNGWriter&) = delete;

    // Adds the entry to its group, replacing one with the same tag.
    void addMetaData(const TSExifData& entry);
    void removeMetaData(const QString& group, uint32_t tag) { m_directories[group].remove(tag); }
    // Copies the Exif, ICC (TIFF only), XMP and IPTC data of a source file,
    // read now, or as it was held when the source was opened.
    void parseMetaData(const QString& path);
    void parseMetaData(const SourceMetadata& source);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    // The metadata library hands out its images in this pointer type.
    void parseMetaData(const std::auto_ptr<Exiv2::Image>& image);
#pragma GCC diagnostic pop
    void parseMetaData(Exiv2::Image& image);
    // Keeps the image (sharing its pixels) and makes the preview, converted
    // to sRGB when asked from the space the image is in (a profile name the
    // colour conversions take; the working space unless given).
    void addImage(cv::Mat& image, bool thumbnailToSRGB, const QString& imageSpace = QStringLiteral("working"));

    // A TIFF written without the preview sub-directory (a save over a file
    // that had none keeps it without).
    void dropThumbnail() { m_thumbnail.release(); }
    // The TIFF predictor of the image's compression (1: none).
    void setPredictor(uint16_t predictor) { m_predictor = predictor; }
    // The first page of a multi-page TIFF keeps what marks it as a page and
    // how it stores its samples: its NewSubfileType and, for colour, separate
    // planes (a description the file carries may name that layout).
    void setPageLayout(uint32_t subfileType, bool separatePlanes)
    {
        m_subfileType = subfileType;
        m_separatePlanes = separatePlanes;
    }
    // The byte order of the file written (set before parseMetaData: a
    // MakerNote is encoded in it).
    void setBigEndian(bool bigEndian) { m_bigEndian = bigEndian; }
    // The image's colours (and the preview's) are multiplied by alpha, and the
    // alpha sample is declared associated; otherwise unassociated.
    void setAlphaAssociated(bool associated) { m_alphaAssociated = associated; }

    // Writes every directory and closes the handle. False when the file could
    // not be written completely (the caller then discards it).
    bool writeMetaData(TIFF* tif);

    // Whether a tag number belongs to the DNG specification.
    static bool isDngTag(uint32_t tag);

    bool isDng() const { return m_isDng; }
    const QMap<QString, QMap<uint32_t, TSExifData>>& directories() const { return m_directories; }
    const cv::Mat& thumbnail() const { return m_thumbnail; }

private:
    void generateThumbnail();
    bool writeImage(TIFF* tif);
    bool writeThumbnail(TIFF* tif);
    bool writeSubdirData(TIFF* tif, const TSExifData& entry);
    void writeDirectoryEntries(TIFF* tif, const QString& group,
                               const QMap<uint32_t, TSExifData>& entries);
    bool writeExifDirectory(TIFF* tif);
    bool writeGpsDirectory(TIFF* tif);
    bool writeInteropDirectory(TIFF* tif);
    // Moves the MakerNote's offsets to where the Exif directory placed it.
    bool placeMakerNote(TIFF* tif);

    bool m_isDng;
    QMap<QString, QMap<uint32_t, TSExifData>> m_directories;
    QStringList m_writtenDirectories;
    cv::Mat m_image;
    cv::Mat m_thumbnail;
    uint64_t m_exifDirectoryOffset = 0;
    uint64_t m_gpsDirectoryOffset = 0;
    uint64_t m_interopDirectoryOffset = 0;
    uint16_t m_predictor = 1;
    uint32_t m_subfileType = 0;
    bool m_separatePlanes = false;
    bool m_alphaAssociated = false;
    bool m_bigEndian = false;
    // The source's MakerNote, placed once the Exif directory is written.
    std::unique_ptr<MovableMakerNote> m_makerNote;
};
