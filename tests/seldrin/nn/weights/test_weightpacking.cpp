// Packing weight archives into texels and the file pair, on the CPU: the texel
// layout the convolutions read, the byte layout of both files, and damaged pairs.
#include "seldrin/nn/tglweights.h"
#include "seldrintest/npzwriter.h"
#include "core/testpaths.h"
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <gtest/gtest.h>

using namespace npztest;

namespace {

// Tests WeightTable on the CPU, without a GL texture. Members become a NumpyArchive in memory,
// pack lays them out as four-float texels in a square matrix, writePair and readPair carry that
// table through two files, and loadArchive must equal npz_load followed by pack. The helpers state
// the expected layout on their own: startIndex finds where a tensor begins, texel reads by running
// index, element reads the source kernel, and expectKernelLayout compares the two. Archives are
// ordered by member name, so tensor numbers follow the names' byte order, not the order in which a
// test lists its members.
NumpyArchive archiveOf(const std::vector<Member>& members)
{
    NumpyArchive a;
    for (const Member& m : members) {
        NumpyArray r(m.shape, m.descr == "<f8" ? 8 : 4, m.fortran);
        r.descr = m.descr;
        // The word size above is 4 for anything but <f8, so eight |u1 bytes meet a buffer of 32;
        // the smaller size keeps the copy inside both.
        const size_t n = std::min(m.data.size(), r.byteCount());
        if (n > 0) // an empty member has no buffer to copy from
            std::memcpy(r.data->data(), m.data.data(), n);
        a[m.name] = r;
    }
    return a;
}

WeightTable packed(const std::vector<Member>& members, int maxSide = 16384)
{
    WeightTable t;
    QString error;
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot stand in a function
    // that returns a table. After a failure the caller still gets t as pack left it.
    EXPECT_TRUE(WeightTable::pack(QStringLiteral("/w/m.npz"), archiveOf(members), maxSide, t, error))
        << error.toStdString();
    return t;
}

cv::Vec4f texel(const WeightTable& t, int index)
{
    // Texels run row by row: with a side of 68, index 4608 is row 67, column 52. The side must not
    // be 0, as it is for an empty table.
    return t.texels.at<cv::Vec4f>(index / t.textureSide, index % t.textureSide);
}

int startIndex(const WeightTable& t, int tensor)
{
    // A start position holds the row in x and the column in y, so (67, 52) with side 68 gives 67 *
    // 68 + 52 = 4608.
    const QVector2D p = t.startPositions[tensor];
    return int(p.x()) * t.textureSide + int(p.y());
}

float element(const Member& k, int y, int x, int c, int o)
{
    // The source is in row-major order with the output running fastest. In a 3x3x3x16 kernel, y =
    // 1 with x, c and o at 0 is float 3 * 3 * 16 = 144, at byte 576. memcpy is used since the
    // string's bytes need not be aligned for a float.
    const int kw = int(k.shape[1]), in = int(k.shape[2]), out = int(k.shape[3]);
    float v;
    std::memcpy(&v, k.data.data() + 4 * (((size_t(y) * kw + x) * in + c) * out + o), 4);
    return v;
}

// Every texel of a kernel against the layout the convolution shaders read.
void expectKernelLayout(const WeightTable& t, int tensor, const Member& k)
{
    const int kh = int(k.shape[0]), kw = int(k.shape[1]), in = int(k.shape[2]), out = int(k.shape[3]);
    // index moves on by one per output and is not reset, so padding between blocks would show as a
    // mismatch. Twenty outputs make a block of 16 and one of 4; six inputs make two groups, the
    // second with its last two components 0. A mismatch leaves this helper, but the calling test
    // goes on.
    int index = startIndex(t, tensor);
    for (int ob = 0; ob < out; ob += 16)
        for (int l = 0; l < (in + 3) / 4; ++l)
            for (int x = 0; x < kw; ++x)
                for (int y = 0; y < kh; ++y)
                    for (int o = ob; o < std::min(ob + 16, out); ++o, ++index)
                        for (int c = 0; c < 4; ++c)
                            ASSERT_EQ(texel(t, index)[c], 4 * l + c < in ? element(k, y, x, 4 * l + c, o) : 0.0f)
                                << "block " << ob << " group " << l << " tap " << x << "," << y << " out " << o;
}

QByteArray be32(qint32 v)
{
    QByteArray b(4, '\0');
    // Highest byte first, the order QDataStream uses by default: 5 becomes 00 00 00 05. The
    // unsigned cast keeps sign bits out of the shift.
    for (int i = 0; i < 4; ++i)
        b[i] = char((quint32(v) >> (24 - 8 * i)) & 0xff);
    return b;
}

QByteArray le32(qint32 v)
{
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i)
        b[i] = char((quint32(v) >> (8 * i)) & 0xff);
    return b;
}

