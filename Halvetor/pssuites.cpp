/*
 * Supplies the callback tables a filter receives and the suites it asks for by name. The PSSuites
 * constructor fills the tables with the routines here, many of which only report the call and
 * decline. Being plain functions, they reach shared state through HostMemory::instance() and
 * PSSuites::current(), so a PSSuites must exist before suites built from its tables are requested.
 * MyPSSuites::createSuiteForName picks a creator from kCreators and wraps the heap table it
 * returns.
 */
#include "pssuites.h"
#include "actionsuites.h"
#include "channelports.h"
#include "descriptorprocs.h"
#include "hostmemory.h"
#include "hostsuites.h"
#include "liveprocs.h"
#include "myzstring.h"
#include "pluginplatformdata.h"
#include "pluginsuites.h"
#include "suitetable.h"
#include "vmtrace.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The PSSuites constructed last, or null once that one is destroyed. It is not owned here.
PSSuites* PSSuites::s_current = nullptr;

namespace {
const char* const kBegin = "PSSuites begin";

// FilterRecord buffer procedures: the buffer is a heap block named by its address.
PIOSErr buffer_allocate_proc(int32_t size, PIBufferID* bufferID)
{
    vmTrace("buffer_allocate_proc", kBegin);
    std::fprintf(stderr, "%s called size %d", "buffer_allocate_proc", size);
    *bufferID = 0;
    // Refused before the cast to size_t, where -1 would become the largest possible size. The ID
    // is 0 by then, as it is after a failed allocation.
    if (size < 0)
        return piMemFullErr;
    void* block = HostMemory::instance().allocate(HostMemory::RecordBuffer, size_t(size));
    if (!block)
        return piMemFullErr;
    *bufferID = reinterpret_cast<PIBufferID>(block);
    return piNoErr;
}

// Turns the ID back into its address, but only if HostMemory knows it as a record buffer; other
// values give null. No lock count is kept, and the address stays good until buffer_free_proc.
PIPtr buffer_lock_proc(PIBufferID bufferID, PIBoolean)
{
    vmTrace("buffer_lock_proc", kBegin);
    void* block = reinterpret_cast<void*>(bufferID);
    return HostMemory::instance().owns(HostMemory::RecordBuffer, block) ? static_cast<PIPtr>(block) : nullptr;
}

// Nothing to undo, because buffer_lock_proc keeps no state.
void buffer_unlock_proc(PIBufferID)
{
    vmTrace("buffer_unlock_proc", kBegin);
}

void buffer_free_proc(PIBufferID bufferID)
{
    vmTrace("buffer_free_proc", kBegin);
    HostMemory::instance().release(HostMemory::RecordBuffer, reinterpret_cast<void*>(bufferID));
}

int32_t buffer_space_proc()
{
    vmTrace("buffer_space_proc", kBegin);
    std::fprintf(stderr, "%s called", "buffer_space_proc");
    return int32_t(0x9FFFFFFFu);
}

PIOSErr buffer_reserve_proc(int32_t)
{
    unimplementedRoutine("buffer_reserve_proc");
    return piErrPlugInHostInsufficient;
}

// Reports the call and declines. The written rectangle is set to empty, so a caller that ignores
// the error does not take stale numbers for pixels read.
PIOSErr channel_port_read_pixels_proc(PIChannelPort, const PSScaling*, const PIVRect*, const PixelMemoryDesc*,
                                      PIVRect* wroteRect)
{
    unimplementedRoutine("channel_port_read_pixels_proc");
    if (wroteRect)
        *wroteRect = PIVRect{0, 0, 0, 0};
    return piErrPlugInHostInsufficient;
}

PIOSErr channel_port_write_base_pixels_proc(PIChannelPort, const PIVRect*, const PixelMemoryDesc*)
{
    unimplementedRoutine("channel_port_write_base_pixels_proc");
    return piErrPlugInHostInsufficient;
}

// The port is nulled along with the error, so the caller is not left with an uninitialised one.
PIOSErr channel_port_read_port_for_write_port_proc(PIChannelPort* readPort, PIChannelPort)
{
    unimplementedRoutine("channel_port_read_port_for_write_port_proc");
    if (readPort)
        *readPort = nullptr;
    return piErrPlugInHostInsufficient;
}

// The handle defaults hold the table's slots from construction on. Null here means no handle was
// made, and callers such as property_get_proc check for it.
PIHandle handle_new_default(int32_t)
{
    unimplementedRoutine("handle_new_proc");
    return nullptr;
}
void handle_dispose_default(PIHandle)
{
    unimplementedRoutine("handle_dispose_proc");
}
int32_t handle_get_size_default(PIHandle)
{
    unimplementedRoutine("handle_get_size_proc");
    return 0;
}
PIOSErr handle_set_size_default(PIHandle, int32_t)
{
    unimplementedRoutine("handle_set_size_proc");
    return piErrPlugInHostInsufficient;
}
PIPtr handle_lock_default(PIHandle, PIBoolean)
{
    unimplementedRoutine("handle_lock_proc");
    return nullptr;
}
void handle_unlock_default(PIHandle)
{
    unimplementedRoutine("handle_unlock_proc");
}
void handle_recover_space_default(int32_t)
{
    unimplementedRoutine("handle_recover_space_proc");
}
void handle_dispose_regular_default(PIHandle)
{
    unimplementedRoutine("handle_dispose_regular_proc");
}

// The interpolation routines report the call and return an error without touching their arguments,
// so the filter must not expect any output in its buffers.
PIOSErr image_services_interpolate_1d_proc(void*, void*, void*, void*, int16_t)
{
    unimplementedRoutine("image_services_interpolate_1d_proc");
    return piMemFullErr;
}
PIOSErr image_services_interpolate_2d_proc(void*, void*, void*, void*, int16_t)
{
    unimplementedRoutine("image_services_interpolate_2d_proc");
    return piMemFullErr;
}
PIOSErr image_services_interpolate_1d_multi_proc(void*, void*, void*, void*, int16_t)
{
    unimplementedRoutine("image_services_interpolate_1d_multi_proc");
    return piMemFullErr;
}
PIOSErr image_services_interpolate_2d_multi_proc(void*, void*, void*, void*, int16_t)
{
    reportUnimplemented("image_services_interpolate_2d_multi_proc");
    return piMemFullErr;
}
PIOSErr image_services_interpolate_1d_multi_32proc(void*, void*, void*, void*, int16_t)
{
    unimplementedRoutine("image_services_interpolate_1d_multi_32proc");
    return piErrPlugInHostInsufficient;
}
PIOSErr image_services_interpolate_2d_multi_32proc(void*, void*, void*, void*, int16_t)
{
    unimplementedRoutine("image_services_interpolate_2d_multi_32proc");
    return piErrPlugInHostInsufficient;
}

// A count of 0 agrees with resource_get_proc returning null: the filter is told that there are no
// resources to walk.
int16_t resource_count_proc(PIType)
{
    unimplementedRoutine("resource_count_proc");
    return 0;
}
PIHandle resource_get_proc(PIType, int16_t)
{
    unimplementedRoutine("resource_get_proc");
    return nullptr;
}
void resource_delete_proc(PIType, int16_t)
{
    unimplementedRoutine("resource_delete_proc");
}
PIOSErr resource_add_proc(PIType, PIHandle)
{
    unimplementedRoutine("resource_add_proc");
    return piErrPlugInHostInsufficient;
}

// Default that hands out no suite. The out pointer is nulled before the error is returned, so that
// a filter testing only the pointer also sees the refusal.
PISPErr MySPBasicAcquireSuiteDefault(const char* name, int32_t version, const void** suite)
{
    unimplementedRoutine("MySPBasicAcquireSuite");
    if (suite)
        *suite = nullptr;
    // A null name is replaced because printing null through %s is undefined.
    std::fprintf(stderr, "MySPBasicAcquireSuite called name '%s' version %d\n", name ? name : "", version);
    return piErrPlugInHostInsufficient;
}
PISPErr MySPBasicReleaseSuiteDefault(const char*, int32_t)
{
    unimplementedRoutine("MySPBasicReleaseSuite");
    return 0;
}
int32_t MySPBasicIsEqual(const char*, const char*)
{
    unimplementedRoutine("MySPBasicIsEqual");
    return 0;
}
// Blocks are recorded under the SPBlock kind, the same one that MySPBasicFreeBlock and
// MySPBasicReallocateBlock use, so the three belong together. Blocks the filter never frees go
// with HostMemory's releaseAll.
PISPErr MySPBasicAllocateBlock(size_t size, void** block)
{
    vmTrace("MySPBasicAllocateBlock", kBegin);
    *block = HostMemory::instance().allocate(HostMemory::SPBlock, size);
    return *block ? 0 : piMemFullErr;
}
PISPErr MySPBasicFreeBlock(void* block)
{
    vmTrace("MySPBasicFreeBlock", kBegin);
    HostMemory::instance().release(HostMemory::SPBlock, block);
    return 0;
}
// Follows realloc, with one more case. A null block is a fresh allocation, a block not recorded as
// an SPBlock is refused with a null result, and an owned one is resized and may move, after which
// only newBlock is to be used.
PISPErr MySPBasicReallocateBlock(void* block, size_t newSize, void** newBlock)
{
    vmTrace("MySPBasicReallocateBlock", kBegin);
    HostMemory& memory = HostMemory::instance();
    if (!block) {
        *newBlock = memory.allocate(HostMemory::SPBlock, newSize);
        return *newBlock ? 0 : piMemFullErr;
    }
    // Asked before reallocating, because the address comes from the filter and may belong to
    // another kind of memory or to none.
    if (!memory.owns(HostMemory::SPBlock, block)) {
        *newBlock = nullptr;
        return piFilterBadParameters;
    }
    void* moved = memory.reallocate(HostMemory::SPBlock, block, newSize);
    *newBlock = moved ? moved : block;
    // When resizing fails, newBlock has been given the old address, so the caller keeps a pointer
    // to its block. The return code alone tells that the size did not change.
    return moved ? 0 : piMemFullErr;
}
PISPErr MySPBasicUndefined()
{
    unimplementedRoutine("MySPBasicUndefined");
    return 0;
}

void process_event_proc(void*)
{
    unimplementedRoutine("process_event_proc");
}
PIOSErr display_pixels_proc(const PSPixelMap*, const PIVRect*, int32_t, int32_t, void*)
{
    unimplementedRoutine("display_pixels_proc");
    return piErrPlugInHostInsufficient;
}
PIOSErr color_services_proc(ColorServicesInfo*)
{
    unimplementedRoutine("color_services_proc");
    return piErrPlugInHostInsufficient;
}
PIOSErr advance_state_proc()
{
    unimplementedRoutine("advance_state_proc");
    return piErrPlugInHostInsufficient;
}
// Returning false means no cancel, so a filter that polls this default carries on with its work.
PIBoolean abort_proc_default()
{
    unimplementedRoutine("abort_proc");
    return false;
}
void progress_proc_default(int32_t, int32_t)
{
    unimplementedRoutine("progress_proc");
}
void host_proc(int16_t, intptr_t*)
{
    unimplementedRoutine("host_proc");
}

// Prints the code as four characters, highest byte first: 0x76657273 appears as "vers".
void printType(const char* what, PIType t, int32_t index)
{
    std::fprintf(stderr, "%s %c%c%c%c  %d\n", what, char(t >> 24), char(t >> 16), char(t >> 8), char(t), index);
}

// Goes by the key alone; the signature is only logged for an unknown key. Simple values are
// written through simpleProperty if it is given, while the host name comes back as a new handle
// through complexProperty. That handle passes to the caller, as nothing here keeps track of it.
PIOSErr property_get_proc(PIType signature, PIType key, int32_t index, intptr_t* simpleProperty,
                          PIHandle* complexProperty)
{
    vmTrace("property_get_proc", QVariant(QString()));
    if (key == piFourCC('p', 'l', 'i', 'p') || key == piFourCC('t', 'l', 't', 'p')) {
        if (simpleProperty)
            *simpleProperty = 0;
        return piNoErr;
    }
    if (key == piFourCC('v', 'e', 'r', 's')) {
        if (simpleProperty)
            *simpleProperty = 0x000C0100;
        return piNoErr;
    }
    if (key == piFourCC('u', 'n', 'n', 'm')) {
        // The name can only travel in a handle, so without a place to put one the request is
        // declined.
        if (!complexProperty)
            return piErrPlugInHostInsufficient;
        *complexProperty = nullptr;
        PSSuites* suites = PSSuites::current();
        static const char kName[] = "Velmora";
        // The terminator is left out: 8 bytes in the array give a length of 7. A reader must
        // therefore go by the handle's size and not look for a closing zero.
        const int32_t length = int32_t(sizeof kName - 1);
        if (!suites)
            return piErrPlugInHostInsufficient;
        // Goes through the table of the current PSSuites instead of calling the defaults directly,
        // so the handle is made by whichever procedures are installed there and can be disposed of
        // by the same ones.
        const HandleProcs& h = suites->handleProcs;
        PIHandle handle = h.newProc(length);
        if (!handle)
            return piErrPlugInHostInsufficient;
        PIPtr data = h.lockProc(handle, false);
        // The handle has not been handed over yet, so it must be disposed of here or it would be
        // lost.
        if (!data) {
            h.disposeProc(handle);
            return piErrPlugInHostInsufficient;
        }
        std::memcpy(data, kName, size_t(length));
        // Unlocked before it is handed over, so the caller receives a handle with no lock left on
        // it from here.
        h.unlockProc(handle);
        *complexProperty = handle;
        return piNoErr;
    }
    std::fprintf(stderr, "index %d\n", index);
    printType("property_get_proc signature", signature, index);
    printType("property_get_proc type", key, index);
    return piErrPlugInHostInsufficient;
}

// Accepts any property without storing it, so property_get_proc answers the same as before.
PIOSErr property_set_proc(PIType, PIType, int32_t, intptr_t, PIHandle)
{
    vmTrace("property_set_proc", "PSSuites");
    return piNoErr;
}

}

