// The formatter's common path, inlined where a record is made: the output
// buffer, the literal runs and the directives written most (%d %i %u %s and
// their l and ll forms, without flags or width), formatted straight away;
// every other directive goes to put_general, and what the formatter does not
// do to vsnprintf (format.cpp). A caller that takes print_kept into its own
// body saves the call and a second set-up of the arguments on every record.
#pragma once

#include <array>
#include <climits>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "frame/short_copy.h"

namespace ardun::format::detail {

// The text so far: what fits goes into the buffer, the rest is only counted.
class Output {
public:
    Output(char *buffer, size_t capacity)
        : begin_(buffer), cursor_(buffer), end_(capacity != 0 ? buffer + capacity - 1 : buffer) {}

    [[gnu::always_inline]] void text(const char *bytes, uint64_t n) {
        const auto room = static_cast<uint64_t>(end_ - cursor_);
        if (n <= room) [[likely]] {
            copy_short(cursor_, bytes, n);
            cursor_ += n;
            return;
        }
        copy_short(cursor_, bytes, room);
        cursor_ = end_;
        lost_ += n - room;
    }

    void put(char c) {
        if (cursor_ < end_) *cursor_++ = c;
        else ++lost_;
    }

    void fill(char c, uint64_t n) {
        if (n == 0) return;
        const auto room = static_cast<uint64_t>(end_ - cursor_);
        const uint64_t kept = n < room ? n : room;
        std::memset(cursor_, c, kept);
        cursor_ += kept;
        lost_ += n - kept;
    }

    // A %c of NUL: a C string of the text ends at the first one kept.
    void note_nul() {
        if (first_nul_ == nullptr && cursor_ < end_) first_nul_ = cursor_;
    }

