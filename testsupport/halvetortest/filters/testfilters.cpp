// Native test filters: each entry routine is one filter behaviour the host
// must serve. They report what they saw through the error text.
#include "Halvetor/pirecords.h"
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// C linkage keeps the entry names unmangled, so a host can look them up by the name written here;
// default visibility exports them even if the module is built with hidden symbols.
#define FILTER_ENTRY extern "C" __attribute__((visibility("default"))) void

namespace {
// Stores the text as a Pascal string: the length goes into byte 0 and the characters follow
// without a terminator. One byte holds the length, which is why 255 is the limit.
void say(FilterRecord* r, const char* format, ...)
{
    char text[256];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // vsnprintf returns the length the whole text would need, not what it stored: a 300-character
    // text returns 300 and is cut to the 255 characters in the buffer. A negative return, a
    // formatting error, becomes an empty string.
    const int length = n < 0 ? 0 : (n > 255 ? 255 : n);
    r->errorString[0] = uint8_t(length);
    std::memcpy(r->errorString + 1, text, size_t(length));
}

int imageHeight(const FilterRecord* r)
{
    return r->bigDocumentData->imageSize32.v;
}
int imageWidth(const FilterRecord* r)
{
    return r->bigDocumentData->imageSize32.h;
}
int sampleBytes(const FilterRecord* r)
{
    return r->depth == 16 ? 2 : 1;
}

// Puts the request in the 16-bit fields alone. The 32-bit ones are zeroed so that no rectangle
// from an earlier call competes with it.
void setRects16(FilterRecord* r, PIRect in, PIRect out)
{
    r->inRect = in;
    r->outRect = out;
    r->bigDocumentData->inRect32 = PIVRect{0, 0, 0, 0};
    r->bigDocumentData->outRect32 = PIVRect{0, 0, 0, 0};
}

// The counterpart of setRects16: the 32-bit fields carry the request and the 16-bit ones are
// emptied.
void setRects32(FilterRecord* r, PIVRect in, PIVRect out)
{
    r->bigDocumentData->inRect32 = in;
    r->bigDocumentData->outRect32 = out;
    r->inRect = r->outRect = PIRect{0, 0, 0, 0};
}

// Empties the in, out and mask areas in both widths. This is how a filter tells the host it wants
// no further Continue call, so one width left set could keep the loop going.
void clearRects(FilterRecord* r)
{
    setRects32(r, PIVRect{0, 0, 0, 0}, PIVRect{0, 0, 0, 0});
    r->maskRect = PIRect{0, 0, 0, 0};
    r->bigDocumentData->maskRect32 = PIVRect{0, 0, 0, 0};
}

// Tile t of the image in row-major order, or false past the last.
bool tileRect(const FilterRecord* r, intptr_t t, PIVRect& rect)
{
    const int th = r->inTileHeight, tw = r->inTileWidth;
    // Rounds up so that a partial tile at the edge counts: an image 100 wide with tiles 64 wide
    // gives (100 + 63) / 64 = 2 across.
    const int across = (imageWidth(r) + tw - 1) / tw, down = (imageHeight(r) + th - 1) / th;
    // Widening before the multiplication keeps the tile count from overflowing an int. For an
    // empty image the count is 0, so this also returns before the division by across below.
    if (t >= intptr_t(across) * down)
        return false;
    // With 2 tiles across, t = 3 gives row 1 and column 1.
    const int ty = int(t / across), tx = int(t % across);
    rect.top = ty * th;
    rect.left = tx * tw;
    // Tiles in the last row and column are clipped to the image: with height 100 and tile height
    // 64, the second row runs from 64 to 100.
    rect.bottom = rect.top + th < imageHeight(r) ? rect.top + th : imageHeight(r);
    rect.right = rect.left + tw < imageWidth(r) ? rect.left + tw : imageWidth(r);
    return true;
}

// out = inverted in, over rows × cols pixels of the buffers' planes.
void invert(FilterRecord* r, int rows, int cols)
{
    // Plane bounds are inclusive, hence the + 1. The count comes from the input planes and is used
    // for the output too, so callers must request equally many of both.
    const int planes = r->inHiPlane - r->inLoPlane + 1, c = sampleBytes(r);
    for (int y = 0; y < rows; ++y) {
        const uint8_t* in = static_cast<const uint8_t*>(r->inData) + y * r->inRowBytes;
        uint8_t* out = static_cast<uint8_t*>(r->outData) + y * r->outRowBytes;
        // The 16-bit branch flips every bit, so 0 becomes 65535 and 32768 becomes 32767. Applying
        // it twice restores the input, but it does not stay within 0 to 32768 as negative does.
        if (c == 2) {
            for (int i = 0; i < cols * planes; ++i)
                reinterpret_cast<uint16_t*>(out)[i] = uint16_t(~reinterpret_cast<const uint16_t*>(in)[i]);
        } else {
            // The planes are interleaved, so a row is one run of cols * planes samples. Rows are
            // stepped by their own byte counts because in and out may be padded differently.
            for (int i = 0; i < cols * planes; ++i)
                out[i] = uint8_t(255 - in[i]);
        }
    }
}

void allPlanes(FilterRecord* r)
{
    // Both ends are inclusive, so three planes are requested as 0 to 2.
    r->inLoPlane = r->outLoPlane = 0;
    r->inHiPlane = r->outHiPlane = int16_t(r->planes - 1);
}

// Runs body over the image tile by tile with 32-bit rectangles.
void tileByTile(int16_t selector, FilterRecord* r, intptr_t* data, int16_t* result,
                void (*body)(FilterRecord*, int rows, int cols))
{
    // The host keeps *data between calls, and here it holds the index of the tile being worked on.
    // Start requests tile 0; each Continue processes the tile requested by the call before and
    // requests the next.
    PIVRect t;
    if (selector == filterSelectorStart) {
        *data = 0;
        allPlanes(r);
    } else if (selector == filterSelectorContinue) {
        // The record still describes the tile requested last time, so its size must be read before
        // setRects32 overwrites it below.
        const PIVRect& o = r->bigDocumentData->outRect32;
        body(r, o.bottom - o.top, o.right - o.left);
        ++*data;
    } else {
        // Other selectors leave the rectangles and *result as they were.
        return;
    }
    // Four tiles are requested as t = 0 to 3; after the fourth Continue t is 4, tileRect fails and
    // the cleared rectangles end the run.
    if (tileRect(r, *data, t))
        setRects32(r, t, t);
    else
        clearRects(r);
    *result = 0;
}

// The photographic negative in the host's sample range (16-bit samples run
// from 0 to 32768).
void negative(FilterRecord* r, int rows, int cols)
{
    // Counts the planes of the image rather than those of the request, which agrees with the
    // buffers because tileByTile requests them through allPlanes.
    const int samples = cols * r->planes;
    for (int y = 0; y < rows; ++y) {
        const uint8_t* in = static_cast<const uint8_t*>(r->inData) + y * r->inRowBytes;
        uint8_t* out = static_cast<uint8_t*>(r->outData) + y * r->outRowBytes;
        for (int i = 0; i < samples; ++i) {
            if (sampleBytes(r) == 2) {
                const int v = reinterpret_cast<const uint16_t*>(in)[i];
                // Maps 0 to 32768 and 32768 to 0. Input above the range gives 0; without that case
                // 40000 would give -7232, which wraps to 58304.
                reinterpret_cast<uint16_t*>(out)[i] = uint16_t(v > 32768 ? 0 : 32768 - v);
            } else {
                out[i] = uint8_t(255 - in[i]);
            }
        }
    }
}

}

