#include "common/text.h"

#include <limits>

namespace ardun::text {

int64_t leading_integer(std::string_view text, bool *found) {
    size_t i = 0;
    while (i < text.size() && is_space(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    uint64_t magnitude = 0;
    bool digits = false;
    bool overflow = false;
    constexpr uint64_t kLimit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        digits = true;
        if (overflow) continue;
        const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
        // Tested before the step: magnitude * 10 could wrap past 2^64.
        if (magnitude > (kLimit - digit) / 10) {
            overflow = true;
            continue;
        }
        magnitude = magnitude * 10 + digit;
    }
    if (found != nullptr) *found = digits;
    if (overflow || (!negative && magnitude == kLimit)) {
        return negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    }
    return negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
}

int atoi(std::string_view text) {
    // long is 64-bit on the targets; the narrowing keeps the low 32 bits.
    return static_cast<int>(leading_integer(text));
}

bool scan_integer(std::string_view text, int64_t *value) {
    bool found = false;
    const int64_t parsed = leading_integer(text, &found);
    if (found) *value = parsed;
    return found;
}

std::string_view piece(std::string_view text, char delim, size_t index) {
    std::string_view result;
    size_t seen = 0;
    for_each_piece(text, delim, [&](std::string_view p) {
        if (seen++ == index) {
            result = p;
            return false;
        }
        return true;
    });
    return result;
}

}  // namespace ardun::text
