/*
 * Carries XMP that is too large for one JPEG segment, as a standard packet plus an extended packet
 * cut into pieces that share a GUID. On reading, joinInto takes the GUID from the image's XMP,
 * lets readFromJpeg assemble the pieces and merges the decoded properties back into the image. On
 * writing, jpegSegments moves whole properties, largest first, out of the standard packet until it
 * fits, then names the rest by its MD5. Damage or failure costs XMP and a logged warning, but
 * Exiv2's standard exceptions do not leave joinInto or jpegSegments.
 */
#include "imageio/extendedxmp.h"
#include "imageio/tsjpegwriter.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDebug>
#include <QtCore/QBuffer>

#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <cstring>
#include <map>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

const char kNoteNamespace[] = "http://ns.adobe.com/xmp/note/";
// The signature of an extended XMP segment, with its terminating zero.
const char kExtensionSignature[] = "http://ns.adobe.com/xmp/extension/";
// sizeof counts the terminating zero, which belongs to the signature: 35 bytes here, and 75 for
// the whole header.
constexpr int kSignatureSize = int(sizeof(kExtensionSignature));
constexpr int kGuidSize = 32;
// Signature, GUID, whole length and offset of the piece.
constexpr int kExtensionHeader = kSignatureSize + kGuidSize + 8;

quint32 bigEndian32(const char* p)
{
    // Read as unsigned bytes, because a plain char of 0x80 or more could be sign-extended and
    // spoil the higher bits.
    const auto* b = reinterpret_cast<const uchar*>(p);
    return (quint32(b[0]) << 24) | (quint32(b[1]) << 16) | (quint32(b[2]) << 8) | quint32(b[3]);
}

void appendBigEndian32(QByteArray& to, quint32 v)
{
    // Most significant byte first: 65400 is appended as 00 00 FF 78.
    for (int shift = 24; shift >= 0; shift -= 8)
        to.append(char((v >> shift) & 0xFF));
}

// The property that names the extended packet, whatever prefix the file gave
// its namespace.
Exiv2::XmpData::iterator extendedNote(Exiv2::XmpData& xmp)
{
    for (auto it = xmp.begin(); it != xmp.end(); ++it)
        if (it->tagName() == "HasExtendedXMP" && Exiv2::XmpProperties::ns(it->groupName()) == kNoteNamespace)
            return it;
    return xmp.end();
}

// The top-level property a datum belongs to ("Xmp.xmpMM.History" for
// "Xmp.xmpMM.History[2]/stEvt:action").
std::string topLevel(const std::string& key)
{
    // A key without either character gives npos, and substr then returns it whole.
    return key.substr(0, key.find_first_of("[/"));
}

// The properties of an XMP in their order, each with its datums and a rough
// size of its serialisation.
struct Property
{
    std::string name;
    // Positions in the iteration order of the XmpData, valid only while that object is not
    // changed.
    std::vector<size_t> datums;
    size_t size = 0;
};

std::vector<Property> propertiesOf(const Exiv2::XmpData& xmp)
{
    std::vector<Property> properties;
    std::map<std::string, size_t> byName;
    size_t index = 0;
    for (auto it = xmp.begin(); it != xmp.end(); ++it, ++index) {
        // emplace leaves an existing entry alone, so the map yields the property's index whether
        // it is new or known, and datums of one property need not be adjacent.
        const auto known = byName.emplace(topLevel(it->key()), properties.size());
        if (known.second)
            properties.push_back(Property{known.first->first, {}, 0});
        Property& p = properties[known.first->second];
        p.datums.push_back(index);
        // The key counts twice, roughly for an opening and a closing tag: "Xmp.dc.format" with
        // "image/jpeg" gives 2 * 13 + 10 = 36. This is only an estimate; jpegSegments checks the
        // encoded size afterwards.
        p.size += it->key().size() * 2 + it->toString().size();
    }
    return properties;
}