FILTER_ENTRY InvertMain(int16_t selector, FilterRecord* r, intptr_t* data, int16_t* result)
{
    tileByTile(selector, r, data, result, invert);
}

// Walks the tiles as tileByTile does but requests them through the 16-bit rectangles, so the host
// has to serve a filter that leaves the 32-bit ones empty.
FILTER_ENTRY Invert16Main(int16_t selector, FilterRecord* r, intptr_t* data, int16_t* result)
{
    PIVRect t;
    if (selector == filterSelectorStart) {
        *data = 0;
        allPlanes(r);
    } else if (selector == filterSelectorContinue) {
        // The size has to come from the 16-bit outRect, since setRects16 zeroed the 32-bit
        // rectangle.
        invert(r, r->outRect.bottom - r->outRect.top, r->outRect.right - r->outRect.left);
        ++*data;
    } else {
        return;
    }
    if (tileRect(r, *data, t)) {
        // The casts keep the value only for edges up to 32767, so this filter suits images no
        // larger than that on either side.
        const PIRect t16 = {int16_t(t.top), int16_t(t.left), int16_t(t.bottom), int16_t(t.right)};
        setRects16(r, t16, t16);
    } else {
        clearRects(r);
    }
    *result = 0;
}

// Cancels before requesting an area. The result is written only on Start, so the other selectors
// keep what the host put there.
FILTER_ENTRY CancelMain(int16_t selector, FilterRecord*, intptr_t*, int16_t* result)
{
    if (selector == filterSelectorStart)
        *result = piUserCanceledErr;
}

