/*
 * Parses decimal numbers and delimited pieces out of bounded text. DecimalScanner keeps its phase,
 * sign and magnitude between calls, so a number may be split anywhere; leading_integer() and
 * atoi() feed it a whole text at once.
 */
#include "common/text.h"

#include <limits>

namespace ardun::text {
namespace {

// 2^63, the magnitude of the lowest int64_t and one more than the highest.
constexpr uint64_t kNegativeLimit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Phases only move forward: "  -1" and then "2 " give -12, and the closing space settles it.
bool DecimalScanner::feed(std::string_view piece) {
    size_t i = 0;
    if (phase_ == Phase::kSpace) {
        while (i < piece.size() && is_space(piece[i])) ++i;
        if (i == piece.size()) return true;
        phase_ = Phase::kSign;
        if (piece[i] == '+' || piece[i] == '-') {
            negative_ = piece[i++] == '-';
            if (i == piece.size()) return true;
        }
    }
    if (phase_ == Phase::kSign) {
        // An empty piece can arrive after a lone sign; piece[i] would then read out of bounds.
        if (i == piece.size()) return true;
        phase_ = is_digit(piece[i]) ? Phase::kDigits : Phase::kSettled;
    }
    for (; phase_ == Phase::kDigits && i < piece.size(); ++i) {
        if (!is_digit(piece[i])) {
            phase_ = Phase::kSettled;
            break;
        }
        digits_ = true;
        const uint64_t digit = static_cast<uint64_t>(piece[i] - '0');
        // Tested before the step: magnitude * 10 could wrap past 2^64.
        if (overflow_ || magnitude_ > (kNegativeLimit - digit) / 10) {
            // After 922337203685477580 a digit 8 still fits, while a 9 lands here. Later digits
            // are consumed but no longer counted.
            overflow_ = true;
            continue;
        }
        magnitude_ = magnitude_ * 10 + digit;
    }
    return phase_ != Phase::kSettled;
}

int64_t DecimalScanner::value() const {
    if (overflow_ || (!negative_ && magnitude_ == kNegativeLimit)) {
        return negative_ ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    }
    // Negating while unsigned keeps 2^63 defined; it becomes the lowest int64_t.
    return negative_ ? static_cast<int64_t>(0 - magnitude_) : static_cast<int64_t>(magnitude_);
}

int64_t leading_integer(std::string_view text, bool *found) {
    DecimalScanner scanner;
    scanner.feed(text);
    if (found != nullptr) *found = scanner.found();
    return scanner.value();
}

int atoi(std::string_view text) {
    // long is 64-bit on the targets; the narrowing keeps the low 32 bits.
    return static_cast<int>(leading_integer(text));
}

std::string_view piece(std::string_view text, char delim, size_t index) {
    std::string_view result;
    size_t seen = 0;
    for_each_piece(text, delim, [&](std::string_view p) {
        // Empty pieces are never counted, so index 1 of "a::b" split at ':' is "b".
        if (seen++ == index) {
            result = p;
            return false;
        }
        return true;
    });
    return result;
}

}  // namespace ardun::text
