// libFuzzer harness: the filter host's run-time interface as a loaded filter
// meets it. A scripted filter, whose requests are the input's bytes, goes
// through a whole run (Parameters, Prepare, Start, Continue while it asks for
// areas, Finish): it sets the areas, planes and sampling it wants, calls
// advanceState, reads and writes the buffers the host hands it to their ends,
// uses the record's buffer and handle procedures and the buffer suite, and
// writes and reads scripting descriptors, including descriptor handles whose
// bytes the input gives.
//   byte 0: image mode (0 RGB, 1 RGB 16-bit, 2 grey, 3 grey 16-bit); bytes
//   1, 2: width and height (1 to 64); then the requests, one byte each with
//   its arguments, a selector's requests ending at an End request.
#include "fuzzfiles.h"
#include "Halvetor/hostmemory.h"
#include "Halvetor/pirecords.h"
#include "Halvetor/pluginplatformdata.h"
#include "Halvetor/pspiproxyhandler.h"
#include "Halvetor/pspluginfo.h"
#include "Halvetor/velmorapsproxymain.h"
#include <QtWidgets/QApplication>
#include <cstdio>
#include <algorithm>
#include <tuple>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// The input the scripted filter reads its requests from.
struct Script
{
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t at = 0;

    bool done() const { return at >= size; }
    uint8_t u8() { return at < size ? data[at++] : 0; }
    int16_t i16() { return int16_t(u8() | (u8() << 8)); }
    int32_t i32() { return int32_t(uint32_t(u8()) | (uint32_t(u8()) << 8) | (uint32_t(u8()) << 16) | (uint32_t(u8()) << 24)); }
    // A size up to 64 KiB, mostly small, now and then negative.
    int32_t size32()
    {
        const uint8_t kind = u8();
        if (kind < 16)
            return -int32_t(u8());
        return kind < 128 ? int32_t(u8()) : int32_t(uint16_t(i16()));
    }
    std::vector<uint8_t> bytes(size_t n)
    {
        n = std::min(n, size - at);
        std::vector<uint8_t> out(data + at, data + at + n);
        at += n;
        return out;
    }
    // Up to n bytes into destination (the rest stays as it was).
    void copy(void* destination, size_t n)
    {
        n = std::min(n, size - at);
        if (n > 0)
            std::memcpy(destination, data + at, n);
        at += n;
    }
};

Script g_script;

// What the filter holds between its calls.
struct FilterState
{
    // Each with the size the filter asked for.
    std::vector<std::pair<PIBufferID, int32_t>> buffers;
    std::vector<PIHandle> handles;
    std::vector<PIPtr> suiteBuffers;
    std::vector<PIWriteDescriptor> writers;
    // Bytes of the buffers the host has served so far (as asked for).
    int64_t served = 0;
};
FilterState* g_state = nullptr;

template <typename T>
T take(std::vector<T>& list, uint8_t pick)
{
    const size_t i = pick % list.size();
    const T value = list[i];
    list.erase(list.begin() + long(i));
    return value;
}

// The filter reads and writes the first and the last byte of every row of a
// buffer the host says it may use (every byte would cost seconds for the
// largest buffers under the sanitizer; a buffer short of its rows ends
// before its last byte all the same).
void touch(void* data, int64_t rowBytes, int64_t rows)
{
    if (!data || rowBytes <= 0 || rows <= 0)
        return;
    volatile uint8_t* p = static_cast<uint8_t*>(data);
    for (int64_t row = 0; row < rows; ++row) {
        p[row * rowBytes] = uint8_t(p[row * rowBytes] + 1);
        p[row * rowBytes + rowBytes - 1] = uint8_t(p[row * rowBytes + rowBytes - 1] + 1);
    }
}

PIRect rect16(Script& s)
{
    PIRect r;
    r.top = s.i16();
    r.left = s.i16();
    r.bottom = s.i16();
    r.right = s.i16();
    return r;
}

PIVRect rect32(Script& s)
{
    PIVRect r;
    r.top = s.i32();
    r.left = s.i32();
    r.bottom = s.i32();
    r.right = s.i32();
    return r;
}

