#include "glversion.h"

namespace pravik {

namespace {
// Longer digit runs are no version number; the bound also keeps int from overflowing.
constexpr int kMaxDigits = 6;

const char* readNumber(const char* p, int* value)
{
    int digits = 0;
    int v = 0;
    while (*p >= '0' && *p <= '9') {
        if (++digits > kMaxDigits)
            return nullptr;
        v = v * 10 + (*p - '0');
        ++p;
    }
    if (digits == 0)
        return nullptr;
    *value = v;
    return p;
}
}

bool parseGlVersion(const char* text, GlVersion* version)
{
    if (!text)
        return false;
    GlVersion v;
    const char* p = readNumber(text, &v.major);
    if (!p || *p != '.')
        return false;
    p = readNumber(p + 1, &v.minor);
    if (!p)
        return false;
    // What follows the minor number must end it: a release number, a blank
    // before the vendor text, or nothing.
    if (*p != '\0' && *p != '.' && *p != ' ')
        return false;
    if (version)
        *version = v;
    return true;
}

bool meetsGlVersion(const char* text, int major, int minor)
{
    GlVersion v;
    if (!parseGlVersion(text, &v))
        return false;
    return v.major > major || (v.major == major && v.minor >= minor);
}

}
