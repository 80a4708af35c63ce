/*
 * Turns a set of named float arrays into one square four-channel float texture plus a table of
 * names, shapes and start positions. An .npz archive is packed on the CPU, saved as a pair of
 * files and uploaded; a .bin path reads such a pair back, checks it against itself and the GL
 * limit, and uploads it. Both routes fill the same WeightTable base of TGLWEIGHTS, and a failure
 * on either empties it through refuse. The matrix lives in main memory only until the upload, so
 * anything that needs it has to run before. The texture limit and the upload need a current GL
 * context.
 */
#include "nn/tglweights.h"
#include "corvane/glprog.h"
#include "corvane/largemat.h"
#include "corvane/imageio/tatomicfile.h"
#include <QtCore/QDataStream>
#include <QtCore/QDebug>
#include <QtCore/QFile>
#include <QtCore/QtEndian>
#include <opencv2/core/utility.hpp>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kTexelType = CV_32FC4; // OpenCV type code 29
// Four 32-bit little-endian integers: rows, columns, type and channels. The texels follow directly
// after them.
constexpr int kMatrixHeader = 16;
// Caps only the file with names, shapes and positions, which is read whole into memory. The matrix
// file has no such cap, since its size must match the texture side exactly.
constexpr qint64 kMaxNetworkFile = 64 << 20;

bool mulChecked(uint64_t a, uint64_t b, uint64_t& out)
{
    // Dividing first detects the overflow without performing it, and a zero factor skips the
    // division. On failure out keeps its old value.
    if (a != 0 && b > UINT64_MAX / a)
        return false;
    out = a * b;
    return true;
}

uint64_t ceil4(uint64_t v)
{
    // Rounds up to whole texels: 0 gives 0, 4 gives 1 and 5 gives 2.
    return (v + 3) / 4;
}

// The dimension whose values are spread four to a texel.
int spreadDim(int dims)
{
    return dims == 1 ? 0 : dims == 2 ? 1 : 2;
}

// Values a tensor counts towards the texture size; false on overflow.
bool sizeCount(const QList<int>& shape, uint64_t& count)
{
    // A kernel of 3 x 3 x 5 x 32 counts 3 * 3 * 8 * 32 = 2304 values, or 576 texels, because its 5
    // inputs are padded to 8. A shape without dimensions counts as one value.
    count = 1;
    for (int i = 0; i < shape.size(); ++i) {
        uint64_t d = uint64_t(shape[i]);
        if (i == spreadDim(shape.size()))
            d = ceil4(d) * 4;
        if (!mulChecked(count, d, count))
            return false;
    }
    return true;
}

bool isPacked(const QList<int>& shape)
{
    // Tensors of another rank still get a name, a shape and a start position, so indices stay
    // aligned across the lists, but they take no texels and the next tensor starts at the same
    // place.
    return shape.size() == 1 || shape.size() == 2 || shape.size() == 4;
}

// Texels the packing writes for a tensor.
uint64_t packedTexels(const QList<int>& s)
{
    if (s.size() == 1)
        return ceil4(uint64_t(s[0]));
    // Only the first row of a two-dimensional tensor is packed, so 1 x 10 takes 3 texels. The
    // shader side and the size check in tableConsistent both depend on this count matching what
    // packVector writes.
    if (s.size() == 2)
        return ceil4(uint64_t(s[1]));
    if (s.size() == 4)
        return uint64_t(s[0]) * uint64_t(s[1]) * ceil4(uint64_t(s[2])) * uint64_t(s[3]);
    return 0;
}

// Smallest side whose square holds `texels`.
int64_t sideFor(uint64_t texels)
{
    // The square root in double may land slightly off for large counts, so the two loops correct
    // it in integers. 576 texels give 24, 577 give 25 and 0 gives 0.
    uint64_t r = uint64_t(std::sqrt(double(texels)));
    while (r * r > texels)
        --r;
    while (r * r < texels)
        ++r;
    return int64_t(r);
}

