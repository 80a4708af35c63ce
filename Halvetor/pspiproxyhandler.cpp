/*
 * Moves pixels between an image and a filter's buffers, one requested area at a time.
 * setupFilterRecord copies the block into m_savedOutData and fills the record; advanceState then
 * first stores what the filter wrote since the previous call, and next prepares the buffers for
 * the new request. Output thus reaches the saved copy one call late, so transferProcessedImage
 * stores the last area before it copies the result back. Input is read from the block itself, so
 * the filter keeps seeing unprocessed pixels there. The m_lastOut fields carry the layout of the
 * pending output between calls.
 */
#include "pspiproxyhandler.h"
#include "channelports.h"
#include "corvane/checkedsize.h"
#include "liveprocs.h"
#include "vmtrace.h"
#include <QProgressDialog>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <opencv2/core/utility.hpp>
#include <sys/mman.h>

namespace {

// Copies rows × cols pixels of planes samples each; the steps are in samples.
// Whole runs of pixels go by memcpy, the rest pixel by pixel.
template <typename T>
void copySamples(const uint8_t* src, int64_t srcRowBytes, int64_t srcColStep, uint8_t* dst, int64_t dstRowBytes,
                 int64_t dstColStep, int64_t rows, int64_t cols, int planes)
{
    // Whole rows can be copied only when neither side has foreign samples between pixels: all 3
    // planes of an RGB image qualify, but plane 1 alone has a source step of 3 against 1 plane.
    const bool runs = srcColStep == planes && dstColStep == planes;
    for (int64_t r = 0; r < rows; ++r) {
        const T* s = reinterpret_cast<const T*>(src + r * srcRowBytes);
        T* d = reinterpret_cast<T*>(dst + r * dstRowBytes);
        if (runs) {
            std::memcpy(d, s, size_t(cols * planes) * sizeof(T));
            continue;
        }
        for (int64_t k = 0; k < cols; ++k, s += srcColStep, d += dstColStep)
            for (int p = 0; p < planes; ++p)
                d[p] = s[p];
    }
}

// Picks the sample type from the channel size in bytes; a size other than 1 or 2 copies nothing.
// Row distances are in bytes, column steps in samples.
void copyPlanes(int channelSize, const uint8_t* src, int64_t srcRowBytes, int64_t srcColStep, uint8_t* dst,
                int64_t dstRowBytes, int64_t dstColStep, int64_t rows, int64_t cols, int planes)
{
    if (channelSize == 1)
        copySamples<uint8_t>(src, srcRowBytes, srcColStep, dst, dstRowBytes, dstColStep, rows, cols, planes);
    else if (channelSize == 2)
        copySamples<uint16_t>(src, srcRowBytes, srcColStep, dst, dstRowBytes, dstColStep, rows, cols, planes);
}

// Half-open row range r0..r1 and column range k0..k1. An empty clip may have its end before its
// start, so test empty() before using the differences as sizes.
struct Clip
{
    int64_t r0, r1, k0, k1;
    bool empty() const { return r1 <= r0 || k1 <= k0; }
};
// Cuts a rectangle to the image in its own coordinates: columns -5..300 on an image 256 wide give
// 0..256.
Clip clipTo(const PIVRect& r, int64_t height, int64_t width)
{
    return {std::max<int64_t>(r.top, 0), std::min<int64_t>(r.bottom, height), std::max<int64_t>(r.left, 0),
            std::min<int64_t>(r.right, width)};
}

// Resizes a filter buffer; null (and the old buffer freed) when it cannot.
void* resizeBuffer(void* buffer, int64_t bytes)
{
    // A size refused by vlsize::product arrives here as a negative number and takes this same
    // exit.
    if (bytes <= 0 || bytes > PSPIProxyHandler::kMaxFilterBufferBytes) {
        std::free(buffer);
        return nullptr;
    }
    void* resized = std::realloc(buffer, size_t(bytes));
    // A failed realloc leaves the old block allocated, and the callers overwrite their only
    // pointer to it with the result, so it must be freed here.
    if (!resized) {
        std::free(buffer);
        return nullptr;
    }
    return resized;
}

// Zeroes the bytes of a rows × rowBytes buffer that a copy of the clipped
// area (at rows r0..r1, bytes b0..b1 of each row, relative to the buffer) leaves.
void zeroAround(uint8_t* buffer, int64_t rows, int64_t rowBytes, int64_t r0, int64_t r1, int64_t b0, int64_t b1)
{
    // With an empty clip the offsets can lie outside the buffer, so they must not be used for the
    // partial fills below.
    if (r1 <= r0 || b1 <= b0) {
        std::memset(buffer, 0, size_t(rows * rowBytes));
        return;
    }
    std::memset(buffer, 0, size_t(r0 * rowBytes));
    for (int64_t r = r0; r < r1; ++r) {
        // The buffer comes from realloc and holds old bytes, so the margins and the row padding
        // are cleared too. Columns -2..4 of 8-bit RGB make rows of 20 bytes with the image at
        // bytes 6..18: bytes 0 to 5 and 18 to 19 are zeroed.
        std::memset(buffer + r * rowBytes, 0, size_t(b0));
        std::memset(buffer + r * rowBytes + b1, 0, size_t(rowBytes - b1));
    }
    std::memset(buffer + r1 * rowBytes, 0, size_t((rows - r1) * rowBytes));
}

// The saved image: a block the size of the picture, filled at once. Huge
// pages make its first touch cheap (one fault per 2 MiB instead of per 4 KiB).
uint8_t* allocateImageCopy(int64_t bytes)
{
    constexpr size_t kHuge = size_t(2) << 20;
    // Asking for at least one byte keeps an empty image from yielding null, which the caller takes
    // as out of memory.
    if (bytes < int64_t(kHuge))
        return static_cast<uint8_t*>(std::malloc(size_t(std::max<int64_t>(bytes, 1))));
    void* block = nullptr;
    // Rounds up to whole huge pages: 5 MiB becomes 6 MiB. The alignment matters as well, since a
    // huge page can only back an aligned 2 MiB range.
    const size_t rounded = (size_t(bytes) + kHuge - 1) / kHuge * kHuge;
    if (posix_memalign(&block, kHuge, rounded) != 0)
        return nullptr;
    // This is only a hint, so its result is not checked: if the kernel declines, the block works
    // with ordinary pages. Memory from posix_memalign is released with std::free, like the malloc
    // branch.
    madvise(block, rounded, MADV_HUGEPAGE);
    return static_cast<uint8_t*>(block);
}

// Copies a whole image's bytes in pieces on OpenCV's pool: one thread alone
// cannot fill the memory bandwidth, and the first touch of fresh pages is
// spread over the threads too.
void copyImage(uint8_t* to, const uint8_t* from, size_t bytes)
{
    constexpr size_t kPiece = size_t(4) << 20;
    const int pieces = int((bytes + kPiece - 1) / kPiece);
    cv::parallel_for_(cv::Range(0, pieces), [&](const cv::Range& r) {
        // One range may span several pieces, and the last piece is cut to the real size: 10 MiB
        // make 3 pieces, the last of 2 MiB. The pieces do not overlap, so the threads need no
        // lock, and the call returns only when all are copied.
        const size_t begin = size_t(r.start) * kPiece, end = std::min(bytes, size_t(r.end) * kPiece);
        std::memcpy(to + begin, from + begin, end - begin);
    });
}

// Both plane numbers are inclusive, so an image of 3 channels allows at most 0..2.
bool planesValid(int32_t lo, int32_t hi, int channels)
{
    return lo >= 0 && lo <= hi && hi < channels;
}
}

