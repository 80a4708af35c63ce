// Writes the seed corpora of the harnesses of the program's own formats:
//   fuzz_seeds_formats preset <corpus folder>   preset files (.tpr)
//   fuzz_seeds_formats npz <corpus folder>      numpy weight archives (.npz)
//   fuzz_seeds_formats modelarchive <folder>    encrypted model archives
//   fuzz_seeds_formats packedweights <folder>   packed weight file pairs
#include "fuzzinput.h"
#include "nn/tglweights.h"
#include "tzarchive.h"
#include <zlib.h>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

int g_written = 0;

void save(const std::string& folder, const std::string& name, const std::string& bytes)
{
    std::ofstream out(folder + "/" + name, std::ios::binary);
    if (out << bytes)
        ++g_written;
}

void presets(const std::string& folder)
{
    const std::string meta = R"({"guid":"{5b0c}","name":"Warm","locked":"false","collection":"Mine"})";
    const std::string data = R"({"temperature":12.5,"saturation":-20,"contrast":0.3,"modelType":2,)"
                             R"("toneCurve":[[0,0],[0.5,0.6],[1,1]],"tint":{"type":"QColor","value":"#ff8800"}})";
    save(folder, "plain.tpr", meta + "\n" + data + "\n");
    save(folder, "crlf.tpr", meta + "\r\n" + data + "\r\n");
    save(folder, "bom.tpr", "\xEF\xBB\xBF" + meta + "\n" + data + "\n");
    save(folder, "huge.tpr", meta + "\n" + R"({"temperature":1e308,"saturation":-5,"modelType":99999})" + "\n");
    save(folder, "cut.tpr", meta + "\n" + data.substr(0, data.size() / 2));
    save(folder, "meta-only.tpr", meta);
}

void le16(std::string& s, unsigned v)
{
    s += char(v & 0xff);
    s += char((v >> 8) & 0xff);
}

void le32(std::string& s, unsigned long v)
{
    le16(s, unsigned(v & 0xffff));
    le16(s, unsigned((v >> 16) & 0xffff));
}

std::string npy(const std::string& descr, const std::string& shape, size_t bytes, bool fortran = false)
{
    std::string header = "{'descr': '" + descr + "', 'fortran_order': " + (fortran ? "True" : "False")
                         + ", 'shape': " + shape + ", }";
    while ((10 + header.size() + 1) % 64)
        header += ' ';
    header += '\n';
    std::string out("\x93NUMPY\x01\x00", 8);
    le16(out, unsigned(header.size()));
    out += header;
    for (size_t i = 0; i < bytes; ++i)
        out += char((i * 37) & 0xff);
    return out;
}

// A zip of stored members, with its central directory unless told otherwise.
std::string zip(const std::vector<std::pair<std::string, std::string>>& members, bool directory = true)
{
    std::string out, central;
    for (const auto& [name, body] : members) {
        const unsigned long crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()));
        const unsigned long offset = out.size();
        std::string common;
        le16(common, 20);
        le16(common, 0); // flags
        le16(common, 0); // stored
        le32(common, 0); // time and date
        le32(common, crc);
        le32(common, body.size());
        le32(common, body.size());
        le16(common, unsigned(name.size()));
        le16(common, 0); // extra
        out += std::string("PK\x03\x04", 4) + common + name + body;
        central += std::string("PK\x01\x02", 4);
        le16(central, 20);
        central += common;
        le16(central, 0); // comment
        le16(central, 0); // disk
        le16(central, 0); // internal attributes
        le32(central, 0); // external attributes
        le32(central, offset);
        central += name;
    }
    if (!directory)
        return out;
    const unsigned long at = out.size();
    out += central + std::string("PK\x05\x06", 4);
    le32(out, 0);
    le16(out, unsigned(members.size()));
    le16(out, unsigned(members.size()));
    le32(out, central.size());
    le32(out, at);
    le16(out, 0);
    return out;
}

