// Writes the seed corpora of the harnesses of the program's own formats:
//   fuzz_seeds_formats preset <corpus folder>   preset files (.tpr)
//   fuzz_seeds_formats npz <corpus folder>      numpy weight archives (.npz)
//   fuzz_seeds_formats modelarchive <folder>    encrypted model archives
//   fuzz_seeds_formats packedweights <folder>   packed weight file pairs
//   fuzz_seeds_formats filtermodule <folder>    filter modules (Windows and native)
//   fuzz_seeds_formats sharedmemory <folder>    the shared-memory exchanges' channels
//   fuzz_seeds_formats filterhost <folder>      scripted filters' runs
//   fuzz_seeds_formats updatereply <folder>     package lists and update servers' replies
//   fuzz_seeds_formats singleapp <folder>       later starts' messages
//   fuzz_seeds_formats frozengraph <folder> <graphs folder>   the generated networks' graphs
#include "cvmipc/cvmipc.h"
#include "fuzzinput.h"
#include "seldrin/nn/tglweights.h"
#include "Halvetor/pirecords.h"
#include "Brevio/tzarchive.h"
#include <zlib.h>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

// Files written so far. main turns zero into a failing exit status, so a writer that bypasses
// save() has to count its own files.
int g_written = 0;

// Binary mode keeps the line ends and zero bytes as given. If the file can't be opened the
// insertion fails and nothing is counted. The folder must exist already; main creates it.
void save(const std::string& folder, const std::string& name, const std::string& bytes)
{
    std::ofstream out(folder + "/" + name, std::ios::binary);
    if (out << bytes)
        ++g_written;
}

// A preset is two lines of JSON, first the metadata and then the parameters. The variants change
// the line ends, the start of the file, the size of the values and the number of lines.
void presets(const std::string& folder)
{
    const std::string meta = R"({"guid":"{5b0c}","name":"Warm","locked":"false","collection":"Mine"})";
    const std::string data = R"({"temperature":12.5,"saturation":-20,"contrast":0.3,"modelType":2,)"
                             R"("toneCurve":[[0,0],[0.5,0.6],[1,1]],"tint":{"type":"QColor","value":"#ff8800"}})";
    save(folder, "plain.tpr", meta + "\n" + data + "\n");
    save(folder, "crlf.tpr", meta + "\r\n" + data + "\r\n");
    save(folder, "bom.tpr", "\xEF\xBB\xBF" + meta + "\n" + data + "\n");
    // 1e308 still fits a double but is far beyond a float, and 99999 is a far larger modelType
    // than the 2 in the plain preset.
    save(folder, "huge.tpr", meta + "\n" + R"({"temperature":1e308,"saturation":-5,"modelType":99999})" + "\n");
    // Stops in the middle of the parameter line, with no closing brace and no line end.
    save(folder, "cut.tpr", meta + "\n" + data.substr(0, data.size() / 2));
    // One line where the harness insists on two: it traps unless loadPreset still returns two
    // entries.
    save(folder, "meta-only.tpr", meta);
}

// Low byte first, whatever the host's byte order: 0x1234 becomes 34 12. Higher bits are dropped,
// so callers must keep lengths within 65535.
void le16(std::string& s, unsigned v)
{
    s += char(v & 0xff);
    s += char((v >> 8) & 0xff);
}

// The low half goes first, so 0x11223344 becomes 44 33 22 11. Where unsigned long has 64 bits, the
// upper 32 are dropped.
void le32(std::string& s, unsigned long v)
{
    le16(s, unsigned(v & 0xffff));
    le16(s, unsigned((v >> 16) & 0xffff));
}

// Builds a version 1.0 .npy file. The shape is the text of a Python tuple and isn't compared with
// bytes, so the caller has to work out the size of the data: (2, 3) of <f4 needs 24.
std::string npy(const std::string& descr, const std::string& shape, size_t bytes, bool fortran = false)
{
    std::string header = "{'descr': '" + descr + "', 'fortran_order': " + (fortran ? "True" : "False")
                         + ", 'shape': " + shape + ", }";
    // The data must start at a multiple of 64. The 10 counts magic, version and length field, the
    // 1 the closing newline. For <f4 and (4,) the text has 57 characters; spaces bring it to 117,
    // the newline to 118, and the data starts at 128.
    while ((10 + header.size() + 1) % 64)
        header += ' ';
    header += '\n';
    // The explicit length keeps the final zero byte, at which a plain C string would end.
    std::string out("\x93NUMPY\x01\x00", 8);
    le16(out, unsigned(header.size()));
    out += header;
    // 37 is odd, so the pattern runs through 256 different bytes before it repeats.
    for (size_t i = 0; i < bytes; ++i)
        out += char((i * 37) & 0xff);
    return out;
}