QByteArray qstringBytes(const QString& s)
{
    // A QString is streamed as its length in bytes, not characters, and then as big-endian UTF-16:
    // "b" becomes 00 00 00 02 00 62.
    QByteArray b = be32(s.size() * 2);
    for (QChar c : s) {
        b += char(c.unicode() >> 8);
        b += char(c.unicode() & 0xff);
    }
    return b;
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}

TEST(WeightPacking, VectorsTakeFourValuesATexel)
{
    const WeightTable t = packed({floats("b", {5}, {1, 2, 3, 4, 5})});
    EXPECT_EQ(t.tensorCount, 1);
    EXPECT_EQ(t.textureSide, 2); // E = 8 values, 2 texels
    EXPECT_EQ(texel(t, 0), cv::Vec4f(1, 2, 3, 4));
    EXPECT_EQ(texel(t, 1), cv::Vec4f(5, 0, 0, 0));
    // Only the first row of a matrix is packed.
    const WeightTable m = packed({floats("p", {2, 3}, {1, 2, 3, 4, 5, 6})});
    EXPECT_EQ(texel(m, 0), cv::Vec4f(1, 2, 3, 0));
    EXPECT_EQ(texel(m, 1), cv::Vec4f(0, 0, 0, 0));
}

TEST(WeightPacking, KernelsFollowTheConvolutionLayout)
{
    const struct
    {
        // texels is kh * kw * ceil(in / 4) * out: 3 * 3 * 8 * 64 = 4608 for the third case.
        int kh, kw, in, out, texels;
    } cases[] = {
        {3, 3, 3, 16, 144},   // one block, component 3 zero
        {3, 3, 4, 3, 27},     // three outputs: three texels a tap
        {3, 3, 32, 64, 4608}, // four blocks of 8 groups of 9 taps of 16
        {5, 5, 6, 20, 5 * 5 * 2 * 20},
        {1, 3, 5, 12, 1 * 3 * 2 * 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.kh << "x" << c.kw << "x" << c.in << "x" << c.out);
        const Member k = kernel("k", size_t(c.kh), size_t(c.kw), size_t(c.in), size_t(c.out), 7);
        const Member b = floats("l", {8}, {1, 2, 3, 4, 5, 6, 7, 8});
        const WeightTable t = packed({k, b});
        expectKernelLayout(t, 0, k);
        // The bias follows on the next texel, wherever in a row that is.
        EXPECT_EQ(startIndex(t, 1), c.texels);
        EXPECT_EQ(texel(t, c.texels), cv::Vec4f(1, 2, 3, 4));
        EXPECT_EQ(texel(t, c.texels + 1), cv::Vec4f(5, 6, 7, 8));
        if (c.in == 3) {
            for (int i = 0; i < c.texels; ++i) {
                ASSERT_EQ(texel(t, i)[3], 0.0f);
            }
        }
    }
    const WeightTable t = packed({kernel("k", 3, 3, 32, 64, 1), floats("l", {8}, std::vector<float>(8, 1))});
    // 68 * 68 = 4624 holds the 4608 texels of the kernel and the 2 of the vector, while 67 * 67 =
    // 4489 does not.
    EXPECT_EQ(t.textureSide, 68); // ceil(sqrt(4610))
    EXPECT_EQ(t.startPositions[1], QVector2D(67, 52)) << "a bias starts mid-row, row first";
}

TEST(WeightPacking, UnpackedTensorsKeepTheListsParallel)
{
    const WeightTable t = packed({floats("a", {4}, {1, 2, 3, 4}), floats("b", {}, {9}),
                                  floats("c", {2, 2, 3}, std::vector<float>(12, 1)), floats("d", {1}, {5})});
    ASSERT_EQ(t.tensorNames, (QList<QString>{"a", "b", "c", "d"}));
    ASSERT_EQ(t.startPositions.size(), 4);
    ASSERT_EQ(t.tensorShapes[1].size(), 0);
    EXPECT_EQ(t.tensorShapes[2], (QList<int>{2, 2, 3}));
    // E = 4 + 1 + 16 + 4 = 25 values: 7 texels, side 3. The scalar and the
    // 3-D tensor take no texels; both start at the cursor.
    EXPECT_EQ(t.textureSide, 3);
    // Tensor a fills texel 0 and moves the cursor to 1; b and c leave it there, so d begins at the
    // same place.
    EXPECT_EQ(startIndex(t, 1), 1);
    EXPECT_EQ(startIndex(t, 2), 1);
    EXPECT_EQ(startIndex(t, 3), 1);
    EXPECT_EQ(texel(t, 1), cv::Vec4f(5, 0, 0, 0));

    const WeightTable none = packed({});
    EXPECT_EQ(none.textureSide, 0);
    EXPECT_TRUE(none.texels.empty());
}

