/*
 * Lists the resources embedded in a module file by parsing its bytes. read loads the file and
 * readBytes picks readPE or readELF from the leading signature; both fill m_resources, which
 * ofType and find then search. For PE, PEReader walks the directory levels of types, names and
 * languages, turning module addresses into file offsets; for ELF, section names carry the type and
 * id. The format is set only once the headers have been checked, so after a failed read it is
 * Unknown and the list is empty.
 */
#include "hostplatform/moduleresources.h"
#include <QFile>
#include <QSet>
#include <algorithm>
#include <cstring>

namespace {

// Bounds-checked little-endian reads over the file's bytes.
class Bytes
{
public:
    // Keeps a pointer into b, not a copy, so the array must outlive this object.
    explicit Bytes(const QByteArray& b) : m_data(reinterpret_cast<const uchar*>(b.constData())), m_size(quint64(b.size())) {}
    // Written as a subtraction because offset + length could wrap round. The readers below check
    // nothing, so callers must ask here first.
    bool fits(quint64 offset, quint64 length) const { return offset <= m_size && length <= m_size - offset; }
    quint16 u16(quint64 o) const { return quint16(m_data[o] | (m_data[o + 1] << 8)); }
    quint32 u32(quint64 o) const { return quint32(u16(o)) | (quint32(u16(o + 2)) << 16); }
    quint64 u64(quint64 o) const { return quint64(u32(o)) | (quint64(u32(o + 4)) << 32); }
    const char* at(quint64 o) const { return reinterpret_cast<const char*>(m_data + o); }
    quint64 size() const { return m_size; }

private:
    const uchar* m_data;
    quint64 m_size;
};

struct PESection
{
    quint32 virtualAddress, virtualSize, rawSize, rawOffset;
};

// Walks the resource directory of a PE file. Offsets inside the directory are relative to rsrcRva,
// while resource data is addressed relative to the module; both go through offsetOf. The Bytes
// object is held by reference and must outlive the reader, and m_visited makes a reader good for
// one walk.
class PEReader
{
public:
    PEReader(const Bytes& b, QVector<PESection> sections, quint32 rsrcRva)
        : m_b(b), m_sections(std::move(sections)), m_rsrcRva(rsrcRva) {}

    // File offset of length bytes at rva, or -1 when they are not in the file.
    qint64 offsetOf(quint64 rva, quint64 length) const
    {
        // For a section at 0x1000 with 0x200 raw bytes at file offset 0x400, rva 0x1010 gives rel
        // 0x10 and offset 0x410, with at most 0x1f0 bytes to read. The range must lie within one
        // section, and the length test subtracts so that it cannot wrap.
        for (const PESection& s : m_sections) {
            if (rva < s.virtualAddress)
                continue;
            const quint64 rel = rva - s.virtualAddress;
            if (rel > s.rawSize || length > s.rawSize - rel)
                continue;
            const quint64 off = quint64(s.rawOffset) + rel;
            if (m_b.fits(off, length))
                return qint64(off);
        }
        return -1;
    }

    void readTypes(QVector<ModuleResource>& out)
    {
        forEachEntry(0, [&](quint32 nameField, quint32 target) {
            if (!(target & 0x80000000u))
                return; // a type must be a directory
            ModuleResource proto;
            if (!readName(nameField, proto.hasId, proto.id, proto.type))
                return;
            // A numeric type is kept as decimal text, so type 16 is found as "16".
            if (proto.hasId)
                proto.type = QString::number(proto.id);
            forEachEntry(target & 0x7fffffffu, [&](quint32 nameField2, quint32 target2) {
                ModuleResource r = proto;
                if (!readName(nameField2, r.hasId, r.id, r.name))
                    return;
                if (target2 & 0x80000000u) {
                    // One data entry per language; the first that fits serves.
                    bool taken = false;
                    forEachEntry(target2 & 0x7fffffffu, [&](quint32, quint32 target3) {
                        if (taken || (target3 & 0x80000000u))
                            return;
                        // An entry whose data does not fit leaves taken false, so the next
                        // language is tried.
                        taken = readData(target3, r.data);
                    });
                    if (taken)
                        out.push_back(r);
                } else if (readData(target2, r.data)) {
                    out.push_back(r);
                }
            });
        });
    }

private:
    template <typename F> void forEachEntry(quint32 dirRel, F&& f)
    {
        // A directory met twice would make the walk loop.
        if (m_visited.contains(dirRel) || m_visited.size() > 4096)
            return;
        m_visited.insert(dirRel);
        const qint64 dir = offsetOf(quint64(m_rsrcRva) + dirRel, 16);
        if (dir < 0)
            return;
        // The header's last two fields count the named and the numbered entries, which follow in
        // one list of 8 bytes each: 2 named and 3 numbered make 5 entries, 40 bytes from offset
        // 16.
        const quint64 count = quint64(m_b.u16(quint64(dir) + 12)) + m_b.u16(quint64(dir) + 14);
        const qint64 entries = offsetOf(quint64(m_rsrcRva) + dirRel + 16, count * 8);
        if (entries < 0)
            return; // more entries than the section holds
        for (quint64 i = 0; i < count; ++i)
            f(m_b.u32(quint64(entries) + i * 8), m_b.u32(quint64(entries) + i * 8 + 4));
    }