QVector2D positionOf(uint64_t texel, int side)
{
    // x holds the row and y the column: with side 24, texel 50 becomes (2, 2). tableConsistent
    // inverts this as x * side + y, so both must change together. Side 0 has no texels and would
    // divide by zero.
    return side > 0 ? QVector2D(float(texel / uint64_t(side)), float(texel % uint64_t(side))) : QVector2D(0, 0);
}

// One member as the packing reads it: its header and its values wherever they lie.
struct PackSource
{
    // All three pointers are borrowed: the archive they point into must stay alive until packing
    // has finished.
    const std::string* name;
    const NumpyArray* header;
    const unsigned char* values;
};

float valueAt(const unsigned char* values, uint64_t i)
{
    // Copied bytewise because an array inside a file need not be aligned for float. The bytes are
    // taken as they stand, so the machine must be little-endian like the data.
    float v;
    std::memcpy(&v, values + i * 4, 4);
    return v;
}

// A piece of the packing that writes texels of its own: a whole vector, or
// some groups of four input channels of a kernel (in every output block).
struct PackJob
{
    // The shape pointer refers to the list in the output table, which must not grow or be replaced
    // while jobs are pending.
    const unsigned char* values;
    const QList<int>* shape;
    uint64_t cursor; // the tensor's first texel
    int firstGroup, endGroup; // the groups packed (kernels)
};

void packVector(const unsigned char* values, uint64_t n, float* t)
{
    // Fills up the last texel: 5 values write 8 floats, the last three zero. The target memory is
    // not cleared beforehand, so the padding has to be written.
    std::memcpy(t, values, size_t(n) * 4);
    for (uint64_t i = n; i < ceil4(n) * 4; ++i)
        t[i] = 0.0f;
}

// Texels of a kernel, output channels in blocks of 16: per block, for each
// group of four input channels, column and row, the block's channels in turn,
// each texel the four inputs' weights. The blocks before a block are whole,
// so its texels start right after theirs. Groups [first, end) are packed into
// every block at once, so each row of output weights is read once, start to
// end, and the rows of a group follow each other in the file.
void packKernelGroups(const unsigned char* values, const QList<int>& s, int first, int end, float* texels,
                      uint64_t cursor)
{
    const int kh = s[0], kw = s[1], in = s[2], out = s[3];
    // Texels per output channel. With a 3 x 3 kernel, 5 inputs and 20 outputs this is 2 * 3 * 3 =
    // 18, so the second block starts at 16 * 18 = 288 and its 4 channels fill 72 more, 360 in all.
    const uint64_t blockStride = ceil4(uint64_t(in)) * uint64_t(kw) * uint64_t(kh);
    for (int g = first; g < end; ++g)
        for (int x = 0; x < kw; ++x)
            for (int y = 0; y < kh; ++y) {
                // Rows run fastest, then columns, then groups: in a 3 x 3 kernel, group 1, column
                // 2, row 1 is cell (3 + 2) * 3 + 1 = 16. Distinct groups give distinct cells,
                // which is why jobs can write in parallel.
                const uint64_t cell = (uint64_t(g) * kw + x) * kh + y;
                for (int k = 0; k < 4; ++k) {
                    const int c = 4 * g + k;
                    // The source is ordered row, column, input, output, so one input's output
                    // weights lie side by side. Inputs past the last one have no source and become
                    // zeros: with 5 inputs, lanes 1 to 3 of group 1.
                    const unsigned char* row
                        = c < in ? values + ((uint64_t(y) * kw + x) * in + c) * uint64_t(out) * 4 : nullptr;
                    for (int ob = 0; ob < out; ob += 16) {
                        // The last block may be narrower, and its cells are then n texels apart
                        // rather than 16.
                        const int n = std::min(16, out - ob);
                        float* t = texels + (cursor + uint64_t(ob) * blockStride + cell * uint64_t(n)) * 4;
                        for (int o = 0; o < n; ++o)
                            t[4 * o + k] = row ? valueAt(row, uint64_t(ob + o)) : 0.0f;
                    }
                }
            }
}

void runPackJob(const PackJob& job, float* texels)
{
    const QList<int>& s = *job.shape;
    // Only ranks 1, 2 and 4 reach this point, since packSources makes no job for the others.
    if (s.size() != 4)
        packVector(job.values, uint64_t(s.size() == 1 ? s[0] : s[1]), texels + job.cursor * 4);
    else
        packKernelGroups(job.values, s, job.firstGroup, job.endGroup, texels, job.cursor);
}