// A zip of stored members, with its central directory unless told otherwise.
std::string zip(const std::vector<std::pair<std::string, std::string>>& members, bool directory = true)
{
    // The directory is gathered in central while the members go to out, because it has to follow
    // the last member.
    std::string out, central;
    for (const auto& [name, body] : members) {
        const unsigned long crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()));
        // Taken before the local header is appended: the directory entry must point at the
        // header's first byte.
        const unsigned long offset = out.size();
        // The 26 bytes that a local header and a directory entry have in common, from the version
        // needed to the length of the extra field. Building them once keeps the two records in
        // agreement.
        std::string common;
        le16(common, 20);
        le16(common, 0); // flags
        le16(common, 0); // stored
        le32(common, 0); // time and date
        le32(common, crc);
        // Compressed and uncompressed size, equal because the members are stored.
        le32(common, body.size());
        le32(common, body.size());
        le16(common, unsigned(name.size()));
        le16(common, 0); // extra
        out += std::string("PK\x03\x04", 4) + common + name + body;
        central += std::string("PK\x01\x02", 4);
        // The directory entry has one field more in front, the version that made the archive; the
        // shared fields follow it.
        le16(central, 20);
        central += common;
        le16(central, 0); // comment
        le16(central, 0); // disk
        le16(central, 0); // internal attributes
        le32(central, 0); // external attributes
        le32(central, offset);
        central += name;
    }
    // Without the directory, a reader has just the local headers to go by.
    if (!directory)
        return out;
    // Where the directory starts, noted before it is appended; the end record repeats this offset.
    const unsigned long at = out.size();
    out += central + std::string("PK\x05\x06", 4);
    // Two 16-bit disk numbers in one write, both zero for an archive in one piece.
    le32(out, 0);
    // Entries on this disk, then entries in total.
    le16(out, unsigned(members.size()));
    le16(out, unsigned(members.size()));
    le32(out, central.size());
    le32(out, at);
    le16(out, 0);
    return out;
}

// Each seed varies one trait: several members, no directory, column order, an empty shape, byte
// order, or the item size.
void npzs(const std::string& folder)
{
    const std::string conv = npy("<f4", "(3, 3, 2, 4)", 3 * 3 * 2 * 4 * 4);
    const std::string bias = npy("<f4", "(4,)", 16);
    save(folder, "weights.npz", zip({{"conv1.npy", conv}, {"bias1.npy", bias}}));
    save(folder, "nodir.npz", zip({{"conv1.npy", conv}}, false));
    save(folder, "fortran.npz", zip({{"w.npy", npy("<f4", "(2, 3)", 24, true)}}));
    // An empty shape still means one value, hence 8 bytes of data.
    save(folder, "scalar.npz", zip({{"s.npy", npy("<f8", "()", 8)}}));
    save(folder, "bigendian.npz", zip({{"b.npy", npy(">f4", "(2,)", 8)}}));
    save(folder, "bytes.npz", zip({{"u.npy", npy("|u1", "(5, 1)", 5)}}));
    // 770 bytes in all: 638 for the two members, 110 for the directory and 22 for the end record.
    // The half at 385 ends inside conv1.npy, so the second member and the directory are gone.
    const std::string whole = zip({{"conv1.npy", conv}, {"bias1.npy", bias}});
    save(folder, "cut.npz", whole.substr(0, whole.size() / 2));
}

// TzArchive writes these files itself, so they are counted here and not by save(). An empty string
// from write() is taken as success.
void modelArchives(const std::string& folder)
{
    // A small graph-like payload: compressible text and binary.
    QByteArray graph;
    for (int i = 0; i < 64; ++i)
        graph += "node" + QByteArray::number(i) + '\0' + char(i * 7);
    // The harness opens its input with this same password; with another one its runs would not get
    // past the cipher into the contents.
    const QByteArray password(vlfuzz::kModelPassword);
    struct Archive {
        const char* name;
        QByteArray password;
        bool deflate;
    };
    const Archive archives[] = {{"deflated.tz", password, true}, {"stored.tz", password, false},
                                {"plain.tz", QByteArray(), true}};
    for (const Archive& a : archives) {
        const QString path = QDir(QString::fromStdString(folder)).filePath(a.name);
        if (TzArchive::write(path, a.password, {{"model.pb", graph}}, a.deflate).isEmpty())
            ++g_written;
    }
    // A second member after the graph, though the harness asks for the first entry alone.
    const QString two = QDir(QString::fromStdString(folder)).filePath("two.tz");
    if (TzArchive::write(two, password, {{"model.pb", graph}, {"extra.txt", "x"}}).isEmpty())
        ++g_written;
}