FILTER_ENTRY ContinueErrorMain(int16_t selector, FilterRecord* r, intptr_t*, int16_t* result)
{
    if (selector == filterSelectorStart) {
        allPlanes(r);
        // A valid one-pixel request gives the host a reason to call Continue, which is where the
        // error is returned.
        setRects32(r, PIVRect{0, 0, 1, 1}, PIVRect{0, 0, 1, 1});
    } else if (selector == filterSelectorContinue) {
        *result = piFilterBadParameters;
    }
}

// Succeeds on Start without requesting an area, so there is nothing for a Continue call to
// process.
FILTER_ENTRY ClearMain(int16_t selector, FilterRecord* r, intptr_t*, int16_t*)
{
    if (selector == filterSelectorStart)
        clearRects(r);
}

FILTER_ENTRY MaskOnlyMain(int16_t selector, FilterRecord* r, intptr_t*, int16_t*)
{
    if (selector == filterSelectorStart) {
        // The in and out areas must be empty so that the mask rectangle is the sole request; it is
        // then set in both widths.
        clearRects(r);
        r->maskRect = PIRect{0, 0, 4, 4};
        r->bigDocumentData->maskRect32 = PIVRect{0, 0, 4, 4};
    }
}

// Requests the same 2 × 2 area on Start and on each Continue and does not clear it, so the loop
// ends only when the host ends it.
FILTER_ENTRY EndlessMain(int16_t selector, FilterRecord* r, intptr_t*, int16_t*)
{
    if (selector == filterSelectorStart || selector == filterSelectorContinue) {
        allPlanes(r);
        setRects32(r, PIVRect{0, 0, 2, 2}, PIVRect{0, 0, 2, 2});
    }
}

FILTER_ENTRY ErrorTextMain(int16_t selector, FilterRecord* r, intptr_t*, int16_t* result)
{
    if (selector == filterSelectorStart) {
        // The text and the error code are set in the same call, so the host has both at hand when
        // it sees the failure.
        say(r, "The filter could not read its settings.");
        *result = piFilterBadParameters;
    }
}

// Green only: reports the buffer layout and inverts the green plane.
FILTER_ENTRY GreenMain(int16_t selector, FilterRecord* r, intptr_t*, int16_t*)
{
    if (selector == filterSelectorStart) {
        // Equal low and high bounds select a single plane, index 1, for input and output alike.
        r->inLoPlane = r->inHiPlane = r->outLoPlane = r->outHiPlane = 1;
        const PIVRect all = {0, 0, imageHeight(r), imageWidth(r)};
        setRects32(r, all, all);
    } else if (selector == filterSelectorContinue) {
        // The layout is read on Continue because the buffers for the area requested on Start are
        // described there.
        say(r, "inRowBytes=%d inColumnBytes=%d inPlaneBytes=%d outRowBytes=%d", r->inRowBytes, r->inColumnBytes,
            r->inPlaneBytes, r->outRowBytes);
        // The whole image was one area, so a single call covers it. With one plane requested,
        // invert counts one sample per pixel.
        invert(r, imageHeight(r), imageWidth(r));
        clearRects(r);
    }
}

