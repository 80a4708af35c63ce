// Writes the networks of the AI adjustment as frozen TensorFlow graphs: the
// two default model archives, encrypted with the build's model password, and
// plain graphs that the tests and benchmarks use. The weights are fixed and
// chosen by hand, so every build makes the same graphs; only operations that
// OpenCV's TensorFlow importer maps exactly are used (but in the one graph
// meant to be refused).
//
// modelgen <output folder> [<history>]: writes Lumetra_HR.tz and
// Lumetra_HDR.tz there and graphs/<name>.pb below it, and shipped-models.json
// beside the archives: the size and SHA-256 of every archive shipped under
// each name, in this generation and the earlier ones that the history file
// (kept by the build tree beside its model password) and the archives still
// in the output folder prove. Each generation's archives differ (the cipher's
// header is random, the entries carry the time), so the program knows the
// copies earlier builds left in the model cache folder only from this list.
#include "tfgraph.pb.h"
#include "tzarchive.h"
#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QSaveFile>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using tensorflow::AttrValue;
using tensorflow::NodeDef;

class GraphWriter
{
public:
    GraphWriter() { m_graph.mutable_versions()->set_producer(26); }

    // The float input, NHWC with free height and width.
    std::string input(const std::string& name)
    {
        NodeDef* n = node(name, "Placeholder");
        (*n->mutable_attr())["dtype"].set_type(tensorflow::DT_FLOAT);
        auto* shape = (*n->mutable_attr())["shape"].mutable_shape();
        for (const long d : {1L, -1L, -1L, 3L})
            shape->add_dim()->set_size(d);
        return name;
    }

    // A float constant; single values go into float_val as TensorFlow writes
    // them (the importer mishandles one-element tensor_content).
    std::string constant(const std::string& name, const std::vector<long>& shape, const std::vector<float>& values)
    {
        NodeDef* n = node(name, "Const");
        (*n->mutable_attr())["dtype"].set_type(tensorflow::DT_FLOAT);
        auto* tensor = (*n->mutable_attr())["value"].mutable_tensor();
        tensor->set_dtype(tensorflow::DT_FLOAT);
        for (const long d : shape)
            tensor->mutable_tensor_shape()->add_dim()->set_size(d);
        if (values.size() == 1)
            tensor->add_float_val(values[0]);
        else
            tensor->set_tensor_content(std::string(reinterpret_cast<const char*>(values.data()),
                                                   values.size() * sizeof(float)));
        return name;
    }

    // Conv2D with HWIO weights, NHWC data.
    std::string conv(const std::string& name, const std::string& in, int kh, int kw, int cin, int cout,
                     const std::vector<float>& weights, int stride, const char* padding)
    {
        const std::string w = constant(name + "/weights", {kh, kw, cin, cout}, weights);
        NodeDef* n = node(name, "Conv2D", {in, w});
        float32(n);
        auto* strides = (*n->mutable_attr())["strides"].mutable_list();
        for (const int s : {1, stride, stride, 1})
            strides->add_i(s);
        (*n->mutable_attr())["padding"].set_s(padding);
        (*n->mutable_attr())["data_format"].set_s("NHWC");
        return name;
    }

    std::string biasAdd(const std::string& name, const std::string& in, const std::vector<float>& bias)
    {
        const std::string b = constant(name + "/bias", {long(bias.size())}, bias);
        NodeDef* n = node(name, "BiasAdd", {in, b});
        float32(n);
        (*n->mutable_attr())["data_format"].set_s("NHWC");
        return name;
    }

    std::string op(const std::string& type, const std::string& name, const std::vector<std::string>& inputs)
    {
        float32(node(name, type, inputs));
        return name;
    }

    std::string depthToSpace(const std::string& name, const std::string& in, int block)
    {
        NodeDef* n = node(name, "DepthToSpace", {in});
        float32(n);
        (*n->mutable_attr())["block_size"].set_i(block);
        (*n->mutable_attr())["data_format"].set_s("NHWC");
        return name;
    }

    bool save(const QString& path) const
    {
        QFile f(path);
        const std::string bytes = m_graph.SerializeAsString();
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate)
            && f.write(bytes.data(), qint64(bytes.size())) == qint64(bytes.size());
    }
    QByteArray bytes() const { return QByteArray::fromStdString(m_graph.SerializeAsString()); }

private:
    NodeDef* node(const std::string& name, const std::string& type, const std::vector<std::string>& inputs = {})
    {
        NodeDef* n = m_graph.add_node();
        n->set_name(name);
        n->set_op(type);
        for (const auto& i : inputs)
            n->add_input(i);
        return n;
    }
    static void float32(NodeDef* n) { (*n->mutable_attr())["T"].set_type(tensorflow::DT_FLOAT); }

    tensorflow::GraphDef m_graph;
};

// Tensor channels run opposite to the image's: tensor channel 0 is blue.
const float LUMA[3] = {0.114f, 0.587f, 0.299f};

