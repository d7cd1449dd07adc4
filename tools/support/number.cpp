#include "number.h"

namespace support {
namespace {

constexpr const char *kNotANumber = "not a number";
constexpr const char *kOutOfRange = "out of range";

int digit_value(char c, int base) {
    const int digit = c - '0';
    return digit >= 0 && digit < base ? digit : -1;
}

}  // namespace

const char *parse_number(std::string_view text, const NumberRange &range, int64_t &value) {
    if (range.base != 10 && range.base != 8) return kNotANumber;
    size_t at = 0;
    bool negative = false;
    if (range.base == 10 && !text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        at = 1;
    }
    if (negative && range.low >= 0) return kNotANumber;  // a sign the range cannot take
    if (at == text.size()) return kNotANumber;
    // Accumulated as a magnitude of at most 2^63, so that the lowest
    // int64_t is a number too; past that nothing can be in range.
    constexpr uint64_t kLimit = uint64_t{1} << 63;
    uint64_t magnitude = 0;
    bool too_big = false;
    for (; at < text.size(); ++at) {
        const int digit = digit_value(text[at], range.base);
        if (digit < 0) return kNotANumber;
        if (magnitude > (kLimit - static_cast<uint64_t>(digit)) / static_cast<uint64_t>(range.base)) too_big = true;
        if (!too_big) magnitude = magnitude * static_cast<uint64_t>(range.base) + static_cast<uint64_t>(digit);
    }
    if (too_big || (!negative && magnitude == kLimit)) return kOutOfRange;
    const int64_t parsed = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
    if (parsed < range.low || parsed > range.high) return kOutOfRange;
    value = parsed;
    return nullptr;
}

}  // namespace support