TEST(WeightPacking, MembersThatCannotBePackedAreRefusedByName)
{
    // Each of these members has one trait that rules it out: column-first order, 8-byte values, a
    // byte type, big-endian values or a dimension of 0.
    Member fortran = kernel("k", 3, 3, 4, 16, 1);
    fortran.fortran = true;
    Member f8{"d", {2}, std::string(16, '\0'), "<f8"};
    Member bytes{"u", {8}, std::string(8, '\1'), "|u1"};
    Member big{"be", {4}, std::string(16, '\0'), ">f4"};
    Member empty{"e", {0, 4}, std::string(), "<f4"};
    for (const Member& m : {fortran, f8, bytes, big, empty}) {
        WeightTable t;
        QString error;
        EXPECT_FALSE(WeightTable::pack(QStringLiteral("/w/m.npz"), archiveOf({m}), 16384, t, error)) << m.name;
        EXPECT_TRUE(error.contains(QString::fromStdString(m.name))) << error.toStdString();
    }
    // A tensor that is not packed may have any type.
    Member f8cube{"c", {1, 1, 1}, std::string(8, '\0'), "<f8"};
    // The check is inside packed. A 3-D tensor takes no texels, so its 8-byte type is no reason to
    // refuse the archive.
    packed({f8cube});

    WeightTable t;
    QString error;
    // 3 * 3 * 16 * 64 = 9216 texels need a side of 96, more than the 64 allowed here.
    EXPECT_FALSE(WeightTable::pack(QStringLiteral("/w/m.npz"), archiveOf({kernel("k", 3, 3, 64, 64, 1)}), 64, t, error));
    EXPECT_TRUE(error.contains("GL limit")) << error.toStdString();
}

TEST(WeightPacking, FilePairHasItsByteLayoutAndReloads)
{
    QTemporaryDir dir;
    const QString npz = dir.filePath("m.npz"), bin = WeightTable::networkPath(npz);
    EXPECT_EQ(bin, dir.filePath("m.bin"));
    EXPECT_EQ(WeightTable::matrixPath(bin), dir.filePath("m_b.bin"));
    EXPECT_EQ(WeightTable::matrixPath(dir.filePath("m_b.bin")), dir.filePath("m_b_b.bin"));

    WeightTable t;
    QString error;
    ASSERT_TRUE(WeightTable::pack(npz, archiveOf({floats("b", {5}, {1, 2, 3, 4, 5})}), 16384, t, error));
    ASSERT_TRUE(t.writePair(bin, error)) << error.toStdString();

    // Network file: big-endian Qt data stream, doubles for the positions.
    QByteArray net = qstringBytes(npz) + be32(1) + qstringBytes("b") + be32(1) + be32(1) + be32(5) + be32(1)
                     + QByteArray(16, '\0') + be32(1) + be32(0) + be32(2);
    // In order: archive path, names, shapes, the start position as two zero doubles, then tensor
    // count 1, current tensor 0 and side 2. The 1s ahead of the name, the shape and the position
    // are list lengths.
    EXPECT_EQ(readAll(bin).toHex().toStdString(), net.toHex().toStdString());
    // Weight matrix file: little-endian header, then the float texels.
    QByteArray mat = le32(2) + le32(2) + le32(29) + le32(4);
    // The 11 values not listed are set to 0 and complete the 2x2 matrix of four-float texels; 29
    // in the header is OpenCV's CV_32FC4.
    const float values[16] = {1, 2, 3, 4, 5};
    mat += QByteArray(reinterpret_cast<const char*>(values), sizeof values);
    EXPECT_EQ(readAll(WeightTable::matrixPath(bin)).toHex().toStdString(), mat.toHex().toStdString());

    // A bigger table reloads unchanged.
    const WeightTable big = packed({kernel("c1", 3, 3, 3, 16, 2), floats("c1b", {16}, randomValues(16, 1, 3)),
                                    floats("s", {}, {1}), kernel("c2", 5, 5, 16, 12, 4)});
    ASSERT_TRUE(big.writePair(bin, error));
    WeightTable back;
    ASSERT_TRUE(WeightTable::readPair(bin, 16384, back, error)) << error.toStdString();
    EXPECT_EQ(back.name, big.name);
    EXPECT_EQ(back.tensorNames, big.tensorNames);
    EXPECT_EQ(back.tensorShapes, big.tensorShapes);
    EXPECT_EQ(back.startPositions, big.startPositions);
    EXPECT_EQ(back.tensorCount, big.tensorCount);
    EXPECT_EQ(back.currentTensor, 0);
    EXPECT_EQ(back.textureSide, big.textureSide);
    ASSERT_EQ(back.texels.size(), big.texels.size());
    EXPECT_EQ(0, std::memcmp(back.texels.data, big.texels.data, big.texels.total() * 16));
}