// The default networks: a global tone curve on luminance, added to every
// channel, plus a pull of each channel toward the luminance (a cast loses
// part of its strength). The curve is piecewise linear through (0, 0),
// (0.2, t1), (0.5, t2), (0.8, t3), (1, t4), built from ReLU hinges at the knots.
struct ToneColour
{
    float t[4];
    float chromaPull;
};

QByteArray toneColourGraph(const ToneColour& p)
{
    const float knots[5] = {0.f, 0.2f, 0.5f, 0.8f, 1.f};
    const float values[5] = {0.f, p.t[0], p.t[1], p.t[2], p.t[3]};
    float slope[4];
    for (int i = 0; i < 4; ++i)
        slope[i] = (values[i + 1] - values[i]) / (knots[i + 1] - knots[i]);
    // delta(Y) = sum of hinge weights x relu(Y - knot); the first weight is
    // the first slope minus the identity's.
    const float hinge[4] = {slope[0] - 1.f, slope[1] - slope[0], slope[2] - slope[1], slope[3] - slope[2]};

    GraphWriter g;
    const std::string x = g.input("netInput");
    std::vector<float> w1(3 * 4), b1(4), w2(4 * 3), a(3 * 3);
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k < 4; ++k)
            w1[c * 4 + k] = LUMA[c];
    for (int k = 0; k < 4; ++k) {
        b1[k] = -knots[k];
        for (int c = 0; c < 3; ++c)
            w2[k * 3 + c] = hinge[k];
    }
    for (int i = 0; i < 3; ++i)
        for (int o = 0; o < 3; ++o)
            a[i * 3 + o] = p.chromaPull * (LUMA[i] - (i == o ? 1.f : 0.f));
    std::string h = g.conv("tone/luma", x, 1, 1, 3, 4, w1, 1, "VALID");
    h = g.biasAdd("tone/knots", h, b1);
    h = g.op("Relu", "tone/hinges", {h});
    const std::string tone = g.conv("tone/delta", h, 1, 1, 4, 3, w2, 1, "VALID");
    const std::string chroma = g.conv("colour/delta", x, 1, 1, 3, 3, a, 1, "VALID");
    const std::string delta = g.op("AddV2", "delta", {tone, chroma});
    const std::string out = g.op("AddV2", "corrected", {x, delta});
    // TensorFlow graphs name their output through an Identity node.
    g.op("Identity", "netOutput", {out});
    return g.bytes();
}

// Deterministic small weights for the benchmark network.
std::vector<float> pseudoRandom(size_t n, float scale, unsigned seed)
{
    std::vector<float> v(n);
    unsigned s = seed;
    for (auto& x : v) {
        s = s * 1664525u + 1013904223u;
        x = scale * (float((s >> 8) & 0xffff) / 32768.f - 1.f);
    }
    return v;
}

bool writeTestGraphs(const QString& dir)
{
    bool ok = true;
    {
        // Output tensor channel k takes input tensor channel (k + 1) mod 3.
        GraphWriter g;
        std::vector<float> w(9, 0.f);
        for (int o = 0; o < 3; ++o)
            w[((o + 1) % 3) * 3 + o] = 1.f;
        g.conv("netOutput", g.input("netInput"), 1, 1, 3, 3, w, 1, "VALID");
        ok &= g.save(dir + "/channels.pb");
    }
    {
        // 3x - 0.5 on every channel.
        GraphWriter g;
        std::vector<float> w(9, 0.f);
        for (int c = 0; c < 3; ++c)
            w[c * 3 + c] = 3.f;
        g.biasAdd("netOutput", g.conv("gain", g.input("netInput"), 1, 1, 3, 3, w, 1, "VALID"), {-0.5f, -0.5f, -0.5f});
        ok &= g.save(dir + "/gain.pb");
    }
    {
        // The mean of each 2x2 block: half the size.
        GraphWriter g;
        std::vector<float> w(2 * 2 * 3 * 3, 0.f);
        for (int k = 0; k < 4; ++k)
            for (int c = 0; c < 3; ++c)
                w[k * 9 + c * 3 + c] = 0.25f;
        g.conv("netOutput", g.input("netInput"), 2, 2, 3, 3, w, 2, "VALID");
        ok &= g.save(dir + "/stride2.pb");
    }
    {
        // DepthToSpace has no layer in OpenCV's importer.
        GraphWriter g;
        std::vector<float> w(3 * 12, 0.f);
        for (int o = 0; o < 12; ++o)
            w[(o % 3) * 12 + o] = 1.f;
        g.depthToSpace("netOutput", g.conv("expand", g.input("netInput"), 1, 1, 3, 12, w, 1, "VALID"), 2);
        ok &= g.save(dir + "/unsupported.pb");
    }
    {
        // Two unconnected outputs and none named netOutput.
        GraphWriter g;
        const std::string x = g.input("netInput");
        g.op("Relu", "first", {x});
        g.op("Sigmoid", "second", {x});
        ok &= g.save(dir + "/twooutputs.pb");
    }
    {
        // One output, but its node has no name: a graph no TensorFlow writes.
        GraphWriter g;
        g.op("Sigmoid", "", {g.input("netInput")});
        ok &= g.save(dir + "/namelessoutput.pb");
    }
    {
        // A Reshape without its shape input: the importer reads past the
        // node's inputs.
        GraphWriter g;
        g.op("Reshape", "netOutput", {g.input("netInput")});
        ok &= g.save(dir + "/reshapeoneinput.pb");
    }
    {
        // A realistic small enhancement network: three 3x3 convolutions
        // (3 -> 24 -> 24 -> 3) and a residual connection.
        GraphWriter g;
        const std::string x = g.input("netInput");
        std::string h = g.conv("c1", x, 3, 3, 3, 24, pseudoRandom(3 * 3 * 3 * 24, 0.2f, 1), 1, "SAME");
        h = g.op("Relu", "r1", {g.biasAdd("b1", h, pseudoRandom(24, 0.05f, 2))});
        h = g.conv("c2", h, 3, 3, 24, 24, pseudoRandom(3 * 3 * 24 * 24, 0.07f, 3), 1, "SAME");
        h = g.op("Relu", "r2", {g.biasAdd("b2", h, pseudoRandom(24, 0.05f, 4))});
        h = g.conv("c3", h, 3, 3, 24, 3, pseudoRandom(3 * 3 * 24 * 3, 0.02f, 5), 1, "SAME");
        g.op("AddV2", "netOutput", {x, h});
        ok &= g.save(dir + "/enhance.pb");
    }
    return ok;
}

