// One line of a recording, built in the caller's fixed buffer: no heap, no
// C library formatting, nothing that can fail. A line that would not fit
// is cut where the next value would not fit, marked "\t...", and still
// ends in a newline.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "frame/short_copy.h"

namespace record {

// The longest text value kept whole; longer ones keep their start and say
// how long they were (~N after the closing quote).
inline constexpr size_t kMaxValueBytes = 1024;
// Room for every line the wrappers write: two cut values, escaped at four
// bytes a byte, and the fixed fields.
inline constexpr size_t kLineCapacity = 4 * kMaxValueBytes * 2 + 1024;

// value's decimal digits, written so that the last one is just before end.
void write_decimal(uint64_t value, char *end);
// value's decimal digits from out on (at most 20); returns how many.
size_t put_decimal(uint64_t value, char *out);
// Two digits a division: times and sequence numbers are most of a line.
inline constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

inline void put_pair(unsigned value, char *out) { std::memcpy(out, kDigitPairs + size_t{2} * value, 2); }

// value (below 10^8, 10^9) as exactly eight, nine digits, leading zeros
// kept: four pairs from two halves. Inline, since every line writes a time
// and a sequence number, and as calls they cost a third more.
inline void put_eight_digits(uint32_t value, char *out) {
    const uint32_t high = value / 10000;
    const uint32_t low = value % 10000;
    put_pair(high / 100, out);
    put_pair(high % 100, out + 2);
    put_pair(low / 100, out + 4);
    put_pair(low % 100, out + 6);
}
inline void put_nine_digits(uint32_t value, char *out) {
    out[0] = static_cast<char>('0' + value / 100000000);
    put_eight_digits(value % 100000000, out + 1);
}

// The shared escapes, into out (at least 4 * length bytes): \\ \n \t, "\ "
// for a leading blank, \xNN for every other byte that is no printable
// ASCII. Returns the bytes written.
size_t escape(const char *value, size_t length, char *out);

class Line {
public:
    Line(char *buffer, size_t capacity) : buffer_(buffer), capacity_(capacity) {}
    // A line whose first size bytes are written already.
    Line(char *buffer, size_t capacity, size_t size) : buffer_(buffer), capacity_(capacity), size_(size) {}

    // "\tname=" before a value.
    void key(const char *name) {
        character('\t');
        text(name);
        character('=');
    }
    void text(const char *value) { put(value, std::strlen(value)); }
    template <size_t Size>
    void literal(const char (&value)[Size]) {
        put(value, Size - 1);
    }
    void text(const char *value, size_t length) { put(value, length); }
    void character(char c) {
        if (!fits(1)) {
            cut();
            return;
        }
        buffer_[size_++] = c;
    }
    // The number calls and quoted() are defined here: a recorded call makes
    // a dozen of them, and as calls they cost as much as their work.
    void number(int64_t value) {
        if (value < 0) {
            character('-');
            // Negated in unsigned arithmetic, so the lowest value has its digits too.
            unsigned_number(0 - static_cast<uint64_t>(value));
            return;
        }
        unsigned_number(static_cast<uint64_t>(value));
    }
    void unsigned_number(uint64_t value) {
        if (fits(kLongestDecimal)) {
            // Results, errno values and levels are mostly one digit: no call for them.
            if (value < 10) {
                buffer_[size_++] = static_cast<char>('0' + value);
                return;
            }
            size_ += put_decimal(value, buffer_ + size_);
            return;
        }
        unsigned_number_near_end(value);
    }
    void hex_number(uint64_t value);          // 0x..
    void hex_bytes(const void *bytes, size_t length);
    // "escaped" (with ~N when cut), or null.
    void quoted(const char *value) {
        if (value == nullptr) {
            text("null");
            return;
        }
        quoted(value, std::strlen(value));
    }
    void quoted(const char *value, size_t length) { quoted(value, length, length); }
    // As above for a text of which only kept bytes were made (a formatted
    // message cut to its buffer): ~total follows when total > kept.
    void quoted(const char *value, size_t length, size_t total) {
        const size_t kept = length < kMaxValueBytes ? length : kMaxValueBytes;
        if (!fits(4 * kept + 2)) {
            cut();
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
    size_t size() const { return size_; }
    // Ends the line; returns its length (newline included).
    size_t finish();

private:
    // A cut line takes nothing more, not even a value short enough: its
    // capacity goes, so that one comparison per value is the whole test.
    bool fits(size_t length) const { return size_ + length + kReserve <= capacity_; }
    void cut() {
        cut_ = true;
        capacity_ = 0;
    }
    void put(const char *bytes, size_t length) {
        if (!fits(length)) {
            cut();
            return;
        }
        ardun::copy_short(buffer_ + size_, bytes, length);
        size_ += length;
    }

    // A number too close to the end for its longest form: its exact length
    // decides whether it still fits.
    void unsigned_number_near_end(uint64_t value);

    static constexpr size_t kReserve = 5;  // "\t...\n"
    static constexpr size_t kLongestDecimal = 20;
    char *buffer_;
    size_t capacity_;
    size_t size_ = 0;
    bool cut_ = false;
};

}  // namespace record
