#include "liveprocs.h"
#include "pspiproxyhandler.h"
#include "vmtrace.h"
#include <cstdio>

PISPErr MySPBasicAcquireSuite(const char* name, int32_t version, const void** suite)
{
    std::fprintf(stderr, "MySPBasicAcquireSuite name %s version %d\n", name ? name : "", version);
    PSPIProxyHandler* handler = PSPIProxyHandler::active();
    const void* table = handler ? handler->acquirePISuiteForName(name, version) : nullptr;
    if (suite)
        *suite = table;
    if (table)
        return 0;
    std::fprintf(stderr, "MySPBasicAcquireSuite Suite not found - name '%s' version %d\n", name ? name : "", version);
    return piErrPlugInHostInsufficient;
}

PISPErr MySPBasicReleaseSuite(const char* name, int32_t version)
{
    vmTrace("MySPBasicReleaseSuite", "begin");
    if (PSPIProxyHandler* handler = PSPIProxyHandler::active())
        handler->releasePISuiteWithName(name, version);
    return 0;
}

void progress_proc(int32_t done, int32_t total)
{
    vmTrace("progress_proc", "begin");
    if (PSPIProxyHandler* handler = PSPIProxyHandler::active())
        handler->progress(done, total);
}

PIBoolean abort_proc()
{
    vmTrace("abort_proc", "begin");
    PSPIProxyHandler* handler = PSPIProxyHandler::active();
    return handler && handler->abortRequested();
}

PIOSErr displayPixelsForwarder(const PSPixelMap* source, const PIVRect* srcRect, int32_t dstRow, int32_t dstCol,
                               void* platformContext)
{
    PSPIProxyHandler* handler = PSPIProxyHandler::active();
    return handler ? handler->displayPixels(source, srcRect, dstRow, dstCol, platformContext)
                   : PIOSErr(piErrPlugInHostInsufficient);
}

PIOSErr advanceStateForwarder()
{
    PSPIProxyHandler* handler = PSPIProxyHandler::active();
    return handler ? handler->advanceState() : PIOSErr(piErrPlugInHostInsufficient);
}

PIOSErr colorServicesForwarder(ColorServicesInfo* info)
{
    PSPIProxyHandler* handler = PSPIProxyHandler::active();
    return handler ? handler->colorServices(info) : PIOSErr(piErrPlugInHostInsufficient);
}

void handleSetLockForwarder(PIHandle handle, PIBoolean lock, PIPtr* address, PIBoolean* oldLock)
{
    PSPIProxyHandler* handler = PSPIProxyHandler::active();
    if (!handler || !handler->suites().handleProcs.lockProc)
        return;
    if (oldLock)
        *oldLock = !lock;
    PIPtr data = handler->suites().handleProcs.lockProc(handle, false);
    if (address)
        *address = data;
}

PIPtr MyBufferNewProc(uint32_t* requestedSize, uint32_t minimumSize)
{
    PSPIProxyHandler* handler = PSPIProxyHandler::active();
    return handler ? handler->bufferNew(requestedSize, minimumSize) : nullptr;
}

void MyBufferDisposeProc(PIPtr* buffer)
{
    if (PSPIProxyHandler* handler = PSPIProxyHandler::active())
        handler->bufferDispose(buffer);
}

uint32_t MyBufferGetSizeProc(PIPtr buffer)
{
    PSPIProxyHandler* handler = PSPIProxyHandler::active();
    return handler ? handler->bufferGetSize(buffer) : 0;
}

uint32_t MyBufferGetSpaceProc()
{
    PSPIProxyHandler* handler = PSPIProxyHandler::active();
    return handler ? handler->bufferGetSpace() : 0;
}
