// Copies of the short pieces records are made of, without a call: for them
// the C library's memcpy costs more than the copy itself.
#pragma once

#include <cstddef>
#include <cstring>

namespace ardun {

// Copies n bytes; up to 16 of them in at most two overlapping moves.
[[gnu::always_inline]] inline void copy_short(char *to, const char *from, size_t n) {
    if (n > 16) {
        std::memcpy(to, from, n);
    } else if (n >= 8) {
        std::memcpy(to, from, 8);
        std::memcpy(to + n - 8, from + n - 8, 8);
    } else if (n >= 4) {
        std::memcpy(to, from, 4);
        std::memcpy(to + n - 4, from + n - 4, 4);
    } else if (n > 0) {
        to[0] = from[0];
        to[n / 2] = from[n / 2];
        to[n - 1] = from[n - 1];
    }
}

}  // namespace ardun
