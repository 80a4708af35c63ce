/*
 * Plain functions with the signatures of the filter interface; each looks up FilterRun::active()
 * anew on every call and passes its arguments on to that run. No state is kept between calls, so
 * an address handed out once serves whichever run is active. Without a run, the calls that do work
 * and return a code answer piErrPlugInHostInsufficient, while the others give null, 0 or false, or
 * do nothing.
 */
#include "liveprocs.h"
#include "filterrun.h"
#include "vmtrace.h"
#include <cstdio>

PISPErr MySPBasicAcquireSuite(const char* name, int32_t version, const void** suite)
{
    std::fprintf(stderr, "MySPBasicAcquireSuite name %s version %d\n", name ? name : "", version);
    FilterRun* run = FilterRun::active();
    const void* table = run ? run->acquirePISuiteForName(name, version) : nullptr;
    // Written on failure too, so a filter that ignores the error code finds null instead of
    // whatever its variable held before.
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
    if (FilterRun* run = FilterRun::active())
        run->releasePISuiteWithName(name, version);
    // Release answers success even with no active run.
    return 0;
}

void progress_proc(int32_t done, int32_t total)
{
    vmTrace("progress_proc", "begin");
    if (FilterRun* run = FilterRun::active())
        run->progress(done, total);
}

PIBoolean abort_proc()
{
    vmTrace("abort_proc", "begin");
    FilterRun* run = FilterRun::active();
    // The null test comes first, so outside a run the answer is false and a polling filter carries
    // on.
    return run && run->abortRequested();
}

PIOSErr displayPixelsForwarder(const PSPixelMap* source, const PIVRect* srcRect, int32_t dstRow, int32_t dstCol,
                               void* platformContext)
{
    FilterRun* run = FilterRun::active();
    return run ? run->displayPixels(source, srcRect, dstRow, dstCol, platformContext)
               : PIOSErr(piErrPlugInHostInsufficient);
}

PIOSErr advanceStateForwarder()
{
    FilterRun* run = FilterRun::active();
    return run ? run->advanceState() : PIOSErr(piErrPlugInHostInsufficient);
}

PIOSErr colorServicesForwarder(ColorServicesInfo* info)
{
    FilterRun* run = FilterRun::active();
    return run ? run->colorServices(info) : PIOSErr(piErrPlugInHostInsufficient);
}

void handleSetLockForwarder(PIHandle handle, PIBoolean lock, PIPtr* address, PIBoolean* oldLock)
{
    FilterRun* run = FilterRun::active();
    // Without a run or a lock procedure nothing is written: address and oldLock keep the caller's
    // values.
    if (!run || !run->handleProcs().lockProc)
        return;
    if (oldLock)
        *oldLock = !lock;
    PIPtr data = run->handleProcs().lockProc(handle, false);
    if (address)
        *address = data;
}

PIPtr MyBufferNewProc(uint32_t* requestedSize, uint32_t minimumSize)
{
    FilterRun* run = FilterRun::active();
    return run ? run->bufferNew(requestedSize, minimumSize) : nullptr;
}

void MyBufferDisposeProc(PIPtr* buffer)
{
    if (FilterRun* run = FilterRun::active())
        run->bufferDispose(buffer);
}

uint32_t MyBufferGetSizeProc(PIPtr buffer)
{
    FilterRun* run = FilterRun::active();
    return run ? run->bufferGetSize(buffer) : 0;
}

uint32_t MyBufferGetSpaceProc()
{
    FilterRun* run = FilterRun::active();
    return run ? run->bufferGetSpace() : 0;
}