// An all-zero 32-bit rectangle counts as not set and falls back to the 16-bit one. Code that wants
// to withdraw a request therefore has to clear both, as transferProcessedImage does.
PIVRect effectiveRect(const FilterRecord* record, FilterArea area)
{
    const PIRect& r16 = area == FilterArea::In ? record->inRect
                        : area == FilterArea::Out ? record->outRect
                                                  : record->maskRect;
    const BigDocumentStruct* big = record->bigDocumentData;
    if (big && big->PluginUsing32BitCoordinates) {
        const PIVRect& r32 = area == FilterArea::In ? big->inRect32
                             : area == FilterArea::Out ? big->outRect32
                                                       : big->maskRect32;
        if (r32.top || r32.left || r32.bottom || r32.right)
            return r32;
    }
    return PIVRect{r16.top, r16.left, r16.bottom, r16.right};
}

// The answer is never 0, which matters because setPixelMemoryForChannel divides by it.
int channelSizeForImageMode(int mode)
{
    if (mode == plugInModeGray16 || mode == plugInModeRGB48)
        return 2;
    if (mode != plugInModeGrayScale && mode != plugInModeRGBColor)
        std::fprintf(stderr, "%s unimplemented imageType %d\n", "channelSizeForImageMode", mode);
    return 1;
}

int numOfChannelsForImageMode(int mode)
{
    if (mode == plugInModeGrayScale || mode == plugInModeGray16)
        return 1;
    if (mode != plugInModeRGBColor && mode != plugInModeRGB48)
        std::fprintf(stderr, "%s unimplemented imageType %d\n", "numOfChannelsForImageMode", mode);
    return 3;
}