// The archive's entry in the shipped list; an empty object when it cannot be
// read whole.
QJsonObject archiveDigest(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const qint64 size = file.size();
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError || bytes.size() != size)
        return {};
    return {{"size", size},
            {"sha256", QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex())}};
}

void addShipped(QJsonObject& list, const QString& name, const QJsonObject& digest)
{
    if (digest.isEmpty())
        return;
    QJsonArray entries = list.value(name).toArray();
    if (!entries.contains(digest))
        entries.append(digest);
    list.insert(name, entries);
}

bool writeList(const QString& path, const QJsonObject& list)
{
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(QJsonDocument(list).toJson()) >= 0 && file.commit();
}

} // namespace

int main(int argc, char** argv)
{
    GOOGLE_PROTOBUF_VERIFY_VERSION;
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: modelgen <output folder> [<history>]\n");
        return 2;
    }
    const QString out = QFile::decodeName(argv[1]);
    const QString history = argc == 3 ? QFile::decodeName(argv[2]) : out + "/shipped-models.json";
    QJsonObject shipped;
    {
        QFile file(history);
        if (file.open(QIODevice::ReadOnly))
            shipped = QJsonDocument::fromJson(file.readAll()).object();
    }
    if (!QDir().mkpath(out + "/graphs") || !writeTestGraphs(out + "/graphs")) {
        std::fprintf(stderr, "modelgen: cannot write the graphs below %s\n", argv[1]);
        return 1;
    }
    // "Standard": a gentle lift of shadows and mid-tones, a slight pull on
    // casts. "HDR Style": stronger shadow lift and highlight compression.
    const ToneColour standard{{0.235f, 0.54f, 0.82f, 1.0f}, 0.12f};
    const ToneColour hdr{{0.28f, 0.57f, 0.78f, 0.93f}, 0.1f};
    const QByteArray password = TzArchive::modelPassword();
    for (const auto& model : {std::make_pair(QStringLiteral("Lumetra_HR"), standard),
                              std::make_pair(QStringLiteral("Lumetra_HDR"), hdr)}) {
        const QString name = model.first + ".tz";
        const QString path = out + "/" + name;
        // The archive of the generation before, shipped by that build.
        if (QFileInfo(path).isFile())
            addShipped(shipped, name, archiveDigest(path));
        // A new file: the one there before may be open in a running program.
        QFile::remove(path);
        const QString error = TzArchive::write(path, password, {{model.first + ".pb", toneColourGraph(model.second)}});
        const QJsonObject digest = error.isEmpty() ? archiveDigest(path) : QJsonObject();
        if (digest.isEmpty()) {
            std::fprintf(stderr, "modelgen: %s\n", error.isEmpty() ? "cannot read back the archive" : qPrintable(error));
            return 1;
        }
        addShipped(shipped, name, digest);
    }
    const QString list = out + "/shipped-models.json";
    if (!writeList(history, shipped) || (list != history && !writeList(list, shipped))) {
        std::fprintf(stderr, "modelgen: cannot write the list of shipped archives\n");
        return 1;
    }
    return 0;
}
