/*
 * Builds plug-in resources byte by byte, packs them into Windows or ELF modules with external
 * tools, and reads Windows ones back. PiPLBuilder gathers properties and puts the header in front
 * only when the bytes are requested; the result can serve as the data of a Resource. For Windows,
 * writeRes turns a list of resources into a .res file that windres and the linker make into a
 * module, and dumpPeModule goes the opposite way through readRes. ELF modules skip the .res step
 * and receive each resource as a section of its own.
 */
#include "halvetortest/modulefixtures.h"
#include "Halvetor/pirecords.h"
#include "core/testpaths.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

namespace halvtest {

namespace {
void putLe16(QByteArray& out, uint16_t v)
{
    out.append(char(v & 0xff));
    out.append(char(v >> 8));
}
void putLe32(QByteArray& out, uint32_t v)
{
    putLe16(out, uint16_t(v & 0xffff));
    putLe16(out, uint16_t(v >> 16));
}
uint16_t le16(const QByteArray& b, int at)
{
    // The uchar casts stop bytes above 0x7f from being sign-extended into the result. The caller
    // must make sure that at + 1 is inside the array.
    return uint16_t(uchar(b[at]) | (uchar(b[at + 1]) << 8));
}
uint32_t le32(const QByteArray& b, int at)
{
    return uint32_t(le16(b, at)) | (uint32_t(le16(b, at + 2)) << 16);
}
}

// Each property is a 16-byte header (signature, key, a zero id, data length) followed by the data.
// No padding is added, so callers that need alignment must pad the data themselves.
PiPLBuilder& PiPLBuilder::raw(uint32_t key, const QByteArray& data)
{
    putLe32(m_props, piFourCC('8', 'B', 'I', 'M'));
    putLe32(m_props, key);
    putLe32(m_props, 0);
    putLe32(m_props, uint32_t(data.size()));
    m_props += data;
    ++m_count;
    return *this;
}

PiPLBuilder& PiPLBuilder::cstring(uint32_t key, const QByteArray& text, int padTo)
{
    QByteArray d = text;
    d.append('\0');
    // With padTo 0, a 5-character text and its terminator take 6 bytes and are padded to 8. A
    // padTo shorter than the text cuts it, terminator included.
    const int size = padTo > 0 ? padTo : (d.size() + 3) / 4 * 4;
    d.append(QByteArray(qMax(0, size - d.size()), '\0'));
    return raw(key, d.left(size));
}

PiPLBuilder& PiPLBuilder::pascal(uint32_t key, const QByteArray& text)
{
    QByteArray d;
    d.append(char(uchar(qMin(255, text.size()))));
    d += text;
    return raw(key, d);
}

PiPLBuilder& PiPLBuilder::mode(uint16_t mask)
{
    QByteArray d;
    putLe16(d, mask);
    putLe16(d, 0);
    return raw(piFourCC('m', 'o', 'd', 'e'), d);
}

PiPLBuilder& PiPLBuilder::hasTerminology(uint16_t aeteId, int length)
{
    QByteArray d(length, '\0');
    // The id occupies bytes 12 and 13, so 14 is the shortest length that holds it; shorter data
    // stays all zero.
    if (length >= 14) {
        d[12] = char(aeteId & 0xff);
        d[13] = char(aeteId >> 8);
    }
    return raw(piFourCC('h', 's', 't', 'm'), d);
}

PiPLBuilder PiPLBuilder::filter(const QByteArray& entry, const QByteArray& name, const QByteArray& category,
                                uint16_t mask)
{
    PiPLBuilder b;
    b.cstring(piFourCC('8', '6', '6', '4'), entry);
    b.pascal(piFourCC('n', 'a', 'm', 'e'), name);
    // A null category leaves the property out, while an empty but non-null one is written with
    // length 0.
    if (!category.isNull())
        b.pascal(piFourCC('c', 'a', 't', 'g'), category);
    b.mode(mask);
    return b;
}

// The count is taken as given and need not match the properties, so a header that disagrees with
// its contents can be built; bytes() passes the real number.
QByteArray PiPLBuilder::bytesWithCount(uint32_t count) const
{
    QByteArray out;
    putLe16(out, 1);
    putLe32(out, m_version);
    putLe32(out, count);
    return out + m_props;
}

QByteArray PiPLBuilder::bytes() const
{
    return bytesWithCount(uint32_t(m_count));
}

QByteArray aeteWithDescription(const QByteArray& suiteName, const QByteArray& description)
{
    QByteArray d;
    putLe16(d, 1); // version
    putLe16(d, 0); // language
    putLe16(d, 0); // script
    putLe16(d, 1); // suite count
    // The length is a single byte, so both texts must be at most 255 bytes long.
    d.append(char(suiteName.size()));
    d += suiteName;
    d.append(char(description.size()));
    d += description;
    d += QByteArray(8, '\0');
    return d;
}

bool runTool(const QString& program, const QStringList& args, QString* error)
{
    QProcess p;
    p.start(program, args);
    // A program that cannot start, runs longer than 60 seconds, crashes or exits with another code
    // than 0 counts as failed.
    const bool ok = p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (!ok && error)
        *error = program + ' ' + args.join(' ') + ": " + QString::fromLocal8Bit(p.readAllStandardError())
                 + p.errorString();
    return ok;
}

namespace {
void putResName(QByteArray& out, const QByteArray& text, uint16_t id)
{
    // The word 0xffff announces a numeric id: id 5 becomes ff ff 05 00. Otherwise the text is
    // written as zero-terminated 16-bit characters.
    if (text.isEmpty()) {
        putLe16(out, 0xffff);
        putLe16(out, id);
        return;
    }
    for (char c : text)
        putLe16(out, uint16_t(uchar(c)));
    putLe16(out, 0);
}
void align4(QByteArray& b)
{
    while (b.size() % 4)
        b.append('\0');
}
// Returns the offset just past the name. Characters are appended, so text must be empty on entry,
// and it stays empty when the name is numeric.
int readResName(const QByteArray& b, int at, QByteArray& text, uint16_t& id)
{
    if (le16(b, at) == 0xffff) {
        id = le16(b, at + 2);
        return at + 4;
    }
    while (le16(b, at) != 0) {
        text.append(char(le16(b, at)));
        at += 2;
    }
    return at + 2;
}
}

QByteArray writeRes(const QVector<Resource>& resources)
{
    QByteArray out;
    // The empty first entry marks a 32-bit resource file.
    putLe32(out, 0);
    putLe32(out, 32);
    putLe32(out, 0x0000ffff);
    putLe32(out, 0x0000ffff);
    out += QByteArray(16, '\0');
    for (const Resource& r : resources) {
        QByteArray head;
        putResName(head, r.type, 0);
        putResName(head, r.name, r.id);
        // Padding head on its own is enough because out is a multiple of 4 here and the two size
        // words before head add 8.
        align4(head);
        putLe32(head, 0);      // data version
        putLe16(head, 0x0030); // memory flags
        putLe16(head, 0x0409); // language
        putLe32(head, 0);      // version
        putLe32(head, 0);      // characteristics
        putLe32(out, uint32_t(r.data.size()));
        // The header size includes the two size words themselves, hence the 8. The data size above
        // leaves out the padding that follows the data.
        putLe32(out, uint32_t(8 + head.size()));
        out += head;
        out += r.data;
        align4(out);
    }
    return out;
}

QVector<Resource> readRes(const QByteArray& res)
{
    QVector<Resource> out;
    int at = 0;
    while (at + 8 <= res.size()) {
        const uint32_t dataSize = le32(res, at);
        const uint32_t headerSize = le32(res, at + 4);
        Resource r;
        uint16_t typeId = 0;
        int p = readResName(res, at + 8, r.type, typeId);
        if (r.type.isEmpty())
            r.type = QByteArray::number(typeId);
        // The returned offset is not needed, because the data is found through headerSize.
        readResName(res, p, r.name, r.id);
        r.data = res.mid(int(at + headerSize), int(dataSize));
        // Drops the empty marker entry that writeRes puts first.
        if (!(dataSize == 0 && typeId == 0 && r.type == "0"))
            out.push_back(r);
        at = int(at + headerSize + dataSize);
        // Entries start on multiples of 4: an end at 45 moves to 48.
        at = (at + 3) / 4 * 4;
    }
    return out;
}

bool makePeModule(const QString& path, const QVector<Resource>& resources, QString* error)
{
    QTemporaryDir tmp;
    const QString res = tmp.filePath("r.res"), obj = tmp.filePath("r.o");
    if (!vltest::writeFile(res, writeRes(resources)))
        return false;
    // The linker runs only if windres succeeded. Entry 0 makes a DLL without start-up code, as it
    // holds nothing but resources.
    return runTool(HALV_WINDRES, {"-J", "res", "-i", res, "-O", "coff", "-o", obj}, error)
           && runTool(HALV_MINGW_LD, {"--dll", "-e", "0", "-o", path, obj}, error);
}

bool dumpPeModule(const QString& path, QVector<Resource>& resources, QString* error)
{
    QTemporaryDir tmp;
    const QString res = tmp.filePath("d.res");
    if (!runTool(HALV_WINDRES, {"-J", "coff", "-i", path, "-O", "res", "-o", res}, error))
        return false;
    QFile f(res);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    resources = readRes(f.readAll());
    return true;
}

bool makeElfModule(const QString& path, const QString& base, const QVector<Resource>& resources, QString* error)
{
    QTemporaryDir tmp;
    QStringList args;
    int n = 0;
    for (const Resource& r : resources) {
        // Numbered file names keep resource types out of the path.
        const QString file = tmp.filePath(QString::number(n++));
        if (!vltest::writeFile(file, r.data))
            return false;
        args << "--add-section" << QString(".rsrc.%1.%2=%3").arg(QString::fromLatin1(r.type)).arg(r.id).arg(file);
    }
    // Removes an earlier module first. The base is objcopy's input and path its output, so the
    // base itself stays unchanged.
    QFile::remove(path);
    args << base << path;
    return runTool(HALV_OBJCOPY, args, error);
}

QString testFiltersModule()
{
    return QStringLiteral(HALV_TEST_FILTERS);
}

QString markerModule()
{
    return QStringLiteral(HALV_MARKER_MODULE);
}

}