// Five columns of planes 0..2 at one byte each take 15 bytes and give a row of 16. The arithmetic
// is 64-bit because the planes and the columns come from the filter.
int64_t rowLength(int32_t loPlane, int32_t hiPlane, int64_t columns, int channelSize)
{
    const int64_t bytes = columns * (int64_t(hiPlane) - loPlane + 1) * channelSize;
    return (bytes + 3) / 4 * 4;
}

// The registered run is the active handler: only InitializeProxyHandler
// registers one, and it owns it until the next or DisposeProxyHandler.
PSPIProxyHandler* PSPIProxyHandler::active()
{
    return static_cast<PSPIProxyHandler*>(FilterRun::active());
}

// Unregisters the active handler before deleting it, so that nothing reaches
// it while it goes.
static void deleteActiveHandler()
{
    PSPIProxyHandler* handler = PSPIProxyHandler::active();
    FilterRun::setActive(nullptr);
    // Deleting null does nothing, so this also serves when no handler is registered.
    delete handler;
}

void InitializeProxyHandler()
{
    vmTrace("InitializeProxyHandler", "Begin");
    deleteActiveHandler();
    // The registry holds a plain pointer, so release() passes the ownership on;
    // deleteActiveHandler is what ends it.
    FilterRun::setActive(createPlatformProxyHandler().release());
}

void DisposeProxyHandler()
{
    vmTrace("DisposeProxyHandler", "Begin");
    deleteActiveHandler();
}

PSPIProxyHandler::PSPIProxyHandler()
{
    m_bufferSuite = {MyBufferNewProc, MyBufferDisposeProc, MyBufferGetSizeProc, MyBufferGetSpaceProc};
    vmTrace("PSPIProxyHandler::PSPIProxyHandler", "begin");
}

PSPIProxyHandler::~PSPIProxyHandler()
{
    vmTrace("PSPIProxyHandler::~PSPIProxyHandler", "begin");
    std::free(m_savedOutData);
}

// Prepares one run. It returns false for negative sizes or missing pixels and throws PIError when
// memory runs out. The record and the block are kept by pointer, so both must outlive the run.
bool PSPIProxyHandler::setupFilterRecord(FilterRecord* record, PSPIImageData* block, void*)
{
    vmTrace("PSPIProxyHandler::setupFilterRecord", "begin");
    m_filterRecord = record;
    m_imageData = block;
    // Freed and cleared before the checks, so that after a refused setup transferProcessedImage
    // finds no saved image and leaves its block alone.
    std::free(m_savedOutData);
    m_savedOutData = nullptr;
    const int64_t bytes = int64_t(block->height) * block->rowBytes;
    if (block->height < 0 || block->rowBytes < 0 || block->width < 0 || (bytes > 0 && !block->data))
        return false;
    m_savedOutData = allocateImageCopy(bytes);
    if (!m_savedOutData) {
        std::fprintf(stderr, "Unable to allocate _savedOutData\n");
        throw PIError{piMemFullErr};
    }
    if (bytes > 0)
        copyImage(m_savedOutData, static_cast<const uint8_t*>(block->data), size_t(bytes));
    // The order counts: initializeFilterRecord copies the procedure pointers that setUpCallbacks
    // stores, and setUpSizes writes through the bigDocumentData pointer that
    // initializeFilterRecord sets.
    setUpCallbacks();
    initializeFilterRecord();
    record->errorString = static_cast<uint8_t*>(std::malloc(256));
    if (!record->errorString) {
        vmTrace("PSPIProxyHandler::setupFilterRecord", "Unable to allocate _filterRecord->errorString");
        throw PIError{piMemFullErr};
    }
    record->errorString[0] = 0;
    setUpSizes();
    // The descriptor lives in m_suites, so it can still hold fields from an earlier setup. It is
    // filled last because it is given the record, whose mode and sizes must be in place by then.
    if (record->documentInfo) {
        freeReadDocumentDescFields(record->documentInfo);
        setUpReadDocumentDescFields(record->documentInfo, record);
    }
    return true;
}

// Fills the procedure table in m_suites only; the record receives these pointers in
// initializeFilterRecord.
void PSPIProxyHandler::setUpCallbacks()
{
    m_suites.spBasic.AcquireSuite = MySPBasicAcquireSuite;
    m_suites.spBasic.ReleaseSuite = MySPBasicReleaseSuite;
    m_suites.displayPixels = displayPixelsForwarder;
    m_suites.advanceState = advanceStateForwarder;
    m_suites.colorServices = colorServicesForwarder;
    m_suites.abort = abort_proc;
    m_suites.progress = progress_proc;
}

