/*
 * Builds the function tables a filter receives for three suites: feature queries, plug-in
 * management and user-interface hooks. Each create function checks the requested version, fills a
 * table on the stack and returns the result of copySuiteTable, or null for a version it does not
 * know. Most entries merely report that they were called and return a fixed value. The file
 * specification entry does more: it checks the filter's reference against the active run's record
 * before using it.
 */
#include "pluginsuites.h"
#include "filterrun.h"
#include "pspluginfo.h"
#include "suitetable.h"
#include "vmtrace.h"
#include <cstdio>
#include <utility>

namespace {
const char* const kBegin = "Begin";

// The plug-in management routines in slot order.
const char* const kPluginsNames[28] = {
    "myAllocatePluginList",      "myFreePluginList",        "myAddPlugin",
    "myNewPluginListIterator",   "myNextPlugin",            "myDeletePluginListIterator",
    "myGetPluginListNeededSuiteAvailable", "myGetPluginHostEntry", "myGetPluginFileSpecification",
    "myGetPluginPropertyList",   "myGetPluginGlobals",      "mySetPluginGlobals",
    "myGetPluginStarted",        "mySetPluginStarted",      "myGetPluginSkipShutdown",
    "mySetPluginSkipShutdown",   "myGetPluginBroken",       "mySetPluginBroken",
    "myGetPluginAdapter",        "myGetPluginAdapterInfo",  "mySetPluginAdapterInfo",
    "myFindPluginProperty",      "myGetPluginName",         "mySetPluginName",
    "myGetNamedPlugin",          "mySetPluginPropertyList", "myGetPluginHostInfo",
    "mySetPluginHostInfo",
};
// Counted from zero, this is the ninth name. It splits the table into 8 stubs before it and 19
// after it, which together make the 28 names.
constexpr size_t kFileSpecificationSlot = 8;

// Every management routine but the file specification: a separate entry
// point per slot that looks at none of its arguments and writes nothing.
template <size_t Slot>
PISPErr pluginsStub()
{
    // Slot is a template argument because the routine receives nothing at run time that could tell
    // it which entry was called.
    vmTrace(kPluginsNames[Slot], kBegin);
    std::fprintf(stderr, "%s called\n", kPluginsNames[Slot]);
    return piErrPlugInHostInsufficient;
}

// Offset is the slot number of table[0] within the whole suite, so that a part of the table still
// gets the right names. With Offset 9, table[0] reports kPluginsNames[9],
// "myGetPluginPropertyList".
template <size_t Offset, size_t... I>
void fillStubsAt(PIActionProc* table, std::index_sequence<I...>)
{
    (void(table[I] = pluginsStub<Offset + I>), ...);
}

// A plug-in reference is trusted only when the host issued it: the one the
// running filter's record carries. The record issues none (it is null), so
// a reference a filter makes up is never taken as a PSPluginInfo.
PSPluginInfo* issuedPlugin(SPPluginRef plugin)
{
    FilterRun* run = FilterRun::active();
    const FilterRecord* record = run ? run->filterRecord() : nullptr;
    // The null test has to stand beside the comparison: a null reference would otherwise equal a
    // null plugInRef and pass as issued. Without an active run there is no record, and no
    // reference is accepted.
    if (!plugin || !record || record->plugInRef != static_cast<void*>(plugin))
        return nullptr;
    return reinterpret_cast<PSPluginInfo*>(plugin);
}

// Shared by the hooks below that have no implementation; they look at none of their arguments, and
// those with a result return 0.
void hookUnimplemented(const char* name)
{
    unimplementedRoutine(name, kBegin);
}

void myProcessEventProc(void*)
{
    hookUnimplemented("myProcessEventProc");
}
PIOSErr myDisplayPixels(const PSPixelMap*, const PIVRect*, int32_t, int32_t, void*)
{
    hookUnimplemented("myDisplayPixels");
    return 0;
}
void myDoProgressProc(int32_t, int32_t)
{
    hookUnimplemented("myDoProgressProc");
}
intptr_t myMainAppWindowProc()
{
    hookUnimplemented("myMainAppWindowProc");
    return 0;
}
PISPErr myHostSetCursorProc(const char*)
{
    hookUnimplemented("myHostSetCursorProc");
    return 0;
}
uint32_t myHostTickCountProc()
{
    hookUnimplemented("myHostTickCountProc");
    return 0;
}
PISPErr myPluginNameProc(SPPluginRef, ASZString*)
{
    hookUnimplemented("myPluginNameProc");
    return 0;
}
PISPErr mySetPluginMenuEntryProc(SPPluginRef, ASZString)
{
    hookUnimplemented("mySetPluginMenuEntryProc");
    return 0;
}
PISPErr myGetLocalizedFileNameProc(const uint16_t*, ASZString*)
{
    hookUnimplemented("myGetLocalizedFileNameProc");
    return 0;
}
}

