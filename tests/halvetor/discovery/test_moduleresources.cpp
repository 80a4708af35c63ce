// The module reader against windres, and modules whose resources lie: each is
// skipped like a rejected PiPL while its good neighbours are still found.
#include "Halvetor/hostplatform/moduleresources.h"
#include "halvetortest/modulefixtures.h"
#include "Halvetor/pirecords.h"
#include "Halvetor/pluginsreader.h"
#include "core/testpaths.h"
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace halvtest;

namespace {
// Builds small PE and ELF modules in temporary folders and checks what ModuleResources and
// PluginsReader get out of them. One test compares the reader with a second dump of the same PE
// file, and another reads resources stored in an ELF module. The last one damages known-good
// modules: layoutOf() finds the offsets in the intact file, put32() and put16() overwrite fields
// in copies, and each result becomes a Case. Those cases are then scanned one by one through
// PluginsReader, each in its own folder beside a good module.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

uint32_t le32(const QByteArray& b, int at)
{
    // The uchar casts stop sign extension: where char is signed, a byte of 0x80 would otherwise
    // widen to 0xffffff80 and swamp the higher bytes.
    return uint32_t(uchar(b[at])) | (uint32_t(uchar(b[at + 1])) << 8) | (uint32_t(uchar(b[at + 2])) << 16)
           | (uint32_t(uchar(b[at + 3])) << 24);
}
// The inverse of le32(): 0x7ffffff0 is stored as f0 ff ff 7f.
void put32(QByteArray& b, int at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = char((v >> (8 * i)) & 0xff);
}
void put16(QByteArray& b, int at, uint16_t v)
{
    b[at] = char(v & 0xff);
    b[at + 1] = char(v >> 8);
}

// Where the resource directory of a module made by ld lies in its file.
struct RsrcLayout
{
    int rsrcFile = -1; // file offset of the root directory
    int firstDataEntry = -1;
    int firstData = -1; // file offset of the first resource's bytes
    int typeEntry = -1; // the root's first entry
    int nameEntry = -1; // the first type's first entry
};

// Follows the first entry at each of the three directory levels (type, name, language) down to a
// data entry. It has no bounds checks, so it must be given the intact module, not a damaged copy.
RsrcLayout layoutOf(const QByteArray& pe)
{
    RsrcLayout l;
    const int peAt = int(le32(pe, 0x3c));
    const int sections = uchar(pe[peAt + 6]) | (uchar(pe[peAt + 7]) << 8);
    const int optSize = uchar(pe[peAt + 20]) | (uchar(pe[peAt + 21]) << 8);
    // The section table follows the 4-byte signature, the 20-byte file header and the optional
    // header, whose size varies.
    const int table = peAt + 24 + optSize;
    int rsrcVa = 0;
    for (int i = 0; i < sections; ++i) {
        const int s = table + 40 * i;
        if (pe.mid(s, 5) == ".rsrc") {
            l.rsrcFile = int(le32(pe, s + 20));
            rsrcVa = int(le32(pe, s + 12));
        }
    }
    // Without a .rsrc section all offsets stay -1, which the caller's assertions catch before
    // patching anything.
    if (l.rsrcFile < 0)
        return l;
    l.typeEntry = l.rsrcFile + 16;
    // The top bit marks a subdirectory and is masked off; the rest is an offset from the root
    // directory, not from the start of the file.
    const int typeDir = l.rsrcFile + int(le32(pe, l.typeEntry + 4) & 0x7fffffff);
    l.nameEntry = typeDir + 16;
    const int langDir = l.rsrcFile + int(le32(pe, l.nameEntry + 4) & 0x7fffffff);
    l.firstDataEntry = l.rsrcFile + int(le32(pe, langDir + 16 + 4));
    // Unlike the directory offsets, a data entry holds a virtual address, so the section's own
    // address is subtracted before adding its file offset.
    l.firstData = l.rsrcFile + int(le32(pe, l.firstDataEntry)) - rsrcVa;
    return l;
}

QString lower(const QByteArray& t)
{
    return QString::fromLatin1(t).toLower();
}
}

