/*
 * Two helpers under the suite files: one reports an unimplemented host routine, the other clones a
 * procedure table.
 */
#include "suitetable.h"
#include "pluginplatformdata.h"
#include "vmtrace.h"
#include <cstdlib>
#include <cstring>

void unimplementedRoutine(const char* name, const char* tag)
{
    vmTrace(name, tag);
    reportUnimplemented(name);
}

void* copySuiteTable(const void* procedures, size_t bytes)
{
    void* table = std::malloc(bytes);
    if (table)
        std::memcpy(table, procedures, bytes);
    return table;
}
