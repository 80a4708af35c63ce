#pragma once
#include "pirecords.h"

// The filter run in progress as the host procedures and suites reach it. A
// filter calls back through plain function pointers that carry no context,
// so each procedure finds the run here. The proxy handler implements it and
// registers the active handler, which keeps the procedures and suites below
// the handler that installs them.
// Thread rule: the thread of the run (the GUI thread) only.
class FilterRun
{
public:
    // The registered run, or null when no handler is active.
    static FilterRun* active();
    static void setActive(FilterRun* run);

    // Suites by name, counted per name (SPBasic's acquire and release).
    virtual const void* acquirePISuiteForName(const char* name, int32_t version) = 0;
    virtual void releasePISuiteWithName(const char* name, int32_t version) = 0;

    // The FilterRecord's own procedures.
    virtual PIOSErr advanceState() = 0;
    virtual void progress(int32_t done, int32_t total) = 0;
    // True once the user cancelled the progress dialog.
    virtual bool abortRequested() const = 0;
    virtual PIOSErr displayPixels(const PSPixelMap* source, const PIVRect* srcRect, int32_t dstRow, int32_t dstCol,
                                  void* platformContext) = 0;
    virtual PIOSErr colorServices(ColorServicesInfo* info) = 0;

    // The buffer suite.
    virtual PIPtr bufferNew(uint32_t* requestedSize, uint32_t minimumSize) = 0;
    virtual void bufferDispose(PIPtr* buffer) = 0;
    virtual uint32_t bufferGetSize(PIPtr buffer) = 0;
    virtual uint32_t bufferGetSpace() = 0;

    // Copies one channel of the unprocessed image over the rectangle (clipped to
    // the image) into the destination; false when nothing was copied.
    virtual bool setPixelMemoryForChannel(int16_t channelType, const PIVRect& rect,
                                          const PixelMemoryDesc* destination) = 0;
    // The record of the run, null before its set-up.
    virtual const FilterRecord* filterRecord() const = 0;
    // The handle procedures the run installed.
    virtual const HandleProcs& handleProcs() const = 0;

protected:
    // A run is owned and deleted as the handler it is, never through this interface.
    ~FilterRun() = default;

private:
    static FilterRun* s_registered;
};