TEST(ModuleResources, ReadsWhatWindresReads)
{
    QTemporaryDir tmp;
    const QString module = tmp.filePath("res.8bf");
    // Covers both spellings of the type, a named resource, an empty one that must still be listed,
    // and one of 70000 bytes, more than a 16-bit length can hold.
    const QVector<Resource> made = {
        {"PIPL", 16000, {}, PiPLBuilder::filter("AMain", "A", "Velmora Labs").bytes()},
        {"PiPL", 16001, {}, PiPLBuilder::filter("BMain", "B", "Velmora Labs").bytes()},
        {"aete", 16000, {}, aeteWithDescription("s", "terms")},
        {"DATA", 0, "HELLO", QByteArray("named resource")},
        {"DATA", 7, {}, QByteArray()},
        {"DATA", 8, {}, QByteArray(70000, 'x')},
    };
    QString error;
    ASSERT_TRUE(makePeModule(module, made, &error)) << qPrintable(error);
    QVector<Resource> peer;
    ASSERT_TRUE(dumpPeModule(module, peer, &error)) << qPrintable(error);
    ASSERT_EQ(peer.size(), made.size());

    ModuleResources ours;
    ASSERT_TRUE(ours.read(module));
    EXPECT_EQ(ours.format(), ModuleResources::Format::PE);
    ASSERT_EQ(ours.all().size(), peer.size());
    for (const Resource& r : peer) {
        SCOPED_TRACE((r.type + " " + r.name + " " + QByteArray::number(r.id)).toStdString());
        // Matches are counted rather than stopping at the first, so a resource listed twice fails
        // as well as one that is absent.
        int matches = 0;
        for (const ModuleResource& m : ours.all()) {
            // A named resource is matched by name alone and must not claim an id; the 0 given with
            // "HELLO" is just a filler.
            const bool sameName = r.name.isEmpty() ? (m.hasId && m.id == r.id) : (!m.hasId && m.name == r.name);
            if (lower(r.type) == m.type.toLower() && sameName) {
                ++matches;
                EXPECT_EQ(m.data, r.data);
            }
        }
        EXPECT_EQ(matches, 1);
    }
    // Type names are compared without case: both spellings are PiPLs.
    EXPECT_EQ(ours.ofType("pipl").size(), 2);
    ASSERT_NE(ours.find("AETE", 16000), nullptr);
}

TEST(ModuleResources, NativeModuleSections)
{
    QTemporaryDir tmp;
    const QString module = tmp.filePath("n.8bf");
    QString error;
    ASSERT_TRUE(makeElfModule(module, testFiltersModule(),
                              {{"PIPL", 16000, {}, "abc"}, {"aete", 16001, {}, "defg"}}, &error))
        << qPrintable(error);
    ModuleResources ours;
    ASSERT_TRUE(ours.read(module));
    EXPECT_EQ(ours.format(), ModuleResources::Format::ELF);
    ASSERT_EQ(ours.all().size(), 2);
    EXPECT_EQ(ours.find("pipl", 16000)->data, QByteArray("abc"));
    EXPECT_EQ(ours.find("AETE", 16001)->data, QByteArray("defg"));
    // Neither format: nothing.
    EXPECT_FALSE(ours.readBytes("just some text"));
    // The same object held two resources from the read above, so a failed read has to drop them.
    EXPECT_TRUE(ours.all().isEmpty());
}