// Gives the record its starting values and hooks it to the tables in m_suites. Many fields point
// into this handler, so the record must not be used after the handler is deleted.
void PSPIProxyHandler::initializeFilterRecord()
{
    FilterRecord* r = m_filterRecord;
    // These fields have 16 bits, so a side above 32767 does not fit them; setUpSizes supplies the
    // full numbers in the 32-bit fields.
    const int16_t h = int16_t(m_imageData->height), w = int16_t(m_imageData->width);
    r->serialNumber = 0;
    r->abortProc = m_suites.abort;
    r->progressProc = m_suites.progress;
    r->parameters = nullptr;
    r->imageSize = PIPoint{h, w};
    r->filterRect = PIRect{0, 0, h, w};
    r->background = r->foreground = PIRGBColor{65535, 65535, 65535};
    r->maxSpace = 100000000;
    r->bufferSpace = 0;
    // Empty rectangles mean that nothing is requested: until the filter sets one, advanceState
    // neither checks planes nor allocates a buffer.
    r->inRect = r->outRect = r->maskRect = PIRect{0, 0, 0, 0};
    r->inLoPlane = r->inHiPlane = r->outLoPlane = r->outHiPlane = 0;
    r->inData = r->outData = r->maskData = nullptr;
    r->inRowBytes = r->outRowBytes = r->maskRowBytes = 0;
    r->isFloating = r->haveMask = r->autoMask = false;
    std::memset(r->backColor, 255, sizeof r->backColor);
    std::memset(r->foreColor, 255, sizeof r->foreColor);
    r->hostSig = piFourCC('V', 'l', 'm', 'r');
    r->hostProc = m_suites.host;
    r->imageHRes = r->imageVRes = 0x480000;
    r->floatCoord = PIPoint{0, 0};
    r->wholeSize = PIPoint{h, w};
    r->monitor = m_suites.monitor;
    r->platformData = nullptr;
    r->bufferProcs = &m_suites.bufferProcs;
    r->resourceProcs = &m_suites.resourceProcs;
    r->processEvent = m_suites.processEvent;
    r->displayPixels = m_suites.displayPixels;
    r->handleProcs = &m_suites.handleProcs;
    r->supportsDummyChannels = r->supportsAlternateLayouts = true;
    r->wantLayout = r->filterCase = 0;
    r->dummyPlaneValue = -1;
    r->premiereHook = nullptr;
    r->advanceState = m_suites.advanceState;
    r->supportsAbsolute = true;
    r->wantsAbsolute = false;
    r->getPropertyObsolete = m_suites.getProperty;
    r->cannotUndo = r->supportsPadding = true;
    r->inputPadding = r->outputPadding = r->maskPadding = -3;
    r->samplingSupport = 1;
    r->reservedByte = 0;
    // advanceState takes the whole part above bit 16 as the sampling step, so 0x10000 means every
    // pixel.
    r->inputRate = r->maskRate = 0x10000;
    r->colorServices = m_suites.colorServices;
    r->inLayerPlanes = r->inTransparencyMask = r->inLayerMasks = r->inInvertedLayerMasks = 0;
    r->outLayerPlanes = r->outTransparencyMask = r->outLayerMasks = r->outInvertedLayerMasks = 0;
    r->absLayerPlanes = r->absTransparencyMask = r->absLayerMasks = r->absInvertedLayerMasks = 0;
    r->absNonLayerPlanes = 0;
    r->inNonLayerPlanes = r->outNonLayerPlanes = 3;
    r->inPreDummyPlanes = r->inPostDummyPlanes = r->outPreDummyPlanes = r->outPostDummyPlanes = 0;
    r->inColumnBytes = r->inPlaneBytes = r->outColumnBytes = r->outPlaneBytes = 0;
    r->imageServicesProcs = &m_suites.imageServicesProcs;
    r->propertyProcs = &m_suites.propertyProcs;
    r->inTileHeight = r->inTileWidth = 256;
    r->absTileHeight = r->absTileWidth = r->outTileHeight = r->outTileWidth = 256;
    r->maskTileHeight = r->maskTileWidth = 256;
    r->inTileOrigin = r->absTileOrigin = r->outTileOrigin = r->maskTileOrigin = PIPoint{0, 0};
    r->descriptorParameters = &m_suites.descriptorParameters;
    r->channelPortProcs = &m_suites.channelPortProcs;
    r->documentInfo = &m_suites.documentInfo;
    r->sSPBasic = &m_suites.spBasic;
    r->plugInRef = nullptr;
    r->iCCprofileData = nullptr;
    r->iCCprofileSize = r->canUseICCProfiles = r->hasImageScrap = 0;
    r->bigDocumentData = &m_suites.bigDocument;
    r->input3DScene = r->output3DScene = nullptr;
    r->createNewScene = false;
    std::memset(r->reserved, 0, sizeof r->reserved);
}

