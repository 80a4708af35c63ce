// The services a running filter asks of the host: memory, progress with
// cancel, previews, colour services, suites by name, and the end-of-run clean-up.
#include "channelports.h"
#include "corvane/checkedsize.h"
#include "hostmemory.h"
#include "pluginplatformdata.h"
#include "pspiproxyhandler.h"
#include "vmtrace.h"
#include <QApplication>
#include <QColor>
#include <QElapsedTimer>
#include <QProgressDialog>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// With a requestedSize, the request is first cut to the space left and the granted size is written
// back; without one, exactly minimumSize is allocated. With 1000 bytes of space, a request for
// 4000 with a minimum of 500 yields a block of 1000, while a minimum of 2000 yields null and a
// size of 0.
PIPtr PSPIProxyHandler::bufferNew(uint32_t* requestedSize, uint32_t minimumSize)
{
    vmTrace("MyBufferNewProc", "begin");
    uint32_t size = minimumSize;
    if (requestedSize) {
        // The space is signed and can fall below zero, because a call without requestedSize is
        // charged without being held to it. Clamping first keeps a negative value from turning
        // into a huge unsigned one.
        const uint32_t space = uint32_t(std::max<int64_t>(m_bufferSpace, 0));
        if (*requestedSize > space)
            *requestedSize = space;
        if (*requestedSize < minimumSize) {
            *requestedSize = 0;
            return nullptr;
        }
        size = *requestedSize;
    }
    void* block = HostMemory::instance().allocate(HostMemory::SuiteBuffer, size);
    if (!block) {
        std::fprintf(stderr, "malloc error in %s\n", "MyBufferNewProc");
        if (requestedSize)
            *requestedSize = 0;
        return nullptr;
    }
    // Charged only once the block exists, so a failed allocation leaves the space as it was.
    // bufferDispose gives the bytes back.
    m_bufferSpace -= int64_t(size);
    return static_cast<PIPtr>(block);
}

// Takes the address of the filter's pointer so that it can be nulled, which makes a second call
// with the same variable return at once. The pointer is nulled even when the block was not ours to
// release.
void PSPIProxyHandler::bufferDispose(PIPtr* buffer)
{
    vmTrace("MyBufferDisposeProc", "begin");
    if (!buffer || !*buffer)
        return;
    HostMemory& memory = HostMemory::instance();
    // A block the suite did not hand out is left alone.
    if (memory.owns(HostMemory::SuiteBuffer, *buffer)) {
        // The size has to be read before the release, while HostMemory still owns the block.
        m_bufferSpace += int64_t(memory.sizeOf(HostMemory::SuiteBuffer, *buffer));
        memory.release(HostMemory::SuiteBuffer, *buffer);
    }
    *buffer = nullptr;
}

uint32_t PSPIProxyHandler::bufferGetSize(PIPtr buffer)
{
    vmTrace("MyBufferGetSizeProc", "begin");
    return uint32_t(HostMemory::instance().sizeOf(HostMemory::SuiteBuffer, buffer));
}

uint32_t PSPIProxyHandler::bufferGetSpace()
{
    vmTrace("MyBufferGetSpaceProc", "begin");
    // Blocks handed out beyond the space never make it read as a huge amount.
    return uint32_t(std::max<int64_t>(m_bufferSpace, 0));
}

// Frees what a run left in the record and in the handler. The freed pointers are nulled along the
// way, so a later pass does not free them twice. The record itself must not be null and is not
// freed.
void PSPIProxyHandler::cleanUpFilterRecord(FilterRecord* record)
{
    vmTrace("PSPIProxyHandler::cleanUpFilterRecord", "begin");
    std::free(record->inData);
    std::free(record->outData);
    record->inData = record->outData = nullptr;
    std::free(record->errorString);
    record->errorString = nullptr;
    // The profile is a handle, so it goes back through the record's own handle procedures and not
    // through free. This must come before releaseAll, while the handle still exists.
    if (record->iCCprofileData) {
        if (record->handleProcs && record->handleProcs->disposeProc)
            record->handleProcs->disposeProc(record->iCCprofileData);
        record->iCCprofileData = nullptr;
    }
    std::free(m_savedOutData);
    m_savedOutData = nullptr;
    // Whatever the filter kept: buffers, blocks, handles and suites.
    HostMemory::instance().releaseAll();
    // From here bufferGetSpace reports 0 until the space is set again.
    m_bufferSpace = 0;
    // Dropping the entries destroys the suites and frees their tables, so pointers the filter got
    // from acquirePISuiteForName are dead after this. Suites still held at this point print a
    // message from their destructor.
    m_acquiredSuites.clear();
    if (record->documentInfo)
        freeReadDocumentDescFields(record->documentInfo);
}