TEST(WeightPacking, DamagedPairsAreRefused)
{
    QTemporaryDir dir;
    const QString bin = dir.filePath("m.bin"), mat = WeightTable::matrixPath(bin);
    const WeightTable t = packed({kernel("c1", 3, 3, 3, 16, 2), floats("c1b", {16}, randomValues(16, 1, 3))});
    QString error;
    ASSERT_TRUE(t.writePair(bin, error));
    const QByteArray net = readAll(bin), matrix = readAll(mat);

    // Replaces as many bytes as it is given, so the file keeps its length and just the patched
    // value is wrong.
    auto patched = [](QByteArray b, int at, const QByteArray& with) { return b.replace(at, with.size(), with); };
    // The network file ends in three 4-byte integers: tensor count, current tensor and side.
    const int countAt = net.size() - 12, sideAt = net.size() - 4;
    // The last tensor's start row: a big-endian double just before the counts.
    const int lastRowAt = countAt - 16;
    // All exponent bits set with a fraction of 0 is a double's positive infinity, which has no
    // valid conversion to an int row.
    const QByteArray infinity = QByteArray::fromHex("7ff0000000000000");
    const struct
    {
        const char* what;
        QByteArray net, matrix;
    } cases[] = {
        {"matrix truncated", net, matrix.left(matrix.size() - 1)},
        {"matrix longer", net, matrix + QByteArray(16, '\0')},
        {"network truncated", net.left(net.size() - 3), matrix},
        {"network with trailing bytes", net + QByteArray(4, '\0'), matrix},
        {"type code", net, patched(matrix, 8, le32(21))},
        {"rows disagree", net, patched(matrix, 0, le32(t.textureSide + 1))},
        {"tensor count disagrees", patched(net, countAt, be32(3)), matrix},
        {"side disagrees", patched(net, sideAt, be32(t.textureSide - 1)), matrix},
        {"side beyond the GL limit", patched(net, sideAt, be32(20000)), matrix},
        {"name longer than the file", patched(net, 0, be32(0x7FFFFFF0)), matrix},
        {"empty network file", QByteArray(), matrix},
        {"infinite start row", patched(net, lastRowAt, infinity), matrix},
    };
    for (const auto& c : cases) {
        // Both files are written anew for each case, so damage from one does not reach the next.
        ASSERT_TRUE(vltest::writeFile(bin, c.net) && vltest::writeFile(mat, c.matrix));
        WeightTable back;
        EXPECT_FALSE(WeightTable::readPair(bin, 16384, back, error)) << c.what;
        EXPECT_EQ(back.tensorCount, 0) << c.what;
        EXPECT_TRUE(back.texels.empty()) << c.what;
    }
    QFile::remove(mat);
    WeightTable back;
    EXPECT_FALSE(WeightTable::readPair(bin, 16384, back, error)) << "missing half";
}

