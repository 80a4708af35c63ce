#pragma once
// Size arithmetic on numbers that come from outside the program (a filter's
// record, a shared-memory channel, a file's header, a preset). A product or
// sum of such numbers may not fit, and a wrapped result passes every later
// limit check; these return false instead of a wrapped value.
//
// Header-only: the model archive reader and the filter host's proxy use it
// without linking the rest of the library.

#include <cstdint>
#include <initializer_list>
#include <limits>

namespace vlsize {

// *out = a * b; false when it does not fit (out is left unspecified then).
template <typename T>
inline bool mul(T a, T b, T* out)
{
    return !__builtin_mul_overflow(a, b, out);
}

template <typename T>
inline bool add(T a, T b, T* out)
{
    return !__builtin_add_overflow(a, b, out);
}

// The product of non-negative factors when it fits and does not exceed limit;
// -1 for a negative factor, a product over the limit or one that overflows.
inline std::int64_t product(std::initializer_list<std::int64_t> factors,
                            std::int64_t limit = std::numeric_limits<std::int64_t>::max())
{
    std::int64_t result = 1;
    for (const std::int64_t f : factors) {
        if (f < 0 || !mul(result, f, &result))
            return -1;
    }
    return result <= limit ? result : -1;
}

// The same for unsigned sizes; false when the product wraps or exceeds limit.
inline bool productFits(std::initializer_list<std::uint64_t> factors, std::uint64_t* out,
                        std::uint64_t limit = std::numeric_limits<std::uint64_t>::max())
{
    std::uint64_t result = 1;
    for (const std::uint64_t f : factors) {
        if (!mul(result, f, &result))
            return false;
    }
    if (result > limit)
        return false;
    *out = result;
    return true;
}

} // namespace vlsize
