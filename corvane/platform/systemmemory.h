#pragma once
#include "corvane_global.h"
#include <QtCore/QtGlobal>

// Physical memory as the operating system reports it. The processing server
// sizes the RAM cache from the total and keeps the graphics probe's allocation
// test within what the machine can spare.
class CORVANE_EXPORT SystemMemory
{
public:
    // Total physical memory in bytes; false when the system does not say.
    static bool totalPhysicalBytes(quint64* bytes);
    // Memory that can be allocated without swapping (the kernel's estimate,
    // or the free pages where the estimate is unavailable); false when unknown.
    static bool availablePhysicalBytes(quint64* bytes);
};