// m_abort carries a cancel on after progress has closed the dialog; the dialog itself is asked for
// a cancel that progress has not yet seen.
bool PSPIProxyHandler::abortRequested() const
{
    return m_abort || (m_progressDialog && m_progressDialog->wasCanceled());
}

// A cancel is looked for first and stored in m_abort, since the dialog that knows about it is
// destroyed right away. Otherwise done below total shows or updates the dialog, and done at or
// above total closes it.
void PSPIProxyHandler::progress(int32_t done, int32_t total)
{
    if (m_progressDialog && m_progressDialog->wasCanceled()) {
        m_abort = true;
        m_progressDialog.reset();
        return;
    }
    if (done < total) {
        // Without a widgets application there is nothing to show; events still run.
        if (!m_progressDialog && qobject_cast<QApplication*>(QCoreApplication::instance())) {
            m_progressDialog.reset(new QProgressDialog());
            m_progressDialog->setModal(true);
            m_progressDialog->show();
            m_progressDialog->setRange(0, total);
        }
        if (m_progressDialog)
            m_progressDialog->setValue(done);
        // Gives the event loop about 10 ms, so that the dialog can repaint and a click on its
        // cancel button is taken in. The next call of progress or abortRequested then sees it.
        runEventLoop(0.01);
    } else {
        m_progressDialog.reset();
    }
}

// Handles events until the time is up, with at least one pass even for 0 seconds. Does nothing
// when there is no Qt application object.
void PSPIProxyHandler::runEventLoop(double seconds)
{
    if (!QCoreApplication::instance())
        return;
    QElapsedTimer timer;
    timer.start();
    // Whole milliseconds: 0.01 seconds becomes 10.
    const qint64 limit = qint64(seconds * 1000);
    do {
        // processEvents may return early when nothing is pending, hence the loop. The lower bound
        // of 1 keeps the time limit positive if the clock passes the end between the check and
        // this call.
        QCoreApplication::processEvents(QEventLoop::AllEvents, int(std::max<qint64>(limit - timer.elapsed(), 1)));
    } while (timer.elapsed() < limit);
}

double PSPIProxyHandler::currentTime()
{
    reportUnimplemented("PSPIProxyHandler::currentTime");
    return 0.0;
}

// The first byte holds the length, so the text runs to at most 255 bytes and needs no terminator.
// Null input gives a null string.
QString PSPIProxyHandler::stringFromPascal(const uint8_t* text)
{
    if (!text)
        return QString();
    return QString::fromUtf8(reinterpret_cast<const char*>(text + 1), text[0]);
}