// inputRate 2 over (0, 0, 10, 10): every second pixel, copied to the out area unchanged.
FILTER_ENTRY RateMain(int16_t selector, FilterRecord* r, intptr_t*, int16_t*)
{
    if (selector == filterSelectorStart) {
        allPlanes(r);
        // The rate is 16.16 fixed point with the whole part in the high word, so a rate of 2 is
        // stored as 131072.
        r->inputRate = 2 << 16;
        setRects32(r, PIVRect{0, 0, 10, 10}, PIVRect{0, 0, 10, 10});
    } else if (selector == filterSelectorContinue) {
        // A row is 10 pixels of 3 planes, that is 30 bytes at 8 bits or 60 at 16. Copying row by
        // row allows for different padding in the two buffers.
        for (int y = 0; y < 10; ++y)
            std::memcpy(static_cast<uint8_t*>(r->outData) + y * r->outRowBytes,
                        static_cast<uint8_t*>(r->inData) + y * r->inRowBytes, size_t(10 * 3 * sampleBytes(r)));
        clearRects(r);
    }
}

// Writes 1234 into a 4 × 4 out area, then asks for the same areas again.
FILTER_ENTRY OutAreaMain(int16_t selector, FilterRecord* r, intptr_t* data, int16_t*)
{
    // *data tells the two Continue calls apart: 0 means the area is still to be written, 1 that it
    // has been written and can be inspected.
    if (selector == filterSelectorStart) {
        allPlanes(r);
        *data = 0;
        setRects32(r, PIVRect{0, 0, 4, 4}, PIVRect{0, 0, 4, 4});
    } else if (selector == filterSelectorContinue && *data == 0) {
        // Twelve samples are 4 pixels of 3 planes, and the filter works with 16-bit samples. The
        // rectangles are left untouched, which is what requests the same areas again.
        for (int y = 0; y < 4; ++y)
            for (int i = 0; i < 12; ++i)
                reinterpret_cast<uint16_t*>(static_cast<uint8_t*>(r->outData) + y * r->outRowBytes)[i] = 1234;
        *data = 1;
    } else if (selector == filterSelectorContinue) {
        // Sample 5 is the third plane of the second pixel in the top row. Printing both buffers
        // shows whether the second pass sees the 1234 in the output, the input or both.
        say(r, "out=%d in=%d", reinterpret_cast<uint16_t*>(r->outData)[5],
            reinterpret_cast<uint16_t*>(r->inData)[5]);
        clearRects(r);
    }
}

// Asks for planes 0 to 7 itself and reports what advanceState answered.
FILTER_ENTRY PlaneProbeMain(int16_t selector, FilterRecord* r, intptr_t*, int16_t*)
{
    if (selector != filterSelectorStart)
        return;
    allPlanes(r);
    setRects32(r, PIVRect{0, 0, 2, 2}, PIVRect{0, 0, 2, 2});
    // Calling advanceState within Start makes the host serve the request at once, so the answer
    // can be reported without waiting for a Continue call.
    const PIOSErr good = r->advanceState();
    r->inHiPlane = 7;
    const PIOSErr bad = r->advanceState();
    // The pointers are examined after the second request, so they show what the host left in the
    // record once plane 7 was requested.
    say(r, "good=%d bad=%d inData=%d outData=%d", good, bad, r->inData != nullptr, r->outData != nullptr);
    clearRects(r);
}

// Leaves the bad plane request for the driver.
FILTER_ENTRY Plane7Main(int16_t selector, FilterRecord* r, intptr_t*, int16_t*)
{
    // Only the input area is non-empty, so the input plane range alone decides how the host
    // answers. Unlike PlaneProbeMain it does not call advanceState but returns with the request
    // set.
    if (selector == filterSelectorStart) {
        allPlanes(r);
        r->inHiPlane = 7;
        setRects32(r, PIVRect{0, 0, 2, 2}, PIVRect{0, 0, 0, 0});
    }
}