TEST(ModuleResources, MalformedModulesAreSkipped)
{
    QTemporaryDir tmp;
    const QString goodPe = tmp.filePath("good-pe.bin");
    QString error;
    ASSERT_TRUE(makePeModule(goodPe, {{"PIPL", 16000, {}, PiPLBuilder::filter("BadMain", "Bad", "V").bytes()}},
                             &error))
        << qPrintable(error);
    const QByteArray pe = readAll(goodPe);
    const RsrcLayout l = layoutOf(pe);
    // The patches below index the bytes with these offsets, so an unfilled -1 must end the test
    // here.
    ASSERT_GT(l.firstDataEntry, 0);
    ASSERT_GT(l.firstData, l.firstDataEntry);
    const QString goodElf = tmp.filePath("good-elf.bin");
    ASSERT_TRUE(makeElfModule(goodElf, testFiltersModule(),
                              {{"PIPL", 16000, {}, PiPLBuilder::filter("BadMain", "Bad", "V").bytes()}}, &error));
    const QByteArray elf = readAll(goodElf);

    struct Case
    {
        const char* what;
        QByteArray bytes;
    };
    QVector<Case> cases;
    // The cuts fall before the header offset at 0x3c, further on at 0x90, halfway through the
    // root's first 8-byte entry, halfway through the 16-byte data entry, and five bytes into the
    // data.
    for (int cut : {0x30, 0x90, l.rsrcFile + 20, l.firstDataEntry + 8, l.firstData + 5})
        cases.push_back({"PE cut short", pe.left(cut)});
    {
        QByteArray b = pe;
        // Still positive as a signed 32-bit number, but adding an offset of 16 or more passes
        // 0x7fffffff, so a bounds check on an int sum would overflow.
        put32(b, l.firstDataEntry + 4, 0x7ffffff0); // data size past the end
        cases.push_back({"data past the end", b});
        // Starting again from the intact bytes keeps each case to a single kind of damage.
        b = pe;
        put32(b, l.firstDataEntry, 0xfffffff0); // data address past every section
        cases.push_back({"data address outside the sections", b});
        b = pe;
        // Named and numbered entries are counted separately: 65535 of each claims 131070 entries,
        // or 1048560 bytes at 8 bytes apiece.
        put16(b, l.rsrcFile + 12, 0xffff); // huge entry counts
        put16(b, l.rsrcFile + 14, 0xffff);
        cases.push_back({"huge directory counts", b});
        b = pe;
        // Top bit set with offset 0 means a subdirectory at the root itself, so a walk without a
        // depth limit would never end.
        put32(b, l.nameEntry + 4, 0x80000000u); // a directory that is its own ancestor
        cases.push_back({"looping directories", b});
        b = pe;
        // In this field the top bit means the type is a string at the given offset instead of a
        // number.
        put32(b, l.typeEntry, 0x80000000u | 0x7ffffff0u); // type name past the end
        cases.push_back({"type name past the end", b});
        b = pe;
        put32(b, 0x3c, 0x7ffffff0u);
        cases.push_back({"header offset past the end", b});
    }
    // A 64-bit ELF header takes 0x40 bytes, so the first cut splits it and the second leaves
    // nothing after it.
    for (int cut : {0x20, 0x40, elf.size() / 2, elf.size() - 8})
        cases.push_back({"ELF cut short", elf.left(cut)});
    {
        QByteArray b = elf;
        // Overwrites the low half of the 8-byte table offset in a 64-bit header.
        put32(b, 0x28, 0x7ffffff0u); // section table past the end
        cases.push_back({"ELF section table past the end", b});
    }
    // PiPLs that claim more than they hold.
    QByteArray hugeCount = PiPLBuilder::filter("BadMain", "Bad", "V").bytesWithCount(0xffff);
    PiPLBuilder longProp;
    longProp.cstring(piFourCC('8', '6', '6', '4'), "BadMain");
    QByteArray longBytes = longProp.bytes();
    // Ten bytes come before the first property, and its length field sits 12 bytes into it.
    put32(longBytes, 10 + 12, 0x7fffffff); // the property's length
    QByteArray shortAete = PiPLBuilder::filter("BadMain", "Bad", "V").hasTerminology(16000).bytes();
    // Cutting at 12 bytes leaves those ten and just two bytes of the first property.
    for (const QByteArray& piplBytes : {hugeCount, longBytes, longBytes.left(12), shortAete}) {
        const QString m = tmp.filePath("pipl.bin");
        ASSERT_TRUE(makePeModule(m, {{"PIPL", 16000, {}, piplBytes}, {"aete", 16000, {}, "\1\0\0\0\0\0\0\0\x30"}},
                                 &error))
            << qPrintable(error);
        cases.push_back({"PiPL bigger than its resource", readAll(m)});
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        ASSERT_TRUE(vltest::writeFile(dir.filePath("bad.8bf"), c.bytes));
        ASSERT_TRUE(makeElfModule(dir.filePath("good.8bf"), testFiltersModule(),
                                  {{"PIPL", 16000, {}, PiPLBuilder::filter("GoodMain", "Good", "V").bytes()}}));
        QList<PSPluginInfo> list;
        PluginsReader reader;
        reader.addRootFolder(dir.path());
        reader.readPlugins(list);
        // A damaged module that was accepted would add a second entry; asserting also guards
        // first() against an empty list.
        ASSERT_EQ(list.size(), 1);
        EXPECT_EQ(list.first().name, "Good");
    }
}