// The whole texture is written at once: fresh memory would take a page fault
// per 4 KiB (some 25000 for 100 MB of weights), so it comes from the memory
// kept for image-sized matrices (largemat.h).
void createTexels(cv::Mat& texels, int side)
{
    texels = largeMat(side, side, kTexelType);
}

// Big-endian reads of the network file with every length checked against what is left.
class StreamReader
{
public:
    explicit StreamReader(const QByteArray& b) : m_b(b) {}
    template <typename T>
    bool big(T& v)
    {
        // A read that does not fit leaves both the value and the position as they were.
        if (left() < qint64(sizeof(T)))
            return false;
        v = qFromBigEndian<T>(m_b.constData() + m_pos);
        m_pos += sizeof(T);
        return true;
    }
    bool u32(quint32& v) { return big(v); }
    bool i32(int& v)
    {
        qint32 s = 0;
        const bool ok = big(s);
        v = s;
        return ok;
    }
    bool f64(double& v)
    {
        // The swapped 64 bits are copied into the double unchanged. Positions take this form
        // because QDataStream writes floats in double precision by default.
        quint64 u = 0;
        const bool ok = big(u);
        std::memcpy(&v, &u, 8);
        return ok;
    }
    bool str(QString& s)
    {
        quint32 bytes;
        if (!u32(bytes))
            return false;
        // QDataStream marks a null string with this length, and no characters follow it.
        if (bytes == 0xFFFFFFFFu) {
            s = QString();
            return true;
        }
        // The length is in bytes of UTF-16, so an odd one is damage. Testing it before the resize
        // keeps a damaged length from asking for a huge string.
        if ((bytes & 1) || bytes > left())
            return false;
        s.resize(int(bytes / 2));
        for (int i = 0; i < s.size(); ++i)
            s[i] = QChar(qFromBigEndian<quint16>(m_b.constData() + m_pos + 2 * i));
        m_pos += bytes;
        return true;
    }
    // A count of entries that each take at least minBytes.
    bool count(int& n, qint64 minBytes)
    {
        // Rejects a count the remaining bytes cannot hold before any loop runs on it: 1000
        // positions at 16 bytes need 16000 bytes left.
        return i32(n) && n >= 0 && qint64(n) * minBytes <= left();
    }
    qint64 left() const { return m_b.size() - m_pos; }

private:
    // Held by reference, so the byte array must outlive the reader.
    const QByteArray& m_b;
    qint64 m_pos = 0;
};

// Reads bytes at an offset of the file in pieces on OpenCV's pool, each piece
// straight into its place; false when one comes short.
bool readAt(int fd, qint64 offset, uchar* to, qint64 bytes)
{
    constexpr qint64 kPiece = 4 << 20;
    // Rounded up: 10 MiB makes three pieces of 4, 4 and 2 MiB.
    const int pieces = int((bytes + kPiece - 1) / kPiece);
    // Shared by the workers, so that one short piece stops the others from starting new ones.
    std::atomic<bool> whole(true);
    cv::parallel_for_(cv::Range(0, pieces), [&](const cv::Range& r) {
        for (int i = r.start; i < r.end && whole; ++i) {
            const qint64 begin = qint64(i) * kPiece, end = std::min(bytes, begin + kPiece);
            for (qint64 at = begin; at < end;) {
                // pread takes its own offset and leaves the descriptor's position alone, so the
                // pieces can share one descriptor. It may return fewer bytes than asked for, hence
                // the loop; zero means the file ended early.
                const ssize_t n = ::pread(fd, to + at, size_t(end - at), off_t(offset + at));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0) {
                    whole = false;
                    break;
                }
                at += n;
            }
        }
    });
    return fd >= 0 && whole;
}

