/*
 * Implements the scripting procedures as plain functions around two heap objects, a
 * MyDescriptorWriter and a MyDescriptorReader, whose addresses serve as the opaque tokens the
 * filter passes back. Open creates the object, the calls between trace their name and forward to
 * it, and close deletes it, so a token is valid only from its open to its close. The value getters
 * take no key: which record they copy depends on the reader's own state. The two fill functions at
 * the end publish the procedures as tables.
 */
#include "descriptorprocs.h"
#include "mydescriptorreader.h"
#include "mydescriptorwriter.h"
#include "suitetable.h"
#include "vmtrace.h"
#include <cstdio>
#include <cstring>

namespace {
const char* const kBegin = "Begin";
// Type codes stored beside the stored values, apart from unit floats, which store their unit in
// this place.
constexpr DescriptorTypeID kTypeLong = piFourCC('l', 'o', 'n', 'g');
constexpr DescriptorTypeID kTypeDouble = piFourCC('d', 'o', 'u', 'b');
constexpr DescriptorTypeID kTypeText = piFourCC('T', 'E', 'X', 'T');

// The cast checks nothing, so callers test the token for null before they use the result.
MyDescriptorWriter* writer(PIWriteDescriptor token)
{
    return reinterpret_cast<MyDescriptorWriter*>(token);
}
MyDescriptorReader* reader(PIReadDescriptor token)
{
    return reinterpret_cast<MyDescriptorReader*>(token);
}

// Common path of the stored kinds. A write that returns false is reported as piMemFullErr,
// whatever made it fail.
PIOSErr put(const char* name, PIWriteDescriptor token, DescriptorKeyID key, DescriptorTypeID type,
            const void* value, int32_t length)
{
    vmTrace(name, kBegin);
    // A null value passes only with no length. A null double from myPutFloatProc arrives with
    // length 8 and is refused here.
    if (!token || (!value && length > 0))
        return piFilterBadParameters;
    return writer(token)->write(key, type, value, length) ? piNoErr : piMemFullErr;
}

// Common path of the getters that copy a value. The reader learns only the size of the
// destination, 4 for an integer or 8 for a double, and not the type the caller expects.
PIOSErr get(const char* name, PIReadDescriptor token, void* destination, size_t size)
{
    vmTrace(name, kBegin);
    if (!token || !destination)
        return piFilterBadParameters;
    return reader(token)->getData(destination, size) ? piNoErr : piMemFullErr;
}

// Kinds the host does not store: a put is accepted and dropped, a get is a
// service the host does not offer. Neither touches its arguments.
PIOSErr putDropped(const char* name)
{
    unimplementedRoutine(name, kBegin);
    // The filter sees success and cannot tell that the value was dropped.
    return piNoErr;
}
PIOSErr getUnoffered(const char* name)
{
    unimplementedRoutine(name, kBegin);
    return piErrPlugInHostInsufficient;
}

PIWriteDescriptor myOpenWriteDescriptorProc()
{
    vmTrace("myOpenWriteDescriptorProc", kBegin);
    return reinterpret_cast<PIWriteDescriptor>(new MyDescriptorWriter);
}

// Ends the write and passes the finished handle to the caller, who owns it from then on. Without a
// place to put it, the handle is disposed of here.
PIOSErr myCloseWriteDescriptorProc(PIWriteDescriptor token, PIDescriptorHandle* handle)
{
    vmTrace("myCloseWriteDescriptorProc", kBegin);
    if (!token)
        return piFilterBadParameters;
    // Must come before the delete below, since the handle is obtained from the writer.
    PIHandle made = writer(token)->handleForData();
    if (handle)
        *handle = made;
    else if (made)
        descriptorHandleProcs()->disposeProc(made); // nobody would ever free it
    delete writer(token);
    return piNoErr;
}

PIOSErr myPutIntegerProc(PIWriteDescriptor token, DescriptorKeyID key, int32_t value)
{
    // The address is that of the parameter, which is gone once this call returns, so write has to
    // copy the bytes before then.
    return put("myPutIntegerProc", token, key, kTypeLong, &value, sizeof value);
}
PIOSErr myPutFloatProc(PIWriteDescriptor token, DescriptorKeyID key, const double* value)
{
    return put("myPutFloatProc", token, key, kTypeDouble, value, sizeof(double));
}
PIOSErr myPutUnitFloatProc(PIWriteDescriptor token, DescriptorKeyID key, DescriptorUnitID unit, const double* value)
{
    // The key prints as four characters from the high byte down: 0x41424344 shows as ABCD. This
    // runs before the checks in put, so a null value prints as 0 and is then refused.
    std::fprintf(stderr, "put afloat %c%c%c%c %f\n", char(key >> 24), char(key >> 16), char(key >> 8), char(key),
                 value ? *value : 0.0);
    return put("myPutUnitFloatProc", token, key, unit, value, sizeof(double));
}
PIOSErr myPutStringProc(PIWriteDescriptor token, DescriptorKeyID key, const uint8_t* text)
{
    // Always a whole Str255: the length byte, the characters, zeros after them.
    PIStr255 value = {};
    // Length byte 3 copies 4 bytes, and the largest, 255, copies 256, which just fills the buffer.
    // A null text is stored as an empty string.
    if (text)
        std::memcpy(value, text, size_t(text[0]) + 1);
    return put("myPutStringProc", token, key, kTypeText, value, sizeof value);
}
PIOSErr myPutBooleanProc(PIWriteDescriptor, DescriptorKeyID, PIBoolean)
{
    return putDropped("myPutBooleanProc");
}
PIOSErr myPutTextProc(PIWriteDescriptor, DescriptorKeyID, PIHandle)
{
    return putDropped("myPutTextProc");
}
PIOSErr myPutAliasProc(PIWriteDescriptor, DescriptorKeyID, PIHandle)
{
    return putDropped("myPutAliasProc");
}
PIOSErr myPutEnumeratedProc(PIWriteDescriptor, DescriptorKeyID, DescriptorTypeID, DescriptorEnumID)
{
    return putDropped("myPutEnumeratedProc");
}
PIOSErr myPutClassProc(PIWriteDescriptor, DescriptorKeyID, DescriptorTypeID)
{
    return putDropped("myPutClassProc");
}
PIOSErr myPutSimpleReferenceProc(PIWriteDescriptor, DescriptorKeyID, const PIDescriptorSimpleReference*)
{
    return putDropped("myPutSimpleReferenceProc");
}
PIOSErr myPutObjectProc(PIWriteDescriptor, DescriptorKeyID, DescriptorTypeID, PIDescriptorHandle)
{
    return putDropped("myPutObjectProc");
}
PIOSErr myPutCountProc(PIWriteDescriptor, DescriptorKeyID, uint32_t)
{
    return putDropped("myPutCountProc");
}
PIOSErr myPutScopedClassProc(PIWriteDescriptor, DescriptorKeyID, DescriptorTypeID)
{
    return putDropped("myPutScopedClassProc");
}
PIOSErr myPutScopedObjectProc(PIWriteDescriptor, DescriptorKeyID, DescriptorTypeID, PIDescriptorHandle)
{
    return putDropped("myPutScopedObjectProc");
}

// A null handle gives a null token, which the get key, value and close procedures each turn away.
PIReadDescriptor myOpenReadDescriptorProc(PIDescriptorHandle handle, DescriptorKeyIDArray keys)
{
    vmTrace("myOpenReadDescriptorProc", kBegin);
    if (!handle)
        return nullptr;
    return reinterpret_cast<PIReadDescriptor>(new MyDescriptorReader(handle, keys));
}

PIOSErr myCloseReadDescriptorProc(PIReadDescriptor token)
{
    vmTrace("myCloseReadDescriptorProc", kBegin);
    if (!token)
        return piFilterBadParameters;
    // Needs the live reader, so it precedes the delete.
    reader(token)->writeBackKeys();
    delete reader(token);
    return piNoErr;
}

// A null token answers false, so a loop over the keys ends at once.
PIBoolean myGetKeyProc(PIReadDescriptor token, DescriptorKeyID* key, DescriptorTypeID* type, int32_t* flags)
{
    vmTrace("myGetKeyProc", kBegin);
    return token && reader(token)->readKey(key, type, flags);
}

PIOSErr myGetIntegerProc(PIReadDescriptor token, int32_t* value)
{
    // sizeof does not evaluate its operand, so a null value is still caught in get.
    return get("myGetIntegerProc", token, value, sizeof *value);
}
PIOSErr myGetFloatProc(PIReadDescriptor token, double* value)
{
    return get("myGetFloatProc", token, value, sizeof *value);
}
// The unit is the record's type, which get key reported; only the value is copied.
PIOSErr myGetUnitFloatProc(PIReadDescriptor token, DescriptorUnitID*, double* value)
{
    return get("myGetUnitFloatProc", token, value, sizeof *value);
}
PIOSErr myGetStringProc(PIReadDescriptor token, PIStr255* value)
{
    // The caller must provide a whole PIStr255, the same size myPutStringProc stores, however
    // short the text is.
    return get("myGetStringProc", token, value, sizeof(PIStr255));
}
PIOSErr myGetBooleanProc(PIReadDescriptor, PIBoolean*)
{
    return getUnoffered("myGetBooleanProc");
}
PIOSErr myGetTextProc(PIReadDescriptor, PIHandle*)
{
    return getUnoffered("myGetTextProc");
}
PIOSErr myGetAliasProc(PIReadDescriptor, PIHandle*)
{
    return getUnoffered("myGetAliasProc");
}
PIOSErr myGetEnumeratedProc(PIReadDescriptor, DescriptorEnumID*)
{
    return getUnoffered("myGetEnumeratedProc");
}
PIOSErr myGetClassProc(PIReadDescriptor, DescriptorTypeID*)
{
    return getUnoffered("myGetClassProc");
}
PIOSErr myGetSimpleReferenceProc(PIReadDescriptor, PIDescriptorSimpleReference*)
{
    return getUnoffered("myGetSimpleReferenceProc");
}
PIOSErr myGetObjectProc(PIReadDescriptor, DescriptorTypeID*, PIDescriptorHandle*)
{
    return getUnoffered("myGetObjectProc");
}
PIOSErr myGetCountProc(PIReadDescriptor, uint32_t*)
{
    return getUnoffered("myGetCountProc");
}
PIOSErr myGetPinnedIntegerProc(PIReadDescriptor, int32_t, int32_t, int32_t*)
{
    return getUnoffered("myGetPinnedIntegerProc");
}
PIOSErr myGetPinnedFloatProc(PIReadDescriptor, const double*, const double*, double*)
{
    return getUnoffered("myGetPinnedFloatProc");
}
PIOSErr myGetPinnedUnitFloatProc(PIReadDescriptor, const double*, const double*, DescriptorUnitID*, double*)
{
    return getUnoffered("myGetPinnedUnitFloatProc");
}
}

