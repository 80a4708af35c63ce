#pragma once
#include "Halvetor/pspiproxyhandler.h"

// The handler of this platform: memory handles on malloc/realloc (a 16-byte
// record {data, size}), a platform record without a window, previews through
// the base's QImage path.
class LinuxPSPIProxyHandler : public PSPIProxyHandler
{
public:
    bool setupFilterRecord(FilterRecord* record, PSPIImageData* block, void* window) override;
    void setUpCallbacks() override;
    double currentTime() override { return 0.0; }
};
