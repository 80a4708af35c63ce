#pragma once
#include "pirecords.h"

// The procedures whose addresses the host puts into the FilterRecord and the
// suites: each finds the active handler and lets it do the work, so a filter
// that calls back always reaches the run in progress. Outside a run they
// answer as the host's defaults do.
PISPErr MySPBasicAcquireSuite(const char* name, int32_t version, const void** suite);
PISPErr MySPBasicReleaseSuite(const char* name, int32_t version);
void progress_proc(int32_t done, int32_t total);
PIBoolean abort_proc();
PIOSErr displayPixelsForwarder(const PSPixelMap* source, const PIVRect* srcRect, int32_t dstRow, int32_t dstCol,
                               void* platformContext);
PIOSErr advanceStateForwarder();
PIOSErr colorServicesForwarder(ColorServicesInfo* info);
void handleSetLockForwarder(PIHandle handle, PIBoolean lock, PIPtr* address, PIBoolean* oldLock);

PIPtr MyBufferNewProc(uint32_t* requestedSize, uint32_t minimumSize);
void MyBufferDisposeProc(PIPtr* buffer);
uint32_t MyBufferGetSizeProc(PIPtr buffer);
uint32_t MyBufferGetSpaceProc();
