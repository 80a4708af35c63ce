/*
 * Builds the string suite a filter can acquire: a table of functions over MyZString objects. The
 * working makers gather bytes into a QByteArray and pass it to make, which allocates the object;
 * AddRef and Release then decide how long it lives. One static empty string is shared and told
 * apart by its address. The routines that are not carried out answer with an error, 0 or a fixed
 * truth value.
 */
#include "myzstring.h"
#include "suitetable.h"
#include "vmtrace.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {
const char* const kBegin = "Begin";
MyZString s_empty;

PISPErr make(QByteArray text, ASZString* made)
{
    // Checked before the allocation, since an object with nowhere to store its pointer could not
    // be released.
    if (!made)
        return piFilterBadParameters;
    // The nothrow form turns exhausted memory into null and so into an error code, rather than an
    // exception passing through the filter that called.
    MyZString* s = new (std::nothrow) MyZString;
    if (!s) {
        *made = nullptr;
        return piMemFullErr;
    }
    s->text = std::move(text);
    *made = s;
    return 0;
}

PISPErr MakeFromUnicode(const ASUnicode* source, uint32_t count, ASZString* made)
{
    vmTrace("MyAZStringSuite::MakeFromUnicode", kBegin);
    if (!source && count > 0)
        return piFilterBadParameters;
    QByteArray text;
    for (uint32_t i = 0; i < count; ++i) {
        // Each 16-bit unit gives its low byte, and the first low byte of 0 ends the text whatever
        // count says: 0x48, 0x69, 0, 0x21 with count 4 becomes "Hi".
        const char byte = char(source[i] & 0xFF);
        if (byte == 0)
            break;
        text.append(byte);
    }
    return make(text, made);
}

PISPErr MakeFromCString(const char* source, uint32_t count, ASZString* made)
{
    vmTrace("MyAZStringSuite::MakeFromCString", kBegin);
    if (!source && count > 0)
        return piFilterBadParameters;
    // count decides the length, so NUL bytes inside the range are kept: 'a', 0, 'b' with count 3
    // stays three bytes.
    return make(QByteArray(source, int(count)), made);
}

PISPErr MakeFromPascalString(const unsigned char* source, uint32_t count, ASZString* made)
{
    vmTrace("MyAZStringSuite::MakeFromPascalString", kBegin);
    if (!source && count > 0)
        return piFilterBadParameters;
    // The leading length byte is skipped and not consulted; count gives the number of characters
    // after it. For the bytes 2, 'O', 'K' the count is 2, and 3 would read past the text.
    return make(count ? QByteArray(reinterpret_cast<const char*>(source) + 1, int(count)) : QByteArray(), made);
}

PISPErr MakeRomanizationOfInteger(int32_t value, ASZString* made)
{
    vmTrace("MyAZStringSuite::MakeRomanizationOfInteger", kBegin);
    return make(QByteArray::number(value), made);
}

PISPErr unimplementedMaker(const char* name, ASZString* out)
{
    unimplementedRoutine(name, kBegin);
    // Cleared so that a filter which ignores the error does not go on with an unset pointer.
    if (out)
        *out = nullptr;
    return piErrPlugInHostInsufficient;
}

PISPErr MakeRomanizationOfFixed(int32_t, int16_t, PIBoolean, PIBoolean, ASZString* made)
{
    return unimplementedMaker("MyAZStringSuite::MakeRomanizationOfFixed", made);
}
PISPErr MakeRomanizationOfDouble(double, ASZString* made)
{
    return unimplementedMaker("MyAZStringSuite::MakeRomanizationOfDouble", made);
}

ASZString GetEmpty()
{
    vmTrace("MyAZStringSuite::GetEmpty", kBegin);
    // The same address goes out each time; AddRef and Release compare against it and leave this
    // object alone.
    return &s_empty;
}

PISPErr Copy(ASZString, ASZString* copy)
{
    return unimplementedMaker("MyAZStringSuite::Copy", copy);
}