namespace {
// Bytes from one interleaved pixel to the next, such as 3 samples of 2 bytes for RGB48. The result
// 0 marks a mode that displayPixels cannot show.
int pixelBytesForMode(int mode)
{
    switch (mode) {
    case plugInModeGrayScale:
        return 1;
    case plugInModeRGBColor:
        return 3;
    case plugInModeGray16:
        return 2;
    case plugInModeRGB48:
        return 6;
    default:
        return 0;
    }
}

// One sample as a display byte: 16-bit samples run from 0 to 32768.
inline int displayByte(const uint8_t* sample, int bytesPerSample)
{
    if (bytesPerSample == 1)
        return *sample;
    // Copied bytewise because the filter's sample address need not be aligned for a 16-bit read.
    uint16_t v;
    std::memcpy(&v, sample, 2);
    // Adding half the divisor rounds to nearest: 32768 gives 255, and 16384 gives (4177920 +
    // 16384) / 32768 = 128. Values above 32768 are cut first, so the result stays within a byte.
    return int((std::min<uint32_t>(v, 32768u) * 255u + 16384u) / 32768u);
}

// Fills an image that must already be width by height in a 32-bit format. With one sample per
// pixel the value is repeated in red, green and blue; qRgb makes each pixel opaque. Rows are found
// by srcRowBytes, so padding at their ends is skipped.
bool toArgb(int width, int height, const uint8_t* src, int64_t srcRowBytes, int bytesPerSample, int samples,
            QImage& image, const char* routine)
{
    if (bytesPerSample != 1 && bytesPerSample != 2) {
        std::fprintf(stderr, "rgbaPixelSize %d, rgbPixelSize %d in %s\n", 1, bytesPerSample, routine);
        return false;
    }
    for (int y = 0; y < height; ++y) {
        const uint8_t* s = src + y * srcRowBytes;
        auto* d = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x, s += samples * bytesPerSample) {
            const int r = displayByte(s, bytesPerSample);
            const int g = samples == 3 ? displayByte(s + bytesPerSample, bytesPerSample) : r;
            const int b = samples == 3 ? displayByte(s + 2 * bytesPerSample, bytesPerSample) : r;
            d[x] = qRgb(r, g, b);
        }
    }
    return true;
}
}

// Turns the filter's pixels into an image kept in m_lastPreview; the unnamed arguments are
// ignored. An unknown mode or an unusable rectangle still returns piNoErr, and the earlier preview
// stays.
PIOSErr PSPIProxyHandler::displayPixels(const PSPixelMap* source, const PIVRect* srcRect, int32_t, int32_t, void*)
{
    vmTrace("PSPIProxyHandler::displayPixels", "begin");
    if (!source || !srcRect || !source->baseAddr || !source->rowBytes)
        return piFilterBadParameters;
    const int pixelBytes = pixelBytesForMode(source->imageMode);
    if (!pixelBytes) {
        std::fprintf(stderr, "Unknown source->imageMode %d in %s\n", source->imageMode,
                     "PSPIProxyHandler::displayPixels");
        return piNoErr;
    }
    // The rectangle comes from the filter: its sides are taken in 64 bits so
    // that a span of more than 2^31 cannot wrap to a small positive one.
    const int64_t width = int64_t(srcRect->right) - srcRect->left, height = int64_t(srcRect->bottom) - srcRect->top;
    if (width <= 0 || height <= 0 || vlsize::product({width, height}, kMaxFilterBufferBytes) < 0)
        return piNoErr;
    int32_t rowBytes = source->rowBytes;
    // Address of the rectangle's first pixel, taking the pixels as interleaved. For RGB with 300
    // bytes a row, a rectangle 2 rows below and 5 columns right of the bounds' corner starts at 2
    // * 300 + 5 * 3 = 615.
    const uint8_t* start = static_cast<const uint8_t*>(source->baseAddr)
                           + (int64_t(srcRect->top) - source->bounds.top) * source->rowBytes
                           + (int64_t(srcRect->left) - source->bounds.left) * pixelBytes;
    // When a copy is made, rowBytes is replaced by the copy's own row length, so start and
    // rowBytes must change together. The copy begins at the rectangle's corner and needs no
    // offset.
    uint8_t* deplaned = createDePlanedImageIfNecessary(&rowBytes, source, srcRect);
    if (deplaned)
        start = deplaned;
    const bool rgb = source->imageMode == plugInModeRGBColor || source->imageMode == plugInModeRGB48;
    const int bytesPerSample = (source->imageMode == plugInModeGray16 || source->imageMode == plugInModeRGB48) ? 2 : 1;
    QImage image(int(width), int(height), QImage::Format_ARGB32);
    if (toArgb(int(width), int(height), start, rowBytes, bytesPerSample, rgb ? 3 : 1, image,
               rgb ? "RGBToARGB" : "GrayToARGB"))
        m_lastPreview = image;
    // The image has its own pixels, so the copy can go. It is null when none was made, which free
    // accepts.
    std::free(deplaned);
    return piNoErr;
}

