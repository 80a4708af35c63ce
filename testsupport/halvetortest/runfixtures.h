#pragma once
#include "Halvetor/pspiproxyhandler.h"
#include "Halvetor/pspluginfo.h"
#include <QString>
#include <vector>

namespace halvtest {

// An entry of the native test module for one of its entry routines.
PSPluginInfo testFilter(const char* routine, const QString& module = QString());

// A pixel block with a known pattern; rows padded as the filter host pads them.
struct PixelBlock
{
    PixelBlock(int width, int height, int imageType);
    int channels() const { return image.imageType == 0 || image.imageType == 1 ? 3 : 1; }
    int sampleBytes() const { return image.imageType == 1 || image.imageType == 3 ? 2 : 1; }
    // The sample at (row, column, plane), now and as it started.
    int sample(int row, int col, int plane) const { return read(bytes, row, col, plane); }
    int original(int row, int col, int plane) const { return read(start, row, col, plane); }
    int read(const std::vector<uint8_t>& b, int row, int col, int plane) const;
    bool unchangedOutside(int top, int left, int bottom, int right) const;

    std::vector<uint8_t> bytes, start;
    PSPIImageData image;
};

// A run's active handler with a record set up on a block, as a filter finds
// it after Prepare; cleaned up and disposed at the end.
class SetUpRun
{
public:
    SetUpRun(int width, int height, int imageType);
    ~SetUpRun();
    SetUpRun(const SetUpRun&) = delete;
    SetUpRun& operator=(const SetUpRun&) = delete;

    PixelBlock block;
    FilterRecord record;
    PSPIProxyHandler* handler = nullptr;
};

// The selectors and advanceState calls of the last run, from the trace:
// P Pr S C F for the selectors, A for advanceState.
QString selectorSequence();

// Whether the module file is mapped in the process.
bool moduleMapped(const QString& path);
}