// Reading and packing in one go (members read where the archive holds them,
// deflated ones inflated and everything packed in parallel) gives what
// reading the archive and packing it gives, texel for texel, and fails alike.
TEST(WeightPacking, ArchivesLoadInOneGoAsReadThenPacked)
{
    QTemporaryDir dir;
    const std::vector<Member> members = {
        kernel("c1", 3, 3, 3, 16, 2),   floats("c1b", {16}, randomValues(16, 1, 3)),
        kernel("c2", 5, 5, 6, 20, 4),   kernel("c3", 1, 3, 5, 12, 5),
        kernel("c4", 3, 3, 64, 72, 6),  floats("s", {}, {1}),
        floats("m", {2, 3}, {1, 2, 3, 4, 5, 6}), floats("cube", {2, 2, 3}, std::vector<float>(12, 1)),
    };
    // Stored, deflated, mixed, and a later member replacing an earlier one of its name.
    std::vector<Entry> mixed;
    // Odd places are deflated: c1b, c3, s and cube; the others are stored. The second c1 added
    // below is made with 9 in place of 2, so the check at the end can tell which one was kept.
    for (size_t i = 0; i < members.size(); ++i)
        mixed.push_back(entry(members[i], i % 2 == 1));
    mixed.push_back(entry(kernel("c1", 3, 3, 3, 16, 9), true));
    std::vector<Entry> stored, deflated;
    for (const Member& m : members) {
        stored.push_back(entry(m));
        deflated.push_back(entry(m, true));
    }
    // Cutting at 5000 bytes ends inside c2, whose floats alone take 5 * 5 * 6 * 20 * 4 = 12000
    // bytes.
    const struct
    {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"stored", zip(stored)},
        {"deflated", zip(deflated)},
        {"mixed with a replaced member", zip(mixed)},
        {"one vector", zip({entry(floats("b", {5}, {1, 2, 3, 4, 5}))})},
        {"no members", zip({})},
        {"truncated", zip(stored).substr(0, 5000)},
        {"not floats", zip({entry(Member{"d", {2}, std::string(16, '\0'), "<f8"})})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = dir.filePath("m.npz");
        ASSERT_TRUE(writeFile(path.toStdString(), c.bytes));
        WeightTable expected, loaded;
        QString expectedError, error;
        bool expectedOk = false;
        // npz_load throws on a bad archive, while pack returns false with a text. loadArchive has
        // one way of reporting both, so the two are brought together here before the results are
        // compared.
        try {
            expectedOk = WeightTable::pack(path, npz_load(path.toStdString()), 16384, expected, expectedError);
        } catch (const std::exception& e) {
            expectedError = QString::fromLocal8Bit(e.what());
        }
        EXPECT_EQ(WeightTable::loadArchive(path, 16384, loaded, error), expectedOk);
        EXPECT_EQ(error, expectedError);
        if (!expectedOk)
            continue;
        EXPECT_EQ(loaded.name, expected.name);
        EXPECT_EQ(loaded.tensorNames, expected.tensorNames);
        EXPECT_EQ(loaded.tensorShapes, expected.tensorShapes);
        EXPECT_EQ(loaded.startPositions, expected.startPositions);
        EXPECT_EQ(loaded.textureSide, expected.textureSide);
        ASSERT_EQ(loaded.texels.size(), expected.texels.size());
        EXPECT_EQ(0, std::memcmp(loaded.texels.data, expected.texels.data, expected.texels.total() * 16));
    }
    // The packing itself against the layout the shaders read, on the mixed archive.
    ASSERT_TRUE(writeFile(dir.filePath("m.npz").toStdString(), zip(mixed)));
    WeightTable t;
    QString error;
    ASSERT_TRUE(WeightTable::loadArchive(dir.filePath("m.npz"), 16384, t, error));
    // Found by name, since the archive sorts its members. The values must be those of the later
    // c1.
    expectKernelLayout(t, int(t.tensorNames.indexOf("c1")), kernel("c1", 3, 3, 3, 16, 9));
    expectKernelLayout(t, int(t.tensorNames.indexOf("c4")), kernel("c4", 3, 3, 64, 72, 6));
}

// A weight matrix of several read pieces comes back whole.
TEST(WeightPacking, LargePairReloadsWhole)
{
    QTemporaryDir dir;
    const QString bin = dir.filePath("m.bin");
    // Each kernel takes 3 * 3 * 64 * 256 = 147456 texels and the vector 2, which needs a side of
    // 544: 544 * 544 * 16 = 4734976 bytes, above the 4194304 of the check below.
    const WeightTable big = packed({kernel("a", 3, 3, 256, 256, 1), kernel("b", 3, 3, 256, 256, 2),
                                    floats("c", {7}, randomValues(7, 1, 3))});
    QString error;
    ASSERT_TRUE(big.writePair(bin, error)) << error.toStdString();
    WeightTable back;
    ASSERT_TRUE(WeightTable::readPair(bin, 16384, back, error)) << error.toStdString();
    ASSERT_EQ(back.texels.size(), big.texels.size());
    EXPECT_GT(big.texels.total() * 16, size_t(4) << 20); // more than one piece
    EXPECT_EQ(0, std::memcmp(back.texels.data, big.texels.data, big.texels.total() * 16));
}
