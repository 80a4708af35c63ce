/*
 * Serves a filter's channel port calls and builds the document description whose channels carry
 * those ports. A port is no object but a channel number cast to a pointer: initializedReadChannel
 * makes it and channelTypeForPort turns it back. Only myReadPixelsFromLevel does real work,
 * passing the request to the active FilterRun; the other port routines trace, may fill in fixed
 * answers and return piErrPlugInHostInsufficient. setUpReadDocumentDescFields allocates the
 * channel lists and the profile copy, and freeReadDocumentDescFields must release them.
 */
#include "channelports.h"
#include "filterrun.h"
#include "suitetable.h"
#include "vmtrace.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
const char* const kTrace = "ChannelPorts";

// Fills in the answer even though it returns an error, as the getters after it do, so a filter
// that reads the value regardless finds something defined. One level means level 0 alone.
PIOSErr myCountLevels(PIChannelPort, int32_t* count)
{
    vmTrace(kTrace, "myCountLevels");
    if (count)
        *count = 1;
    return piErrPlugInHostInsufficient;
}
PIOSErr myGetDepth(PIChannelPort, int32_t* depth)
{
    vmTrace(kTrace, "myGetDepth");
    if (depth)
        *depth = 32;
    return piErrPlugInHostInsufficient;
}
PIOSErr myGetDataBounds(PIChannelPort, int32_t, PIVRect* bounds)
{
    vmTrace(kTrace, "myGetDataBounds");
    if (bounds)
        *bounds = PIVRect{0, 0, 0, 0};
    return piErrPlugInHostInsufficient;
}
PIOSErr myGetWriteLimit(PIChannelPort, PIVRect* bounds)
{
    vmTrace(kTrace, "myGetWriteLimit");
    if (bounds)
        *bounds = PIVRect{0, 0, 0, 0};
    return piErrPlugInHostInsufficient;
}
PIOSErr myGetTilingGrid(PIChannelPort, int32_t, PIVPoint* origin, PIVPoint* size)
{
    vmTrace(kTrace, "myGetTilingGrid");
    if (origin)
        *origin = PIVPoint{0, 0};
    if (size)
        *size = PIVPoint{10, 10};
    return piErrPlugInHostInsufficient;
}
PIOSErr myGetSupportRect(PIChannelPort, int32_t, const PIVRect*, int32_t* supportLevel)
{
    vmTrace(kTrace, "myGetSupportRect");
    if (supportLevel)
        *supportLevel = -1;
    return piErrPlugInHostInsufficient;
}
PIOSErr myGetDependentRect(PIChannelPort, int32_t, const PIVRect* sourceRect, int32_t, PIVRect* dependentRect)
{
    vmTrace(kTrace, "myGetDependentRect");
    // Reports the source rectangle itself as the dependent one; both pointers are needed, so a
    // missing source leaves the output unwritten.
    if (sourceRect && dependentRect)
        *dependentRect = *sourceRect;
    return piErrPlugInHostInsufficient;
}
PIOSErr myCanRead(PIChannelPort, PIBoolean* canRead)
{
    vmTrace(kTrace, "myCanRead");
    if (canRead)
        *canRead = false;
    return piErrPlugInHostInsufficient;
}
PIOSErr myCanWrite(PIChannelPort, PIBoolean* canWrite)
{
    vmTrace(kTrace, "myCanWrite");
    if (canWrite)
        *canWrite = false;
    return piErrPlugInHostInsufficient;
}
PIOSErr myReadPixelsFromLevel(PIChannelPort port, int32_t level, const PIVRect* rect,
                              const PixelMemoryDesc* destination)
{
    vmTrace(kTrace, "myReadPixelsFromLevel");
    const int16_t type = channelTypeForPort(port);
    if (level != 0)
        std::fprintf(stderr, "NON-ZERO LEVEL channelType %d, level %d\n", type, level);
    FilterRun* run = FilterRun::active();
    // Must come before the call below, which dereferences rect; run is null when no filter run is
    // active.
    if (!run || !rect || !destination)
        return piFilterBadParameters;
    // Nothing copied (a bad destination, a rectangle outside the image) is an error the filter must see.
    return run->setPixelMemoryForChannel(type, *rect, destination) ? piNoErr : piFilterBadParameters;
}
PIOSErr myWritePixelsToBaseLevel(PIChannelPort, const PIVRect*, const PixelMemoryDesc*)
{
    vmTrace(kTrace, "myWritePixelsToBaseLevel");
    return piErrPlugInHostInsufficient;
}
// The format must hold exactly one %s. Four 32-bit numbers of up to 11 characters plus 8 of
// punctuation make 52, so 64 bytes hold the text and its terminator.
void printRect(const char* format, const PIVRect* r)
{
    char text[64] = "(null)";
    if (r)
        std::snprintf(text, sizeof text, "(%d, %d, %d, %d)", r->top, r->left, r->bottom, r->right);
    std::fprintf(stderr, format, text);
}
PIOSErr myReadScaledPixels(PIChannelPort, const PIVRect* readRect, const PSScaling* scaling, const PixelMemoryDesc*)
{
    vmTrace(kTrace, "myReadScaledPixels");
    // The three calls form one line on stderr, as only the last format ends in a line break.
    printRect("readRect %s ", readRect);
    printRect("scaling->sourceRect %s ", scaling ? &scaling->sourceRect : nullptr);
    printRect("scaling->destinationRect %s\n", scaling ? &scaling->destinationRect : nullptr);
    return piErrPlugInHostInsufficient;
}
PIOSErr myFindSourceForScaledRead(PIChannelPort, const PSScaling*, int32_t, PIChannelPort*)
{
    vmTrace(kTrace, "myFindSourceForScaledRead");
    return piErrPlugInHostInsufficient;
}
PIOSErr myNew(PIChannelPort*, const PIVRect*, int32_t, PIBoolean*)
{
    vmTrace(kTrace, "myNew");
    return piErrPlugInHostInsufficient;
}
PIOSErr myDispose(PIChannelPort*)
{
    vmTrace(kTrace, "myDispose");
    return piErrPlugInHostInsufficient;
}
PIOSErr mySupportsOperation(const char* operation, PIBoolean* supported)
{
    vmTrace("mySupportsOperation", QByteArray(operation ? operation : ""));
    if (supported)
        *supported = false;
    return piErrPlugInHostInsufficient;
}
PIOSErr myApplyOperation(const char* operation, void*)
{
    vmTrace("myApplyOperation", QByteArray(operation ? operation : ""));
    return piErrPlugInHostInsufficient;
}
PIOSErr myAddOperation(const char* operation, void*)
{
    vmTrace("myAddOperation", QByteArray(operation ? operation : ""));
    return piErrPlugInHostInsufficient;
}
PIOSErr myRemoveOperation(const char* operation)
{
    vmTrace("myRemoveOperation", QByteArray(operation ? operation : ""));
    return piErrPlugInHostInsufficient;
}
PIOSErr myNewCopyOnWrite(PIChannelPort*, PIChannelPort)
{
    vmTrace(kTrace, "myNewCopyOnWrite");
    return piErrPlugInHostInsufficient;
}
PIOSErr myFreeze(PIChannelPort)
{
    vmTrace(kTrace, "myFreeze");
    return piErrPlugInHostInsufficient;
}
PIOSErr myRestore(PIChannelPort)
{
    vmTrace(kTrace, "myRestore");
    return piErrPlugInHostInsufficient;
}

