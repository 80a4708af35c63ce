// libFuzzer harness: the bytes of a numpy weight archive (.npz) through the
// archive reader; every fault must come back as the reader's exception.
#include "seldrin/nn/numpyarchive.h"
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

namespace {

std::string g_path;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char name[] = "/tmp/vl-fuzz-npz-XXXXXX";
    const int fd = mkstemp(name);
    if (fd >= 0) {
        close(fd);
        g_path = name;
    }
    std::atexit([] {
        if (!g_path.empty())
            unlink(g_path.c_str());
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (g_path.empty())
        return 0;
    FILE* f = std::fopen(g_path.c_str(), "wb");
    if (!f)
        return 0;
    const bool written = std::fwrite(data, 1, size, f) == size;
    if (std::fclose(f) != 0 || !written)
        return 0;
    try {
        const NumpyArchive archive = npz_load(g_path);
        for (const auto& [name, array] : archive) {
            size_t count = 0;
            if (!NumpyArray::elementCount(array.shape, count) || count != array.valueCount
                || (array.byteCount() && (!array.data || array.data->size() < array.byteCount())))
                __builtin_trap(); // an array whose bytes do not match its shape came back
        }
    } catch (const std::exception&) {
    }
    return 0;
}