PIBoolean PSFeatureSuite_Feature_IsActive(const char* featureName)
{
    vmTrace("PSFeatureSuite_Feature_IsActive", kBegin);
    // A null name is printed as an empty string, since passing null to %s is undefined. The answer
    // is false whatever the name.
    std::printf("PSFeatureSuite_Feature_IsActive '%s' called\n", featureName ? featureName : "");
    return false;
}

PISPErr myGetPluginFileSpecification(SPPluginRef plugin, SPPlatformFileSpecification* file)
{
    const char* const name = kPluginsNames[kFileSpecificationSlot];
    vmTrace(name, kBegin);
    std::fprintf(stderr, "%s called\n", name);
    PSPluginInfo* info = issuedPlugin(plugin);
    // The order matters: info and file are both known to be non-null before file->path is formed
    // and the call is made.
    if (!info || !file || !info->getFileSpecification(file->path))
        std::fprintf(stderr, "%s failed\n", name);
    return 0;
}

// The progress dialog's cancel button is the FilterRecord abort procedure's
// business; the hook never reports an abort.
PIBoolean myTestAbortProc()
{
    vmTrace("myTestAbortProc", kBegin);
    return false;
}

void* createPSFeatureSuite(unsigned version)
{
    vmTrace("createPSFeatureSuite", kBegin);
    if (version != 1)
        return nullptr;
    const PSFeatureSuite1 suite = {PSFeatureSuite_Feature_IsActive};
    // The table is a local that ends with this function, so its own address must not be returned.
    return copySuiteTable(&suite, sizeof suite);
}

void* createSPPluginsSuite(unsigned version)
{
    vmTrace("createSPPluginsSuite", kBegin);
    std::fprintf(stderr, "%s called\n", "createSPPluginsSuite");
    if (version != 4)
        return nullptr;
    SPPluginsSuite4 suite;
    // The two fills and the assignment between them must cover the whole table, because suite
    // starts out uninitialised. The counts 8 and 19 have to match the lengths of before and after,
    // and the names array must keep the same order.
    fillStubsAt<0>(suite.before, std::make_index_sequence<8>());
    suite.GetPluginFileSpecification = myGetPluginFileSpecification;
    fillStubsAt<kFileSpecificationSlot + 1>(suite.after, std::make_index_sequence<19>());
    return copySuiteTable(&suite, sizeof suite);
}

void* createPSUIHookSuite(unsigned version)
{
    vmTrace("createPSUIHookSuite", kBegin);
    // Version 2 gets null, as does anything else but 1 and 3.
    if (version != 1 && version != 3)
        return nullptr;
    // The initialisers are positional, so their order must follow the members of PSUIHooksSuite3.
    const PSUIHooksSuite3 suite = {myProcessEventProc,  myDisplayPixels,     myDoProgressProc,
                                   myTestAbortProc,     myMainAppWindowProc, myHostSetCursorProc,
                                   myHostTickCountProc, myPluginNameProc,    mySetPluginMenuEntryProc,
                                   myGetLocalizedFileNameProc};
    // Version 1 ends after the plug-in name.
    return copySuiteTable(&suite, version == 1 ? 8 * sizeof(void*) : sizeof suite);
}