const char* channelName(int16_t type)
{
    switch (type) {
    case ctRed:
        return "red";
    case ctGreen:
        return "Green";
    // Also covers any number that is neither red nor green, so the name is never null. The names
    // are string literals and must not be freed.
    default:
        return "Blue";
    }
}
}

void* createChannelPortsSuite(unsigned version)
{
    if (version != 2 && version != 3)
        return nullptr;
    // Filled by position, so the order must follow the struct's members. Versions 2 and 3 get the
    // same table.
    const PSChannelPortsSuite suite = {
        myCountLevels,        myGetDepth,          myGetDataBounds,      myGetWriteLimit,
        myGetTilingGrid,      myGetSupportRect,    myGetDependentRect,   myCanRead,
        myCanWrite,           myReadPixelsFromLevel, myWritePixelsToBaseLevel, myReadScaledPixels,
        myFindSourceForScaledRead, myNew,          myDispose,            mySupportsOperation,
        myApplyOperation,     myAddOperation,      myRemoveOperation,    myNewCopyOnWrite,
        myFreeze,             myRestore};
    return copySuiteTable(&suite, sizeof suite);
}

int16_t channelTypeForPort(PIChannelPort port)
{
    // Undoes the cast in initializedReadChannel: the port of the ctGreen channel comes back as
    // ctGreen. The pointer is compared as a number and never dereferenced; values outside ctRed to
    // ctBlue give -1.
    const intptr_t p = reinterpret_cast<intptr_t>(port);
    if (p >= ctRed && p <= ctBlue)
        return int16_t(p);
    vmTrace("channelTypeForPort", "Unimplemented port");
    return -1;
}