bool parseNetworkFile(const QByteArray& bytes, WeightTable& t)
{
    // The fields must be read in exactly the order writePair streams them. On failure the table
    // may be partly filled, and readPair resets it.
    StreamReader r(bytes);
    int n = 0;
    if (!r.str(t.name) || !r.count(n, 4))
        return false;
    for (int i = 0; i < n; ++i) {
        QString s;
        if (!r.str(s))
            return false;
        t.tensorNames << s;
    }
    if (!r.count(n, 4))
        return false;
    for (int i = 0; i < n; ++i) {
        int dims = 0;
        if (!r.count(dims, 4))
            return false;
        QList<int> shape;
        for (int d = 0; d < dims; ++d) {
            int v = 0;
            if (!r.i32(v) || v < 0)
                return false;
            shape << v;
        }
        t.tensorShapes << shape;
    }
    if (!r.count(n, 16))
        return false;
    for (int i = 0; i < n; ++i) {
        double x, y;
        if (!r.f64(x) || !r.f64(y))
            return false;
        t.startPositions << QVector2D(float(x), float(y));
    }
    // Leftover bytes mean the file has another layout, so they are refused too.
    return r.i32(t.tensorCount) && r.i32(t.currentTensor) && r.i32(t.textureSide) && r.left() == 0;
}

// The table must describe texels that lie inside the texture, one entry per tensor.
bool tableConsistent(const WeightTable& t, int maxSide, QString& error)
{
    // The loop below and later users index all three lists by tensorCount, so this comes first.
    if (t.tensorCount != t.tensorNames.size() || t.tensorCount != t.tensorShapes.size()
        || t.tensorCount != t.startPositions.size()) {
        error = QStringLiteral("the network file's lists do not match its tensor count");
        return false;
    }
    if (t.textureSide < 0 || t.textureSide > maxSide) {
        error = QStringLiteral("texture side %1 outside 0..%2 (the GL limit)").arg(t.textureSide).arg(maxSide);
        return false;
    }
    if (t.currentTensor < 0 || t.currentTensor > t.tensorCount) {
        error = QStringLiteral("tensor cursor outside the table");
        return false;
    }
    const uint64_t total = uint64_t(t.textureSide) * uint64_t(t.textureSide);
    for (int i = 0; i < t.tensorCount; ++i) {
        const QVector2D p = t.startPositions[i];
        // Bounded before the conversion: an infinite or huge position has no integer.
        const bool whole = p.x() >= 0 && p.y() >= 0 && p.x() <= t.textureSide && p.y() <= t.textureSide
                           && p.x() == std::floor(p.x()) && p.y() == std::floor(p.y());
        const uint64_t start = whole ? uint64_t(p.x()) * uint64_t(t.textureSide) + uint64_t(p.y()) : 0;
        const uint64_t need = packedTexels(t.tensorShapes[i]);
        // Subtracting after start > total is ruled out keeps the unsigned difference from
        // wrapping. A tensor without texels may start just past the end: with side 24 that is (24,
        // 0), texel 576, and it passes because it needs none.
        if (!whole || (t.textureSide > 0 && p.y() >= t.textureSide) || start > total || need > total - start) {
            error = QStringLiteral("tensor %1 lies outside the weight texture").arg(t.tensorNames[i]);
            return false;
        }
    }
    return true;
}

}

QString WeightTable::matrixPath(const QString& binPath)
{
    // Swaps the last four characters, so net.bin gives net_b.bin. The caller must pass a path with
    // an extension of that length.
    return binPath.left(binPath.size() - 4) + QStringLiteral("_b.bin");
}

QString WeightTable::networkPath(const QString& npzPath)
{
    return npzPath.left(npzPath.size() - 4) + QStringLiteral(".bin");
}

