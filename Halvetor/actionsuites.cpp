/*
 * Hands a filter tables of action routines that keep no state and decline nearly all work. Each
 * create function checks the version, fills a table of function pointers and returns the copy that
 * copySuiteTable makes. The routines end in actionRoutine, which traces the name, prints it to
 * stderr and returns piErrPlugInHostInsufficient, some of them after setting neutral out-values;
 * only the registry's get routine reports success. The list's ZString getter also borrows the
 * string suite of the active FilterRun.
 */
#include "actionsuites.h"
#include "filterrun.h"
#include "suitetable.h"
#include "vmtrace.h"
#include <cstdio>
#include <utility>

namespace {
const char* const kBegin = "Begin";
constexpr uint32_t kTypeLong = piFourCC('l', 'o', 'n', 'g');
constexpr uint32_t kTypeDouble = piFourCC('d', 'o', 'u', 'b');

// Only its address is used: a static object's address is non-null and valid for the whole run of
// the program, so it can serve as a descriptor handle without any allocation.
char s_registryPlaceholder;

// The common ending of the declining routines. Callers set their out-parameters first, so a filter
// that ignores the error still finds defined values in them.
PISPErr actionRoutine(const char* name)
{
    vmTrace(name, kBegin);
    std::fprintf(stderr, "%s called\n", name);
    return piErrPlugInHostInsufficient;
}

// Skips a null pointer, so a filter may leave out results it does not want. T is deduced from both
// arguments and must come out the same, which is why callers write 0u, int64_t(0) or
// PIActionList(nullptr); a plain 0 for a uint32_t would not compile.
template <class T>
void setOut(T* out, T value)
{
    if (out)
        *out = value;
}

PISPErr myDescriptorRegister(const char*, PIActionDescriptor, PIBoolean)
{
    return actionRoutine("myDescriptorRegister");
}
PISPErr myDescriptorErase(const char*)
{
    return actionRoutine("myDescriptorErase");
}
// Succeeds for every key, registered or not, with the same placeholder. A null key is printed as
// an empty string, and a null descriptor still gives piNoErr.
PISPErr myDescriptorGet(const char* key, PIActionDescriptor* descriptor)
{
    vmTrace("myDescriptorGet", kBegin);
    std::fprintf(stderr, "Descriptor key %s\n", key ? key : "");
    setOut(descriptor, descriptorRegistryPlaceholder());
    return piNoErr;
}

// The action list's routines in slot order.
const char* const kListNames[40] = {
    "myActionListMake",         "myActionListFree",          "myActionListGetType",
    "myActionListGetCount",     "myActionListPutInteger",    "myActionListPutFloat",
    "myActionListPutUnitFloat", "myActionListPutString",     "myActionListPutBoolean",
    "myActionListPutList",      "myActionListPutObject",     "myActionListPutGlobalObject",
    "myActionListPutEnumerated", "myActionListPutReference", "myActionListPutClass",
    "myActionListPutGlobalClass", "myActionListPutAlias",    "myActionListGetInteger",
    "myActionListGetFloat",     "myActionListGetUnitFloat",  "myActionListGetStringLength",
    "myActionListGetString",    "myActionListGetBoolean",    "myActionListGetList",
    "myActionListGetObject",    "myActionListGetGlobalObject", "myActionListGetEnumerated",
    "myActionListGetReference", "myActionListGetClass",      "myActionListGetGlobalClass",
    "myActionListGetAlias",     "myActionListPutIntegers",   "myActionListGetIntegers",
    "myActionListPutData",      "myActionListGetDataLength", "myActionListGetData",
    "myActionListPutZString",   "myActionListGetZString",    "myActionListPutInteger64",
    "myActionListGetInteger64",
};
// The index is the slot number referenceStub uses. The two ZString routines must stay last, as the
// version 2 table is cut off after slot 18.
const char* const kReferenceNames[21] = {
    "myActionReferenceMake",          "myActionReferenceFree",          "myActionReferenceGetForm",
    "myActionReferenceGetDesiredClass", "myActionReferencePutName",     "myActionReferencePutIndex",
    "myActionReferencePutIdentifier", "myActionReferencePutOffset",     "myActionReferencePutEnumerated",
    "myActionReferencePutProperty",   "myActionReferencePutClass",      "myActionReferenceGetNameLength",
    "myActionReferenceGetName",       "myActionReferenceGetIndex",      "myActionReferenceGetIdentifier",
    "myActionReferenceGetOffset",     "myActionReferenceGetEnumerated", "myActionReferenceGetProperty",
    "myActionReferenceGetContainer",  "myActionReferencePutNameZString", "myActionReferenceGetNameZString",
};

// Routines that write nothing: a separate entry point per slot that looks at
// none of its arguments.
template <size_t Slot>
PISPErr listStub()
{
    // Slot picks only the name, so it must agree with the table member the stub is stored in: slot
    // 4 reports itself as myActionListPutInteger.
    return actionRoutine(kListNames[Slot]);
}
template <size_t Slot>
PISPErr referenceStub()
{
    return actionRoutine(kReferenceNames[Slot]);
}
// Expands to one assignment per index. With Offset 4 and thirteen indexes, table[0] becomes
// listStub<4> and table[12] becomes listStub<16>, which keeps the run of put routines in step with
// kListNames.
template <size_t Offset, size_t... I>
void fillListStubs(PIActionProc* table, std::index_sequence<I...>)
{
    (void(table[I] = listStub<Offset + I>), ...);
}
template <size_t... I>
void fillReferenceStubs(PIActionProc* table, std::index_sequence<I...>)
{
    (void(table[I] = referenceStub<I>), ...);
}

PISPErr myActionListMake(PIActionList* list)
{
    setOut(list, PIActionList(nullptr));
    return actionRoutine("myActionListMake");
}
PISPErr myActionListGetType(PIActionList, uint32_t, DescriptorTypeID* type)
{
    setOut(type, kTypeLong);
    return actionRoutine("myActionListGetType");
}
PISPErr myActionListGetCount(PIActionList, uint32_t* count)
{
    // Zero items, so a filter that loops up to the count makes no getter calls.
    setOut(count, 0u);
    return actionRoutine("myActionListGetCount");
}
// The integer and data getters leave their out-parameters as they were.
PISPErr myActionListGetInteger(PIActionList, uint32_t, int32_t*)
{
    return actionRoutine("myActionListGetInteger");
}
PISPErr myActionListGetData(PIActionList, uint32_t, void*)
{
    return actionRoutine("myActionListGetData");
}
PISPErr myActionListGetFloat(PIActionList, uint32_t, double* value)
{
    setOut(value, 1.0);
    return actionRoutine("myActionListGetFloat");
}
PISPErr myActionListGetUnitFloat(PIActionList, uint32_t, DescriptorUnitID* unit, double* value)
{
    setOut(unit, kTypeDouble);
    setOut(value, 1.0);
    return actionRoutine("myActionListGetUnitFloat");
}
PISPErr myActionListGetStringLength(PIActionList, uint32_t, uint32_t* length)
{
    // Zero agrees with myActionListGetString, which yields an empty string.
    setOut(length, 0u);
    return actionRoutine("myActionListGetStringLength");
}
PISPErr myActionListGetString(PIActionList, uint32_t, char* buffer, uint32_t size)
{
    // The terminator needs one byte, so a size of 0 leaves the buffer untouched.
    if (buffer && size > 0)
        buffer[0] = 0;
    return actionRoutine("myActionListGetString");
}
PISPErr myActionListGetBoolean(PIActionList, uint32_t, PIBoolean* value)
{
    setOut(value, PIBoolean(false));
    return actionRoutine("myActionListGetBoolean");
}
PISPErr myActionListGetList(PIActionList, uint32_t, PIActionList* value)
{
    setOut(value, PIActionList(nullptr));
    return actionRoutine("myActionListGetList");
}
PISPErr myActionListGetObject(PIActionList, uint32_t, DescriptorClassID* type, PIActionDescriptor* value)
{
    setOut(type, kTypeLong);
    setOut(value, PIActionDescriptor(nullptr));
    return actionRoutine("myActionListGetObject");
}
PISPErr myActionListGetGlobalObject(PIActionList, uint32_t, DescriptorClassID* type, PIActionDescriptor* value)
{
    setOut(type, kTypeLong);
    setOut(value, PIActionDescriptor(nullptr));
    return actionRoutine("myActionListGetGlobalObject");
}
PISPErr myActionListGetEnumerated(PIActionList, uint32_t, DescriptorEnumTypeID* type, DescriptorEnumID* value)
{
    setOut(type, kTypeLong);
    setOut(value, 0u);
    return actionRoutine("myActionListGetEnumerated");
}
PISPErr myActionListGetReference(PIActionList, uint32_t, PIActionReference* value)
{
    setOut(value, PIActionReference(nullptr));
    return actionRoutine("myActionListGetReference");
}
PISPErr myActionListGetClass(PIActionList, uint32_t, DescriptorClassID* value)
{
    setOut(value, 0u);
    return actionRoutine("myActionListGetClass");
}
PISPErr myActionListGetGlobalClass(PIActionList, uint32_t, DescriptorClassID* value)
{
    setOut(value, 0u);
    return actionRoutine("myActionListGetGlobalClass");
}
PISPErr myActionListGetAlias(PIActionList, uint32_t, PIHandle* value)
{
    setOut(value, PIHandle(nullptr));
    return actionRoutine("myActionListGetAlias");
}
PISPErr myActionListGetIntegers(PIActionList, uint32_t count, int32_t* values)
{
    // Clears count values, so the caller's array must hold at least that many; a null array is
    // skipped and a count of 0 writes nothing.
    if (values)
        for (uint32_t i = 0; i < count; ++i)
            values[i] = 0;
    return actionRoutine("myActionListGetIntegers");
}
PISPErr myActionListGetDataLength(PIActionList, uint32_t, int32_t* length)
{
    setOut(length, 0);
    return actionRoutine("myActionListGetDataLength");
}
// A string made by the run's own string suite (the single NUL byte), so the
// filter can release it through that suite like any other.
PISPErr myActionListGetZString(PIActionList, uint32_t, ASZString* value)
{
    static const char kSuite[] = "AS ZString Suite";
    // Without an active run there is no string suite to ask, and value stays as it was.
    FilterRun* run = FilterRun::active();
    const auto* strings = run ? static_cast<const ASZStringSuite1*>(run->acquirePISuiteForName(kSuite, 1)) : nullptr;
    if (strings) {
        if (value)
            strings->MakeFromCString("", 1, value);
        // Pairs with the acquire above and runs also when value is null. The routine still returns
        // the error below, even when a string was made.
        run->releasePISuiteWithName(kSuite, 1);
    }
    return actionRoutine("myActionListGetZString");
}
PISPErr myActionListGetInteger64(PIActionList, uint32_t, int64_t* value)
{
    setOut(value, int64_t(0));
    return actionRoutine("myActionListGetInteger64");
}
}