ReadChannelDesc* initializedReadChannel(int16_t channelType, const ReadImageDocumentDesc* description)
{
    vmTrace("initializedReadChannel", "Begin");
    // Zeroed memory leaves next null, so a single channel is already a complete list, and members
    // not set below are zero.
    auto* channel = static_cast<ReadChannelDesc*>(std::calloc(1, sizeof(ReadChannelDesc)));
    if (!channel)
        return nullptr;
    const char* name = channelName(channelType);
    const size_t length = std::strlen(name);
    // One element more than the name has, which calloc leaves 0 as the terminator.
    auto* unicode = static_cast<uint16_t*>(std::calloc(length + 1, sizeof(uint16_t)));
    if (!unicode) {
        std::free(channel);
        return nullptr;
    }
    // Widens each char to 16 bits: 'r', 0x72, becomes 0x0072. This gives proper UTF-16 as long as
    // the names stay ASCII.
    for (size_t i = 0; i < length; ++i)
        unicode[i] = uint16_t(int16_t(static_cast<signed char>(name[i])));
    channel->minVersion = 0;
    channel->maxVersion = 5;
    channel->port = reinterpret_cast<PIChannelPort>(intptr_t(channelType));
    // Copied from the description, so its bounds and depth must be set before channels are made.
    channel->bounds = description->bounds;
    channel->depth = description->depth;
    channel->tileSize = PIVPoint{272, 256};
    channel->tileOrigin = PIVPoint{0, 0};
    channel->target = true;
    channel->shown = true;
    channel->channelType = channelType;
    // Points at a literal, whereas unicodeName is owned by the channel; freeLinkedReadChannel
    // frees only the latter.
    channel->name = name;
    channel->unicodeName = unicode;
    channel->isEnabled = true;
    channel->limitBounds = description->bounds;
    return channel;
}

ReadChannelDesc* createLinkedRGBChannels(const ReadImageDocumentDesc* description)
{
    vmTrace("createLinkedRGBChannels", "Begin");
    ReadChannelDesc* r = initializedReadChannel(ctRed, description);
    ReadChannelDesc* g = initializedReadChannel(ctGreen, description);
    ReadChannelDesc* b = initializedReadChannel(ctBlue, description);
    // All or nothing. The channels are not linked yet, so each call frees just its own channel,
    // and a null one is skipped; linking before this test would free g and b more than once.
    if (!r || !g || !b) {
        freeLinkedReadChannel(r);
        freeLinkedReadChannel(g);
        freeLinkedReadChannel(b);
        return nullptr;
    }
    r->next = g;
    g->next = b;
    return r;
}