// Puts a routine or a zeroed record in place for the filter to use. The procedure tables open with
// a version and the number of routines that follow, so adding a routine means raising that number:
// the buffer table says 6 and lists six. The spBasic table has no such header, and its routines
// count by position only.
PSSuites::PSSuites()
{
    vmTrace("PSSuites::PSSuites", "begin");
    bufferProcs = {2, 6, buffer_allocate_proc, buffer_lock_proc, buffer_unlock_proc, buffer_free_proc,
                   buffer_space_proc, buffer_reserve_proc};
    channelPortProcs = {1, 3, channel_port_read_pixels_proc, channel_port_write_base_pixels_proc,
                        channel_port_read_port_for_write_port_proc};
    handleProcs = {1,
                   8,
                   handle_new_default,
                   handle_dispose_default,
                   handle_get_size_default,
                   handle_set_size_default,
                   handle_lock_default,
                   handle_unlock_default,
                   handle_recover_space_default,
                   handle_dispose_regular_default};
    imageServicesProcs = {1,
                          6,
                          image_services_interpolate_1d_proc,
                          image_services_interpolate_2d_proc,
                          image_services_interpolate_1d_multi_proc,
                          image_services_interpolate_2d_multi_proc,
                          image_services_interpolate_1d_multi_32proc,
                          image_services_interpolate_2d_multi_32proc};
    propertyProcs = {1, 2, property_get_proc, property_set_proc};
    resourceProcs = {3, 4, resource_count_proc, resource_get_proc, resource_delete_proc, resource_add_proc};
    spBasic = {MySPBasicAcquireSuiteDefault, MySPBasicReleaseSuiteDefault, MySPBasicIsEqual,
               MySPBasicAllocateBlock,       MySPBasicFreeBlock,           MySPBasicReallocateBlock,
               MySPBasicUndefined};
    // Zeroed first and then set, since the other order would wipe the flag. Fields not named here
    // read as zero.
    std::memset(&bigDocument, 0, sizeof bigDocument);
    bigDocument.PluginUsing32BitCoordinates = 1;
    std::memset(&monitor, 0, sizeof monitor);
    processEvent = process_event_proc;
    displayPixels = display_pixels_proc;
    colorServices = color_services_proc;
    getProperty = property_get_proc;
    setProperty = property_set_proc;
    advanceState = advance_state_proc;
    abort = abort_proc_default;
    progress = progress_proc_default;
    host = host_proc;
    // The descriptor tables are filled by their own helpers, before the record below takes their
    // addresses.
    fillWriteDescriptorProcs(writeDescriptorProcs);
    fillReadDescriptorProcs(readDescriptorProcs);
    // Holds pointers to two members of this same object. A bytewise copy of a PSSuites would still
    // point at the original's tables, so the object has to stay where it is while a filter uses
    // it.
    descriptorParameters = {0, 1, 0, nullptr, &writeDescriptorProcs, &readDescriptorProcs};
    std::memset(&documentInfo, 0, sizeof documentInfo);
    // Published last, when the tables above are complete. A newer object takes the place of an
    // older one.
    s_current = this;
}

