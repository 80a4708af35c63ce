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

// Gives a photo a camera's MakerNote through the metadata library, with the
// camera's Make and Model and an exposure time: a Canon-style note (an IFD
// whose values lie at offsets from the start of the TIFF structure, a layout
// the library knows and writes itself: owner "Jane Owner", firmware "Firmware
// Version 1.1.1", image type "Canon EOS 5D"), or, `canon` false, one of the
// same layout from a maker nobody knows ("Acme Optics"), its first entry a
// text at an offset far beyond the note. A JPEG or a TIFF.
bool addMakerNote(const QString& path, bool canon);

// writeMetadataPhoto's photograph with every other block of metadata its
// format holds: a Canon MakerNote (addMakerNote's, copied in by exiftool,
// which places it in a PNG's eXIf too), the Interoperability directory, the
// Windows text tags, Photoshop resources beside the IPTC (copyright flag and
// URL), a thumbnail of the stored picture in Exif (JPEG and PNG), and in a
// JPEG a comment. `stored` is written as it is, the file saying in Exif and
// XMP that it is stored with `orientation` (6: on its side) and giving its
// stored size in both.
bool writeEveryBlockPhoto(const QString& path, const cv::Mat& stored, int orientation = 1);

// The tags of a file as exiftool shows them (-a -G1, every list item),
// without those of the written image itself: the file and its structure,
// size, colour space and profile, orientation and dates of modification, and
// exiftool's derived values. Its warnings stay.
QJsonObject photoTags(const QString& path);

// Each tag whose value differs between two readings, with both values in
// short ("(none)" where a reading lacks it).
std::map<QString, QString> tagDifferences(const QJsonObject& before, const QJsonObject& after);

} // namespace iotest