// The low output plane is above the high one, so the inclusive count is 1 - 2 + 1 = 0. The input
// area is empty, which leaves the output range as the point in question.
FILTER_ENTRY ReversedPlanesMain(int16_t selector, FilterRecord* r, intptr_t*, int16_t*)
{
    if (selector == filterSelectorStart) {
        r->outLoPlane = 2;
        r->outHiPlane = 1;
        setRects32(r, PIVRect{0, 0, 0, 0}, PIVRect{0, 0, 2, 2});
    }
}

// An area with negative edges: only its part inside the image is copied,
// the rest of the buffer is zero. The out area is the in area, copied back.
FILTER_ENTRY NegativeRectMain(int16_t selector, FilterRecord* r, intptr_t*, int16_t*)
{
    // Top, left, bottom, right: 6 rows by 8 columns, of which the first 2 rows and first 3 columns
    // lie outside the image.
    const PIVRect area = {-2, -3, 4, 5};
    if (selector == filterSelectorStart) {
        allPlanes(r);
        setRects32(r, area, area);
    } else if (selector == filterSelectorContinue) {
        const int c = sampleBytes(r), rows = area.bottom - area.top, cols = area.right - area.left;
        int outside = 0, differ = 0;
        for (int y = 0; y < rows; ++y) {
            const uint8_t* in = static_cast<const uint8_t*>(r->inData) + y * r->inRowBytes;
            const uint8_t* out = static_cast<const uint8_t*>(r->outData) + y * r->outRowBytes;
            for (int x = 0; x < cols; ++x) {
                // Buffer position (y, x) is image position (y - 2, x - 3). Only the top and left
                // edges are tested, so the image must have at least 4 rows and 5 columns.
                const bool inside = y + area.top >= 0 && x + area.left >= 0;
                for (int b = 0; b < 3 * c; ++b) {
                    // Counts non-zero bytes outside the image, in either buffer; the expected
                    // count is 0.
                    if (!inside && (in[x * 3 * c + b] || out[x * 3 * c + b]))
                        ++outside;
                    if (in[x * 3 * c + b] != out[x * 3 * c + b])
                        ++differ;
                }
            }
        }
        // Row 2, column 3 of the buffer is the image's pixel (0, 0), and 3 * 3 is the index of its
        // first sample. The text is built before invert changes the output.
        say(r, "outside=%d differ=%d first=%d", outside, differ,
            reinterpret_cast<uint16_t*>(static_cast<uint8_t*>(r->inData) + 2 * r->inRowBytes)[3 * 3]);
        // Hands the area back inverted: only its part inside the image may land.
        invert(r, rows, cols);
        clearRects(r);
    }
}

// Asks for an area of 2^30 × 2^30 pixels and reports what advanceState answered.
FILTER_ENTRY HugeRectMain(int16_t selector, FilterRecord* r, intptr_t*, int16_t*)
{
    if (selector == filterSelectorStart) {
        allPlanes(r);
        // This is 2^60 pixels; three 16-bit planes make 6 * 2^60 bytes, which still fits a signed
        // 64-bit number. The size itself is the test here, whereas kWrappingArea tests the wrap.
        const PIVRect huge = {0, 0, 1 << 30, 1 << 30};
        setRects32(r, huge, PIVRect{0, 0, 0, 0});
        const PIOSErr err = r->advanceState();
        say(r, "advance=%d inData=%d", err, r->inData != nullptr);
    }
}

// Areas whose byte count wraps a 64-bit product: 3435973837 rows of
// 5 * 2^30 bytes (one 16-bit plane of 5 * 2^29 columns) are 2^64 + 2^30 bytes,
// which wrap to exactly the host's 1 GiB buffer limit.
const PIVRect kWrappingArea = {-2147483647 - 1, -2147483647 - 1, 1288490189, 536870912};

FILTER_ENTRY WrapInAreaMain(int16_t selector, FilterRecord* r, intptr_t*, int16_t*)
{
    if (selector == filterSelectorStart) {
        // The byte count worked out for kWrappingArea holds for exactly one plane, so a single
        // plane is requested.
        r->inLoPlane = r->inHiPlane = r->outLoPlane = r->outHiPlane = 0;
        setRects32(r, kWrappingArea, PIVRect{0, 0, 0, 0});
        const PIOSErr err = r->advanceState();
        say(r, "advance=%d inData=%d", err, r->inData != nullptr);
    }
}

