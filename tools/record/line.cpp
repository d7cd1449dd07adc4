#include "line.h"

#include <array>
#include <cstring>

namespace record {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

size_t escape_byte(unsigned char c, bool leading, char *out) {
    switch (c) {
    case '\\': out[0] = '\\'; out[1] = '\\'; return 2;
    case '\n': out[0] = '\\'; out[1] = 'n'; return 2;
    case '\t': out[0] = '\\'; out[1] = 't'; return 2;
    default: break;
    }
    if (c == ' ' && leading) {
        out[0] = '\\';
        out[1] = ' ';
        return 2;
    }
    if (c < 0x20 || c >= 0x7f) {
        out[0] = '\\';
        out[1] = 'x';
        out[2] = kHexDigits[c >> 4];
        out[3] = kHexDigits[c & 15];
        return 4;
    }
    out[0] = static_cast<char>(c);
    return 1;
}

constexpr bool plain(unsigned char c) { return c >= 0x20 && c < 0x7f && c != '\\'; }

constexpr uint64_t kEveryByte = 0x0101010101010101u;
constexpr uint64_t kHighBits = 0x8080808080808080u;

// Whether some byte of word is 0 (exact for the word as a whole).
constexpr uint64_t has_zero_byte(uint64_t word) { return (word - kEveryByte) & ~word & kHighBits; }

// Whether all eight bytes of word are plain: none below 0x20 (the
// subtraction borrows into a byte's high bit only from bytes below it, and
// bytes with the high bit set are refused on their own), none 0x7f or
// above, no backslash.
constexpr bool plain_word(uint64_t word) {
    const uint64_t below_blank = (word - 0x20 * kEveryByte) & ~word & kHighBits;
    const uint64_t high = word & kHighBits;
    return (below_blank | high | has_zero_byte(word ^ (0x7f * kEveryByte)) | has_zero_byte(word ^ ('\\' * kEveryByte))) ==
           0;
}

constexpr auto kPlainBytes = [] {
    std::array<bool, 256> plain_bytes{};
    for (size_t c = 0; c < plain_bytes.size(); ++c) plain_bytes[c] = plain(static_cast<unsigned char>(c));
    return plain_bytes;
}();

// A byte after the first, plain ones by a table look-up; returns the end.
char *escape_next(unsigned char c, char *to) {
    *to = static_cast<char>(c);
    return to + (kPlainBytes[c] ? 1 : escape_byte(c, false, to));
}

}  // namespace

size_t escape(const char *value, size_t length, char *out) {
    if (length == 0) return 0;
    const auto *at = reinterpret_cast<const unsigned char *>(value);
    const unsigned char *const end = at + length;
    char *to = out;
    const unsigned char first = *at++;
    to += kPlainBytes[first] && first != ' ' ? (*to = static_cast<char>(first), 1) : escape_byte(first, true, to);
    // Plain bytes go eight at a time, and a word that is not all plain one
    // byte at a time until one is again.
    uint64_t word;
    while (end - at >= 8) {
        std::memcpy(&word, at, 8);
        if (plain_word(word)) {
            std::memcpy(to, &word, 8);
            to += 8;
            at += 8;
            continue;
        }
        to = escape_next(*at++, to);
    }
    // Fewer than eight are left. A plain last word, whose bytes before `at`
    // are plain too and so were written one for one, ends the text at once.
    // Byte 0 may have been written escaped, so the word must start after it.
    if (at < end && length >= 9) {
        std::memcpy(&word, end - 8, 8);
        if (plain_word(word)) {
            std::memcpy(to - (8 - (end - at)), &word, 8);
            return static_cast<size_t>(to - out) + static_cast<size_t>(end - at);
        }
    }
    while (at < end) to = escape_next(*at++, to);
    return static_cast<size_t>(to - out);
}

size_t decimal_digits(uint64_t value) {
    size_t digits = 1;
    for (; value >= 10000; value /= 10000) digits += 4;
    return digits + (value >= 10) + (value >= 100) + (value >= 1000);
}

void write_decimal(uint64_t value, char *end) {
    while (value >= 100) {
        const size_t pair = static_cast<size_t>(value % 100) * 2;
        value /= 100;
        *--end = kDigitPairs[pair + 1];
        *--end = kDigitPairs[pair];
    }
    if (value >= 10) {
        *--end = kDigitPairs[value * 2 + 1];
        *--end = kDigitPairs[value * 2];
    } else {
        *--end = static_cast<char>('0' + value);
    }
}

namespace {

// Up to eight digits, without leading zeros, in 32-bit arithmetic.
size_t put_short_decimal(uint32_t value, char *out) {
    // Levels, results and errno values are mostly one digit, arguments
    // (swappiness, sizes, rates) two or three.
    if (value < 10) {
        out[0] = static_cast<char>('0' + value);
        return 1;
    }
    if (value < 100) {
        put_pair(value, out);
        return 2;
    }
    if (value < 1000) {
        out[0] = static_cast<char>('0' + value / 100);
        put_pair(value % 100, out + 1);
        return 3;
    }
    const size_t digits = 1 + (value >= 10) + (value >= 100) + (value >= 1000) + (value >= 10000) +
                          (value >= 100000) + (value >= 1000000) + (value >= 10000000);
    char *end = out + digits;
    for (; value >= 100; value /= 100) {
        end -= 2;
        put_pair(value % 100, end);
    }
    if (value >= 10) {
        put_pair(value, end - 2);
    } else {
        end[-1] = static_cast<char>('0' + value);
    }
    return digits;
}

}  // namespace

// A time in nanoseconds has 13 to 20 digits: eight at a time, in 32 bits,
// instead of a 64-bit division for every pair.
size_t put_decimal(uint64_t value, char *out) {
    constexpr uint64_t kEight = 100000000;
    if (value < kEight) return put_short_decimal(static_cast<uint32_t>(value), out);
    const uint64_t high = value / kEight;
    size_t at = 0;
    if (high < kEight) {
        at = put_short_decimal(static_cast<uint32_t>(high), out);
    } else {
        // 2^64 has 20 digits: at most four before the last sixteen.
        at = put_short_decimal(static_cast<uint32_t>(high / kEight), out);
        put_eight_digits(static_cast<uint32_t>(high % kEight), out + at);
        at += 8;
    }
    put_eight_digits(static_cast<uint32_t>(value % kEight), out + at);
    return at + 8;
}

void Line::unsigned_number_near_end(uint64_t value) {
    const size_t length = decimal_digits(value);
    if (!fits(length)) {
        cut();
        return;
    }
    size_ += length;
    write_decimal(value, buffer_ + size_);
}

void Line::hex_number(uint64_t value) {
    char digits[18];
    size_t n = 0;
    do {
        digits[sizeof digits - 1 - n++] = kHexDigits[value & 15];
        value >>= 4;
    } while (value != 0);
    digits[sizeof digits - 1 - n++] = 'x';
    digits[sizeof digits - 1 - n++] = '0';
    put(digits + sizeof digits - n, n);
}

void Line::hex_bytes(const void *bytes, size_t length) {
    const auto *p = static_cast<const unsigned char *>(bytes);
    if (!fits(2 * length)) {
        cut();
        return;
    }
    for (size_t i = 0; i < length; ++i) {
        buffer_[size_++] = kHexDigits[p[i] >> 4];
        buffer_[size_++] = kHexDigits[p[i] & 15];
    }
}

size_t Line::finish() {
    if (cut_) {
        std::memcpy(buffer_ + size_, "\t...", 4);
        size_ += 4;
    }
    buffer_[size_++] = '\n';
    return size_;
}

}  // namespace record