Exiv2::XmpData subset(const Exiv2::XmpData& xmp, const std::vector<Property>& properties,
                      const std::vector<bool>& chosen)
{
    std::vector<size_t> indices;
    for (size_t p = 0; p < properties.size(); ++p)
        if (chosen[p])
            indices.insert(indices.end(), properties[p].datums.begin(), properties[p].datums.end());
    // The indices were gathered property by property. Sorting restores the original datum order
    // and lets the single pass below compare against just the next wanted index.
    std::sort(indices.begin(), indices.end());
    Exiv2::XmpData out;
    size_t index = 0;
    auto next = indices.begin();
    for (auto it = xmp.begin(); it != xmp.end() && next != indices.end(); ++it, ++index)
        if (index == *next) {
            out.add(*it);
            ++next;
        }
    return out;
}

std::string noteKey()
{
    // Exiv2 accepts an XMP key only with a registered prefix. One already bound to the namespace
    // is reused, so that the key agrees with what the parser produced.
    std::string prefix = Exiv2::XmpProperties::prefix(kNoteNamespace);
    if (prefix.empty()) {
        Exiv2::XmpProperties::registerNs(kNoteNamespace, "xmpNote");
        prefix = Exiv2::XmpProperties::prefix(kNoteNamespace);
    }
    return "Xmp." + prefix + ".HasExtendedXMP";
}

} // namespace

// Walks the JPEG's segments, copies each piece carrying this GUID to its stated offset, and
// finally checks that the pieces leave no gap. Returns an empty string whenever the packet is
// absent, inconsistent or incomplete, never a partial one.
std::string ExtendedXmp::readFromJpeg(const QByteArray& jpeg, const std::string& guid)
{
    QBuffer file;
    file.setData(jpeg);
    if (guid.size() != size_t(kGuidSize) || !file.open(QIODevice::ReadOnly))
        return std::string();
    char head[4];
    if (file.read(head, 2) != 2 || uchar(head[0]) != 0xFF || uchar(head[1]) != 0xD8)
        return std::string();
    std::string whole;
    bool sized = false;
    std::vector<std::pair<quint32, quint32>> pieces; // offset, length
    // The segments up to the first scan: the metadata is all before it.
    while (file.read(head, 2) == 2 && uchar(head[0]) == 0xFF) {
        const uchar marker = uchar(head[1]);
        if (marker == 0xFF) { // a fill byte: the marker follows
            // Steps back one byte so that the second 0xFF is read again as the start of a marker:
            // FF FF E1 is read as FF FF, then as FF E1.
            file.seek(file.pos() - 1);
            continue;
        }
        if (marker == 0xDA || marker == 0xD9)
            break;
        // These markers stand alone, without a length field; reading one would take the following
        // marker for a length.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue;
        if (file.read(head + 2, 2) != 2)
            break;
        const int length = (uchar(head[2]) << 8) | uchar(head[3]);
        if (length < 2)
            break;
        // The length counts its own two bytes, which are already read, hence the 2 taken off. The
        // position is kept because a matching segment moves the file on by varying amounts.
        const qint64 next = file.pos() + length - 2;
        // Strictly greater, so that a piece has at least one byte of data and count below cannot
        // wrap.
        if (marker == 0xE1 && length - 2 > kExtensionHeader) {
            const QByteArray segment = file.read(kExtensionHeader);
            if (segment.size() == kExtensionHeader
                && std::memcmp(segment.constData(), kExtensionSignature, size_t(kSignatureSize)) == 0
                && segment.mid(kSignatureSize, kGuidSize) == QByteArray::fromStdString(guid)) {
                const quint32 size = bigEndian32(segment.constData() + kSignatureSize + kGuidSize);
                const quint32 offset = bigEndian32(segment.constData() + kSignatureSize + kGuidSize + 4);
                const quint32 count = quint32(length - 2 - kExtensionHeader);
                // The pieces are in the file: a whole larger than it is damage.
                if (!sized && qint64(size) <= file.size()) {
                    whole.assign(size, '\0');
                    sized = true;
                }
                // Every piece must state the same whole size. The bound is tested as size -
                // offset, after offset > size is ruled out, because offset + count could overflow
                // 32 bits.
                if (!sized || size != whole.size() || offset > size || count > size - offset)
                    return std::string();
                if (file.read(&whole[offset], count) != qint64(count))
                    return std::string();
                pieces.emplace_back(offset, count);
            }
        }
        // Seeks from the saved position, whether the segment was skipped, partly read or used up.
        if (!file.seek(next))
            break;
    }
    if (!sized)
        return std::string();
    // Pieces may come in any order in the file. Once sorted, covered is the end of the gapless run
    // from zero: (0,100) and (100,50) reach 150, while (0,100) and (120,30) fail because 120 >
    // 100. Repeated or overlapping pieces are accepted, and max keeps a contained piece from
    // moving the end back.
    std::sort(pieces.begin(), pieces.end());
    quint64 covered = 0;
    for (const auto& piece : pieces) {
        if (piece.first > covered)
            return std::string();
        covered = std::max<quint64>(covered, quint64(piece.first) + piece.second);
    }
    return covered == whole.size() ? whole : std::string();
}