    bool readName(quint32 field, bool& hasId, quint32& id, QString& name) const
    {
        // With the high bit clear, the low 16 bits are an integer name; with it set, the rest is
        // the directory offset of a 16-bit length followed by that many UTF-16 units.
        if (!(field & 0x80000000u)) {
            hasId = true;
            id = field & 0xffffu;
            return true;
        }
        hasId = false;
        const quint64 rel = field & 0x7fffffffu;
        const qint64 len = offsetOf(m_rsrcRva + rel, 2);
        if (len < 0)
            return false;
        const quint16 n = m_b.u16(quint64(len));
        const qint64 chars = offsetOf(m_rsrcRva + rel + 2, quint64(n) * 2);
        if (chars < 0)
            return false;
        name.resize(n);
        for (quint16 i = 0; i < n; ++i)
            name[i] = QChar(m_b.u16(quint64(chars) + 2u * i));
        return true;
    }

    bool readData(quint32 entryRel, QByteArray& data) const
    {
        const qint64 entry = offsetOf(quint64(m_rsrcRva) + entryRel, 16);
        if (entry < 0)
            return false;
        // This address is relative to the module, not to the resource directory, so m_rsrcRva is
        // not added.
        const quint32 rva = m_b.u32(quint64(entry));
        const quint32 size = m_b.u32(quint64(entry) + 4);
        const qint64 at = offsetOf(rva, size);
        if (at < 0)
            return false;
        data = QByteArray(m_b.at(quint64(at)), int(size));
        return true;
    }

    const Bytes& m_b;
    QVector<PESection> m_sections;
    quint32 m_rsrcRva;
    QSet<quint32> m_visited;
};

} // namespace

bool ModuleResources::read(const QString& path)
{
    m_format = Format::Unknown;
    m_resources.clear();
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || f.size() > kMaxFileBytes)
        return false;
    return readBytes(f.readAll());
}

bool ModuleResources::readBytes(const QByteArray& file)
{
    m_format = Format::Unknown;
    m_resources.clear();
    if (file.startsWith("MZ"))
        return readPE(file);
    if (file.startsWith("\x7f" "ELF"))
        return readELF(file);
    return false;
}

bool ModuleResources::readPE(const QByteArray& file)
{
    const Bytes b(file);
    if (!b.fits(0, 0x40))
        return false;
    const quint64 pe = b.u32(0x3c);
    if (!b.fits(pe, 24) || std::memcmp(b.at(pe), "PE\0\0", 4) != 0)
        return false;
    const quint16 sectionCount = b.u16(pe + 6);
    const quint16 optionalSize = b.u16(pe + 20);
    const quint64 opt = pe + 24;
    if (!b.fits(opt, optionalSize) || optionalSize < 2)
        return false;
    const quint16 magic = b.u16(opt);
    quint64 dirCountAt, dirsAt;
    // The 32-bit (0x10b) and 64-bit (0x20b) optional headers differ in the width of some fields,
    // so the directory table starts at 96 or at 112.
    if (magic == 0x10b) {
        dirCountAt = 92;
        dirsAt = 96;
    } else if (magic == 0x20b) {
        dirCountAt = 108;
        dirsAt = 112;
    } else {
        return false;
    }
    // The resource directory is the third 8-byte entry, so the header must reach 120 or 136 bytes
    // and declare at least three entries.
    if (optionalSize < dirsAt + 3 * 8 || b.u32(opt + dirCountAt) < 3)
        return false;
    const quint32 rsrcRva = b.u32(opt + dirsAt + 16);
    const quint64 table = opt + optionalSize;
    if (!b.fits(table, quint64(sectionCount) * 40))
        return false;
    QVector<PESection> sections;
    for (quint16 i = 0; i < sectionCount; ++i) {
        const quint64 s = table + quint64(i) * 40;
        // The values follow PESection's member order, which differs from the file's: the address
        // at 12 comes before the size at 8.
        sections.push_back({b.u32(s + 12), b.u32(s + 8), b.u32(s + 16), b.u32(s + 20)});
    }
    m_format = Format::PE;
    if (rsrcRva == 0)
        return true; // a module without resources
    PEReader reader(b, sections, rsrcRva);
    reader.readTypes(m_resources);
    return true;
}

