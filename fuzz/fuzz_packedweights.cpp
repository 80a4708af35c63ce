// libFuzzer harness: a packed weight file pair (the network file x.bin and its
// matrix file x_b.bin) through WeightTable::readPair. Input: a 4-byte
// little-endian length of the network file, the network file, the matrix file.
#include "fuzzfiles.h"
#include "seldrin/nn/tglweights.h"
#include <algorithm>
#include <cstring>

namespace {

// A texture side the GL drivers here report; the reader refuses wider tables.
constexpr int kMaxSide = 16384;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    vlfuzz::quietMessages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    uint32_t netBytes = 0;
    std::memcpy(&netBytes, data, 4);
    netBytes = uint32_t(std::min<size_t>(netBytes, size - 4));
    const QString net = vlfuzz::writeInput(QStringLiteral("w.bin"), data + 4, netBytes);
    const QString mat = vlfuzz::writeInput(QStringLiteral("w_b.bin"), data + 4 + netBytes, size - 4 - netBytes);
    if (net.isEmpty() || mat.isEmpty() || WeightTable::matrixPath(net) != mat)
        return 0;
    WeightTable table;
    QString error;
    if (WeightTable::readPair(net, kMaxSide, table, error)) {
        const int side = table.textureSide;
        if (table.texels.rows != side || table.texels.cols != side || table.tensorNames.size() != table.tensorCount
            || table.tensorShapes.size() != table.tensorCount)
            __builtin_trap(); // an accepted pair must be consistent
    }
    return 0;
}