void PSPIProxyHandler::setUpSizes()
{
    FilterRecord* r = m_filterRecord;
    // Indexed directly by imageType, so the order of the rows must follow the type numbers listed
    // at PSPIImageData.
    static const struct
    {
        int16_t mode, planes;
        int32_t depth;
    } kTypes[] = {{plugInModeRGBColor, 3, 8}, {plugInModeRGB48, 3, 16}, {plugInModeGrayScale, 1, 8},
                  {plugInModeGray16, 1, 16}};
    const int32_t type = m_imageData->imageType;
    if (type >= 0 && type <= 3) {
        r->imageMode = kTypes[type].mode;
        r->planes = kTypes[type].planes;
        r->depth = kTypes[type].depth;
    } else {
        std::fprintf(stderr, "unimplemented imageType %d in %s\n", type, "PSPIProxyHandler::setUpSizes");
        r->imageMode = 0;
        // With 0 planes no plane range is valid, so advanceState answers a non-empty request with
        // piFilterBadParameters.
        r->planes = 0;
        r->depth = 8;
    }
    const int32_t h = m_imageData->height, w = m_imageData->width;
    BigDocumentStruct* big = r->bigDocumentData;
    big->imageSize32 = PIVPoint{h, w};
    big->filterRect32 = PIVRect{0, 0, h, w};
    big->floatCoord32 = PIVPoint{0, 0};
    big->wholeSize32 = PIVPoint{h, w};
}

// Forgets the pending output together with its buffer; otherwise the next storeLastOutArea would
// work from a layout whose data is gone.
void PSPIProxyHandler::clearFilterBuffers()
{
    FilterRecord* r = m_filterRecord;
    std::free(r->inData);
    std::free(r->outData);
    r->inData = r->outData = nullptr;
    r->inRowBytes = r->outRowBytes = 0;
    m_lastOutRect = PIVRect{0, 0, 0, 0};
    m_lastOutRowBytes = 0;
}

// Writes the filter's output buffer into the saved image. It uses the remembered rectangle, planes
// and row length, because by now the filter has usually put its next request into the record.
void PSPIProxyHandler::storeLastOutArea()
{
    FilterRecord* r = m_filterRecord;
    if (isEmptyRect(m_lastOutRect) || !r->outData || !m_savedOutData)
        return;
    const int c = channelSizeForImageMode(r->imageMode);
    const int n = numOfChannelsForImageMode(r->imageMode);
    const int planes = m_lastOutHiPlane - m_lastOutLoPlane + 1;
    const Clip clip = clipTo(m_lastOutRect, m_imageData->height, m_imageData->width);
    if (clip.empty())
        return;
    // The buffer starts at the rectangle's corner, not the image's. For a rectangle at top -1,
    // left -2 the first image pixel lies one row and two pixels in.
    const uint8_t* src = static_cast<const uint8_t*>(r->outData)
                         + (clip.r0 - m_lastOutRect.top) * m_lastOutRowBytes
                         + (clip.k0 - m_lastOutRect.left) * planes * c;
    uint8_t* dst = m_savedOutData + clip.r0 * m_imageData->rowBytes + clip.k0 * n * c + int64_t(m_lastOutLoPlane) * c;
    // The buffer holds only the requested planes side by side while the image steps by n samples,
    // so the planes outside the request keep their values in the saved image.
    copyPlanes(c, src, m_lastOutRowBytes, planes, dst, m_imageData->rowBytes, n, clip.r1 - clip.r0,
               clip.k1 - clip.k0, planes);
    m_bytesMoved += uint64_t((clip.r1 - clip.r0) * (clip.k1 - clip.k0) * planes * c);
}