bool ModuleResources::readELF(const QByteArray& file)
{
    const Bytes b(file);
    // 64-bit little-endian objects only: the host is one.
    if (!b.fits(0, 64) || b.at(4)[0] != 2 || b.at(5)[0] != 1)
        return false;
    const quint64 shoff = b.u64(0x28);
    const quint16 shentsize = b.u16(0x3a);
    const quint16 shnum = b.u16(0x3c);
    const quint16 shstrndx = b.u16(0x3e);
    // shstrndx must be below shnum, which also rejects a file that declares no sections.
    if (shentsize < 64 || shstrndx >= shnum || !b.fits(shoff, quint64(shnum) * shentsize))
        return false;
    auto section = [&](quint16 i) { return shoff + quint64(i) * shentsize; };
    const quint64 strOff = b.u64(section(shstrndx) + 0x18);
    const quint64 strSize = b.u64(section(shstrndx) + 0x20);
    if (!b.fits(strOff, strSize))
        return false;
    m_format = Format::ELF;
    static const QByteArray prefix(".rsrc.");
    for (quint16 i = 0; i < shnum; ++i) {
        const quint64 s = section(i);
        const quint32 nameAt = b.u32(s);
        const quint32 type = b.u32(s + 4);
        const quint64 off = b.u64(s + 0x18);
        const quint64 size = b.u64(s + 0x20);
        if (nameAt >= strSize || type == 8 /* no bits in the file */)
            continue;
        const char* name = b.at(strOff + nameAt);
        // The name ends at its zero byte or at the end of the string table, whichever comes first.
        const QByteArray sectionName(name, int(qstrnlen(name, uint(strSize - nameAt))));
        if (!sectionName.startsWith(prefix))
            continue;
        // In ".rsrc.PIPL.16000" the last dot is at 10, past the 6-character prefix, so the type is
        // the 4 characters from 6 and the id is 16000. In ".rsrc.16000" the last dot is at 5, so
        // the section is skipped.
        const int dot = sectionName.lastIndexOf('.');
        if (dot <= prefix.size())
            continue;
        bool ok = false;
        const quint32 id = sectionName.mid(dot + 1).toUInt(&ok);
        if (!ok || id > 0xffff || !b.fits(off, size) || size > quint64(INT_MAX))
            continue;
        ModuleResource r;
        r.type = QString::fromLatin1(sectionName.mid(prefix.size(), dot - prefix.size()));
        r.id = id;
        r.data = QByteArray(b.at(off), int(size));
        m_resources.push_back(r);
    }
    // In the order a Windows module lists them: by type, then by id.
    std::stable_sort(m_resources.begin(), m_resources.end(), [](const ModuleResource& a, const ModuleResource& b) {
        const int t = a.type.compare(b.type, Qt::CaseInsensitive);
        return t != 0 ? t < 0 : a.id < b.id;
    });
    return true;
}

// The pointers lead into m_resources and go stale at the next read or when this object ends.
QVector<const ModuleResource*> ModuleResources::ofType(const QString& type) const
{
    QVector<const ModuleResource*> out;
    for (const ModuleResource& r : m_resources)
        if (r.type.compare(type, Qt::CaseInsensitive) == 0)
            out.push_back(&r);
    return out;
}

// Resources with a text name never match; of duplicates the first is returned.
const ModuleResource* ModuleResources::find(const QString& type, quint32 id) const
{
    for (const ModuleResource& r : m_resources)
        if (r.hasId && r.id == id && r.type.compare(type, Qt::CaseInsensitive) == 0)
            return &r;
    return nullptr;
}