void ExtendedXmp::joinInto(Exiv2::Image& image, const QByteArray& jpeg, const QString& path)
{
    try {
        // Works on a copy that is assigned only after encoding succeeded, so a failure up to that
        // point leaves the image's XMP as it was.
        Exiv2::XmpData joined = image.xmpData();
        const auto note = extendedNote(joined);
        if (note == joined.end())
            return;
        const std::string guid = note->toString();
        // The GUID is read first because erasing invalidates the iterator. The note goes even if
        // the extended packet turns out unreadable, since the joined XMP no longer refers to one.
        joined.erase(note);
        const std::string extended = image.mimeType() == "image/jpeg" ? readFromJpeg(jpeg, guid) : std::string();
        Exiv2::XmpData more;
        if (extended.empty() || Exiv2::XmpParser::decode(more, extended) != 0) {
            qWarning() << "WARNING!!! the extended XMP" << QString::fromStdString(guid) << "that" << path
                       << "names is not in it whole; left out";
            // A failed decode may have filled in some properties; none of them are to be merged.
            more.clear();
        }
        // On a key present in both packets the standard packet's value wins.
        for (const Exiv2::Xmpdatum& datum : more)
            if (joined.findKey(Exiv2::XmpKey(datum.key())) == joined.end())
                joined.add(datum);
        std::string packet;
        if (Exiv2::XmpParser::encode(packet, joined) != 0)
            throw std::runtime_error("the joined XMP cannot be written");
        image.xmpData() = joined;
        // This makes Exiv2 write the stored packet instead of encoding the properties itself, so
        // the packet must be replaced along with the data to keep the two in step.
        image.writeXmpFromPacket(true);
        image.xmpPacket() = packet;
    } catch (const std::exception& e) {
        qWarning() << "WARNING!!! the extended XMP of" << path << "cannot be joined:" << e.what();
    }
}

