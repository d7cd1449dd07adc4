// Bounded text parsing shared by every reader of kernel and profile text.
// Nothing here reads past the bytes it was given.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ardun::text {

inline bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// What strtol makes of the start of a text that may arrive in pieces:
// leading white space, one optional sign, then digits up to the first
// non-digit, however many, saturated at the ends of int64_t.
class DecimalScanner {
public:
    // Scans the next piece of the text. False once the number (or the lack
    // of one) is settled, so that no later piece can change it.
    bool feed(std::string_view piece);

    bool found() const { return digits_; }  // whether any digit was seen
    int64_t value() const;                  // 0 when none was

private:
    enum class Phase : uint8_t { kSpace, kSign, kDigits, kSettled };

    Phase phase_ = Phase::kSpace;
    bool negative_ = false;
    bool digits_ = false;
    bool overflow_ = false;
    uint64_t magnitude_ = 0;
};

// DecimalScanner over the whole of text. found reports whether any digit was seen.
int64_t leading_integer(std::string_view text, bool *found = nullptr);

// The C library's atoi on text: leading_integer cut to int the way a
// long-to-int conversion does (modulo 2^32); no digits give 0.
int atoi(std::string_view text);

// A scanned value held to the ends of int, as a value read from a node
// saturates rather than wrapping.
inline int saturate_to_int(int64_t value) {
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int>(value);
}

// Calls f(piece) for each run of characters other than delim, in order;
// empty pieces are skipped. Stops early when f returns false.
template <class F>
void for_each_piece(std::string_view text, char delim, F &&f) {
    size_t pos = 0;
    while (pos < text.size()) {
        while (pos < text.size() && text[pos] == delim) ++pos;
        if (pos == text.size()) break;
        size_t end = text.find(delim, pos);
        if (end == std::string_view::npos) end = text.size();
        if (!f(std::string_view(text.data() + pos, end - pos))) return;
        pos = end;
    }
}

// The precision that prints all of text with "%.*s" (capped at INT_MAX).
inline int print_length(std::string_view text) {
    return text.size() > static_cast<size_t>(INT32_MAX) ? INT32_MAX : static_cast<int>(text.size());
}

// text up to the first delim, or all of it. string_view::substr would do,
// but its range check can throw, and the library links no C++ runtime.
inline std::string_view up_to(std::string_view text, char delim) {
    const size_t end = text.find(delim);
    return end == std::string_view::npos ? text : std::string_view(text.data(), end);
}

// True when text begins with prefix. string_view::starts_with is built on
// substr in libstdc++, whose range check (out of line at -O0) can throw.
inline bool begins_with(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && std::string_view(text.data(), prefix.size()) == prefix;
}

// The index-th non-empty piece (0-based), or an empty view when there is none.
std::string_view piece(std::string_view text, char delim, size_t index);

}  // namespace ardun::text