PISPErr unimplemented(const char* name)
{
    unimplementedRoutine(name, kBegin);
    return piErrPlugInHostInsufficient;
}
PISPErr Replace(ASZString, uint32_t, ASZString)
{
    return unimplemented("MyAZStringSuite::Replace");
}
PISPErr TrimEllipsis(ASZString)
{
    return unimplemented("MyAZStringSuite::TrimEllipsis");
}
PISPErr TrimSpaces(ASZString)
{
    return unimplemented("MyAZStringSuite::TrimSpaces");
}
PISPErr RemoveAccelerators(ASZString)
{
    return unimplemented("MyAZStringSuite::RemoveAccelerators");
}

PISPErr AddRef(ASZString s)
{
    vmTrace("MyAZStringSuite::AddRef", kBegin);
    if (s && s != &s_empty)
        ++s->refCount;
    return 0;
}

PISPErr Release(ASZString s)
{
    vmTrace("MyAZStringSuite::Release", kBegin);
    // The address tests come before the decrement, so the shared string's count stays put. A
    // string made and then given one AddRef stands at 1: the first Release leaves 0 and keeps it,
    // the second reaches -1 and frees it.
    if (s && s != &s_empty && --s->refCount < 0)
        delete s;
    return 0;
}

PIBoolean IsAllWhiteSpace(ASZString)
{
    unimplementedRoutine("MyAZStringSuite::IsAllWhiteSpace", kBegin);
    return false;
}

PIBoolean IsEmpty(ASZString s)
{
    vmTrace("MyAZStringSuite::IsEmpty", kBegin);
    // A null string counts as empty, so the text is not reached through a null pointer.
    return !s || s->text.isEmpty();
}

PIBoolean WillReplace(ASZString, uint32_t)
{
    unimplementedRoutine("MyAZStringSuite::WillReplace", kBegin);
    return true;
}

// The length routines cannot measure a string here; they answer 0, which a
// filter reads as a length, rather than an error code that would read as 4 GB.
uint32_t unimplementedLength(const char* name)
{
    unimplementedRoutine(name, kBegin);
    return 0;
}
uint32_t LengthAsUnicodeCString(ASZString)
{
    return unimplementedLength("MyAZStringSuite::LengthAsUnicodeCString");
}
PISPErr AsUnicodeCString(ASZString, ASUnicode*, uint32_t, PIBoolean)
{
    return unimplemented("MyAZStringSuite::AsUnicodeCString");
}
uint32_t LengthAsCString(ASZString)
{
    return unimplementedLength("MyAZStringSuite::LengthAsCString");
}
PISPErr AsCString(ASZString, char*, uint32_t, PIBoolean)
{
    return unimplemented("MyAZStringSuite::AsCString");
}
uint32_t LengthAsPascalString(ASZString)
{
    return unimplementedLength("MyAZStringSuite::LengthAsPascalString");
}
PISPErr AsPascalString(ASZString, char*, uint32_t, PIBoolean)
{
    return unimplemented("MyAZStringSuite::AsPascalString");
}
}

void* MyAZStringSuite::createASZStringSuite(unsigned version)
{
    vmTrace("MyAZStringSuite::createASZStringSuite", kBegin);
    if (version != 1) {
        std::fprintf(stderr, "Unimplemented routine '%s'", "MyAZStringSuite::createASZStringSuite");
        std::fprintf(stderr, ", message '%s'\n", "\"invalid suite version\"");
        std::fflush(stderr);
        return nullptr;
    }
    // Entries match ASZStringSuite1 by position. The compiler rejects a swap of routines with
    // different signatures, but TrimEllipsis and TrimSpaces, for example, could change places
    // unnoticed.
    const ASZStringSuite1 suite = {MakeFromUnicode,
                                   MakeFromCString,
                                   MakeFromPascalString,
                                   MakeRomanizationOfInteger,
                                   MakeRomanizationOfFixed,
                                   MakeRomanizationOfDouble,
                                   GetEmpty,
                                   Copy,
                                   Replace,
                                   TrimEllipsis,
                                   TrimSpaces,
                                   RemoveAccelerators,
                                   AddRef,
                                   Release,
                                   IsAllWhiteSpace,
                                   IsEmpty,
                                   WillReplace,
                                   LengthAsUnicodeCString,
                                   AsUnicodeCString,
                                   LengthAsCString,
                                   AsCString,
                                   LengthAsPascalString,
                                   AsPascalString};
    return copySuiteTable(&suite, sizeof suite);
}

ASZString MyAZStringSuite::empty()
{
    return &s_empty;
}