void writeDescriptor(FilterRecord& r, Script& s)
{
    if (!r.descriptorParameters || !r.descriptorParameters->writeDescriptorProcs)
        return;
    WriteDescriptorProcs& w = *r.descriptorParameters->writeDescriptorProcs;
    const uint8_t op = s.u8() % 8;
    if (op == 0 || g_state->writers.empty()) {
        if (PIWriteDescriptor token = w.openWriteDescriptorProc())
            g_state->writers.push_back(token);
        return;
    }
    PIWriteDescriptor token = g_state->writers[s.u8() % g_state->writers.size()];
    const DescriptorKeyID key = DescriptorKeyID(s.i32());
    switch (op) {
    case 1:
        w.putIntegerProc(token, key, s.i32());
        break;
    case 2: {
        double v = 0;
        s.copy(&v, sizeof v);
        if (s.u8() & 1)
            w.putFloatProc(token, key, &v);
        else
            w.putUnitFloatProc(token, key, DescriptorUnitID(s.i32()), &v);
        break;
    }
    case 3: {
        PIStr255 text = {};
        s.copy(text, 1 + s.u8() % 255);
        w.putStringProc(token, key, text);
        break;
    }
    case 4:
        if (!g_state->handles.empty())
            w.putTextProc(token, key, g_state->handles[s.u8() % g_state->handles.size()]);
        break;
    case 5:
        w.putBooleanProc(token, key, s.u8());
        w.putEnumeratedProc(token, key, DescriptorTypeID(s.i32()), DescriptorEnumID(s.i32()));
        w.putCountProc(token, key, uint32_t(s.i32()));
        break;
    default: {
        // Closed: the filter keeps the descriptor handle it got.
        PIDescriptorHandle handle = nullptr;
        g_state->writers.erase(std::find(g_state->writers.begin(), g_state->writers.end(), token));
        if (w.closeWriteDescriptorProc(token, &handle) == piNoErr && handle) {
            if (s.u8() & 1) {
                if (r.descriptorParameters->descriptor)
                    r.handleProcs->disposeProc(r.descriptorParameters->descriptor);
                r.descriptorParameters->descriptor = handle;
            } else {
                g_state->handles.push_back(handle);
            }
        }
        break;
    }
    }
}

// Reads a descriptor handle: one the filter wrote, or one whose bytes the input gives.
void readDescriptor(FilterRecord& r, Script& s)
{
    if (!r.descriptorParameters || !r.descriptorParameters->readDescriptorProcs || !r.handleProcs)
        return;
    ReadDescriptorProcs& rd = *r.descriptorParameters->readDescriptorProcs;
    PIHandle handle = nullptr;
    bool own = false;
    if ((s.u8() & 1) && !g_state->handles.empty()) {
        handle = g_state->handles[s.u8() % g_state->handles.size()];
    } else {
        const auto b = s.bytes(s.u8() | (s.u8() << 8));
        handle = r.handleProcs->newProc(int32_t(b.size()));
        if (!handle)
            return;
        own = true;
        if (PIPtr p = r.handleProcs->lockProc(handle, false)) {
            if (!b.empty())
                std::memcpy(p, b.data(), b.size());
            r.handleProcs->unlockProc(handle);
        }
    }
    std::vector<DescriptorKeyID> keys(s.u8() % 4);
    for (DescriptorKeyID& k : keys)
        k = DescriptorKeyID(s.i32()) | 1;
    keys.push_back(0);
    PIReadDescriptor token = rd.openReadDescriptorProc(handle, (s.u8() & 1) ? keys.data() : nullptr);
    if (token) {
        DescriptorKeyID key = 0;
        DescriptorTypeID type = 0;
        int32_t flags = 0;
        for (int n = 0; n < 64 && rd.getKeyProc(token, &key, &type, &flags); ++n) {
            int32_t i = 0;
            double d = 0;
            DescriptorUnitID unit = 0;
            PIStr255 text;
            switch (s.u8() % 8) {
            case 0:
                rd.getIntegerProc(token, &i);
                break;
            case 1:
                rd.getFloatProc(token, &d);
                break;
            case 2:
                rd.getUnitFloatProc(token, &unit, &d);
                break;
            case 3:
                rd.getStringProc(token, &text);
                break;
            case 4: {
                PIHandle h = nullptr;
                if (rd.getTextProc(token, &h) == piNoErr && h)
                    g_state->handles.push_back(h);
                break;
            }
            case 5: {
                const double lo = -1, hi = 1;
                rd.getPinnedIntegerProc(token, -5, 5, &i);
                rd.getPinnedFloatProc(token, &lo, &hi, &d);
                rd.getPinnedUnitFloatProc(token, &lo, &hi, &unit, &d);
                break;
            }
            default:
                break;
            }
        }
        rd.closeReadDescriptorProc(token);
    }
    if (own)
        r.handleProcs->disposeProc(handle);
}