// Fills inData with the requested planes, taking each s-th pixel of each s-th row. Parts of the
// rectangle outside the image read as 0.
PIOSErr PSPIProxyHandler::serveInArea(int64_t s, int n, int c)
{
    FilterRecord* r = m_filterRecord;
    const PIVRect in = effectiveRect(r, FilterArea::In);
    if (isEmptyRect(in))
        return piNoErr; // inData and inRowBytes stay as they were
    const int planes = r->inHiPlane - r->inLoPlane + 1;
    const int64_t inRowBytes = rowLength(r->inLoPlane, r->inHiPlane, int64_t(in.right) - in.left, c);
    const int64_t inRows = int64_t(in.bottom) - in.top;
    // Rows and row length come from the filter: their product can wrap to a
    // size under the limit, which the fill and copy below would then overrun.
    r->inData = resizeBuffer(r->inData, vlsize::product({inRows, inRowBytes}, kMaxFilterBufferBytes));
    if (!r->inData) {
        r->inRowBytes = 0;
        vmTrace("PSPIProxyHandler::advanceState", "Unable to allocate _filterRecord->inData");
        std::fprintf(stderr, "%s Unable to allocate _filterRecord->inData\n", "PSPIProxyHandler::advanceState");
        return piMemFullErr;
    }
    // The value fits: the buffer has at least one row and passed the limit of 1 << 30 bytes.
    r->inRowBytes = int32_t(inRowBytes);
    // A single plane of a colour image reports steps of 0. Otherwise the steps describe the
    // interleaving: planes 0..2 at 16 bits give 6 bytes per column and 2 per plane.
    if (r->inLoPlane == r->inHiPlane && (r->imageMode == plugInModeRGBColor || r->imageMode == plugInModeRGB48)) {
        r->inColumnBytes = r->inPlaneBytes = 0;
    } else {
        r->inColumnBytes = planes * c;
        r->inPlaneBytes = c;
    }
    // The sampled image is W/s by H/s pixels; only its part inside the
    // rectangle is copied, at the rectangle's own position in the buffer.
    const Clip clip = clipTo(in, m_imageData->height / s, m_imageData->width / s);
    zeroAround(static_cast<uint8_t*>(r->inData), inRows, inRowBytes, clip.r0 - in.top, clip.r1 - in.top,
               (clip.k0 - in.left) * planes * c, (clip.k1 - in.left) * planes * c);
    if (clip.empty())
        return piNoErr;
    // Sampled coordinates are multiplied by s to find the source pixel. With a width of 101 and s
    // = 2 the clip ends at column 50, so the last column read is 49 * 2 = 98, inside the image.
    const uint8_t* src = static_cast<const uint8_t*>(m_imageData->data) + clip.r0 * s * m_imageData->rowBytes
                         + clip.k0 * s * n * c + int64_t(r->inLoPlane) * c;
    uint8_t* dst = static_cast<uint8_t*>(r->inData) + (clip.r0 - in.top) * inRowBytes + (clip.k0 - in.left) * planes * c;
    copyPlanes(c, src, s * m_imageData->rowBytes, s * n, dst, inRowBytes, planes, clip.r1 - clip.r0, clip.k1 - clip.k0,
               planes);
    m_bytesMoved += uint64_t((clip.r1 - clip.r0) * (clip.k1 - clip.k0) * planes * c);
    return piNoErr;
}

// Prepares outData for the filter to write into after advanceState returns, and records its layout
// for the storeLastOutArea call that will collect it.
PIOSErr PSPIProxyHandler::serveOutArea(int c, int n)
{
    FilterRecord* r = m_filterRecord;
    const PIVRect out = effectiveRect(r, FilterArea::Out);
    const int planes = r->outHiPlane - r->outLoPlane + 1;
    const int64_t outRowBytes = out.right > out.left ? rowLength(r->outLoPlane, r->outHiPlane,
                                                                 int64_t(out.right) - out.left, c)
                                                     : 0;
    if (r->outLoPlane == r->outHiPlane) {
        r->outColumnBytes = r->outPlaneBytes = 0;
    } else {
        r->outColumnBytes = planes * c;
        r->outPlaneBytes = c;
    }
    // Recorded even for an empty request, so that the area already stored is not written a second
    // time by a later call.
    m_lastOutRect = out;
    m_lastOutLoPlane = r->outLoPlane;
    m_lastOutHiPlane = r->outHiPlane;
    m_lastOutRowBytes = outRowBytes;
    // A rectangle with width but no height gets this far without a size check, so the value is
    // capped to fit the 32-bit field.
    r->outRowBytes = int32_t(std::min<int64_t>(outRowBytes, kMaxFilterBufferBytes));
    if (isEmptyRect(out))
        return piNoErr;
    const int64_t outRows = int64_t(out.bottom) - out.top;
    r->outData = resizeBuffer(r->outData, vlsize::product({outRows, outRowBytes}, kMaxFilterBufferBytes));
    if (!r->outData) {
        r->outRowBytes = 0;
        // Without a buffer there is no output to collect, so the area recorded above is withdrawn.
        m_lastOutRect = PIVRect{0, 0, 0, 0};
        vmTrace("NULL == _filterRecord->outData", "");
        std::fprintf(stderr, "%s NULL == _filterRecord->outData\n", "PSPIProxyHandler::advanceState");
        return piMemFullErr;
    }
    // The filter sees the output written so far.
    const Clip clip = clipTo(out, m_imageData->height, m_imageData->width);
    zeroAround(static_cast<uint8_t*>(r->outData), outRows, outRowBytes, clip.r0 - out.top, clip.r1 - out.top,
               (clip.k0 - out.left) * planes * c, (clip.k1 - out.left) * planes * c);
    if (clip.empty())
        return piNoErr;
    // Read from the saved image, not from the block: where areas overlap, the filter finds its
    // earlier results, and pixels it leaves untouched are stored back unchanged.
    const uint8_t* src = m_savedOutData + clip.r0 * m_imageData->rowBytes + clip.k0 * n * c + int64_t(r->outLoPlane) * c;
    uint8_t* dst = static_cast<uint8_t*>(r->outData) + (clip.r0 - out.top) * outRowBytes + (clip.k0 - out.left) * planes * c;
    copyPlanes(c, src, m_imageData->rowBytes, n, dst, outRowBytes, planes, clip.r1 - clip.r0, clip.k1 - clip.k0,
               planes);
    m_bytesMoved += uint64_t((clip.r1 - clip.r0) * (clip.k1 - clip.k0) * planes * c);
    return piNoErr;
}

