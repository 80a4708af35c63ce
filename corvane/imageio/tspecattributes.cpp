/*
 * Reads an attribute of whatever stored numeric type as a double, then narrows it to float or int
 * for callers that bring a default. Both getters go through the same type switch, so they agree on
 * what counts as a number. Only the first value of an array is read.
 */
#include "imageio/tspecattributes.h"

#include <cmath>
#include <cstdlib>

// `value` may change even on a false return: text without a number sets it to 0, so test the
// result.
bool TSpecAttributes::number(const OIIO::ImageSpec& spec, const char* name, double& value)
{
    const OIIO::ParamValue* p = spec.find_attribute(name);
    if (!p || !p->data() || p->nvalues() < 1)
        return false;
    const OIIO::TypeDesc t = p->type();
    const void* d = p->data();
    switch (t.basetype) {
    case OIIO::TypeDesc::UINT8: value = *static_cast<const uint8_t*>(d); return true;
    case OIIO::TypeDesc::INT8: value = *static_cast<const int8_t*>(d); return true;
    case OIIO::TypeDesc::UINT16: value = *static_cast<const uint16_t*>(d); return true;
    case OIIO::TypeDesc::INT16: value = *static_cast<const int16_t*>(d); return true;
    case OIIO::TypeDesc::UINT32: value = *static_cast<const uint32_t*>(d); return true;
    case OIIO::TypeDesc::INT32:
        // Rationals are stored as pairs of integers.
        if (t.vecsemantics == OIIO::TypeDesc::RATIONAL && t.aggregate == OIIO::TypeDesc::VEC2) {
            const int32_t* r = static_cast<const int32_t*>(d);
            // A zero denominator reads as 0.0 and still succeeds, so the getters then return 0 and
            // not their default; 5/2 reads as 2.5.
            value = r[1] ? double(r[0]) / double(r[1]) : 0.0;
        } else {
            value = *static_cast<const int32_t*>(d);
        }
        return true;
    case OIIO::TypeDesc::UINT64: value = double(*static_cast<const uint64_t*>(d)); return true;
    case OIIO::TypeDesc::INT64: value = double(*static_cast<const int64_t*>(d)); return true;
    case OIIO::TypeDesc::FLOAT: value = *static_cast<const float*>(d); return true;
    case OIIO::TypeDesc::DOUBLE: value = *static_cast<const double*>(d); return true;
    case OIIO::TypeDesc::STRING: {
        const char* s = *static_cast<const char* const*>(d);
        if (!s)
            return false;
        char* end = nullptr;
        value = std::strtod(s, &end);
        // strtod stops at the first character it cannot use: "300 dpi" gives 300, while "dpi"
        // leaves `end` at `s` and fails.
        return end != s;
    }
    default:
        return false;
    }
}

float TSpecAttributes::getFloat(const OIIO::ImageSpec& spec, const char* name, float defaultValue)
{
    double v = 0;
    return number(spec, name, v) ? float(v) : defaultValue;
}

int TSpecAttributes::getInt(const OIIO::ImageSpec& spec, const char* name, int defaultValue)
{
    double v = 0;
    return number(spec, name, v) ? int(v) : defaultValue;
}