void npzs(const std::string& folder)
{
    const std::string conv = npy("<f4", "(3, 3, 2, 4)", 3 * 3 * 2 * 4 * 4);
    const std::string bias = npy("<f4", "(4,)", 16);
    save(folder, "weights.npz", zip({{"conv1.npy", conv}, {"bias1.npy", bias}}));
    save(folder, "nodir.npz", zip({{"conv1.npy", conv}}, false));
    save(folder, "fortran.npz", zip({{"w.npy", npy("<f4", "(2, 3)", 24, true)}}));
    save(folder, "scalar.npz", zip({{"s.npy", npy("<f8", "()", 8)}}));
    save(folder, "bigendian.npz", zip({{"b.npy", npy(">f4", "(2,)", 8)}}));
    save(folder, "bytes.npz", zip({{"u.npy", npy("|u1", "(5, 1)", 5)}}));
    const std::string whole = zip({{"conv1.npy", conv}, {"bias1.npy", bias}});
    save(folder, "cut.npz", whole.substr(0, whole.size() / 2));
}

void modelArchives(const std::string& folder)
{
    // A small graph-like payload: compressible text and binary.
    QByteArray graph;
    for (int i = 0; i < 64; ++i)
        graph += "node" + QByteArray::number(i) + '\0' + char(i * 7);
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
    const QString two = QDir(QString::fromStdString(folder)).filePath("two.tz");
    if (TzArchive::write(two, password, {{"model.pb", graph}, {"extra.txt", "x"}}).isEmpty())
        ++g_written;
}

// Pairs packed from small archives, as the harness takes them: the network
// file's length (4 bytes, little-endian), the network file, the matrix file.
void packedWeights(const std::string& folder)
{
    const QDir dir(QString::fromStdString(folder));
    const std::vector<std::vector<std::vector<size_t>>> shapes = {{{3, 3, 4, 8}, {8}}, {{1, 1, 2, 4}}, {{5, 5, 3, 3}, {3}, {3, 3, 3, 4}}};
    int n = 0;
    for (const auto& members : shapes) {
        NumpyArchive archive;
        int k = 0;
        for (const auto& shape : members) {
            NumpyArray a(shape, 4, false);
            a.descr = "<f4";
            float* v = reinterpret_cast<float*>(a.data->data());
            for (size_t i = 0; i < a.valueCount; ++i)
                v[i] = float(i % 17) / 17.f - 0.5f;
            archive["layer" + std::to_string(k++)] = a;
        }
        const QString bin = dir.filePath(QStringLiteral("pack%1.bin").arg(n));
        WeightTable table;
        QString error;
        if (!WeightTable::pack(bin, archive, 4096, table, error) || !table.writePair(bin, error)) {
            std::fprintf(stderr, "packing failed: %s\n", qPrintable(error));
            continue;
        }
        QFile net(bin), mat(WeightTable::matrixPath(bin));
        if (!net.open(QIODevice::ReadOnly) || !mat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray netBytes = net.readAll(), matBytes = mat.readAll();
        net.remove();
        mat.remove();
        std::string seed(4, '\0');
        const uint32_t len = uint32_t(netBytes.size());
        std::memcpy(&seed[0], &len, 4);
        seed += netBytes.toStdString() + matBytes.toStdString();
        save(folder, "pair" + std::to_string(n), seed);
        save(folder, "pair" + std::to_string(n) + "-cut", seed.substr(0, seed.size() * 3 / 4));
        ++n;
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: fuzz_seeds_formats preset|npz|modelarchive|packedweights <corpus folder>\n");
        return 2;
    }
    const std::string kind = argv[1];
    std::filesystem::create_directories(argv[2]);
    if (kind == "preset")
        presets(argv[2]);
    else if (kind == "npz")
        npzs(argv[2]);
    else if (kind == "modelarchive")
        modelArchives(argv[2]);
    else if (kind == "packedweights")
        packedWeights(argv[2]);
    else
        return 2;
    std::printf("%d seeds in %s\n", g_written, argv[2]);
    return g_written > 0 ? 0 : 1;
}
