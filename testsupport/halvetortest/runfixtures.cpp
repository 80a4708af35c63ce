/*
 * Builds the inputs of a filter run and reads back what it did. A PixelBlock fills itself with a
 * fixed pattern and keeps a second copy, so that a test can tell which bytes changed. SetUpRun
 * ties a filter record to such a block while the proxy handler exists; selectorSequence then takes
 * the order of calls from the trace.
 */
#include "halvetortest/runfixtures.h"
#include "Halvetor/hostplatform/dlplatformdata.h"
#include "halvetortest/modulefixtures.h"
#include "Halvetor/velmorapsproxymain.h"
#include "Halvetor/vmtrace.h"
#include <QStringList>
#include <cstring>
#include <dlfcn.h>

namespace halvtest {

PSPluginInfo testFilter(const char* routine, const QString& module)
{
    PSPluginInfo info;
    info.entryRoutineName = QString::fromLatin1(routine);
    info.name = info.entryRoutineName;
    info.filePath = module.isEmpty() ? testFiltersModule() : module;
    info.platformData = std::make_shared<DlPlatformData>();
    return info;
}

PixelBlock::PixelBlock(int width, int height, int imageType)
{
    image.imageType = imageType;
    image.width = width;
    image.height = height;
    const int pixelBytes = channels() * sampleBytes();
    // Rounding down and adding 16 leaves at least one spare byte in each row: 10 RGB pixels of 8
    // bits use 30 of 32 bytes, 16 grey ones use 16 of 32.
    image.rowBytes = (width * pixelBytes / 16 + 1) * 16; // spare bytes at the end of each row
    bytes.resize(size_t(image.rowBytes) * height);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t((i * 2654435761u) >> 13);
    // Odd bytes are the high halves of little-endian samples, in every row, because rowBytes is
    // even.
    if (sampleBytes() == 2)
        for (size_t i = 1; i < bytes.size(); i += 2)
            bytes[i] &= 0x7f; // 16-bit samples run from 0 to 32767
    // Copied after the masking, so both buffers start equal. image.data points into bytes, which
    // must not be resized from here on.
    start = bytes;
    image.data = bytes.data();
}

int PixelBlock::read(const std::vector<uint8_t>& b, int row, int col, int plane) const
{
    const size_t at = size_t(row) * image.rowBytes + size_t((col * channels() + plane) * sampleBytes());
    return sampleBytes() == 2 ? b[at] | (b[at + 1] << 8) : b[at];
}

bool PixelBlock::unchangedOutside(int top, int left, int bottom, int right) const
{
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            for (int p = 0; p < channels(); ++p)
                if ((y < top || y >= bottom || x < left || x >= right) && sample(y, x, p) != original(y, x, p))
                    return false;
    // The spare bytes at the end of the rows too.
    const int used = image.width * channels() * sampleBytes();
    for (int y = 0; y < image.height; ++y)
        for (int i = used; i < image.rowBytes; ++i)
            if (bytes[size_t(y) * image.rowBytes + i] != start[size_t(y) * image.rowBytes + i])
                return false;
    return true;
}

SetUpRun::SetUpRun(int width, int height, int imageType) : block(width, height, imageType)
{
    std::memset(&record, 0, sizeof record);
    InitializeProxyHandler();
    setUpFilterRecord(record, &block.image);
    handler = PSPIProxyHandler::active();
}

SetUpRun::~SetUpRun()
{
    // Reverse of the constructor: the record is cleaned up while the handler still exists.
    cleanUpFilterRecord(record);
    DisposeProxyHandler();
}

QString selectorSequence()
{
    static const struct
    {
        const char* line;
        const char* code;
    } kCodes[] = {{"filterSelectorParameters - begin", "P"}, {"filterSelectorPrepare - begin", "Pr"},
                  {"filterSelectorStart - begin", "S"},      {"filterSelectorContinue - begin", "C"},
                  {"filterSelectorFinish - begin", "F"},     {"PSPIProxyHandler::advanceState - begin", "A"}};
    QStringList out;
    // Only a whole line equal to a marker counts; parameters, prepare, start, advanceState and
    // finish give "P Pr S A F".
    for (const QByteArray& line : VmTrace::instance()->bytes().split('\n'))
        for (const auto& k : kCodes)
            if (line == k.line)
                out << k.code;
    return out.join(' ');
}

bool moduleMapped(const QString& path)
{
    // RTLD_NOLOAD yields a handle only for a module already loaded. That handle adds a reference,
    // which dlclose gives back.
    void* h = dlopen(path.toLocal8Bit().constData(), RTLD_NOW | RTLD_NOLOAD);
    if (h)
        dlclose(h);
    return h != nullptr;
}
}