// Returns one segment when the packet fits, otherwise the standard segment followed by the
// extended pieces in offset order. The list is empty for an empty packet and when splitting fails.
QList<QByteArray> ExtendedXmp::jpegSegments(const std::string& packet)
{
    if (packet.empty())
        return {};
    if (packet.size() <= size_t(kMaxStandardPacket))
        return {TSJpegWriter::xmpMarker(QByteArray::fromStdString(packet))};
    try {
        Exiv2::XmpData xmp;
        if (Exiv2::XmpParser::decode(xmp, packet) != 0)
            throw std::runtime_error("the packet cannot be read");
        // A note from an earlier split would name the wrong packet. It is looked up afresh after
        // each erase, as the old iterator is no longer valid.
        for (auto note = extendedNote(xmp); note != xmp.end(); note = extendedNote(xmp))
            xmp.erase(note);
        const std::string key = noteKey();
        const std::vector<Property> properties = propertiesOf(xmp);
        // The largest properties go to the extended packet, whole, until the
        // standard one fits: first as far as their sizes say, then one at a
        // time as far as the written packet says.
        std::vector<size_t> bySize(properties.size());
        for (size_t i = 0; i < bySize.size(); ++i)
            bySize[i] = i;
        // A stable sort keeps properties of equal size in their original order, so the same input
        // is split the same way.
        std::stable_sort(bySize.begin(), bySize.end(),
                         [&](size_t a, size_t b) { return properties[a].size > properties[b].size; });
        std::vector<bool> standard(properties.size(), true);
        size_t estimate = 0;
        for (const Property& p : properties)
            estimate += p.size;
        size_t moved = 0;
        // With a limit of 65000, say, sizes of 50000, 30000 and 10000 add up to 90000; moving the
        // first leaves 40000 and the loop ends.
        while (moved < bySize.size() && estimate > size_t(kMaxStandardPacket)) {
            estimate -= properties[bySize[moved]].size;
            standard[bySize[moved++]] = false;
        }
        // Encodes the properties currently marked standard together with the note. It captures the
        // marks by reference, so each call reflects the latest split.
        const auto written = [&](const std::string& guid, uint16_t flags) {
            Exiv2::XmpData part = subset(xmp, properties, standard);
            part[key] = guid;
            std::string out;
            if (Exiv2::XmpParser::encode(out, part, flags) != 0)
                throw std::runtime_error("a part cannot be written");
            return out;
        };
        const std::string placeholder(size_t(kGuidSize), '0');
        while (written(placeholder, Exiv2::XmpParser::useCompactFormat).size() > size_t(kMaxStandardPacket)) {
            // Every property has been moved and the packet is still too large, so no split can
            // help.
            if (moved == bySize.size())
                throw std::runtime_error("the standard packet does not fit");
            standard[bySize[moved++]] = false;
        }
        // The exact complement of the standard marks, so each property lands in one packet and
        // none is lost or doubled.
        std::vector<bool> extended(standard.size());
        for (size_t i = 0; i < standard.size(); ++i)
            extended[i] = !standard[i];
        std::string extendedPacket;
        if (Exiv2::XmpParser::encode(extendedPacket, subset(xmp, properties, extended),
                                     Exiv2::XmpParser::useCompactFormat | Exiv2::XmpParser::omitPacketWrapper)
            != 0)
            throw std::runtime_error("the extended packet cannot be written");
        // The 16 bytes of MD5 give 32 hex digits, which is kGuidSize. The hash must cover exactly
        // the bytes cut up below, so the extended packet may not change after this.
        const QByteArray guid = QCryptographicHash::hash(QByteArray::fromStdString(extendedPacket),
                                                         QCryptographicHash::Md5)
                                    .toHex()
                                    .toUpper();
        QList<QByteArray> segments{
            TSJpegWriter::xmpMarker(QByteArray::fromStdString(written(guid.toStdString(),
                                                                      Exiv2::XmpParser::useCompactFormat)))};
        // Each piece leaves room for its own header within the marker's limit.
        const int piece = TSJpegWriter::kMaxMarkerData - kExtensionHeader;
        // If a piece held 65000 bytes, a packet of 150000 would start pieces at 0, 65000 and
        // 130000, the last one of 20000 bytes.
        for (size_t offset = 0; offset < extendedPacket.size(); offset += size_t(piece)) {
            QByteArray segment(kExtensionSignature, kSignatureSize);
            segment += guid;
            // The length of the whole extended packet, not of this piece; readFromJpeg requires it
            // to be the same in all of them.
            appendBigEndian32(segment, quint32(extendedPacket.size()));
            appendBigEndian32(segment, quint32(offset));
            segment.append(extendedPacket.data() + offset,
                           int(std::min(size_t(piece), extendedPacket.size() - offset)));
            segments << segment;
        }
        qDebug() << "XMP of" << packet.size() << "bytes written as a standard packet of" << segments.first().size()
                 << "bytes and an extended one of" << extendedPacket.size() << "bytes in"
                 << segments.size() - 1 << "segments";
        return segments;
    } catch (const std::exception& e) {
        qWarning() << "Warning!!! the XMP of" << packet.size() << "bytes cannot be split into JPEG segments ("
                   << e.what() << "); left out";
        return {};
    }
}