PIActionDescriptor descriptorRegistryPlaceholder()
{
    return reinterpret_cast<PIActionDescriptor>(&s_registryPlaceholder);
}

void* createDescriptorRegistrySuite(unsigned version)
{
    vmTrace("createDescriptorRegistrySuite", kBegin);
    if (version != 1)
        return nullptr;
    // The local table is only the source for the copy, so the filter's pointer does not depend on
    // this stack frame.
    const PSDescriptorRegistrySuite1 suite = {myDescriptorRegister, myDescriptorErase, myDescriptorGet};
    return copySuiteTable(&suite, sizeof suite);
}

void* createActionListSuite(unsigned version)
{
    vmTrace("createActionListSuite", kBegin);
    if (version != 2)
        return nullptr;
    // Has no initialiser, so every member must be assigned below; one left out could reach the
    // filter as an indeterminate pointer.
    PSActionListProcs2 s;
    s.Make = myActionListMake;
    s.Free = listStub<1>;
    s.GetType = myActionListGetType;
    s.GetCount = myActionListGetCount;
    fillListStubs<4>(s.Put, std::make_index_sequence<13>());
    s.GetInteger = myActionListGetInteger;
    s.GetFloat = myActionListGetFloat;
    s.GetUnitFloat = myActionListGetUnitFloat;
    s.GetStringLength = myActionListGetStringLength;
    s.GetString = myActionListGetString;
    s.GetBoolean = myActionListGetBoolean;
    s.GetList = myActionListGetList;
    s.GetObject = myActionListGetObject;
    s.GetGlobalObject = myActionListGetGlobalObject;
    s.GetEnumerated = myActionListGetEnumerated;
    s.GetReference = myActionListGetReference;
    s.GetClass = myActionListGetClass;
    s.GetGlobalClass = myActionListGetGlobalClass;
    s.GetAlias = myActionListGetAlias;
    // The stub numbers here and below are indexes into kListNames: 31, 33, 36 and 38 are the put
    // routines that sit between getters.
    s.PutIntegers = listStub<31>;
    s.GetIntegers = myActionListGetIntegers;
    s.PutData = listStub<33>;
    s.GetDataLength = myActionListGetDataLength;
    s.GetData = myActionListGetData;
    s.PutZString = listStub<36>;
    s.GetZString = myActionListGetZString;
    s.PutInteger64 = listStub<38>;
    s.GetInteger64 = myActionListGetInteger64;
    return copySuiteTable(&s, sizeof s);
}

void* createActionReferenceSuite(unsigned version)
{
    vmTrace("createActionReferenceSuite", kBegin);
    if (version != 2 && version != 3)
        return nullptr;
    PSActionReferenceProcs3 s;
    fillReferenceStubs(s.procs, std::make_index_sequence<21>());
    // Version 2 gets the first 19 pointers, 152 bytes where a pointer has 8, and so lacks
    // myActionReferencePutNameZString and myActionReferenceGetNameZString. This works because
    // those two occupy the last slots of the table.
    return copySuiteTable(&s, version == 2 ? 19 * sizeof(void*) : sizeof s);
}
