/*
 * Supplies the memory handle routines a filter calls and the platform record it is given. The
 * routines are plain functions that reach their data through HostMemory's shared instance, and
 * setUpCallbacks puts them in the suite table. A handle is looked up in HostMemory before its
 * record is used, so an unknown one is never dereferenced.
 */
#include "hostplatform/linuxpspiproxyhandler.h"
#include "hostmemory.h"
#include "vmtrace.h"
#include <cstdlib>

namespace {
// Static because the filter record still points at it after setupFilterRecord returns.
PIPlatformData s_platformRecord = {0};

// A handle points at the record's first member, so the same address can be read as the record.
HostMemory::HandleRecord* recordOf(PIHandle h)
{
    return HostMemory::instance().isHandle(h) ? reinterpret_cast<HostMemory::HandleRecord*>(h) : nullptr;
}

PIHandle handle_new_proc(int32_t size)
{
    vmTrace("handle_new_proc", "begin");
    return HostMemory::instance().newHandle(size);
}

void handle_dispose_proc(PIHandle h)
{
    vmTrace("handle_dispose_proc", "begin");
    HostMemory::instance().disposeHandle(h); // a handle the host did not hand out is left alone
}

int32_t handle_get_size_proc(PIHandle h)
{
    vmTrace("handle_get_size_proc", "begin");
    HostMemory::HandleRecord* r = recordOf(h);
    return r ? int32_t(r->size) : 0;
}

PIOSErr handle_set_size_proc(PIHandle h, int32_t size)
{
    vmTrace("handle_set_size_proc", "begin");
    HostMemory::HandleRecord* r = recordOf(h);
    if (!r || size < 0)
        return 14;
    // Only the data may move: the handle keeps its address, but pointers from an earlier lock may
    // go stale. Zero asks for one byte, since realloc to zero may free the block. On failure the
    // old data and size stand.
    char* data = static_cast<char*>(std::realloc(r->data, size ? size_t(size) : 1));
    if (!data)
        return piMemFullErr;
    r->data = data;
    r->size = size;
    return piNoErr;
}

PIPtr handle_lock_proc(PIHandle h, PIBoolean)
{
    vmTrace("handle_lock_proc", "begin");
    HostMemory::HandleRecord* r = recordOf(h);
    // Locks are not counted: the data moves only on a resize, so unlocking has nothing to undo.
    return r ? r->data : nullptr;
}

void handle_unlock_proc(PIHandle)
{
    vmTrace("handle_unlock_proc", "begin");
}

void handle_recover_space_proc(int32_t)
{
    vmTrace("handle_recover_space_proc", "begin");
}

void handle_dispose_regular_proc(PIHandle h)
{
    vmTrace("handle_dispose_regular_proc", "begin");
    HostMemory::instance().disposeHandle(h);
}
}

bool LinuxPSPIProxyHandler::setupFilterRecord(FilterRecord* record, PSPIImageData* block, void* window)
{
    const bool ok = PSPIProxyHandler::setupFilterRecord(record, block, window);
    s_platformRecord.hwnd = reinterpret_cast<intptr_t>(window);
    record->platformData = &s_platformRecord;
    return ok;
}

void LinuxPSPIProxyHandler::setUpCallbacks()
{
    PSPIProxyHandler::setUpCallbacks();
    // Set after the base call so that these entries stand; 8 is the number of routines that
    // follow.
    suites().handleProcs = {1,
                            8,
                            handle_new_proc,
                            handle_dispose_proc,
                            handle_get_size_proc,
                            handle_set_size_proc,
                            handle_lock_proc,
                            handle_unlock_proc,
                            handle_recover_space_proc,
                            handle_dispose_regular_proc};
}

std::unique_ptr<PSPIProxyHandler> createPlatformProxyHandler()
{
    return std::make_unique<LinuxPSPIProxyHandler>();
}