// Clears the shared pointer only if it still names this object. If A and then B are made,
// destroying A leaves B current; destroying B leaves null and does not bring A back.
PSSuites::~PSSuites()
{
    vmTrace("PSSuites::~PSSuites", "begin");
    if (s_current == this)
        s_current = nullptr;
}

PSSuites* PSSuites::current()
{
    return s_current;
}

// A count other than 0 means the suite is going away while a filter still holds it. That is only
// reported: the table is freed all the same. It is released with free, so creators must return
// malloc memory or null.
MyPSSuites::~MyPSSuites()
{
    if (refCount != 0)
        std::printf("error deleting when refrence count %d\n", int(refCount));
    std::free(procedures);
}

namespace {

// Serves version 1 only, and only while a PSSuites exists. The table is a copy of the procedures
// as they are now, so later changes to propertyProcs do not reach a suite already handed out.
void* createPropertySuite(unsigned version)
{
    PSSuites* suites = PSSuites::current();
    if (version != 1 || !suites)
        return nullptr;
    const PSPropertySuite1 s = {suites->propertyProcs.getPropertyProc, suites->propertyProcs.setPropertyProc};
    return copySuiteTable(&s, sizeof s);
}

// Builds version 1 or 2 from the handle procedures of the current PSSuites; another version gives
// null. In both, handleSetLockForwarder fills the single lock slot in place of the separate lock
// and unlock routines.
void* createHandleSuite(unsigned version)
{
    PSSuites* suites = PSSuites::current();
    if (!suites)
        return nullptr;
    const HandleProcs& h = suites->handleProcs;
    if (version == 1) {
        const PSHandleSuite1 s = {h.newProc, h.disposeProc, handleSetLockForwarder, h.getSizeProc, h.setSizeProc,
                                  h.recoverSpaceProc};
        return copySuiteTable(&s, sizeof s);
    }
    if (version == 2) {
        // disposeProc appears twice on purpose of the layout: version 2 has two dispose slots
        // where version 1 has one, and the same routine serves both. The slots are filled by
        // position, so the order here must match the struct.
        const PSHandleSuite2 s = {h.newProc,     h.disposeProc, h.disposeProc,       handleSetLockForwarder,
                                  h.getSizeProc, h.setSizeProc, h.recoverSpaceProc};
        return copySuiteTable(&s, sizeof s);
    }
    return nullptr;
}

// TestAbort and UpdateProgress are the abort and progress routines installed
// at the moment the suite is made.
void* createProgressSuite(unsigned version)
{
    // Without a current PSSuites both routines are passed as null, and createPSProgressSuite
    // decides what to do with the version.
    PSSuites* suites = PSSuites::current();
    return createPSProgressSuite(version, suites ? suites->progress : nullptr, suites ? suites->abort : nullptr);
}

// Pairs a suite's name with the function that makes its table. The function returns a heap table
// that the caller takes over, or null when it does not serve the version.
struct SuiteCreator
{
    const char* name;
    void* (*create)(unsigned version);
};

// The suites served by name, compared byte for byte in this order.
const SuiteCreator kCreators[] = {
    {"Photoshop Feature Suite for Plug-ins", createPSFeatureSuite},
    {"Photoshop Property Suite for Plug-ins", createPropertySuite},
    {"Photoshop Handle Suite for Plug-ins", createHandleSuite},
    {"AS ZString Suite", MyAZStringSuite::createASZStringSuite},
    {"Photoshop UIHooks Suite for Plug-ins", createPSUIHookSuite},
    {"61e608b0-40fd-11d1-8da3-00c04fd5f7ee", createDescriptorRegistrySuite},
    {"df135116-c769-11d0-8079-00c04fd7ec47", createActionListSuite},
    {"df135117-c769-11d0-8079-00c04fd7ec47", createActionReferenceSuite},
    {"Photoshop Progress Suite for Plug-ins", createProgressSuite},
    {"Photoshop ChannelPorts Suite for Plug-ins", createChannelPortsSuite},
    {"Photoshop ColorSpace Suite for Plug-ins", createPSColorSpaceSuite},
    {"SP Plug-ins Suite", createSPPluginsSuite},
    {"Photoshop Error Suite for Plug-ins", createPSErrorSuite},
};
}

// Finds the creator for the name and wraps its table in a new MyPSSuites, which the caller owns
// and must delete. Setting the reference count and version is left to the caller, as
// acquirePISuiteForName does. Null means an unknown name or a version the creator refused.
MyPSSuites* MyPSSuites::createSuiteForName(const char* name, unsigned version)
{
    vmTrace("MyPSSuites::createSuiteForName", "Begin");
    // Tracing comes before the null check, so a null name is logged too and has to be replaced by
    // an empty text here and in the line below.
    vmTrace(name ? name : "", version);
    std::fprintf(stderr, "MyPSSuites::createSuiteForName name %s version %d\n", name ? name : "", int(version));
    if (!name)
        return nullptr;
    for (const SuiteCreator& c : kCreators) {
        if (std::strcmp(c.name, name) != 0)
            continue;
        // The first matching name settles the request: if its creator refuses the version, the
        // search ends with null and no later entry is tried.
        void* table = c.create(version);
        return table ? new MyPSSuites(table) : nullptr;
    }
    return nullptr;
}