// Gathers planar RGB into interleaved rows. Samples count as planar when the step between columns
// is smaller than the step between planes: colBytes 1 with planeBytes 10000 is copied, colBytes 3
// with planeBytes 1 is not. The caller must free the block; rowLengthOut is written only when one
// is returned.
uint8_t* PSPIProxyHandler::createDePlanedImageIfNecessary(int32_t* rowLengthOut, const PSPixelMap* source,
                                                          const PIVRect* rect)
{
    const int mode = source->imageMode;
    if ((mode != plugInModeRGBColor && mode != plugInModeRGB48) || source->colBytes >= source->planeBytes)
        return nullptr;
    const int c = mode == plugInModeRGB48 ? 2 : 1;
    const int64_t cols = int64_t(rect->right) - rect->left, rows = int64_t(rect->bottom) - rect->top;
    if (cols <= 0 || rows <= 0)
        return nullptr;
    // Rounded up to an even length: 5 columns of 8-bit RGB take 15 bytes and get a row of 16.
    const int64_t rowBytes = (cols * 3 * c + 1) / 2 * 2;
    if (vlsize::product({rowBytes, rows}, kMaxFilterBufferBytes) < 0)
        return nullptr;
    auto* copy = static_cast<uint8_t*>(std::malloc(size_t(rowBytes * rows)));
    if (!copy)
        return nullptr;
    const auto* base = static_cast<const uint8_t*>(source->baseAddr);
    for (int64_t y = 0; y < rows; ++y) {
        uint8_t* d = copy + y * rowBytes;
        const int64_t row = rect->top - source->bounds.top + y;
        for (int64_t x = 0; x < cols; ++x) {
            const int64_t col = rect->left - source->bounds.left + x;
            // With colBytes 1 and planeBytes 10000, column 7 is read from offsets 7, 10007 and
            // 20007 of its row, and the three samples land side by side.
            for (int p = 0; p < 3; ++p)
                std::memcpy(d + (x * 3 + p) * c,
                            base + row * source->rowBytes + col * source->colBytes + p * int64_t(source->planeBytes),
                            size_t(c));
        }
    }
    *rowLengthOut = int32_t(rowBytes);
    return copy;
}

// Answers two selectors: conversion, done in place by convertColor, and the special colours 0 and
// 1, taken from the record's foreground and background. Another selector is logged and refused.
PIOSErr PSPIProxyHandler::colorServices(ColorServicesInfo* info)
{
    vmTrace("PSPIProxyHandler::colorServices", "begin");
    if (!info)
        return piFilterBadParameters;
    if (info->selector == plugIncolorServicesConvertColor)
        return convertColor(info) ? piNoErr : piErrPlugInHostInsufficient;
    if (info->selector == plugIncolorServicesGetSpecialColor) {
        const int32_t which = info->selectorParameter.specialColorID;
        if ((which == 0 || which == 1) && m_filterRecord) {
            // The bytes are scaled in integers that truncate: 255 becomes 32767, and 128 becomes
            // 4194176 / 255 = 16447.
            const uint8_t* colour = which == 0 ? m_filterRecord->foreColor : m_filterRecord->backColor;
            // Colour components run from 0 to 32767.
            for (int i = 0; i < 4; ++i)
                info->colorComponents[i] = int16_t(colour[i] * 32767 / 255);
        }
        return piNoErr;
    }
    std::fprintf(stderr, "color_services_proc info->selector %d info->sourceSpace %d, info->resultSpace %d\n",
                 info->selector, info->sourceSpace, info->resultSpace);
    return piErrPlugInHostInsufficient;
}

