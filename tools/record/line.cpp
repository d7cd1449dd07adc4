#include "line.h"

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

}  // namespace

bool plain(unsigned char c) { return c >= 0x20 && c < 0x7f && c != '\\'; }

size_t escape(const char *value, size_t length, char *out) {
    size_t written = 0;
    size_t i = 0;
    if (length > 0) written = escape_byte(static_cast<unsigned char>(value[i++]), true, out);
    while (i < length) {
        // Runs of plain bytes are copied whole.
        size_t run = i;
        while (run < length && plain(static_cast<unsigned char>(value[run]))) ++run;
        std::memcpy(out + written, value + i, run - i);
        written += run - i;
        i = run;
        if (i < length) written += escape_byte(static_cast<unsigned char>(value[i++]), false, out + written);
    }
    return written;
}

// Two digits a division: times and sequence numbers are most of a line.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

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

void Line::unsigned_number(uint64_t value) {
    const size_t length = decimal_digits(value);
    if (cut_ || !fits(length)) {
        cut_ = true;
        return;
    }
    size_ += length;
    write_decimal(value, buffer_ + size_);
}

void Line::number(int64_t value) {
    if (value < 0) {
        character('-');
        // Negated in unsigned arithmetic, so the lowest value has its digits too.
        unsigned_number(0 - static_cast<uint64_t>(value));
        return;
    }
    unsigned_number(static_cast<uint64_t>(value));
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
    if (cut_ || !fits(2 * length)) {
        cut_ = true;
        return;
    }
    for (size_t i = 0; i < length; ++i) {
        buffer_[size_++] = kHexDigits[p[i] >> 4];
        buffer_[size_++] = kHexDigits[p[i] & 15];
    }
}

void Line::quoted(const char *value) {
    if (value == nullptr) {
        text("null");
        return;
    }
    quoted(value, std::strlen(value));
}

void Line::quoted(const char *value, size_t length) { quoted(value, length, length); }

void Line::quoted(const char *value, size_t length, size_t total) {
    const size_t kept = length < kMaxValueBytes ? length : kMaxValueBytes;
    if (cut_ || !fits(4 * kept + 2)) {
        cut_ = true;
        return;
    }
    buffer_[size_++] = '"';
    size_ += escape(value, kept, buffer_ + size_);
    buffer_[size_++] = '"';
    if (kept < total) {
        character('~');
        unsigned_number(total);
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
