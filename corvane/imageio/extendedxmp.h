#pragma once
#include "corvane_global.h"
#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>
#include <string>

namespace Exiv2 {
class Image;
}

// XMP over several JPEG segments. One APP1 segment holds at most 65502 bytes
// of packet; a larger XMP is split into a standard packet and an extended one
// whose properties are moved out whole. The extended packet travels in APP1
// segments of its own, each naming it by the MD5 digest of its bytes (32
// upper-case hexadecimal digits, its GUID), its whole length and the offset of
// the piece; the standard packet names that GUID in xmpNote:HasExtendedXMP.
namespace ExtendedXmp {

// The most packet bytes one standard XMP segment holds.
constexpr int kMaxStandardPacket = 65502;

// The JPEG's extended XMP of the given GUID, put together from its segments
// (the file's bytes, or its segments up to the first scan); empty when they
// do not hold all of it.
CORVANE_EXPORT std::string readFromJpeg(const QByteArray& jpeg, const std::string& guid);

// Makes a JPEG source's XMP whole: the extended packet that its standard
// packet names is read from the file's segments (`jpeg`; `path` names the
// file in warnings) and its properties joined to the
// image's XMP data and packet, without the property that named it. An
// extended packet the file does not hold whole is left out with a warning,
// and so is the name of it. Nothing changes for a file whose XMP is in one
// packet.
CORVANE_EXPORT void joinInto(Exiv2::Image& image, const QByteArray& jpeg, const QString& path);

// The payloads of the APP1 segments that carry `packet` in a JPEG: the
// packet in one when it fits, else the standard packet naming the extended
// one, then the extended one in pieces. Empty for an empty packet, or with a
// warning for one the metadata library cannot read or split.
CORVANE_EXPORT QList<QByteArray> jpegSegments(const std::string& packet);

} // namespace ExtendedXmp