// Pairs packed from small archives, as the harness takes them: the network
// file's length (4 bytes, little-endian), the network file, the matrix file.
void packedWeights(const std::string& folder)
{
    const QDir dir(QString::fromStdString(folder));
    // One list per archive, holding the shapes of its tensors. The last archive has three: a 5 x 5
    // kernel, a vector of 3 and a 3 x 3 kernel.
    const std::vector<std::vector<std::vector<size_t>>> shapes = {{{3, 3, 4, 8}, {8}}, {{1, 1, 2, 4}}, {{5, 5, 3, 3}, {3}, {3, 3, 3, 4}}};
    int n = 0;
    for (const auto& members : shapes) {
        NumpyArchive archive;
        int k = 0;
        for (const auto& shape : members) {
            // 4 is the size of a value in bytes; it has to agree with the <f4 set below and with
            // the float pointer that fills the array.
            NumpyArray a(shape, 4, false);
            a.descr = "<f4";
            float* v = reinterpret_cast<float*>(a.data->data());
            // Values from -0.5 up to 16/17 - 0.5, about 0.44, repeating every 17 items.
            for (size_t i = 0; i < a.valueCount; ++i)
                v[i] = float(i % 17) / 17.f - 0.5f;
            archive["layer" + std::to_string(k++)] = a;
        }
        const QString bin = dir.filePath(QStringLiteral("pack%1.bin").arg(n));
        WeightTable table;
        QString error;
        // The pair is written into the corpus folder first. After a failure n stays as it is, so
        // the next archive takes over the same number.
        if (!WeightTable::pack(bin, archive, 4096, table, error) || !table.writePair(bin, error)) {
            std::fprintf(stderr, "packing failed: %s\n", qPrintable(error));
            continue;
        }
        QFile net(bin), mat(WeightTable::matrixPath(bin));
        if (!net.open(QIODevice::ReadOnly) || !mat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray netBytes = net.readAll(), matBytes = mat.readAll();
        // The two files served just to get the bytes; left in place they would count as corpus
        // inputs without the length in front.
        net.remove();
        mat.remove();
        std::string seed(4, '\0');
        // Copied in the host's byte order, as the harness reads it back with memcpy; on a
        // little-endian machine that is the order the format names.
        const uint32_t len = uint32_t(netBytes.size());
        std::memcpy(&seed[0], &len, 4);
        seed += netBytes.toStdString() + matBytes.toStdString();
        save(folder, "pair" + std::to_string(n), seed);
        // The length in front survives the cut. The harness limits it to the bytes that remain, so
        // a cut inside the network file leaves the matrix file empty.
        save(folder, "pair" + std::to_string(n) + "-cut", seed.substr(0, seed.size() * 3 / 4));
        ++n;
    }
}


// ---- filter modules

struct Res
{
    // peModule groups resources by the exact text of the type, and elfModule makes it part of the
    // section's name.
    std::string type;
    unsigned id;
    std::string data;
};

// One property record: vendor, key, a zero id, the length of the data, then the data itself.
std::string piplProperty(uint32_t key, const std::string& data)
{
    std::string p;
    le32(p, piFourCC('8', 'B', 'I', 'M'));
    le32(p, key);
    le32(p, 0);
    le32(p, data.size());
    return p + data;
}

// A PiPL of a filter taking 16-bit RGB, with a terminology record naming aete 16000.
std::string pipl(const std::string& entry, const std::string& name, const std::string& category)
{
    // terms starts as 16 zero bytes, of which two are filled in below.
    std::string props, mode, terms(16, '\0');
    // Adds one to four zeros, so the name always ends in a zero and fills whole groups of four:
    // PluginMain has 10 characters and gets 2, a name of 8 would get 4.
    props += piplProperty(piFourCC('8', '6', '6', '4'), entry + std::string(4 - entry.size() % 4, '\0'));
    // The name and the category carry their length in one leading byte, so neither may exceed 255
    // characters.
    props += piplProperty(piFourCC('n', 'a', 'm', 'e'), char(name.size()) + name);
    props += piplProperty(piFourCC('c', 'a', 't', 'g'), char(category.size()) + category);
    le16(mode, 0x1000);
    le16(mode, 0);
    props += piplProperty(piFourCC('m', 'o', 'd', 'e'), mode);
    // 16000 is 0x3e80, stored as 80 3e. It must be the id of the aete resource that filterModules
    // adds.
    terms[12] = char(16000 & 0xff);
    terms[13] = char(16000 >> 8);
    props += piplProperty(piFourCC('h', 's', 't', 'm'), terms);
    std::string out;
    le16(out, 1);
    le32(out, 0); // version
    // Must equal the number of piplProperty calls above.
    le32(out, 5); // properties
    return out + props;
}

std::string aete(const std::string& suite, const std::string& description)
{
    // Eight zero bytes, then two strings that each have a one-byte length in front, so 255
    // characters is the limit for both.
    std::string d(8, '\0');
    d += char(suite.size()) + suite + char(description.size()) + description;
    return d;
}

// A Windows module (PE32+) holding only a .rsrc section: type (named) / id /
// one language / data, as a resource compiler lays it out.
std::string peModule(const std::vector<Res>& resources)
{
    // Where the section lies in memory and where in the file. The data entries use the first, the
    // section header holds both.
    const unsigned rva = 0x1000, rawAt = 0x200;
    // The section: directories first, then the type names, then the data.
    std::vector<std::string> types;
    // Distinct types in order of first use; the same order rules typeDir, nameAt and the root
    // entries.
    for (const Res& r : resources)
        if (std::find(types.begin(), types.end(), r.type) == types.end())
            types.push_back(r.type);
    std::string dirs, names, blobs, entries;
    // A directory header of 16 bytes: 12 zeros, then the number of named entries and the number of
    // entries with ids. Named entries come first in a directory.
    auto dirHeader = [](std::string& out, unsigned named, unsigned ids) {
        out += std::string(12, '\0');
        le16(out, named);
        le16(out, ids);
    };
    // Sizes: root (16 + 8t), per type (16 + 8n), per resource a language
    // directory (16 + 8) and a data entry (16).
    size_t at = 16 + 8 * types.size();
    std::vector<size_t> typeDir;
    for (const std::string& t : types) {
        typeDir.push_back(at);
        at += 16 + 8 * size_t(std::count_if(resources.begin(), resources.end(), [&](const Res& r) { return r.type == t; }));
    }
    std::vector<size_t> langDir, dataEntry;
    for (size_t i = 0; i < resources.size(); ++i) {
        langDir.push_back(at);
        at += 24;
    }
    for (size_t i = 0; i < resources.size(); ++i) {
        dataEntry.push_back(at);
        at += 16;
    }
    // A name is a 16-bit count of characters and then 16-bit characters, without a closing zero.
    // PIPL takes 10 bytes, so in the example aete starts at 170.
    std::vector<size_t> nameAt;
    for (const std::string& t : types) {
        nameAt.push_back(at + names.size());
        le16(names, unsigned(t.size()));
        for (const char c : t)
            le16(names, uchar(c));
    }
    // From here at is where the blobs begin, 180 in the example.
    at += names.size();
    std::vector<size_t> blobAt;
    for (const Res& r : resources) {
        // Each blob starts at a multiple of 8 from the start of the section; the first one in the
        // example gets 4 bytes of padding and lands at 184.
        while ((at + blobs.size()) % 8)
            blobs += '\0';
        blobAt.push_back(at + blobs.size());
        blobs += r.data;
    }
    // The writes from here on must follow the order and sizes laid out above, or the stored
    // offsets point to the wrong places.
    dirHeader(dirs, unsigned(types.size()), 0);
    for (size_t t = 0; t < types.size(); ++t) {
        // The high bit marks the first field as the offset of a name instead of an id, and the
        // second as the offset of a subdirectory instead of a data entry.
        le32(dirs, 0x80000000u | nameAt[t]);
        le32(dirs, 0x80000000u | typeDir[t]);
    }
    for (size_t t = 0; t < types.size(); ++t) {
        std::vector<size_t> of;
        for (size_t i = 0; i < resources.size(); ++i)
            if (resources[i].type == types[t])
                of.push_back(i);
        dirHeader(dirs, 0, unsigned(of.size()));
        for (const size_t i : of) {
            le32(dirs, resources[i].id);
            le32(dirs, 0x80000000u | langDir[i]);
        }
    }
    for (size_t i = 0; i < resources.size(); ++i) {
        dirHeader(dirs, 0, 1);
        // Language id 0x409, US English. The offset that follows has no high bit, so it leads to a
        // data entry and ends the tree.
        le32(dirs, 0x409);
        le32(dirs, dataEntry[i]);
    }
    for (size_t i = 0; i < resources.size(); ++i) {
        // A data entry holds an address in memory, not an offset in the section as the directories
        // do: a blob at 184 (0xb8) is given as 0x10b8.
        le32(dirs, rva + blobAt[i]);
        le32(dirs, resources[i].data.size());
        le32(dirs, 0);
        le32(dirs, 0);
    }
    const std::string section = dirs + names + blobs;

    std::string out(0x40, '\0');
    out[0] = 'M';
    out[1] = 'Z';
    // The field at 0x3c says where the PE signature starts, here right after the 64-byte DOS
    // header.
    out[0x3c] = 0x40;
    out += std::string("PE\0\0", 4);
    le16(out, 0x8664); // machine
    le16(out, 1);      // sections
    le32(out, 0);
    le32(out, 0);
    le32(out, 0);
    // 240 is 112 bytes of fixed fields and 16 data directories of 8 bytes each.
    le16(out, 240); // optional header
    // Flags for an executable image that is a DLL and can handle large addresses.
    le16(out, 0x2022);
    std::string opt(240, '\0');
    opt[0] = 0x0b;
    opt[1] = 0x02; // PE32+
    std::string dir;
    le32(dir, 16);
    // Offset 108 holds the number of data directories that follow.
    opt.replace(108, 4, dir);
    dir.clear();
    le32(dir, rva);
    le32(dir, section.size());
    // The resource table is data directory 2, hence 16 bytes past the first one at 112.
    opt.replace(112 + 16, 8, dir);
    out += opt;
    std::string header(".rsrc\0\0\0", 8);
    le32(header, section.size()); // virtual size
    le32(header, rva);
    le32(header, section.size()); // raw size
    le32(header, rawAt);
    // Relocations, line numbers and section flags, all left at zero.
    header += std::string(16, '\0');
    out += header;
    // The headers take 64 + 4 + 20 + 240 + 40 = 368 bytes, so 144 zeros bring the section to
    // 0x200, the raw offset given in its header.
    out += std::string(rawAt - out.size(), '\0');
    return out + section;
}

// The low half goes first, in keeping with le32.
void le64(std::string& s, uint64_t v)
{
    le32(s, v & 0xffffffffu);
    le32(s, v >> 32);
}

// A native module (64-bit little-endian ELF) with each resource in a section
// ".rsrc.<type>.<id>".
std::string elfModule(const std::vector<Res>& resources)
{
    // The table opens with a zero byte so that offset 0 is the empty name, which the null section
    // uses.
    std::string strtab(1, '\0');
    std::vector<size_t> nameAt;
    for (const Res& r : resources) {
        nameAt.push_back(strtab.size());
        strtab += ".rsrc." + r.type + "." + std::to_string(r.id) + '\0';
    }
    const size_t shstrName = strtab.size();
    strtab += std::string(".shstrtab") + '\0';
    std::string body;
    std::vector<size_t> dataAt;
    for (const Res& r : resources) {
        // body follows the ELF header of 64 bytes, so offsets in the file are 64 more than those
        // in body.
        dataAt.push_back(64 + body.size());
        body += r.data;
    }
    const size_t strAt = 64 + body.size();
    body += strtab;
    // Aligns the section headers to 8 bytes. strAt is already fixed, and the padding isn't part of
    // the string table's size.
    while (body.size() % 8)
        body += '\0';
    const size_t shoff = 64 + body.size();
    // The resources, the null section in front and the section of names at the end.
    const unsigned count = unsigned(resources.size()) + 2;
    // The literal is split because the E of ELF would otherwise be read as another hex digit of
    // \x7f. The last three bytes say 64-bit, little-endian and version 1; nine zeros complete the
    // 16 identification bytes.
    std::string out("\x7f" "ELF\x02\x01\x01", 7);
    out += std::string(9, '\0');
    le16(out, 3);    // shared object
    le16(out, 0x3e); // x86-64
    le32(out, 1);
    le64(out, 0); // entry
    le64(out, 0); // program headers
    le64(out, shoff);
    le32(out, 0);
    // Sizes of this header and of a program header, the number of program headers, then the size
    // and number of section headers.
    le16(out, 64);
    le16(out, 56);
    le16(out, 0);
    le16(out, 64);
    le16(out, count);
    le16(out, count - 1); // the names' section is the last
    out += body;
    // Writes one section header of 64 bytes, the entry size announced above. The calls below have
    // to match count and keep the names' section last.
    auto sectionHeader = [&](size_t name, unsigned type, size_t offset, size_t size) {
        le32(out, unsigned(name));
        le32(out, type);
        le64(out, 0); // flags
        le64(out, 0); // address
        le64(out, offset);
        le64(out, size);
        le32(out, 0);
        le32(out, 0);
        le64(out, 1);
        le64(out, 0);
    };
    sectionHeader(0, 0, 0, 0);
    for (size_t i = 0; i < resources.size(); ++i)
        sectionHeader(nameAt[i], 1 /* bits */, dataAt[i], resources[i].data.size());
    sectionHeader(shstrName, 3 /* names */, strAt, strtab.size());
    return out;
}

void filterModules(const std::string& folder)
{
    const std::vector<Res> one = {{"PIPL", 16000, pipl("PluginMain", "Soften", "Velmora Labs")},
                                  {"aete", 16000, aete("Velmora", "Softens the image")}};
    std::vector<Res> two = one;
    // PiPL differs from PIPL in case, so peModule gives it a type directory of its own: this
    // module has three types.
    two.push_back({"PiPL", 16001, pipl("SharpenMain", "Sharpen", "Velmora Labs")});
    for (const auto& [name, module] : {std::pair<std::string, std::string>{"one.pe", peModule(one)},
                                       {"two.pe", peModule(two)},
                                       {"one.elf", elfModule(one)},
                                       {"two.elf", elfModule(two)}}) {
        save(folder, name, module);
        // The section headers stand at the end of an ELF file, so the cut takes away part of them;
        // in a PE file it takes the tail of the resource data.
        save(folder, name + "-cut", module.substr(0, module.size() * 3 / 4));
    }
}

// ---- shared-memory exchanges: chunks of a 16-bit length and the bytes

void chunk(std::string& out, const std::string& bytes)
{
    // The length has 16 bits, so a chunk must stay below 65536 bytes; the largest planes here have
    // 96.
    le16(out, unsigned(bytes.size()));
    out += bytes;
}

// The guard bytes follow the payload directly, and an empty payload becomes the guard alone.
std::string withGuard(std::string bytes)
{
    return bytes + std::string(kIPCGuardBytes, char(kIPCGuardValue));
}

// The count is the size of the payload in the next chunk, or 1 for a single record. The bytes are
// those of the struct in memory, so the seeds follow this build's layout.
std::string infoOf(uint64_t count)
{
    IPCInfo info{count, 0, 0, 0xFFFFFFFFu, 0};
    return std::string(reinterpret_cast<const char*>(&info), sizeof info);
}

// A raw copy of the value's memory, fit for plain structs without pointers.
template <typename T>
std::string bytesOf(const T& value)
{
    return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

void sharedMemory(const std::string& folder)
{
    // The Photoshop plug-in's channels for documents of 8 and 16 bits, with and without a mask.
    for (const int depth : {1, 2}) {
        for (const bool withMask : {false, true}) {
            // depth is the number of bytes in a sample. Rows of 7 samples are padded to 8, giving
            // 8 or 16 bytes a row.
            const int width = 7, height = 5, rowBytes = 8 * depth;
            IPCParams record{};
            record.uiMode = 1;
            record.width = width;
            record.height = height;
            record.rowBytes = rowBytes;
            record.bitDepthMode = depth;
            record.hasMask = withMask;
            record.deNoiseParams = {0.5, 0.25, 0.125, 1, 2, 3, 0, 0.75};
            std::string plane;
            for (int i = 0; i < rowBytes * height; ++i)
                plane += char(i * 13);
            // A leading 0 marks this exchange; the masking seeds below start with 1.
            std::string seed(1, '\0');
            // Four channels in a fixed order, each an info chunk and a guarded payload: record,
            // image, mask and an empty one. Without a mask the third stays in place with a count
            // of 0, so the chunks after it don't shift.
            chunk(seed, infoOf(1));
            chunk(seed, withGuard(bytesOf(record)));
            chunk(seed, infoOf(plane.size()));
            chunk(seed, withGuard(plane));
            chunk(seed, infoOf(withMask ? plane.size() : 0));
            chunk(seed, withGuard(withMask ? plane : std::string()));
            chunk(seed, infoOf(0));
            chunk(seed, withGuard(std::string()));
            const std::string name = "photoshop" + std::to_string(8 * depth) + (withMask ? "-mask" : "");
            save(folder, name, seed);
            save(folder, name + "-cut", seed.substr(0, seed.size() * 2 / 3));
        }
    }
    // The masking program's answer for a 6 x 3 image: applied, and cancelled.
    for (const uint8_t status : {0, 1}) {
        // Both strides are padded: 6 mask bytes to 8, and 6 pixels of 4 bytes, 24, to 32.
        const int width = 6, height = 3, maskRowBytes = 8, rowBytes = 32;
        IPCMaskingParams record{};
        record.uiMode = 4;
        record.status = status;
        record.width = width;
        record.height = height;
        record.rowBytes = rowBytes;
        record.hasMask = 1;
        record.maskRowBytes = maskRowBytes;
        // Width and height are stored less one, here 5 and 2. No info chunks follow in this
        // exchange, just three guarded payloads.
        std::string seed = {char(1), char(width - 1), char(height - 1)};
        std::string argb, mask;
        for (int i = 0; i < rowBytes * height; ++i)
            argb += char(i * 7);
        for (int i = 0; i < maskRowBytes * height; ++i)
            mask += char(i * 31);
        chunk(seed, withGuard(bytesOf(record)));
        chunk(seed, withGuard(argb));
        chunk(seed, withGuard(mask));
        save(folder, "masking-" + std::to_string(status), seed);
        save(folder, "masking-" + std::to_string(status) + "-cut", seed.substr(0, seed.size() / 2));
    }
}

// ---- the filter host: scripted filters (fuzz_filterhost.cpp's requests)

enum Request : char { End, InRect, OutRect, MaskRect, Rect32, Planes, Rates, Advance, Buffer, Handle, Write, Read, Suite };

std::string rect16(int top, int left, int bottom, int right)
{
    std::string s;
    // The order is top, left, bottom, right. Masking keeps the two's complement of a negative
    // edge: -1 becomes ff ff.
    for (int v : {top, left, bottom, right})
        le16(s, unsigned(v) & 0xffff);
    return s;
}

void filterHost(const std::string& folder)
{
    for (const int mode : {0, 1, 2, 3}) {
        // Modes 0 and 1 get three planes, 2 and 3 a single one. The height is even, so the two
        // bands have 6 rows each.
        const int width = 20, height = 12, planes = mode < 2 ? 3 : 1;
        // The sizes go in less one, here 19 and 11, so that a byte can stand for 1 to 256.
        std::string head = {char(mode), char(width - 1), char(height - 1)};
        // Parameters writes its settings, Prepare ends, Start asks for the
        // whole image in two bands, Continue gives them back.
        std::string params = {Write, 0, Write, 1, 0};
        le32(params, 0x6c6f6e67);
        le32(params, 42);
        params += {Write, 3, 0};
        le32(params, 0x74657874);
        params += {5, 'h', 'e', 'l', 'l', 'o'};
        // The first End closes Parameters, the second is the whole of Prepare.
        params += {Write, 7, 0, 1, End, End};
        std::string start = {InRect};
        start += rect16(0, 0, height / 2, width);
        start += OutRect;
        start += rect16(0, 0, height / 2, width);
        // First and last plane, given twice: 0 and 2 with three planes, 0 and 0 with one.
        start += {Planes, 0, char(planes - 1), 0, char(planes - 1), Advance, End};
        std::string next = {InRect};
        next += rect16(height / 2, 0, height, width);
        next += OutRect;
        next += rect16(height / 2, 0, height, width);
        next += {Advance, End, InRect};
        // Empty areas after the second band: the script has nothing more to ask for.
        next += rect16(0, 0, 0, 0);
        next += OutRect;
        next += rect16(0, 0, 0, 0);
        next += End;
        // The parts are joined in the order the host calls the filter, since each call goes on
        // reading where the last one stopped.
        save(folder, "bands-mode" + std::to_string(mode), head + params + start + next);
    }
    // Buffers, handles and the buffer suite, then a descriptor read back.
    std::string memory = {0, 7, 7, Buffer, 0, char(100), 64, Buffer, 1, 0, 0, Handle, 0, char(100), 32, Handle, 1, 0, 1,
                          char(100), 48, 0, Suite, 1, char(100), 16, char(100), 8, Suite, 0, 0, Buffer, 2, 0};
    memory += {Write, 0, Write, 1, 0};
    le32(memory, 0x61626364);
    le32(memory, 7);
    memory += {Write, 7, 0, 0, Read, 1, 0, 2, 1, 0, 0, 0, 2, 0, 0, 0, 1, 0, 3, End};
    save(folder, "memory", memory);
    // A descriptor handle of the input's bytes, and 32-bit areas past the image.
    std::string descriptor = {2, 3, 3, Read, 0, 24, 0};
    // These words go in high byte first, the opposite of le32.
    for (uint32_t w : {0x6162636du, 0x6c6f6e67u, 0u, 4u})
        for (int shift = 24; shift >= 0; shift -= 8)
            descriptor += char(w >> shift);
    descriptor += {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    descriptor += {Rect32, 4};
    // Edges before and far beyond a small image; 70000 doesn't fit the 16 bits of rect16, and -3
    // becomes fd ff ff ff.
    for (int v : {-3, -3, 70000, 9})
        le32(descriptor, unsigned(v));
    descriptor += {Advance, End};
    save(folder, "descriptor-rect32", descriptor);
}

// ---- the update check: flags, the package list's length, the list, the reply

void updateReplies(const std::string& folder)
{
    const std::string installed = "<Packages><ApplicationName>Velmora Lumetra</ApplicationName>"
                                  "<ApplicationVersion>1.0.0</ApplicationVersion>"
                                  "<Package><Name>core</Name><Version>1.2.3</Version></Package>"
                                  "<Package><Name>models</Name><Version>2.0</Version></Package></Packages>";
    // Leaves the Updates element open; newer and same each add their packages and close it.
    const std::string head = "<Updates><ApplicationName>Velmora Lumetra</ApplicationName>"
                             "<ApplicationVersion>1.0.0</ApplicationVersion><Checksum>true</Checksum>";
    // 1.10.0 is later than the installed 1.2.3 by number but sorts before it as text.
    const std::string newer = head + "<PackageUpdate><Name>core</Name><Version>1.10.0</Version>"
                                     "<Description>Faster export</Description></PackageUpdate></Updates>";
    // core is at the installed version, while extra isn't in the installed list.
    const std::string same = head + "<PackageUpdate><Name>core</Name><Version>1.2.3</Version></PackageUpdate>"
                                    "<PackageUpdate><Name>extra</Name><Version>1</Version>"
                                    "<Description>New</Description></PackageUpdate></Updates>";
    // The reply has no length of its own and runs to the end of the input; an empty list puts it
    // at byte 3.
    const auto seed = [](int flags, const std::string& list, const std::string& reply) {
        std::string s(1, char(flags));
        le16(s, unsigned(list.size()));
        return s + list + reply;
    };
    save(folder, "newer", seed(3, installed, newer));
    save(folder, "same-loud", seed(2, installed, same));
    save(folder, "not-xml", seed(0, installed, "<html><body>502 Bad Gateway</body></html>"));
    // The list stays whole and the reply breaks off halfway, with elements left open.
    save(folder, "cut", seed(1, installed, newer.substr(0, newer.size() / 2)));
    save(folder, "no-list", seed(1, "", newer));
}

// ---- the single-instance message: the split point, the bytes

void singleAppMessages(const std::string& folder)
{
    // The first byte is the split point. The parts of the message are joined by bars and a zero
    // byte ends it.
    save(folder, "two-files", std::string(1, char(9)) + "/opt/vl/VelmoraLumetra|/photos/a.jpg|/photos/b.NEF" + '\0');
    // Bytes follow the closing zero here, so the message ends before the input does.
    save(folder, "lightroom", std::string(1, char(3)) + "/opt/vl|--lightroom|/photos/c.tif" + '\0' + "tail");
    // Names outside ASCII in UTF-8, and a path with a parent step in it.
    save(folder, "unicode", std::string(1, char(0)) + "/opt/vl|/fotos/\xc3\xa9t\xc3\xa9.png|/x/../y.psd" + '\0');
    // No closing zero, so the message never becomes complete.
    save(folder, "incomplete", std::string(1, char(5)) + "/opt/vl|/photos/a.jpg");
}

// The generated networks' frozen graphs, whole and cut short.
void frozenGraphs(const std::string& folder, const std::string& graphs)
{
    // The graphs folder must exist, as the iterator throws otherwise; main creates just the corpus
    // folder.
    for (const auto& entry : std::filesystem::directory_iterator(graphs)) {
        if (entry.path().extension() != ".pb")
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        // The extra parentheses keep this from being parsed as the declaration of a function.
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string name = entry.path().stem().string();
        save(folder, name, bytes);
        save(folder, name + "-cut", bytes.substr(0, bytes.size() / 2));
    }
}

// The writer of each harness whose seeds are "formats" in fuzz/harnesses.txt,
// by its name there (tests/build/fuzzharnesses checks that every such harness
// has its row).
const std::map<std::string, void (*)(const std::string&)> kWriters = {
    {"preset", presets},
    {"npz", npzs},
    {"modelarchive", modelArchives},
    {"packedweights", packedWeights},
    {"filtermodule", filterModules},
    {"sharedmemory", sharedMemory},
    {"filterhost", filterHost},
    {"updatereply", updateReplies},
    {"singleapp", singleAppMessages},
};

} // namespace

int main(int argc, char** argv)
{
    // Handled apart from kWriters, whose functions take one folder, because this kind also needs
    // the folder of graphs.
    if (argc == 4 && std::string(argv[1]) == "frozengraph") {
        std::filesystem::create_directories(argv[2]);
        frozenGraphs(argv[2], argv[3]);
        std::printf("%d seeds in %s\n", g_written, argv[2]);
        return g_written > 0 ? 0 : 1;
    }
    // A wrong number of arguments gives the same end iterator as an unknown kind, so both lead to
    // the usage text.
    const auto writer = argc == 3 ? kWriters.find(argv[1]) : kWriters.end();
    if (writer == kWriters.end()) {
        // The list of kinds comes from the map, so a new row shows up in the usage text by itself.
        std::string kinds;
        for (const auto& w : kWriters)
            kinds += (kinds.empty() ? "" : "|") + w.first;
        std::fprintf(stderr, "usage: fuzz_seeds_formats %s <corpus folder>\n"
                             "       fuzz_seeds_formats frozengraph <corpus folder> <graphs folder>\n",
                     kinds.c_str());
        return 2;
    }
    // Has to come before the writer runs: std::ofstream doesn't create folders.
    std::filesystem::create_directories(argv[2]);
    writer->second(argv[2]);
    std::printf("%d seeds in %s\n", g_written, argv[2]);
    // A run that wrote nothing counts as failed, so an empty corpus doesn't pass unnoticed.
    return g_written > 0 ? 0 : 1;
}
