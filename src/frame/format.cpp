/*
 * Formats printf-style text into a caller's buffer without the C library for the integer,
 * character, string, pointer and percent conversions, and gives the whole call to vsnprintf when a
 * directive falls outside them. A directive is first parsed into a Directive and checked against
 * its row in kConversions, then its argument is drawn and its bytes go to the Output. Refusal can
 * come midway, after arguments have been drawn. The entry points therefore format from a copy of
 * the argument list and keep the original unread for the fallback. The tables are constants, so
 * calls share no mutable state here.
 */
#include "frame/format.h"

#include "frame/format_inline.h"
#include "frame/short_copy.h"

#include <sys/types.h>

#include <array>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <type_traits>

namespace ardun::format {
namespace {

using detail::decimal_digits;
using detail::format_all;
using detail::Output;

// One bit each, so that a directive's flags can be held against the set its conversion permits
// with a single mask.
enum Flag : uint8_t { kLeft = 1, kPlus = 2, kSpace = 4, kAlt = 8, kZero = 16 };

// kDefault means no modifier was written. Modifiers without a value here, such as the 'L' of
// "%Lf", are left in place by read_length, find no conversion row and so lead to vsnprintf.
enum class Length : uint8_t { kDefault, kChar, kShort, kLong, kLongLong, kSize, kMax, kPtrdiff };

enum class Kind : uint8_t { kSigned, kUnsigned, kChar, kString, kPointer, kPercent };

// What C defines for each conversion; anything beyond it goes to vsnprintf.
struct Conversion {
    char letter;
    Kind kind;
    // 0 for the conversions that print no number.
    uint8_t base;
    bool upper;
    // The flags a directive may carry; one outside this set sends it to vsnprintf.
    uint8_t flags;
    // This and the next two tell whether a directive may give a width, a precision or a length
    // modifier at all.
    bool width;
    bool precision;
    bool length;
};

// C leaves '#' undefined for signed decimals, and '+' and ' ' for unsigned ones, so "%#d" and
// "%+u" are not decided here.
constexpr uint8_t kSignedFlags = kLeft | kPlus | kSpace | kZero;
constexpr uint8_t kUnsignedFlags = kLeft | kZero;
constexpr uint8_t kRadixFlags = kLeft | kZero | kAlt;

// Rows are found by letter, so their order is free. Floating-point conversions and 'n' have no row
// and fall through to vsnprintf, as do "%ls" and "%lc", whose rows refuse a length modifier.
constexpr Conversion kConversions[] = {
    {'d', Kind::kSigned, 10, false, kSignedFlags, true, true, true},
    {'i', Kind::kSigned, 10, false, kSignedFlags, true, true, true},
    {'u', Kind::kUnsigned, 10, false, kUnsignedFlags, true, true, true},
    {'o', Kind::kUnsigned, 8, false, kRadixFlags, true, true, true},
    {'x', Kind::kUnsigned, 16, false, kRadixFlags, true, true, true},
    {'X', Kind::kUnsigned, 16, true, kRadixFlags, true, true, true},
    {'c', Kind::kChar, 0, false, kLeft, true, false, false},
    {'s', Kind::kString, 0, false, kLeft, true, true, false},
    {'p', Kind::kPointer, 16, false, kLeft, true, false, false},
    {'%', Kind::kPercent, 0, false, 0, false, false, false},
};

// Conversion letter -> 1 + its index in kConversions, 0 for none.
constexpr std::array<uint8_t, 128> kConversionIndex = [] {
    std::array<uint8_t, 128> index{};
    // Storing i + 1 keeps 0 free for "no such conversion": 'd', in row 0, is stored as 1.
    for (size_t i = 0; i < std::size(kConversions); ++i)
        index[static_cast<unsigned char>(kConversions[i].letter)] = static_cast<uint8_t>(i + 1);
    return index;
}();

constexpr std::array<uint8_t, 128> kFlagOf = [] {
    std::array<uint8_t, 128> flags{};
    flags['-'] = kLeft;
    flags['+'] = kPlus;
    flags[' '] = kSpace;
    flags['#'] = kAlt;
    flags['0'] = kZero;
    return flags;
}();

const Conversion *conversion_of(char letter) {
    // Where char is signed, a byte above 127 would be a negative index; as unsigned it fails the
    // size check instead. The NUL of a format that ends after '%' maps to 0 and is refused too.
    const auto c = static_cast<unsigned char>(letter);
    if (c >= kConversionIndex.size() || kConversionIndex[c] == 0) return nullptr;
    return &kConversions[kConversionIndex[c] - 1];
}

// Gives 0 for the terminating NUL as well, which stops the flag loop at the end of the format.
uint8_t flag_of(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < kFlagOf.size() ? kFlagOf[u] : 0;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

struct Directive {
    uint8_t flags = 0;
    bool width_given = false;
    bool precision_given = false;
    int width = 0;
    // Stays -1 for a negative '*' precision too, while precision_given still records that one was
    // written.
    int precision = -1;  // -1: none
    Length length = Length::kDefault;
    const Conversion *conversion = nullptr;
};

// Decimal digits up to INT_MAX; false beyond it.
bool read_count(const char *&p, int &value) {
    // Wider than int so that the step past INT_MAX is still exact: v is at most INT_MAX before it,
    // and ten times that plus 9 fits. No digits at all read as 0 and succeed.
    int64_t v = 0;
    for (; is_digit(*p); ++p) {
        v = v * 10 + (*p - '0');
        if (v > INT_MAX) return false;
    }
    value = static_cast<int>(v);
    return true;
}

// A '*' count; false for the positional form "*m$".
bool read_star(const char *&p, va_list &args, int &value) {
    ++p;
    if (is_digit(*p)) return false;
    value = va_arg(args, int);  // NOLINT(clang-analyzer-valist.Uninitialized): the caller's va_start set args up
    return true;
}

bool read_width(const char *&p, va_list &args, Directive &directive) {
    if (*p == '*') {
        int width = 0;
        // INT_MIN has no positive counterpart in int, so it is refused before the negation below.
        if (!read_star(p, args, width) || width == INT_MIN) return false;
        directive.width_given = true;
        // A negative '*' width means the '-' flag plus its absolute value: -5 for "%*d" acts as
        // "%-5d".
        if (width < 0) {
            directive.flags |= kLeft;
            width = -width;
        }
        directive.width = width;
        return true;
    }
    directive.width_given = is_digit(*p);
    // A '$' after the digits marks a positional argument, as in "%2$d", which is left to
    // vsnprintf.
    return read_count(p, directive.width) && *p != '$';
}

bool read_precision(const char *&p, va_list &args, Directive &directive) {
    if (*p != '.') return true;
    ++p;
    directive.precision_given = true;
    int precision = 0;
    if (*p == '*') {
        if (!read_star(p, args, precision)) return false;
    } else if (!read_count(p, precision)) {
        return false;
    }
    // A '.' without digits arrives here as 0, but a negative '*' value counts as no precision.
    directive.precision = precision < 0 ? -1 : precision;
    return true;
}

// Leaves p on the conversion letter: for "hhd" it steps over both 'h's and stops at 'd'.
Length read_length(const char *&p) {
    switch (*p) {
        case 'h': return *++p == 'h' ? (++p, Length::kChar) : Length::kShort;
        case 'l': return *++p == 'l' ? (++p, Length::kLongLong) : Length::kLong;
        case 'z': return ++p, Length::kSize;
        case 'j': return ++p, Length::kMax;
        case 't': return ++p, Length::kPtrdiff;
        default: return Length::kDefault;
    }
}

// Reads one conversion directive after its '%'; false when it is not
// one formatted here.
bool read_directive(const char *&p, va_list &args, Directive &directive) {
    // Takes the '0' of "%05d" as a flag, so the width that follows is 5 and cannot start with a
    // zero.
    for (uint8_t flag; (flag = flag_of(*p)) != 0; ++p) directive.flags |= flag;
    if (!read_width(p, args, directive) || !read_precision(p, args, directive)) return false;
    directive.length = read_length(p);
    const Conversion *conversion = conversion_of(*p);
    if (conversion == nullptr) return false;
    if ((directive.flags & ~conversion->flags) != 0) return false;
    if ((directive.width_given && !conversion->width) || (directive.precision_given && !conversion->precision)) return false;
    if (directive.length != Length::kDefault && !conversion->length) return false;
    directive.conversion = conversion;
    ++p;
    return true;
}

// The analyzer, meeting these two as functions of their own, cannot see
// that every caller's va_start or va_copy set args up.
// NOLINTBEGIN(clang-analyzer-valist.Uninitialized)
int64_t signed_argument(Length length, va_list &args) {
    switch (length) {
        // Types narrower than int arrive promoted, so they are read as int and then cut down: 300
        // under "%hhd" gives 44.
        case Length::kChar: return static_cast<signed char>(va_arg(args, int));
        case Length::kShort: return static_cast<short>(va_arg(args, int));
        case Length::kLong: return va_arg(args, long);
        case Length::kLongLong: return va_arg(args, long long);
        case Length::kSize: return va_arg(args, ssize_t);  // NOLINT(bugprone-branch-clone): all long on LP64 only
        case Length::kMax: return va_arg(args, intmax_t);
        case Length::kPtrdiff: return va_arg(args, ptrdiff_t);
        case Length::kDefault: break;
    }
    return va_arg(args, int);
}

uint64_t unsigned_argument(Length length, va_list &args) {
    switch (length) {
        case Length::kChar: return static_cast<unsigned char>(va_arg(args, unsigned));
        case Length::kShort: return static_cast<unsigned short>(va_arg(args, unsigned));
        case Length::kLong: return va_arg(args, unsigned long);
        case Length::kLongLong: return va_arg(args, unsigned long long);
        case Length::kSize: return va_arg(args, size_t);  // NOLINT(bugprone-branch-clone): all unsigned long on LP64 only
        case Length::kMax: return va_arg(args, uintmax_t);
        case Length::kPtrdiff: return static_cast<std::make_unsigned_t<ptrdiff_t>>(va_arg(args, ptrdiff_t));
        case Length::kDefault: break;
    }
    return va_arg(args, unsigned);
}

// NOLINTEND(clang-analyzer-valist.Uninitialized)

// Pads `body` (prefix_size + size bytes) to the width.
void pad_to_width(Output &out, const Directive &directive, uint64_t body, auto &&emit) {
    const uint64_t width = static_cast<uint64_t>(directive.width);
    // Compared before subtracting, because the unsigned difference would wrap for a body wider
    // than the field. body must equal what emit writes: "%5s" with "abc" gives 3 and two spaces.
    const uint64_t padding = width > body ? width - body : 0;
    if ((directive.flags & kLeft) == 0) out.fill(' ', padding);
    emit();
    if ((directive.flags & kLeft) != 0) out.fill(' ', padding);
}

// The digits of a number, right-aligned in text.
struct Digits {
    char text[24];  // 22 octal digits hold 64 bits
    // Starting at the end of text means no digits, the state put_number relies on for a zero with
    // precision 0.
    uint8_t first = sizeof text;
    const char *start() const { return text + first; }
    uint64_t size() const { return sizeof text - first; }
};

Digits digits_of(uint64_t value, unsigned base, bool upper) {
    const char *alphabet = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    Digits digits;
    char *p = digits.text + sizeof digits.text;
    if (base == 10) {
        p = decimal_digits(p, value);
    } else {
        const unsigned shift = base == 16 ? 4 : 3;
        // Works for powers of two, where base - 1 masks one digit. The digits are written
        // backwards, lowest first, and the test comes last so that 0 still yields "0".
        do *--p = alphabet[value & (base - 1)];
        while ((value >>= shift) != 0);
    }
    digits.first = static_cast<uint8_t>(p - digits.text);
    return digits;
}

void put_number(Output &out, const Directive &directive, uint64_t magnitude, char sign) {
    const Conversion &conversion = *directive.conversion;
    const bool pointer = conversion.kind == Kind::kPointer;
    Digits digits;
    // Zero with an explicit precision of 0 prints no digits, so "%.0d" of 0 is empty.
    if (magnitude != 0 || directive.precision != 0) digits = digits_of(magnitude, conversion.base, conversion.upper);
    const uint64_t precision = directive.precision < 0 ? 1 : static_cast<uint64_t>(directive.precision);
    uint64_t zeros = precision > digits.size() ? precision - digits.size() : 0;

    const bool alt = (directive.flags & kAlt) != 0;
    // '#' adds no "0x" to a zero, while a pointer has it regardless of flags.
    const bool radix_prefix = (alt && conversion.base == 16 && magnitude != 0) || pointer;
    const uint64_t prefix_size = (sign != 0 ? 1 : 0) + (radix_prefix ? 2 : 0);
    // Octal '#' asks for a leading 0, added when neither the precision nor the digits supply one:
    // 8 gives "010", 0 stays "0". The size test comes first because empty digits have no first
    // character to read.
    if (alt && conversion.base == 8 && zeros == 0 && (digits.size() == 0 || *digits.start() != '0')) zeros = 1;

    const uint64_t body = prefix_size + zeros + digits.size();
    // Zero padding goes between sign and digits, and yields to '-' or a precision. "%05d" of -42
    // has a body of 3, gains 2 zeros and prints "-0042", leaving no spaces for pad_to_width to
    // add.
    if ((directive.flags & (kZero | kLeft)) == kZero && directive.precision < 0) {
        const uint64_t width = static_cast<uint64_t>(directive.width);
        if (width > body) zeros += width - body;
    }
    pad_to_width(out, directive, prefix_size + zeros + digits.size(), [&] {
        if (sign != 0) out.put(sign);
        if (radix_prefix) {
            out.put('0');
            out.put(conversion.upper ? 'X' : 'x');
        }
        out.fill('0', zeros);
        out.text(digits.start(), digits.size());
    });
}

// Formats one directive; false when it must go to vsnprintf after all.
bool put_conversion(Output &out, const Directive &directive, va_list &args) {
    switch (directive.conversion->kind) {
        case Kind::kSigned: {
            const int64_t value = signed_argument(directive.length, args);
            // Negated as unsigned, since the lowest int64_t has no positive counterpart; it
            // correctly becomes 2^63.
            const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
            const char sign = value < 0 ? '-' : (directive.flags & kPlus) ? '+' : (directive.flags & kSpace) ? ' ' : '\0';
            put_number(out, directive, magnitude, sign);
            return true;
        }
        case Kind::kUnsigned: put_number(out, directive, unsigned_argument(directive.length, args), 0); return true;
        case Kind::kPointer: {
            const void *pointer = va_arg(args, void *);
            if (pointer == nullptr) return false;  // "(nil)", "0x0" or "(null)": the C library's choice
            put_number(out, directive, reinterpret_cast<uintptr_t>(pointer), 0);
            return true;
        }
        case Kind::kChar: {
            const char c = static_cast<char>(va_arg(args, int));
            pad_to_width(out, directive, 1, [&] {
                // A zero argument puts a real NUL amid the text, where a C string would end, so
                // the Output is told of it before the byte is written.
                if (c == '\0') out.note_nul();
                out.text(&c, 1);
            });
            return true;
        }
        case Kind::kString: {
            const char *text = va_arg(args, const char *);
            if (text == nullptr) return false;  // the C library's own placeholder
            // With a precision the text need not be terminated, so no more than that many bytes
            // are examined.
            const size_t size = directive.precision < 0 ? std::strlen(text)
                                                   : ::strnlen(text, static_cast<size_t>(directive.precision));
            pad_to_width(out, directive, size, [&] { out.text(text, size); });
            return true;
        }
        case Kind::kPercent: out.text("%", 1); return true;
    }
    return false;
}

}  // namespace

namespace detail {

// Any other directive, from just after its '%'. Returns where the format
// goes on, or null when it must go to vsnprintf.
const char *put_general(Output &out, const char *p, va_list &args) {
    Directive directive;
    // A null string or pointer is noticed after it was drawn from args, so after a null return the
    // list cannot be reused for the fallback.
    if (!read_directive(p, args, directive) || !put_conversion(out, directive, args)) return nullptr;
    return p;
}

// Returns the bytes of text left in buffer, not the length vsnprintf wanted. capacity must be at
// least 1: with 8 and a wanted length of 20, 7 bytes are kept. An error counts as empty text.
size_t kept_by_vsnprintf(char *buffer, size_t capacity, const char *fmt, va_list args) {
    const int wanted = std::vsnprintf(buffer, capacity, fmt, args);
    if (wanted < 0) return 0;
    const size_t fitted = static_cast<size_t>(wanted) < capacity ? static_cast<size_t>(wanted) : capacity - 1;
    // Stops at an earlier NUL, which "%c" can have written.
    return ::strnlen(buffer, fitted);
}

}  // namespace detail

int vsnprint(char *buffer, size_t capacity, const char *fmt, va_list args) {
    Output out(buffer, capacity);
    va_list work;
    va_copy(work, args);
    const bool formatted = format_all(out, fmt, work);
    va_end(work);
    // Starts over from the beginning of buffer with the unread args, overwriting what was
    // formatted so far.
    if (!formatted) return std::vsnprintf(buffer, capacity, fmt, args);
    if (capacity != 0) out.terminate();
    return static_cast<int>(out.length());
}

size_t vprint_kept(char *buffer, size_t capacity, const char *fmt, va_list args) {
    va_list work;
    va_copy(work, args);
    // Both lists go in, the copy to be consumed and the original for a fresh start. The log
    // channel writes its NUL at the returned index, so the result must stay below capacity.
    const size_t kept = detail::print_kept(buffer, capacity, fmt, work, args);
    va_end(work);
    return kept;
}

int snprint(char *buffer, size_t capacity, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    const int result = vsnprint(buffer, capacity, fmt, args);
    va_end(args);
    return result;
}

}  // namespace ardun::format