// Serves one request of the filter: collect the old output, check the planes, then fill the input
// and the output buffer. The collecting must come first, since serveOutArea resizes and overwrites
// the buffer that holds it.
PIOSErr PSPIProxyHandler::advanceState()
{
    vmTrace("PSPIProxyHandler::advanceState", "begin");
    if (!m_imageData || !m_filterRecord) {
        std::fprintf(stderr, "Error  _imageData = %p, _filterRecord = %p in %s\n", static_cast<void*>(m_imageData),
                     static_cast<void*>(m_filterRecord), "PSPIProxyHandler::advanceState");
        return piErrPlugInHostInsufficient;
    }
    FilterRecord* r = m_filterRecord;
    // Only the whole part of the rate counts: 0x20000 gives 2 and 0x18000 gives 1. The minimum of
    // 1 keeps the divisions by s in serveInArea valid.
    const int64_t s = std::max<int64_t>(1, r->inputRate >> 16);
    const int c = channelSizeForImageMode(r->imageMode);
    const int n = numOfChannelsForImageMode(r->imageMode);
    const int imagePlanes = std::min<int>(n, std::max<int>(r->planes, 0));

    // The output of the previous pass goes into the saved image first, whatever comes next.
    storeLastOutArea();

    const bool inAsked = !isEmptyRect(effectiveRect(r, FilterArea::In));
    const bool outAsked = !isEmptyRect(effectiveRect(r, FilterArea::Out));
    // Planes are checked only for areas actually requested, so stale plane numbers beside an empty
    // rectangle do no harm. Both areas are checked before either buffer is changed.
    if ((inAsked && !planesValid(r->inLoPlane, r->inHiPlane, imagePlanes))
        || (outAsked && !planesValid(r->outLoPlane, r->outHiPlane, imagePlanes))) {
        // The previous output is already in the saved image at this point, so dropping the buffers
        // loses none of it.
        clearFilterBuffers();
        vmTrace("PSPIProxyHandler::advanceState end with result", piFilterBadParameters);
        return piFilterBadParameters;
    }
    // If the input fails, the output request is not served and the m_lastOut fields still describe
    // the earlier buffer.
    PIOSErr err = serveInArea(s, n, c);
    if (err == piNoErr)
        err = serveOutArea(c, n);
    if (err != piNoErr) {
        vmTrace("PSPIProxyHandler::advanceState end with result", err);
        return err;
    }
    vmTrace("PSPIProxyHandler::advanceState end with result", 0);
    return piNoErr;
}

// Ends the pixel traffic of a run. Call it after the filter's last advanceState, because it frees
// the saved image that serveOutArea reads from.
bool PSPIProxyHandler::transferProcessedImage(PSPIImageData* block)
{
    vmTrace("PSPIProxyHandler::transferProcessedImage", "begin");
    // Nothing was set up or the result was already delivered; a repeated call therefore leaves the
    // block as it is.
    if (!m_savedOutData)
        return true;
    if (!isEmptyRect(m_lastOutRect) && m_filterRecord) {
        storeLastOutArea();
        // Both rectangles are cleared because effectiveRect falls back to the 16-bit one when the
        // 32-bit one is all zero.
        m_filterRecord->outRect = PIRect{0, 0, 0, 0};
        if (m_filterRecord->bigDocumentData)
            m_filterRecord->bigDocumentData->outRect32 = PIVRect{0, 0, 0, 0};
        m_lastOutRect = PIVRect{0, 0, 0, 0};
    }
    // The size is taken from this block, while the saved image has the size of the block given to
    // setupFilterRecord, so height and rowBytes must be the same in both.
    const int64_t bytes = int64_t(block->height) * block->rowBytes;
    if (bytes > 0)
        copyImage(static_cast<uint8_t*>(block->data), m_savedOutData, size_t(bytes));
    std::free(m_savedOutData);
    m_savedOutData = nullptr;
    return true;
}