namespace {

// Works in two passes. The first records names and shapes and sums the sizes to fix the side; the
// second needs that side to turn the running cursor into positions, and it collects jobs that run
// only after every member has been checked.
bool packSources(const QString& path, const std::vector<PackSource>& sources, int maxSide, WeightTable& out,
                 QString& error)
{
    out = WeightTable();
    out.name = path;
    uint64_t values = 0;
    for (const PackSource& source : sources) {
        QList<int> shape;
        for (size_t d : source.header->shape)
            shape << int(d);
        uint64_t count = 0;
        // An unsigned sum smaller than one of its terms has wrapped.
        if (!sizeCount(shape, count) || values + count < values) {
            error = QStringLiteral("member %1: its size overflows").arg(QString::fromStdString(*source.name));
            return false;
        }
        values += count;
        out.tensorNames << QString::fromStdString(*source.name);
        out.tensorShapes << shape;
    }
    out.tensorCount = out.tensorNames.size();
    // A remainder arises from members without dimensions, which count one value each; the division
    // then rounds up. 2305 values need 577 texels and so side 25.
    const int64_t side = sideFor(values / 4 + (values % 4 ? 1 : 0));
    if (side > maxSide) {
        error = QStringLiteral("the weight texture would be %1 texels wide, beyond the GL limit %2").arg(side).arg(maxSide);
        return false;
    }
    out.textureSide = int(side);

    uint64_t cursor = 0;
    std::vector<PackJob> jobs;
    for (size_t i = 0; i < sources.size(); ++i) {
        const NumpyArray& a = *sources[i].header;
        // The first pass has appended every shape, so the addresses handed to the jobs stay valid.
        const QList<int>& shape = out.tensorShapes.at(int(i));
        out.startPositions << positionOf(cursor, out.textureSide);
        if (!isPacked(shape))
            continue;
        size_t needed = 0;
        NumpyArray::elementCount(a.shape, needed);
        // A two-dimensional shape with no rows counts nothing towards the side, yet packedTexels
        // would still reserve its first row. Refusing it keeps the cursor inside the texture.
        const bool holds = shape.size() != 2 || shape[0] > 0;
        if (!a.isLittleEndianFloat32() || a.fortranOrder || !holds || a.byteCount() < needed * 4) {
            error = QStringLiteral("member %1 is not an array of little-endian 4-byte floats in C order (%2%3)")
                        .arg(QString::fromStdString(*sources[i].name), QString::fromStdString(a.descr),
                             a.fortranOrder ? QStringLiteral(", Fortran order") : QString());
            return false;
        }
        if (shape.size() == 4) {
            // Pieces of about 512 KiB of weights each.
            const int groups = int(ceil4(uint64_t(shape[2])));
            // One group is four inputs of 4 bytes each. A 3 x 3 kernel with 128 outputs has 18432
            // bytes per group, so a job takes 28 groups; 256 inputs make 64 groups and therefore
            // three jobs. The lower bound of 1 keeps the loop moving for very large groups.
            const uint64_t groupBytes = 16ull * uint64_t(shape[0]) * uint64_t(shape[1]) * uint64_t(shape[3]);
            const int step = int(std::max<uint64_t>(1, std::min<uint64_t>(uint64_t(groups), (512u << 10) / std::max<uint64_t>(groupBytes, 1))));
            for (int g = 0; g < groups; g += step)
                jobs.push_back(PackJob{sources[i].values, &shape, cursor, g, std::min(groups, g + step)});
        } else {
            jobs.push_back(PackJob{sources[i].values, &shape, cursor, 0, 0});
        }
        cursor += packedTexels(shape);
    }
    // With no values there is no matrix, and the empty table still counts as success.
    if (side <= 0)
        return true;
    // Every texel is written below (the tail after the last tensor zeroed), so
    // the matrix is not cleared first; the pieces write apart from each other.
    createTexels(out.texels, int(side));
    float* texels = reinterpret_cast<float*>(out.texels.data);
    cv::parallel_for_(cv::Range(0, int(jobs.size())), [&](const cv::Range& r) {
        for (int j = r.start; j < r.end; ++j)
            runPackJob(jobs[size_t(j)], texels);
    });
    // Covers the rounding up to a square and the space counted for tensors that are not packed.
    // Without it, stale memory would reach the saved file and the texture. With side 25 and the
    // cursor at 578, 47 texels are cleared.
    std::memset(out.texels.data + cursor * 16, 0, size_t(uint64_t(side) * uint64_t(side) - cursor) * 16);
    return true;
}

}