void freeLinkedReadChannel(ReadChannelDesc* channel)
{
    vmTrace("freeLinkedReadChannel", "Begin");
    while (channel) {
        // Read before the free, as the channel's memory is gone afterwards.
        ReadChannelDesc* next = channel->next;
        std::free(const_cast<uint16_t*>(channel->unicodeName));
        std::free(channel);
        channel = next;
    }
}

void setUpReadDocumentDescFields(ReadImageDocumentDesc* d, const FilterRecord* record)
{
    vmTrace("setUpReadDocumentDescFields", "Begin");
    // Other modes leave d exactly as the caller passed it.
    if (record->imageMode != plugInModeRGBColor && record->imageMode != plugInModeRGB48) {
        vmTrace("setUpReadDocumentDescFields", "unimplementedImageMode");
        return;
    }
    d->minVersion = 0;
    d->maxVersion = 4;
    d->imageMode = record->imageMode;
    d->depth = record->depth;
    d->bounds = record->bigDocumentData ? record->bigDocumentData->filterRect32 : PIVRect{0, 0, 0, 0};
    d->hResolution = record->imageHRes;
    d->vResolution = record->imageVRes;
    std::memset(d->redLUT, 0, sizeof d->redLUT);
    std::memset(d->greenLUT, 0, sizeof d->greenLUT);
    std::memset(d->blueLUT, 0, sizeof d->blueLUT);
    // Depends on d's depth and bounds being set above. A failed allocation leaves the list null.
    d->targetCompositeChannels = createLinkedRGBChannels(d);
    d->targetTransparency = nullptr;
    d->targetLayerMask = nullptr;
    // A second list of its own, not a shared pointer, because freeReadDocumentDescFields frees
    // both lists; sharing would free the same channels twice.
    d->mergedCompositeChannels = createLinkedRGBChannels(d);
    d->mergedTransparency = nullptr;
    d->alphaChannels = nullptr;
    d->selection = nullptr;
    d->fileSpec = nullptr;
    std::memset(d->reserved1, 0, sizeof d->reserved1);
    d->reserved2 = 0;
    // The profile is a handle, a pointer to a pointer, so both levels are tested. Without a
    // profile, or when the allocation fails, the two profile fields of d keep their earlier
    // contents, so d must arrive with them zeroed.
    if (record->iCCprofileData && *record->iCCprofileData && record->iCCprofileSize > 0) {
        char* copy = static_cast<char*>(std::malloc(size_t(record->iCCprofileSize)));
        if (copy) {
            std::memcpy(copy, *record->iCCprofileData, size_t(record->iCCprofileSize));
            d->iCCprofileData = copy;
            d->iCCprofileSize = record->iCCprofileSize;
        }
    }
    d->compositeChannelCount = 3;
    d->reserved3[0] = d->reserved3[1] = 0;
    d->documentChannels = nullptr;
    vmTrace("setUpReadDocumentDescFields", "End");
}

void freeReadDocumentDescFields(ReadImageDocumentDesc* d)
{
    vmTrace("freeReadDocumentDescFields", "Begin");
    if (!d)
        return;
    // Goes over the members' addresses, so each pointer can be cleared once freed; a second call
    // then finds nothing to free. Members set up as null are skipped.
    for (ReadChannelDesc** list : {&d->targetCompositeChannels, &d->targetTransparency, &d->targetLayerMask,
                                   &d->mergedCompositeChannels, &d->mergedTransparency, &d->alphaChannels,
                                   &d->selection}) {
        if (*list) {
            freeLinkedReadChannel(*list);
            *list = nullptr;
        }
    }
    // The copy came from malloc, so free matches it, and the size is reset along with the pointer.
    if (d->iCCprofileData) {
        std::free(d->iCCprofileData);
        d->iCCprofileData = nullptr;
        d->iCCprofileSize = 0;
    }
    if (d->documentChannels) {
        freeLinkedReadChannel(d->documentChannels);
        d->documentChannels = nullptr;
    }
}
