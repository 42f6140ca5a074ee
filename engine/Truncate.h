// Truncation of a computed double towards zero without undefined behaviour: the timing and table
// arithmetic truncates, and a value out of range must not crash or yield garbage.
#pragma once

#include <cmath>
#include <cstdint>

// NaN and negative values give 0, values beyond the range the largest value.
inline uint64_t Engine_TruncToUnsigned(double value) {
    if (!(value > 0.0)) {
        return 0;
    }
    if (value >= 18446744073709551616.0) {
        return UINT64_MAX;
    }
    return static_cast<uint64_t>(value);
}