// Works in two steps, source space to RGB and RGB to result space. The input and output share
// colorComponents, so the RGB values are held apart until the result is written. An unsupported
// space returns false with the components untouched.
bool PSPIProxyHandler::convertColor(ColorServicesInfo* info)
{
    const char* const name = "PSPIProxyHandler::convertColor";
    int16_t* k = info->colorComponents;
    int rgb[3];
    switch (info->sourceSpace) {
    case plugIncolorServicesRGBSpace:
        rgb[0] = k[0], rgb[1] = k[1], rgb[2] = k[2];
        break;
    case plugIncolorServicesCMYKSpace: {
        vmTrace("ConvertCMYKToRGB", "begin");
        const QColor c = QColor::fromCmykF(k[0] / 32767.0, k[1] / 32767.0, k[2] / 32767.0, k[3] / 32767.0).toRgb();
        rgb[0] = int(c.redF() * 32767), rgb[1] = int(c.greenF() * 32767), rgb[2] = int(c.blueF() * 32767);
        break;
    }
    case plugIncolorServicesGraySpace:
        vmTrace("ConvertGreyToRGB", "begin");
        rgb[0] = k[0], rgb[1] = k[1], rgb[2] = k[2];
        break;
    default:
        std::fprintf(stderr, "%s unsupported info->sourceSpace %d\n", name, info->sourceSpace);
        return false;
    }
    switch (info->resultSpace) {
    case plugIncolorServicesRGBSpace:
        k[0] = int16_t(rgb[0]), k[1] = int16_t(rgb[1]), k[2] = int16_t(rgb[2]);
        return true;
    case plugIncolorServicesCMYKSpace: {
        vmTrace("ConvertRGBToCMYK", "begin");
        // Components are signed and may be negative, while fromRgbF wants values from 0 to 1, so
        // they are clamped first.
        const QColor c = QColor::fromRgbF(qBound(0.0, rgb[0] / 32767.0, 1.0), qBound(0.0, rgb[1] / 32767.0, 1.0),
                                          qBound(0.0, rgb[2] / 32767.0, 1.0))
                             .toCmyk();
        k[0] = int16_t(c.cyanF() * 32767), k[1] = int16_t(c.magentaF() * 32767);
        k[2] = int16_t(c.yellowF() * 32767), k[3] = int16_t(c.blackF() * 32767);
        return true;
    }
    case plugIncolorServicesGraySpace: {
        vmTrace("ConvertRGBtoGrey", "begin");
        // Plain average without weights: 30000, 15000 and 3000 give 16000, written to the first
        // three components alike.
        const unsigned mean = (unsigned(rgb[0]) + unsigned(rgb[1]) + unsigned(rgb[2])) / 3;
        k[0] = k[1] = k[2] = int16_t(mean);
        return true;
    }
    default:
        std::fprintf(stderr, "%s unsupported info->resultSpace %d\n", name, info->resultSpace);
        return false;
    }
}

// A suite already held in the same version is handed out again with one more reference. Otherwise
// a new one is made and stored, and the filter gets only its table, which stays owned by
// m_acquiredSuites.
const void* PSPIProxyHandler::acquirePISuiteForName(const char* name, int32_t version)
{
    vmTrace("PSPIProxyHandler::acquirePISuiteForName", "begin");
    if (!name)
        return nullptr;
    auto it = m_acquiredSuites.find(name);
    if (it != m_acquiredSuites.end()) {
        // The map has one entry per name, so a second version of a held suite is refused until the
        // first has been fully released.
        if (it->second->version == uint32_t(version)) {
            ++it->second->refCount;
            return it->second->procedures;
        }
        std::fprintf(stderr, "PSPIProxyHandler::acquirePISuiteForName '%s'unimplemented version %d\n", name, version);
        return nullptr;
    }
    // This table is a member of the handler. It is not counted or stored, so releasing it by name
    // finds nothing to do.
    if (std::strcmp(name, "Photoshop Buffer Suite for Plug-ins") == 0)
        return &m_bufferSuite;
    std::unique_ptr<MyPSSuites> suite(MyPSSuites::createSuiteForName(name, unsigned(version)));
    if (!suite)
        return nullptr;
    suite->refCount = 1;
    suite->version = uint32_t(version);
    // Read before the move, which leaves suite empty.
    const void* table = suite->procedures;
    m_acquiredSuites[name] = std::move(suite);
    return table;
}

// A release for a version below the held one is ignored: with version 2 held, 1 does nothing,
// while 2 or 3 drops a reference. The last release frees the table, so the filter must not use its
// pointer afterwards.
void PSPIProxyHandler::releasePISuiteWithName(const char* name, int32_t version)
{
    vmTrace("PSPIProxyHandler::releasePISuiteWithName", "begin");
    if (!name)
        return;
    auto it = m_acquiredSuites.find(name);
    if (it == m_acquiredSuites.end() || uint32_t(version) < it->second->version)
        return;
    // The count is already 0 when the entry is erased, so the suite's destructor has nothing to
    // complain about.
    if (--it->second->refCount == 0)
        m_acquiredSuites.erase(it);
}