void bufferProcs(FilterRecord& r, Script& s)
{
    if (!r.bufferProcs)
        return;
    BufferProcs& b = *r.bufferProcs;
    switch (s.u8() % 5) {
    case 0: {
        PIBufferID id = 0;
        const int32_t size = s.size32();
        if (b.allocateProc(size, &id) == piNoErr && id)
            g_state->buffers.emplace_back(id, size);
        break;
    }
    case 1:
        if (!g_state->buffers.empty()) {
            // Locked, every byte of the asked size used, unlocked.
            const auto buffer = g_state->buffers[s.u8() % g_state->buffers.size()];
            if (PIPtr p = b.lockProc(buffer.first, s.u8() & 1)) {
                touch(p, buffer.second, 1);
                b.unlockProc(buffer.first);
            }
        }
        break;
    case 2:
        if (!g_state->buffers.empty())
            b.freeProc(take(g_state->buffers, s.u8()).first);
        break;
    case 3:
        b.reserveProc(s.size32());
        break;
    default:
        b.spaceProc();
        break;
    }
}

void handleProcs(FilterRecord& r, Script& s)
{
    if (!r.handleProcs)
        return;
    HandleProcs& h = *r.handleProcs;
    switch (s.u8() % 4) {
    case 0:
        if (PIHandle handle = h.newProc(s.size32()))
            g_state->handles.push_back(handle);
        break;
    case 1:
        if (!g_state->handles.empty()) {
            const PIHandle handle = g_state->handles[s.u8() % g_state->handles.size()];
            if (s.u8() & 1)
                h.setSizeProc(handle, s.size32());
            const int32_t size = h.getSizeProc(handle);
            if (PIPtr p = h.lockProc(handle, s.u8() & 1)) {
                touch(p, size, 1);
                h.unlockProc(handle);
            }
        }
        break;
    case 2:
        if (!g_state->handles.empty())
            h.disposeProc(take(g_state->handles, s.u8()));
        break;
    default:
        h.recoverSpaceProc(s.size32());
        break;
    }
}

void bufferSuite(FilterRecord& r, Script& s)
{
    if (!r.sSPBasic)
        return;
    const PSBufferSuite1* suite = nullptr;
    if (r.sSPBasic->AcquireSuite("Photoshop Buffer Suite for Plug-ins", 1, reinterpret_cast<const void**>(&suite)) != 0
        || !suite)
        return;
    if ((s.u8() & 1) || g_state->suiteBuffers.empty()) {
        uint32_t requested = uint32_t(s.size32());
        if (PIPtr p = suite->New(&requested, uint32_t(s.size32()))) {
            touch(p, suite->GetSize(p), 1);
            g_state->suiteBuffers.push_back(p);
        }
    } else {
        PIPtr p = take(g_state->suiteBuffers, s.u8());
        suite->Dispose(&p);
    }
    suite->GetSpace();
    r.sSPBasic->ReleaseSuite("Photoshop Buffer Suite for Plug-ins", 1);
}

// The bytes of the buffers the host will hold for the areas the filter asks
// for now (areas the host refuses, such as those of planes out of order, count
// nothing).
double areaBytes(const FilterRecord* r)
{
    const int c = channelSizeForImageMode(r->imageMode);
    double bytes = 0;
    for (const auto& area : {std::make_tuple(FilterArea::In, r->inLoPlane, r->inHiPlane),
                             std::make_tuple(FilterArea::Out, r->outLoPlane, r->outHiPlane)}) {
        const PIVRect rect = effectiveRect(r, std::get<0>(area));
        if (!isEmptyRect(rect))
            bytes += std::max(0.0, double(rowLength(std::get<1>(area), std::get<2>(area), int64_t(rect.right) - rect.left, c)))
                     * double(int64_t(rect.bottom) - rect.top);
    }
    return bytes;
}

// The host serves areas up to its buffer limit each, over and over while the
// filter asks: the scripted filter stops asking once it has had 256 MiB, so
// that one input stays a short run (a filter of its own may ask on; the
// host's pass limit ends that). True when the areas asked for now still fit.
bool withinBudget(const FilterRecord* r)
{
    const double bytes = areaBytes(r);
    if (g_state->served + bytes > double(int64_t(256) << 20))
        return false;
    g_state->served += int64_t(bytes);
    return true;
}