// The same area as in WrapInAreaMain, requested as output with an empty input area, so the output
// side's size check is reached on its own.
FILTER_ENTRY WrapOutAreaMain(int16_t selector, FilterRecord* r, intptr_t*, int16_t*)
{
    if (selector == filterSelectorStart) {
        r->inLoPlane = r->inHiPlane = r->outLoPlane = r->outHiPlane = 0;
        setRects32(r, PIVRect{0, 0, 0, 0}, kWrappingArea);
        const PIOSErr err = r->advanceState();
        say(r, "advance=%d outData=%d", err, r->outData != nullptr);
    }
}

// Reads the green channel into a small buffer for a rectangle of
// (2^32 - 1) x (2^32 - 1) pixels, whose count does not fit a signed 64-bit
// product; nothing may be written into the buffer.
FILTER_ENTRY WrapPortReadMain(int16_t selector, FilterRecord* r, intptr_t*, int16_t* result)
{
    if (selector != filterSelectorStart)
        return;
    const PSChannelPortsSuite* ports = nullptr;
    if (r->sSPBasic->AcquireSuite("Photoshop ChannelPorts Suite for Plug-ins", 2, reinterpret_cast<const void**>(&ports))
        || !ports) {
        *result = piErrPlugInHostInsufficient;
        return;
    }
    uint8_t small[64];
    // The fill value makes writes visible: a byte that no longer holds 0x77 was touched.
    std::memset(small, 0x77, sizeof small);
    const int c = sampleBytes(r);
    // The row and column steps are in bits: a row is 8 samples of c bytes. The 64 bytes thus hold
    // 8 such rows at 8 bits or 4 at 16 bits, far less than the rectangle covers.
    PixelMemoryDesc desc = {small, 8 * 8 * c, 8 * c, 0, r->depth};
    const PIVRect whole = {-2147483647 - 1, -2147483647 - 1, 2147483647, 2147483647};
    const PIOSErr read = ports->ReadPixelsFromLevel(r->documentInfo->targetCompositeChannels->next->port, 0, &whole,
                                                    &desc);
    // Released before reporting, since the suite is not used again.
    r->sSPBasic->ReleaseSuite("Photoshop ChannelPorts Suite for Plug-ins", 2);
    int touched = 0;
    for (uint8_t b : small)
        touched += b != 0x77;
    say(r, "read=%d touched=%d", read, touched);
    clearRects(r);
}

// Keeps a record buffer, an SPBasic block, a buffer-suite block, handles and
// suites, and releases none of them.
FILTER_ENTRY KeeperMain(int16_t selector, FilterRecord* r, intptr_t*, int16_t*)
{
    // Everything is obtained during Start and the pointers are local, so they are gone on return
    // and only the host can still free the memory and suites.
    if (selector != filterSelectorStart)
        return;
    PIBufferID buffer = 0;
    r->bufferProcs->allocateProc(100, &buffer);
    void* block = nullptr;
    r->sSPBasic->AllocateBlock(200, &block);
    const PSBufferSuite1* bufferSuite = nullptr;
    r->sSPBasic->AcquireSuite("Photoshop Buffer Suite for Plug-ins", 1, reinterpret_cast<const void**>(&bufferSuite));
    char* suiteBlock = bufferSuite ? bufferSuite->New(nullptr, 300) : nullptr;
    PIHandle handle = r->handleProcs->newProc(400);
    const PSHandleSuite2* handles = nullptr;
    r->sSPBasic->AcquireSuite("Photoshop Handle Suite for Plug-ins", 2, reinterpret_cast<const void**>(&handles));
    PIHandle second = handles ? handles->New(500) : nullptr;
    const void* ports = nullptr;
    r->sSPBasic->AcquireSuite("Photoshop ChannelPorts Suite for Plug-ins", 3, &ports);
    // One flag for each thing obtained, in the order of the calls above. A suite that was not
    // served leaves its block null and shows as 0.
    say(r, "kept %d %d %d %d %d %d", buffer != 0, block != nullptr, suiteBlock != nullptr, handle != nullptr,
        second != nullptr, ports != nullptr);
    clearRects(r);
}

