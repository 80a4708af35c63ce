#pragma once
#include <QJsonObject>
#include <QString>
#include <map>
#include <opencv2/core.hpp>

// A photograph carrying the metadata of a camera and a cataloguing program,
// written by exiftool, and exiftool's reading of what a save kept of it.
namespace iotest {

// The document ancestors of the photo's XMP: far beyond one JPEG segment.
constexpr int kPhotoAncestors = 3000;

// Writes `pixels` (8-bit RGB) as a photograph of the format the suffix names
// (.jpg, .png or .tif) and gives it, through exiftool: Exif with lens, serial
// numbers, exposure and GPS; IPTC in UTF-8 with its character set; XMP with
// rating, colour label, hierarchical keywords, document ids and the
// ancestors (in a JPEG the extended part holds them); a PNG also text
// entries, one of them not Latin-1, with a description unlike the XMP's.
bool writeMetadataPhoto(const QString& path, const cv::Mat& pixels);

// The tags of a file as exiftool shows them (-a -G1, every list item),
// without those of the written image itself: the file and its structure,
// size, colour space and profile, orientation and dates of modification, and
// exiftool's derived values. Its warnings stay.
QJsonObject photoTags(const QString& path);

// Each tag whose value differs between two readings, with both values in
// short ("(none)" where a reading lacks it).
std::map<QString, QString> tagDifferences(const QJsonObject& before, const QJsonObject& after);

} // namespace iotest