void stopAsking(FilterRecord* r)
{
    r->inRect = r->outRect = r->maskRect = PIRect{0, 0, 0, 0};
    if (r->bigDocumentData)
        r->bigDocumentData->inRect32 = r->bigDocumentData->outRect32 = r->bigDocumentData->maskRect32 = PIVRect{0, 0, 0, 0};
    g_script.at = g_script.size;
}

// One selector's requests, until an End request or the input's end.
void play(FilterRecord* r, int16_t* result)
{
    Script& s = g_script;
    *result = 0;
    for (int n = 0;; ++n) {
        // Without requests left the filter asks for nothing more; at the end
        // of a call the host serves the areas asked for.
        if (s.done() || n == 64) {
            if (s.done() || !withinBudget(r))
                stopAsking(r);
            return;
        }
        switch (s.u8() % 13) {
        case 0:
            n = 63;
            break;
        case 1:
            r->inRect = rect16(s);
            break;
        case 2:
            r->outRect = rect16(s);
            break;
        case 3:
            r->maskRect = rect16(s);
            break;
        case 4:
            if (r->bigDocumentData) {
                BigDocumentStruct& big = *r->bigDocumentData;
                const uint8_t which = s.u8();
                big.PluginUsing32BitCoordinates = which & 4 ? 1 : 0;
                (which % 3 == 0 ? big.inRect32 : which % 3 == 1 ? big.outRect32 : big.maskRect32) = rect32(s);
            }
            break;
        case 5:
            r->inLoPlane = int16_t(int8_t(s.u8()));
            r->inHiPlane = int16_t(int8_t(s.u8()));
            r->outLoPlane = int16_t(int8_t(s.u8()));
            r->outHiPlane = int16_t(int8_t(s.u8()));
            break;
        case 6:
            r->inputRate = s.i32();
            r->maskRate = s.i32();
            break;
        case 7:
            if (!withinBudget(r)) {
                stopAsking(r);
                return;
            }
            if (r->advanceState() == piNoErr) {
                const PIVRect in = effectiveRect(r, FilterArea::In), out = effectiveRect(r, FilterArea::Out);
                if (!isEmptyRect(in))
                    touch(r->inData, r->inRowBytes, int64_t(in.bottom) - in.top);
                if (!isEmptyRect(out))
                    touch(r->outData, r->outRowBytes, int64_t(out.bottom) - out.top);
            }
            break;
        case 8:
            bufferProcs(*r, s);
            break;
        case 9:
            handleProcs(*r, s);
            break;
        case 10:
            writeDescriptor(*r, s);
            break;
        case 11:
            readDescriptor(*r, s);
            break;
        default:
            bufferSuite(*r, s);
            break;
        }
    }
}

void scriptedEntry(int16_t, FilterRecord* record, intptr_t*, int16_t* result)
{
    play(record, result);
}

// The scripted filter as a loaded module's entry.
class ScriptedModule : public PluginPlatformData
{
public:
    bool load(const QString&) override { return true; }
    void unload() override {}
    void* getPluginMainFunction(const QString&) override { return reinterpret_cast<void*>(&scriptedEntry); }
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    vlfuzz::quietMessages();
    // The host reports unimplemented routines on standard output.
    if (!std::freopen("/dev/null", "w", stdout))
        return 1;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    g_script = Script{data, size, 3};
    const int mode = data[0] & 3;
    const int channels = mode < 2 ? 3 : 1, sampleBytes = (mode == 1 || mode == 3) ? 2 : 1;
    PSPIImageData block;
    block.imageType = mode;
    block.width = 1 + data[1] % 64;
    block.height = 1 + data[2] % 64;
    block.rowBytes = block.width * channels * sampleBytes;
    std::vector<uint8_t> pixels(size_t(block.rowBytes) * size_t(block.height), 0x5a);
    block.data = pixels.data();

    PSPluginInfo entry;
    entry.entryRoutineName = QStringLiteral("scripted");
    entry.name = entry.entryRoutineName;
    entry.platformData = std::make_shared<ScriptedModule>();
    FilterState state;
    g_state = &state;
    char errorText[256];
    VelmoraPSProxyMain(&block, errorText, entry);
    g_state = nullptr;
    // Whatever the filter kept is freed with its run.
    if (HostMemory::instance().outstanding() != 0)
        __builtin_trap();
    return 0;
}