// Reports progress on every pass until the user cancels.
FILTER_ENTRY CancelProgressMain(int16_t selector, FilterRecord* r, intptr_t* data, int16_t* result)
{
    if (selector == filterSelectorStart) {
        allPlanes(r);
        *data = 0;
        setRects32(r, PIVRect{0, 0, 1, 1}, PIVRect{0, 0, 1, 1});
    } else if (selector == filterSelectorContinue) {
        // The count is raised before it is reported, so the first Continue reports 1 of 100000.
        // The area from Start stays set, so passes go on until abortProc returns true.
        r->progressProc(int32_t(++*data), 100000);
        if (r->abortProc())
            *result = piUserCanceledErr;
    }
}

// Reads the green channel through the channel ports at level 2 and writes it
// into all three planes.
FILTER_ENTRY ChannelLevelMain(int16_t selector, FilterRecord* r, intptr_t* data, int16_t* result)
{
    const int h = imageHeight(r), w = imageWidth(r), c = sampleBytes(r);
    if (selector == filterSelectorStart) {
        const PSChannelPortsSuite* ports = nullptr;
        if (r->sSPBasic->AcquireSuite("Photoshop ChannelPorts Suite for Plug-ins", 2,
                                      reinterpret_cast<const void**>(&ports))
            || !ports) {
            *result = piErrPlugInHostInsufficient;
            return;
        }
        // Zeroed memory makes samples the port does not write come out as 0. It must outlive this
        // call because Continue reads it, so its address is kept in *data.
        void* green = std::calloc(size_t(h) * w, size_t(c));
        PixelMemoryDesc desc = {green, w * 8 * c, 8 * c, 0, r->depth};
        const PIVRect all = {0, 0, h, w};
        const PIOSErr read = ports->ReadPixelsFromLevel(r->documentInfo->targetCompositeChannels->next->port, 2, &all,
                                                        &desc);
        // A 4 × 4 area starting 5 pixels beyond the bottom right corner, so it shares no pixel
        // with the image. The 16 spare samples hold it at either depth.
        const PIVRect outside = {h + 5, w + 5, h + 9, w + 9};
        uint16_t spare[16];
        PixelMemoryDesc spareDesc = {spare, 4 * 8 * c, 8 * c, 0, r->depth};
        const PIOSErr none = ports->ReadPixelsFromLevel(reinterpret_cast<PIChannelPort>(intptr_t(2)), 0, &outside,
                                                        &spareDesc);
        r->sSPBasic->ReleaseSuite("Photoshop ChannelPorts Suite for Plug-ins", 2);
        say(r, "read=%d outside=%d", read, none);
        *data = reinterpret_cast<intptr_t>(green);
        allPlanes(r);
        // Only an output area is requested: the pixels come from the buffer filled above, not from
        // inData.
        setRects32(r, PIVRect{0, 0, 0, 0}, all);
    } else if (selector == filterSelectorContinue) {
        const uint8_t* green = reinterpret_cast<const uint8_t*>(*data);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int p = 0; p < 3; ++p)
                    std::memcpy(static_cast<uint8_t*>(r->outData) + y * r->outRowBytes + (x * 3 + p) * c,
                                green + (y * w + x) * c, size_t(c));
        clearRects(r);
    } else if (selector == filterSelectorFinish) {
        // Finish frees the block allocated on Start, after the last Continue has read it.
        std::free(reinterpret_cast<void*>(*data));
    }
}

