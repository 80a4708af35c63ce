/*
 * Drives a filter through its selector sequence on one pixel block. The record is zeroed, filled
 * by the active proxy handler and passed to each selector together with one data slot, in which
 * the filter can keep its state between calls. Failures leave the sequence as exceptions that
 * become result 1 or 2, and every outcome then takes the same way out: record, entry, handler,
 * running flag. The handler must exist before the record is set up and outlive its cleanup,
 * because the helpers look it up through active().
 */
#include "velmorapsproxymain.h"
#include "pspluginfo.h"
#include "vmtrace.h"
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace {
// Failures of the driver itself.
enum TIRC { kTircFailed = 2 };

// Set for the length of a run. A plain bool is enough under the one-thread rule; it catches a
// nested call, such as one from an event loop the filter runs.
bool s_running = false;

void callSelector(PIFilterEntry entry, int16_t selector, const char* name, FilterRecord& record, intptr_t& data,
                  int16_t& result)
{
    vmTrace(name, "begin");
    entry(selector, &record, &data, &result);
}

// Passes a run may take before it counts as endless: a filter that walks the
// image tile by tile and plane by plane, many times over, stays well inside.
int64_t passLimit(const PSPIImageData* block, const FilterRecord& record)
{
    // Tiles of 256 x 256, rounded up: 1000 x 600 pixels give 4 * 3 = 12 tiles, and with 3 planes
    // the limit is 64 * 12 * 3 = 2304 passes. The lower bounds of 1 keep the limit at 64 or more.
    const int64_t tiles = int64_t((std::max(block->width, 1) + 255) / 256) * ((std::max(block->height, 1) + 255) / 256);
    return 64 * tiles * std::max<int64_t>(record.planes, 1);
}

void checkAdvance(FilterRecord& record)
{
    const PIOSErr err = record.advanceState();
    if (err != piNoErr) {
        vmTrace("VelmoraPSProxyMain advanceState failed", err);
        // Not a std::exception or a PIError, so it lands in the catch-all of the run and gives
        // result 2.
        throw kTircFailed;
    }
}
}

bool setUpFilterRecord(FilterRecord& record, PSPIImageData* block)
{
    PSPIProxyHandler* handler = PSPIProxyHandler::active();
    return handler && handler->setupFilterRecord(&record, block, nullptr);
}

void cleanUpFilterRecord(FilterRecord& record)
{
    // Both handles are released while the record still carries its handleProcs, so before the
    // handler cleans up the record itself.
    if (record.parameters) {
        if (record.handleProcs)
            record.handleProcs->disposeProc(record.parameters);
        record.parameters = nullptr;
    }
    if (record.descriptorParameters && record.descriptorParameters->descriptor) {
        if (record.handleProcs)
            record.handleProcs->disposeProc(record.descriptorParameters->descriptor);
        record.descriptorParameters->descriptor = nullptr;
    }
    if (PSPIProxyHandler* handler = PSPIProxyHandler::active())
        handler->cleanUpFilterRecord(&record);
}

bool transferDataFromFilterToData(PSPIImageData* block)
{
    PSPIProxyHandler* handler = PSPIProxyHandler::active();
    return handler && handler->transferProcessedImage(block);
}

int VelmoraPSProxyMain(PSPIImageData* block, char* errorText, PSPluginInfo& entry)
{
    vmTrace("VelmoraPSProxyMain", "begin");
    int result = 2;
    if (errorText)
        errorText[0] = 0;
    // Leaves before the handler is touched, so the active run keeps its own handler, record and
    // flag.
    if (s_running) {
        vmTrace("VelmoraPSProxyMain", "a run is already active");
        return 2;
    }
    s_running = true;
    FilterRecord record;
    // The cleanup test after the try block reads errorString and bigDocumentData even when set-up
    // failed early, so they must start as null.
    std::memset(&record, 0, sizeof record);
    bool recordSetUp = false;
    InitializeProxyHandler();
    try {
        if (!block || !setUpFilterRecord(record, block)) {
            std::fprintf(stderr, "Could not set up filterRecord in %s\n", "VelmoraPSProxyMain");
            throw kTircFailed;
        }
        recordSetUp = true;
        if (!entry.load())
            throw kTircFailed;
        auto main = reinterpret_cast<PIFilterEntry>(entry.getPluginMainFunction());
        if (!main) {
            vmTrace("VelmoraPSProxyMain", "no entry routine");
            throw kTircFailed;
        }
        intptr_t data = 0;
        int16_t res = 0;
        callSelector(main, filterSelectorParameters, "filterSelectorParameters", record, data, res);
        if (res)
            throw PIError{res};
        callSelector(main, filterSelectorPrepare, "filterSelectorPrepare", record, data, res);
        if (res)
            throw PIError{res};
        callSelector(main, filterSelectorStart, "filterSelectorStart", record, data, res);
        if (res)
            throw PIError{res};
        const int64_t limit = passLimit(block, record);
        // The filter ends the loop by emptying both its input and output areas. If they are
        // already empty after Start, no Continue is sent at all. An error from the last Continue
        // is thrown first, whatever areas it left.
        for (int64_t passes = 0;; ++passes) {
            // Masks are never served, so a mask area alone does not keep the run going.
            const bool wantsArea = !isEmptyRect(effectiveRect(&record, FilterArea::In))
                                   || !isEmptyRect(effectiveRect(&record, FilterArea::Out));
            if (res)
                throw PIError{res};
            if (!wantsArea)
                break;
            if (passes >= limit) {
                vmTrace("VelmoraPSProxyMain pass limit reached", qlonglong(limit));
                throw kTircFailed;
            }
            checkAdvance(record);
            callSelector(main, filterSelectorContinue, "filterSelectorContinue", record, data, res);
        }
        checkAdvance(record);
        callSelector(main, filterSelectorFinish, "filterSelectorFinish", record, data, res);
        if (res)
            throw PIError{res};
        // Reached only after Finish succeeded; a cancelled or failed run never gets to the copy
        // into the block.
        result = transferDataFromFilterToData(block) ? 0 : 2;
    } catch (const std::exception& e) {
        vmTrace("VelmoraPSProxyMain exception caught", QByteArray(e.what()));
        result = 2;
    } catch (const PIError& e) {
        vmTrace("VelmoraPSProxyMain exception caught", e.code);
        result = e.code == piUserCanceledErr ? 1 : 2;
    } catch (...) {
        vmTrace("VelmoraPSProxyMain exception caught", "...");
        result = 2;
    }
    // A set-up that failed half-way still has its record cleaned up.
    if (recordSetUp || record.errorString || record.bigDocumentData) {
        if (record.errorString && errorText) {
            // The error text is a Pascal string with its length in the first byte. At most 255
            // characters plus the terminator fill the 256 bytes exactly. It is copied before the
            // record is cleaned up.
            const uint8_t length = record.errorString[0];
            std::memcpy(errorText, record.errorString + 1, length);
            errorText[length] = 0;
        }
        cleanUpFilterRecord(record);
    }
    // Also runs when load() failed or was never reached. The filter's code is needed until the
    // last selector has returned, so unloading waits until here.
    entry.unload();
    DisposeProxyHandler();
    vmTrace("VelmoraPSProxyMain result", result);
    s_running = false;
    return result;
}