    uint64_t length() const { return static_cast<uint64_t>(cursor_ - begin_) + lost_; }
    // What a C string of the text holds: up to the cut or the first NUL.
    size_t kept() const { return static_cast<size_t>((first_nul_ != nullptr ? first_nul_ : cursor_) - begin_); }
    void terminate() { *cursor_ = '\0'; }

private:
    char *begin_;
    char *cursor_;
    char *end_;  // the last byte, kept for the NUL
    char *first_nul_ = nullptr;
    uint64_t lost_ = 0;
};

// The end of the literal run at p: the first '%' or the NUL. The C
// library's routine is vectorised and stays within the string.
inline const char *literal_end(const char *p) { return ::strchrnul(p, '%'); }

// "00" to "99": two digits a division.
inline constexpr std::array<char, 200> kDigitPairs = [] {
    std::array<char, 200> pairs{};
    for (size_t i = 0; i < 100; ++i) {
        pairs[2 * i] = static_cast<char>('0' + i / 10);
        pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
    return pairs;
}();

// The decimal digits of magnitude, ending at end; returns the first. Unsigned
// is the narrowest type that holds the value: 32-bit division is the cheaper.
template <typename Unsigned>
[[gnu::always_inline]] inline char *decimal_digits(char *end, Unsigned magnitude) {
    char *first = end;
    while (magnitude >= 100) {
        first -= 2;
        copy_short(first, &kDigitPairs[2 * (magnitude % 100)], 2);
        magnitude /= 100;
    }
    if (magnitude >= 10) {
        first -= 2;
        copy_short(first, &kDigitPairs[2 * magnitude], 2);
    } else {
        *--first = static_cast<char>('0' + magnitude);
    }
    return first;
}

enum class Step { kDone, kGeneral, kFallback };

template <typename Unsigned>
[[gnu::always_inline]] inline void put_decimal(Output &out, Unsigned magnitude, bool negative) {
    if (magnitude < 10 && !negative) {  // most values logged are a single digit
        out.put(static_cast<char>('0' + magnitude));
        return;
    }
    char digits[21];
    char *first = decimal_digits(digits + sizeof digits, magnitude);
    if (negative) *--first = '-';
    out.text(first, static_cast<uint64_t>(digits + sizeof digits - first));
}

// %ld %li %lu %lld %lli %llu (int64_t's PRId64 among them), p at the 'l';
// on true p is at the conversion letter. False, p unmoved, for any other.
[[gnu::always_inline]] inline bool put_plain_long(Output &out, const char *&p, va_list &args) {
    const bool twice = p[1] == 'l';
    const char letter = p[twice ? 2 : 1];
    if (letter == 'u') {
        put_decimal(out, twice ? uint64_t{va_arg(args, unsigned long long)} : uint64_t{va_arg(args, unsigned long)}, false);
    } else if (letter == 'd' || letter == 'i') {
        const int64_t value = twice ? int64_t{va_arg(args, long long)} : int64_t{va_arg(args, long)};
        const auto magnitude = static_cast<uint64_t>(value);
        put_decimal(out, value < 0 ? 0 - magnitude : magnitude, value < 0);
    } else {
        return false;
    }
    p += twice ? 2 : 1;
    return true;
}

// The conversions written most, without flags, width, precision or length:
// formatted straight away. kGeneral leaves *p to the full reader.
[[gnu::always_inline]] inline Step put_plain(Output &out, const char *&p, va_list &args) {
    switch (*p) {
        case 'd':
        case 'i': {
            const int value = va_arg(args, int);
            const auto magnitude = static_cast<unsigned>(value);
            put_decimal(out, value < 0 ? 0u - magnitude : magnitude, value < 0);
            break;
        }
        case 'u': put_decimal(out, va_arg(args, unsigned), false); break;
        case 's': {
            const char *text = va_arg(args, const char *);
            if (text == nullptr) return Step::kFallback;
            out.text(text, std::strlen(text));
            break;
        }
        default:
            // Rarer than the four above, and kept out of their switch.
            if (*p != 'l' || !put_plain_long(out, p, args)) return Step::kGeneral;
    }
    ++p;
    return Step::kDone;
}

// Any other directive, from just after its '%'. Returns where the format
// goes on, or null when it must go to vsnprintf.
[[gnu::noinline]] const char *put_general(Output &out, const char *p, va_list &args);

// Formats the whole of fmt; false as soon as something must go to vsnprintf.
// The output only goes by address to the rarely taken paths, through a copy,
// so that this loop keeps it in registers.
[[gnu::always_inline]] inline bool put_all(Output &out, const char *p, va_list &args) {
    for (;;) {
        const char *literal = p;
        p = literal_end(p);
        if (p != literal) out.text(literal, static_cast<uint64_t>(p - literal));
        if (*p == '\0') return true;
        ++p;
        const Step step = put_plain(out, p, args);
        if (step == Step::kDone) continue;
        if (step == Step::kFallback) return false;
        Output general = out;
        p = put_general(general, p, args);
        if (p == nullptr) return false;
        out = general;
    }
}

// Formats the whole of fmt into out from work, a copy of the arguments;
// false when vsnprintf must do it (from the arguments' start).
[[gnu::always_inline]] inline bool format_all(Output &out, const char *fmt, va_list &work) {
    return put_all(out, fmt, work) && out.length() <= INT_MAX;
}

// vsnprintf's text of fmt, and the length of its C string.
[[gnu::noinline]] size_t kept_by_vsnprintf(char *buffer, size_t capacity, const char *fmt, va_list args);

// vprint_kept from work, the caller's copy of args: a function that copies
// a va_list is never inlined, so the copy is the caller's. args stays
// untouched for vsnprintf.
[[gnu::always_inline]] inline size_t print_kept(char *buffer, size_t capacity, const char *fmt, va_list &work,
                                                 va_list args) {
    Output out(buffer, capacity);
    if (format_all(out, fmt, work)) return out.kept();
    return kept_by_vsnprintf(buffer, capacity, fmt, args);
}

}  // namespace ardun::format::detail