// Acquires and releases every suite the host serves, keeps its settings in a
// descriptor as a scripting filter does at the end of a run, and reads them
// back as it would at the start of the next.
FILTER_ENTRY AllSuitesMain(int16_t selector, FilterRecord* r, intptr_t*, int16_t*)
{
    if (selector != filterSelectorStart)
        return;
    static const struct
    {
        const char* name;
        int32_t version;
    } kSuites[] = {
        {"Photoshop Feature Suite for Plug-ins", 1},      {"Photoshop Property Suite for Plug-ins", 1},
        {"Photoshop Handle Suite for Plug-ins", 1},       {"Photoshop Handle Suite for Plug-ins", 2},
        {"AS ZString Suite", 1},                          {"Photoshop UIHooks Suite for Plug-ins", 1},
        {"Photoshop UIHooks Suite for Plug-ins", 3},      {"61e608b0-40fd-11d1-8da3-00c04fd5f7ee", 1},
        {"df135116-c769-11d0-8079-00c04fd7ec47", 2},      {"df135117-c769-11d0-8079-00c04fd7ec47", 3},
        {"Photoshop Progress Suite for Plug-ins", 1},     {"Photoshop ChannelPorts Suite for Plug-ins", 3},
        {"Photoshop ColorSpace Suite for Plug-ins", 1},   {"SP Plug-ins Suite", 4},
        {"Photoshop Error Suite for Plug-ins", 1},        {"Photoshop Buffer Suite for Plug-ins", 1},
    };
    const int total = int(sizeof kSuites / sizeof kSuites[0]);
    int acquired = 0;
    for (const auto& s : kSuites) {
        const void* suite = nullptr;
        // A suite counts only if the call reports success and also fills the pointer, and only
        // then is it released, so acquires and releases stay paired.
        if (r->sSPBasic->AcquireSuite(s.name, s.version, &suite) == 0 && suite) {
            ++acquired;
            r->sSPBasic->ReleaseSuite(s.name, s.version);
        }
    }

    const DescriptorKeyID radiusKey = piFourCC('r', 'a', 'd', 'i'), amountKey = piFourCC('a', 'm', 'n', 't');
    PIDescriptorParameters* p = r->descriptorParameters;
    const int playInfo = p->playInfo;
    PIWriteDescriptor writer = p->writeDescriptorProcs->openWriteDescriptorProc();
    p->writeDescriptorProcs->putIntegerProc(writer, radiusKey, 12);
    const double amount = 0.75;
    p->writeDescriptorProcs->putFloatProc(writer, amountKey, &amount);
    // Closing the writer stores the finished descriptor in the record, and the reader below opens
    // that same descriptor.
    p->writeDescriptorProcs->closeWriteDescriptorProc(writer, &p->descriptor);

    // The list ends with 0. The third key is not written above, so the report shows how a
    // requested but absent key is treated.
    DescriptorKeyID keys[] = {radiusKey, amountKey, piFourCC('m', 'i', 's', 's'), 0};
    PIReadDescriptor reader = p->readDescriptorProcs->openReadDescriptorProc(p->descriptor, keys);
    int32_t radius = 0;
    double readAmount = 0;
    DescriptorKeyID key;
    DescriptorTypeID type;
    int32_t flags;
    // Values are matched by key, so the order in which the host returns them does not matter. The
    // loop ends when getKeyProc returns false.
    while (p->readDescriptorProcs->getKeyProc(reader, &key, &type, &flags)) {
        if (key == radiusKey)
            p->readDescriptorProcs->getIntegerProc(reader, &radius);
        else if (key == amountKey)
            p->readDescriptorProcs->getFloatProc(reader, &readAmount);
    }
    p->readDescriptorProcs->closeReadDescriptorProc(reader);
    // Turns a key into text, high byte first, with a terminator in the fifth byte. The keys are
    // converted after reading, so changes the host made to the array show up in the report.
    auto code = [](DescriptorKeyID k, char* out) {
        for (int i = 0; i < 4; ++i)
            out[i] = char(k >> (24 - 8 * i));
        out[4] = 0;
    };
    char k0[5], k1[5], k2[5];
    code(keys[0], k0);
    code(keys[1], k1);
    code(keys[2], k2);
    say(r, "suites=%d/%d playInfo=%d radius=%d amount=%.2f keys=%s,%s,%s", acquired, total, playInfo, int(radius),
        readAmount, k0, k1, k2);
    clearRects(r);
}

// The negative of a picture, tile by tile: what an inverting filter does.
FILTER_ENTRY NegativeMain(int16_t selector, FilterRecord* r, intptr_t* data, int16_t* result)
{
    // Uses negative rather than invert, so 16-bit results stay within 0 to 32768.
    tileByTile(selector, r, data, result, negative);
}
