// The host programs' one number parser: the whole of a word as a number
// within a range, never an exception, and a reason when it is not one.
//
// Only digits are taken, after an optional "+" or "-" for a decimal number
// ("-" only where the range reaches below zero): no blanks, no "0x", no
// trailing text, which strtol alone would take.
#pragma once

#include <cstdint>
#include <string_view>

namespace support {

struct NumberRange {
    int64_t low;
    int64_t high;
    int base = 10;  // 10 or 8
};

// nullptr and value set when text is a number within range; otherwise why
// not ("not a number", "out of range"), value left as it was.
const char *parse_number(std::string_view text, const NumberRange &range, int64_t &value);

// The same as a yes or no.
inline bool is_number(std::string_view text, const NumberRange &range, int64_t &value) {
    return parse_number(text, range, value) == nullptr;
}

}  // namespace support