bool WeightTable::pack(const QString& path, const NumpyArchive& archive, int maxSide, WeightTable& out,
                       QString& error)
{
    std::vector<PackSource> sources;
    // The archive's iteration order becomes the tensor order, which the networks rely on when they
    // step through the weights.
    for (const auto& member : archive)
        sources.push_back(PackSource{&member.first, &member.second, member.second.bytes()});
    return packSources(path, sources, maxSide, out, error);
}

bool WeightTable::loadArchive(const QString& path, int maxSide, WeightTable& out, QString& error)
{
    try {
        // The sources point into this view, so packing has to finish inside the block. Exceptions
        // from opening or packing turn into the error text.
        const NumpyArchiveView archive(QFile::encodeName(path).toStdString());
        std::vector<PackSource> sources;
        for (const auto& member : archive.members())
            sources.push_back(PackSource{&member.first, &member.second.header, member.second.values});
        return packSources(path, sources, maxSide, out, error);
    } catch (const std::exception& e) {
        out = WeightTable();
        error = QString::fromLocal8Bit(e.what());
        return false;
    }
}

bool WeightTable::writePair(const QString& binPath, QString& error) const
{
    QByteArray net;
    {
        QDataStream s(&net, QIODevice::WriteOnly);
        // The cursor is stored as 0 whatever its current value, so a table read back starts at its
        // first tensor. Any change to this order needs the same change in parseNetworkFile.
        s << name << tensorNames << tensorShapes << startPositions << qint32(tensorCount) << qint32(0)
          << qint32(textureSide);
    }
    TAtomicFile netFile(binPath);
    if (!netFile.isValid() || !netFile.write(net.constData(), size_t(net.size())) || !netFile.commit()) {
        error = QStringLiteral("Can not write the bin file");
        return false;
    }
    char header[kMatrixHeader];
    const qint32 fields[4] = {texels.rows, texels.cols, kTexelType, 4};
    for (int i = 0; i < 4; ++i)
        qToLittleEndian(fields[i], header + 4 * i);
    // The matrix may pass 2 GB: written into the temporary file directly.
    TAtomicFile matFile(matrixPath(binPath));
    QFile temp;
    const qint64 body = qint64(texels.total() * texels.elemSize());
    // QFile gets a duplicate descriptor and closes that one itself, leaving matFile its own for
    // the commit. An empty table writes only the header.
    const bool written = matFile.isValid()
                         && temp.open(matFile.duplicate(), QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)
                         && temp.write(header, kMatrixHeader) == kMatrixHeader
                         && (body == 0 || temp.write(reinterpret_cast<const char*>(texels.data), body) == body);
    // Closing flushes what is still buffered, so the error is tested after it and before the
    // commit.
    temp.close();
    if (!written || temp.error() != QFileDevice::NoError || !matFile.commit()) {
        error = QStringLiteral("Can not write the weight matrix file");
        return false;
    }
    return true;
}

bool WeightTable::readPair(const QString& binPath, int maxSide, WeightTable& out, QString& error)
{
    out = WeightTable();
    QFile net(binPath), mat(matrixPath(binPath));
    // The matrix is read in one piece straight into its place.
    if (!net.open(QIODevice::ReadOnly) || !mat.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        error = QStringLiteral("a file of the pair cannot be opened");
        return false;
    }
    // The size is tested before readAll, so an oversized file is never loaded.
    if (net.size() > kMaxNetworkFile || !parseNetworkFile(net.readAll(), out)) {
        error = QStringLiteral("the network file is damaged or truncated");
        out = WeightTable();
        return false;
    }
    if (!tableConsistent(out, maxSide, error)) {
        out = WeightTable();
        return false;
    }
    qint32 header[4];
    if (mat.read(reinterpret_cast<char*>(header), sizeof header) != qint64(sizeof header)) {
        error = QStringLiteral("the weight matrix file is truncated");
        out = WeightTable();
        return false;
    }
    const int rows = qFromLittleEndian(header[0]), cols = qFromLittleEndian(header[1]);
    const int type = qFromLittleEndian(header[2]), channels = qFromLittleEndian(header[3]);
    const qint64 body = qint64(out.textureSide) * out.textureSide * 16;
    // Checked before the matrix is allocated, and it also catches two files that do not belong
    // together. With side 25 the body is 10000 bytes and the file must have exactly 10016.
    if (rows != out.textureSide || cols != out.textureSide || type != kTexelType || channels != 4
        || mat.size() != kMatrixHeader + body) {
        error = QStringLiteral("the weight matrix file does not match the network file (%1 x %2, type %3, %4 bytes)")
                    .arg(rows).arg(cols).arg(type).arg(mat.size());
        out = WeightTable();
        return false;
    }
    if (rows > 0) {
        createTexels(out.texels, rows);
        if (!readAt(mat.handle(), kMatrixHeader, out.texels.data, body)) {
            error = QStringLiteral("the weight matrix file is truncated");
            out = WeightTable();
            return false;
        }
    }
    return true;
}