// Copies one colour channel of the source image, without the filter's changes, into memory the
// filter describes. The description is checked first; a false answer from those checks means that
// nothing was written.
bool PSPIProxyHandler::setPixelMemoryForChannel(int16_t channelType, const PIVRect& rect,
                                                const PixelMemoryDesc* destination)
{
    const char* const name = "PSPIProxyHandler::setPixelMemoryForChannel";
    vmTrace(name, "begin");
    if (!m_imageData || !m_filterRecord || !destination || !destination->data)
        return false;
    // Only reported here: the clip of an empty rectangle is empty as well, so the call ends with
    // false further down.
    if (isEmptyRect(rect))
        std::fprintf(stderr, "%s EMPTY RECT\n", name);
    const int c = channelSizeForImageMode(m_filterRecord->imageMode);
    const int n = numOfChannelsForImageMode(m_filterRecord->imageMode);
    if (destination->bitOffset != 0) {
        std::fprintf(stderr, "0 != destination->bitOffset %d\n", destination->bitOffset);
        return false;
    }
    // The distance between columns must be a whole number of samples. At 2 bytes per sample 48
    // bits pass, since 48 / 2 = 24 divides by 8, while 24 bits give 12 and are refused.
    if ((destination->colBits / c) % 8 != 0 || destination->colBits <= 0) {
        std::fprintf(stderr, "0 != destination->colBits %% 8 %d\n", destination->colBits);
        return false;
    }
    if (destination->rowBits % 8 != 0) {
        std::fprintf(stderr, "0 != destination->rowBits %% 8 %d\n", destination->rowBits);
        return false;
    }
    if (destination->depth != m_filterRecord->depth) {
        std::fprintf(stderr, "destination->depth != _filterRecord->depth %d\n", destination->depth);
        return false;
    }
    // The channel must also exist in the image: a grey one has a single plane and accepts only
    // ctRed.
    if (channelType < ctRed || channelType > ctBlue || channelType - ctRed >= n) {
        std::fprintf(stderr, "unimplemented channelType %d\n", channelType);
        return false;
    }
    const int plane = channelType - ctRed;
    const int64_t dstRowBytes = destination->rowBits / 8;
    // Counted in samples, as copyPlanes expects: 48 bits at 2 bytes per sample give a step of 3.
    const int64_t dstStep = destination->colBits / (8 * c);
    // The rectangle is clipped to the image; samples outside it are 0. A
    // rectangle of more samples than any filter buffer may hold describes no
    // buffer the filter has: nothing is written for it.
    const Clip clip = clipTo(rect, m_imageData->height, m_imageData->width);
    const int64_t rows = int64_t(rect.bottom) - rect.top, cols = int64_t(rect.right) - rect.left;
    // A negative product means that the limit was exceeded; the sample size counts towards it too.
    if (rows > 0 && cols > 0 && vlsize::product({rows, cols, c}, kMaxFilterBufferBytes) < 0) {
        std::fprintf(stderr, "%s rectangle of %lld x %lld pixels refused\n", name, static_cast<long long>(rows),
                     static_cast<long long>(cols));
        return false;
    }
    // Cleared sample by sample, not by whole rows, because with a step above 1 the bytes between
    // the samples may hold the filter's other channels.
    if (rows > 0 && cols > 0) {
        uint8_t* base = static_cast<uint8_t*>(destination->data);
        for (int64_t y = 0; y < rows; ++y)
            for (int64_t x = 0; x < cols; ++x)
                std::memset(base + y * dstRowBytes + x * dstStep * c, 0, size_t(c));
    }
    // A rectangle wholly outside the image has had its samples zeroed by now, yet the answer is
    // false because no image pixel was copied.
    if (clip.empty())
        return false;
    const uint8_t* src = static_cast<const uint8_t*>(m_imageData->data) + clip.r0 * m_imageData->rowBytes
                         + clip.k0 * n * c + int64_t(plane) * c;
    uint8_t* dst = static_cast<uint8_t*>(destination->data) + (clip.r0 - rect.top) * dstRowBytes
                   + (clip.k0 - rect.left) * dstStep * c;
    copyPlanes(c, src, m_imageData->rowBytes, n, dst, dstRowBytes, dstStep, clip.r1 - clip.r0, clip.k1 - clip.k0, 1);
    return true;
}