void fillWriteDescriptorProcs(WriteDescriptorProcs& p)
{
    // Values are matched to the members by position, and 16 is the number of procedures listed.
    // Text and alias share a signature, as do class and scoped class, and object and scoped
    // object: swapping such a pair would compile unnoticed.
    p = {0,
         16,
         myOpenWriteDescriptorProc,
         myCloseWriteDescriptorProc,
         myPutIntegerProc,
         myPutFloatProc,
         myPutUnitFloatProc,
         myPutBooleanProc,
         myPutTextProc,
         myPutAliasProc,
         myPutEnumeratedProc,
         myPutClassProc,
         myPutSimpleReferenceProc,
         myPutObjectProc,
         myPutCountProc,
         myPutStringProc,
         myPutScopedClassProc,
         myPutScopedObjectProc};
}

void fillReadDescriptorProcs(ReadDescriptorProcs& p)
{
    // Positional as well, with 18 procedures after the count. Text and alias again have the same
    // signature, so their order needs care.
    p = {0,
         18,
         myOpenReadDescriptorProc,
         myCloseReadDescriptorProc,
         myGetKeyProc,
         myGetIntegerProc,
         myGetFloatProc,
         myGetUnitFloatProc,
         myGetBooleanProc,
         myGetTextProc,
         myGetAliasProc,
         myGetEnumeratedProc,
         myGetClassProc,
         myGetSimpleReferenceProc,
         myGetObjectProc,
         myGetCountProc,
         myGetStringProc,
         myGetPinnedIntegerProc,
         myGetPinnedFloatProc,
         myGetPinnedUnitFloatProc};
}