TGLWEIGHTS::TGLWEIGHTS(QString path)
{
    QFile test(path);
    // This only logs; the loaders below detect the missing file themselves and empty the table.
    // The extension test is case sensitive, and an unknown extension loads nothing.
    if (!test.open(QIODevice::ReadOnly))
        qDebug() << "Can not load CNN weight file. Given path " << path;
    test.close();
    if (path.endsWith(QLatin1String(".npz")))
        fromArchive(path);
    else if (path.endsWith(QLatin1String(".bin")))
        fromPair(path);
    else
        qDebug() << "Invalid file extension given " << path;
}

TGLWEIGHTS::~TGLWEIGHTS() = default;

int TGLWEIGHTS::maxTextureSide()
{
    // Stays in force when no GL functions are available, so that the size check still has a limit.
    GLint side = 16384;
    if (QOpenGLFunctions_3_3_Core* f = GLProg::funcs())
        f->glGetIntegerv(GL_MAX_TEXTURE_SIZE, &side);
    return side;
}

void TGLWEIGHTS::refuse(const QString& message, const QString& path)
{
    qDebug() << "ERROR!!!" << message << path;
    // Assigns just the table part of the object; the texture is a separate member and is reset on
    // its own.
    static_cast<WeightTable&>(*this) = WeightTable();
    weightTexture = TSFbo();
}

void TGLWEIGHTS::fromArchive(const QString& path)
{
    QString error;
    if (!loadArchive(path, maxTextureSide(), *this, error)) {
        refuse(error, path);
        return;
    }
    // Without the pair the weights still work; later runs read the archive again.
    if (!writePair(networkPath(path), error))
        qDebug() << error << networkPath(path);
    // Has to follow writePair, because the upload releases the matrix that the pair is written
    // from.
    upload();
}

void TGLWEIGHTS::fromPair(const QString& path)
{
    qDebug() << "Loading network file from " << path;
    bool open = true;
    // Both files are tested so that the log names each one that is missing, not just the first.
    if (!QFile::exists(path)) {
        qDebug() << "Can not load CNN weight file";
        open = false;
    }
    if (!QFile::exists(matrixPath(path))) {
        qDebug() << "Can not load CNN weight file _b";
        open = false;
    }
    QString error;
    if (!open || !readPair(path, maxTextureSide(), *this, error)) {
        refuse(open ? error : QStringLiteral("a file of the pair is missing"), path);
        return;
    }
    upload();
}

void TGLWEIGHTS::upload()
{
    if (texels.empty()) {
        weightTexture = TSFbo();
        return;
    }
    // The 32-bit weights are stored as half floats, with about 11 significant bits and a largest
    // finite value of 65504.
    weightTexture = TSFbo(texels, GL_RGBA16F, true);
    if (weightTexture.isEmpty() || weightTexture.texture() == 0)
        qDebug() << "ERROR!!!" << "the weight texture could not be made, side" << textureSide << name;
    texels.release(); // the texture holds them now
}

void TGLWEIGHTS::print() const
{
    qDebug() << "========= Network structure: (Tensor name, Tensor Shape, Start position at weight texture) ========== ";
    for (int i = 0; i < tensorCount; ++i)
        qDebug() << tensorNames.value(i) << tensorShapes.value(i) << startPositions.value(i);
    qDebug() << "Store texture dimension: " << weightTexture.size() << "Channels: " << weightTexture.channels();
}
