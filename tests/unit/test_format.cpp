// The bounded formatter against the C library's vsnprintf: the same result,
// the same bytes in the buffer (up to its end and past it), the same cut at
// every capacity.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "frame/format.h"

// Every vsnprintf call of this process, counted, so that a test sees which
// formats the formatter hands on to the C library.
std::atomic<int> g_vsnprintf_calls{0};

// Defined in the test program itself, this symbol is found ahead of the C library's, so calls that
// the dynamic linker resolves by name arrive here. They are counted and passed on unchanged.
extern "C" int vsnprintf(char *buffer, size_t capacity, const char *fmt, va_list args) noexcept {
    using Real = int (*)(char *, size_t, const char *, va_list);
    // RTLD_NEXT looks up the next definition after this one; calling vsnprintf by name here would
    // recurse without end. The static is initialised once and reused by later calls.
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "vsnprintf"));
    g_vsnprintf_calls++;
    return real(buffer, capacity, fmt, args);
}

namespace {

constexpr size_t kGuard = 16;  // bytes past the capacity that must stay untouched
// Not zero, so that a stray NUL written past the end of the text or past the capacity shows up as
// a difference.
constexpr char kUntouched = '\x5a';

// A va_list can only be made inside a variadic function, so this wrapper and the two below turn
// the templates' argument packs into one. Each call starts its own list, because a list that has
// been read cannot be used again.
int reference(char *buffer, size_t capacity, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    const int result = std::vsnprintf(buffer, capacity, fmt, args);
    va_end(args);
    return result;
}

// Has the same signature as reference, so both can be given identical arguments; like vsnprintf it
// returns the length of the whole text, not of the part that fitted.
int ours(char *buffer, size_t capacity, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    const int result = ardun::format::vsnprint(buffer, capacity, fmt, args);
    va_end(args);
    return result;
}

// Returns the number of bytes that remain in the buffer, which is smaller than the full length
// when the text is cut.
size_t ours_kept(char *buffer, size_t capacity, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    const size_t kept = ardun::format::vprint_kept(buffer, capacity, fmt, args);
    va_end(args);
    return kept;
}

// What a C string of vsnprintf's text holds: up to its cut or its first NUL.
size_t c_string_length(const std::vector<char> &buffer, size_t capacity, int result) {
    // After a formatting error no text counts as kept, whatever the buffer holds.
    if (result < 0) return 0;
    // The capacity must be at least 1, or the subtraction wraps around. One byte goes to the NUL:
    // a result of 10 at capacity 4 leaves 3 bytes. The strnlen below shortens that further when a
    // %c wrote a NUL into the text.
    const size_t fitted = std::min(static_cast<size_t>(result), capacity - 1);
    return strnlen(buffer.data(), fitted);
}

// Makes buffers readable in failure messages: a NUL appears as \x00, while untouched filler
// appears as the letter Z.
std::string printable(const std::vector<char> &bytes) {
    std::string text;
    for (char c : bytes) {
        if (c >= 0x20 && c < 0x7f) {
            text += c;
        } else {
            char escaped[8];
            // Without the cast a negative char would be sign-extended to int, and 0xe9 would print
            // as ffffffe9 and be cut to fit the array.
            std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(c));
            text += escaped;
        }
    }
    return text;
}

// Runs the same call through vsnprintf and through the formatter's two entries. check chooses the
// capacities, at compares result and buffer, and kept_at then compares the kept length. The
// arguments are held by value, since one set is passed on several times.
class Comparison {
public:
    // Compares one call at one capacity; false (and a reported failure) on a difference.
    template <typename... Args>
    bool at(size_t capacity, const char *fmt, Args... args) {
        ++calls_;
        // Both buffers start with the same filler, so comparing the whole vectors covers the text,
        // its NUL, the unused rest and the guard bytes at once.
        std::vector<char> expected(capacity + kGuard, kUntouched);
        std::vector<char> actual(capacity + kGuard, kUntouched);
        // %m prints the current errno, and the reference call may change it; restoring it lets
        // both formatters start from the same value.
        const int saved_errno = errno;
        const int expected_result = reference(expected.data(), capacity, fmt, args...);
        errno = saved_errno;
        const int actual_result = ours(actual.data(), capacity, fmt, args...);
        // At capacity 0 there is no room even for a NUL, and c_string_length needs at least 1, so
        // the kept-length comparison is left out.
        if (expected_result == actual_result && expected == actual) return capacity == 0 || kept_at(capacity, expected, expected_result, fmt, args...);
        // At most 20 failures are printed for each Comparison, counted together with those of
        // kept_at. Later ones still return false.
        if (++failures_ <= 20) {
            ADD_FAILURE() << "format \"" << fmt << "\" at capacity " << capacity << ": vsnprintf gave "
                          << expected_result << " [" << printable(expected) << "], ours " << actual_result
                          << " [" << printable(actual) << "]";
        }
        return false;
    }

    // The kept-length entry at the same capacity: the C string vsnprintf
    // leaves, the same bytes, nothing written past the capacity.
    template <typename... Args>
    bool kept_at(size_t capacity, const std::vector<char> &expected, int expected_result, const char *fmt,
                 Args... args) {
        std::vector<char> actual(capacity + kGuard, kUntouched);
        const size_t kept = ours_kept(actual.data(), capacity, fmt, args...);
        const size_t wanted = c_string_length(expected, capacity, expected_result);
        // Only the kept bytes have to agree. What lies between them and the capacity may differ
        // from vsnprintf's buffer, unlike in at.
        const bool same_text = kept == wanted && std::equal(actual.begin(), actual.begin() + static_cast<long>(kept),
                                                            expected.begin());
        // The guard starts at the capacity, not at the end of the kept text.
        const bool guard_kept = std::all_of(actual.begin() + static_cast<long>(capacity), actual.end(),
                                            [](char c) { return c == kUntouched; });
        if (same_text && guard_kept) return true;
        if (++failures_ <= 20) {
            ADD_FAILURE() << "format \"" << fmt << "\" at capacity " << capacity << ": kept " << kept
                          << " bytes [" << printable(actual) << "], vsnprintf's C string is " << wanted << " bytes ["
                          << printable(expected) << "]";
        }
        return false;
    }

    // At a capacity that holds everything, then (cuts) at every capacity
    // from 0 to two beyond the whole text.
    template <typename... Args>
    void check(bool cuts, const char *fmt, Args... args) {
        // A null buffer with capacity 0 makes vsnprintf only measure the text.
        const int whole = reference(nullptr, 0, fmt, args...);
        // One more byte than the text holds the NUL: "<%d>" with 5 measures 3, so it runs at
        // capacity 4 and then, with cuts, at 0 to 5. A format that vsnprintf rejects has no
        // length, so it is tried once at 64 bytes.
        if (!at(whole < 0 ? 64 : static_cast<size_t>(whole) + 1, fmt, args...) || !cuts || whole < 0) return;
        for (size_t capacity = 0; capacity <= static_cast<size_t>(whole) + 2; ++capacity) {
            // One difference ends the sweep, as the neighbouring capacities would mostly repeat
            // it.
            if (!at(capacity, fmt, args...)) return;
        }
    }

    size_t calls() const { return calls_; }

private:
    // Counts the calls of at; the additional formatting in kept_at is not included.
    size_t calls_ = 0;
    size_t failures_ = 0;
};

// Sweeps every capacity with a Comparison of its own, so the limit on printed failures starts anew
// for each call.
template <typename... Args>
void expect_same(const char *fmt, Args... args) {
    Comparison comparison;
    comparison.check(true, fmt, args...);
}

// ---- Integers: every flag set, width, precision and length modifier ------

const char *const kIntegerConversions[] = {"d", "i", "u", "o", "x", "X"};
// The empty entry, hh and h all take an int argument, because variadic arguments are promoted; the
// formatter has to narrow the value itself.
const char *const kLengths[] = {"", "hh", "h", "l", "ll", "z", "j", "t"};
const char *const kWidths[] = {"", "1", "6", "*"};
// A lone "." means precision 0, just like ".0", which is different from having no precision at
// all.
const char *const kPrecisions[] = {"", ".", ".0", ".3", ".*"};
// A negative '*' width stands for the '-' flag plus its absolute value: -7 left-justifies in 7
// columns.
const int kStarWidths[] = {-7, 0, 5};
// A negative '*' precision counts as none given, while 0 prints no digits for the value 0.
const int kStarPrecisions[] = {-1, 0, 4};

// Values on both sides of the narrow types' limits show wrong narrowing: under hh, 256 becomes 0,
// 300 becomes 44 and -129 becomes 127.
const int64_t kSamples[] = {0, 1, -1, 7, -42, 255, 256, 300, -129, 65535, 65536, -32769,
                            INT_MAX, INT_MIN, static_cast<int64_t>(UINT_MAX), LLONG_MAX, LLONG_MIN,
                            0x123456789abcdefLL};

// Bit n of set selects character n of kFlags, so 5 (binary 101) gives "- ". The values 0 to 31
// cover every combination, including those where one flag overrides another.
std::string flags_of(unsigned set) {
    static const char kFlags[] = "-+ #0";
    std::string flags;
    for (unsigned bit = 0; bit < 5; ++bit) {
        if ((set & (1u << bit)) != 0) flags += kFlags[bit];
    }
    return flags;
}

// Calls check with the '*' arguments the format asks for, then the value.
template <typename T>
void check_with_stars(Comparison &comparison, bool cuts, const std::string &fmt, bool star_width,
                      bool star_precision, T value) {
    const char *f = fmt.c_str();
    // With both stars the width comes first in the argument list, then the precision, then the
    // value; these nine combinations keep to that order.
    if (star_width && star_precision) {
        for (int w : kStarWidths)
            for (int p : kStarPrecisions) comparison.check(cuts, f, w, p, value);
    } else if (star_width) {
        for (int w : kStarWidths) comparison.check(cuts, f, w, value);
    } else if (star_precision) {
        for (int p : kStarPrecisions) comparison.check(cuts, f, p, value);
    } else {
        comparison.check(cuts, f, value);
    }
}

// Passes the sample as the type the length modifier names (promoted).
void check_sample(Comparison &comparison, bool cuts, const std::string &fmt, const std::string &length,
                  bool is_signed, bool star_width, bool star_precision, int64_t sample) {
    // The lambda is generic so that each branch below passes a value of a different type. The
    // variadic call must receive exactly the width that the length modifier reads.
    auto go = [&](auto value) { check_with_stars(comparison, cuts, fmt, star_width, star_precision, value); };
    if (length == "l") return is_signed ? go(static_cast<long>(sample)) : go(static_cast<unsigned long>(sample));
    if (length == "ll") {
        return is_signed ? go(static_cast<long long>(sample)) : go(static_cast<unsigned long long>(sample));
    }
    if (length == "z") return is_signed ? go(static_cast<ssize_t>(sample)) : go(static_cast<size_t>(sample));
    if (length == "j") return is_signed ? go(static_cast<intmax_t>(sample)) : go(static_cast<uintmax_t>(sample));
    if (length == "t") return go(static_cast<ptrdiff_t>(sample));
    // Reached for no modifier, h and hh. Larger samples lose their upper half here:
    // 0x123456789abcdef is passed as 0x89abcdef.
    return is_signed ? go(static_cast<int>(sample)) : go(static_cast<unsigned>(sample));
}

TEST(Format, IntegersMatchVsnprintfForEveryFlagWidthPrecisionAndLength) {
    Comparison comparison;
    size_t index = 0;
    for (const char *conversion : kIntegerConversions) {
        const bool is_signed = conversion[0] == 'd' || conversion[0] == 'i';
        for (unsigned flags = 0; flags < 32; ++flags) {
            for (const char *width : kWidths) {
                for (const char *precision : kPrecisions) {
                    for (const char *length : kLengths) {
                        // The brackets put literal text directly against the field, so misplaced
                        // padding is visible; one such format is "<%-+6.3lld>".
                        const std::string fmt = "<%" + flags_of(flags) + width + precision + length + conversion + ">";
                        const bool star_width = width[0] == '*';
                        const bool star_precision = std::strcmp(precision, ".*") == 0;
                        for (int64_t sample : kSamples) {
                            // 61 shares no factor with the lengths of the lists, so the cases
                            // chosen for the full sweep move through all samples and modifiers
                            // instead of always hitting the same ones.
                            const bool cuts = index++ % 61 == 0;  // every capacity for a sample of the cases
                            check_sample(comparison, cuts, fmt, length, is_signed, star_width, star_precision,
                                         sample);
                        }
                    }
                }
            }
        }
    }
    // The loops make 6 * 32 * 4 * 5 * 8 = 30720 formats with 18 samples each, 552960 cases even
    // before the stars multiply them. The bound notices if the loops ever cover much less.
    EXPECT_GT(comparison.calls(), 500000u);
}

// ---- Characters, strings, pointers, percent --------------------------------

TEST(Format, CharactersMatchVsnprintf) {
    for (const char *fmt : {"%c", "[%c]", "%5c", "%-5c", "%1c", "%*c", "%-*c", "%c%c%c"}) {
        // %c converts its int to unsigned char: 0x141 prints as 'A' and -1 as byte 0xff. The 0
        // places a NUL inside the text, which separates the returned length from the kept one.
        for (int c : {int{'a'}, int{'Z'}, int{' '}, int{'%'}, 0, 0xe9, -1, 0x141}) {
            if (std::strstr(fmt, "*") != nullptr) {
                for (int w : {-4, 0, 3}) expect_same(fmt, w, c);
            } else {
                // Three arguments serve "%c%c%c"; the other formats ignore the surplus, which C
                // permits.
                expect_same(fmt, c, c, c);
            }
        }
    }
}

TEST(Format, StringsMatchVsnprintf) {
    const std::string long_text(700, 'q');
    const char *texts[] = {"", "x", "abc", "a longer piece of text", "tab\tand\nnewline", "\xc3\xa9t\xc3\xa9",
                           long_text.c_str()};
    const char *formats[] = {"%s", "[%s]", "%10s", "%-10s", "%.0s", "%.2s", "%.30s", "%12.4s", "%-12.4s",
                             "%.*s", "%*s", "%-*.*s", "%s%s", "config %s to %s success\n"};
    for (const char *fmt : formats) {
        for (const char *text : texts) {
            // The number of stars decides how many int arguments must precede the text.
            const int stars = static_cast<int>(std::count(fmt, fmt + std::strlen(fmt), '*'));
            if (stars == 2) {
                for (int w : {-9, 0, 9})
                    for (int p : {-1, 0, 3}) expect_same(fmt, w, p, text);
            } else if (stars == 1) {
                // The same n is a precision for "%.*s" and a width for "%*s", so -9 means no limit
                // in one and left-justified in 9 columns in the other.
                for (int n : {-9, -1, 0, 3, 9}) expect_same(fmt, n, text);
            } else {
                expect_same(fmt, text, text);
            }
        }
    }
}

TEST(Format, PrecisionBoundsTheStringRead) {
    // Not NUL-terminated: a precision of at most its size must not read past it.
    // (Compared with the expected text: sanitizers check vsnprintf's own read too strictly here.)
    const char unterminated[4] = {'a', 'b', 'c', 'd'};
    char buffer[16];
    // The pieces are 4 + 1 + 2 + 1 + 0 + 1 = 9 bytes; %.0s must not read its argument at all.
    EXPECT_EQ(ardun::format::snprint(buffer, sizeof buffer, "%.4s|%.2s|%.0s|", unterminated, unterminated,
                                     unterminated),
              9);
    EXPECT_STREQ(buffer, "abcd|ab||");
}

TEST(Format, PointersMatchVsnprintf) {
    int object = 0;
    // The made-up addresses are only printed, never followed. The null pointer is left to the
    // fallback test further down.
    const void *pointers[] = {&object, reinterpret_cast<void *>(1), reinterpret_cast<void *>(0xabcdef),
                              reinterpret_cast<void *>(UINTPTR_MAX)};
    for (const char *fmt : {"%p", "[%p]", "%20p", "%-20p", "%3p", "%p %p"}) {
        for (const void *pointer : pointers) expect_same(fmt, pointer, pointer);
    }
}

TEST(Format, PercentAndLiteralsMatchVsnprintf) {
    expect_same("%%");
    expect_same("100%% sure, %d%%", 5);
    expect_same("no conversion at all, only a fairly long literal run of text\n");
    // An empty format has length 0, yet from capacity 1 on a NUL must still be written.
    expect_same("");
    expect_same("%d", 0);
    expect_same("<%d>%s: ", 6, "ardun");
    expect_same("<%d>%s: ", -12, "a tag that is a little longer than most");
    expect_same("%s: need execute as root\n", "set_cpu_powermode_exp");
    expect_same("open sys file %s for write error, %s\n", "/sys/block/zram0/disksize", "Read-only file system");
}

TEST(Format, LiteralRunsOfEveryLengthAndAlignment) {
    // Runs that end on each byte of an 8-byte word, at each starting offset.
    char fmt[64];
    for (size_t offset = 0; offset < 8; ++offset) {
        for (size_t run = 0; run < 20; ++run) {
            // The dots ahead of the start would show up in the output if the formatter took in
            // bytes from before its format.
            std::memset(fmt, '.', sizeof fmt);
            char *start = fmt + offset;
            std::memset(start, 'r', run);
            // Three bytes copy the NUL along with "%d". The longest layout takes 7 + 19 + 3 = 29
            // of the 64 bytes.
            std::memcpy(start + run, "%d", 3);
            expect_same(start, static_cast<int>(run));
            // Overwriting the '%' leaves the literal run alone, so the same run is checked ending
            // at a NUL as well as at a conversion.
            start[run] = '\0';
            expect_same(start);
        }
    }
}

TEST(Format, HeapFormatStringsAreReadNoFurtherThanTheirNul) {
    // Each format, its NUL included, fills an allocation of exactly its size:
    // under AddressSanitizer (and memory tagging) a read of any byte past
    // the NUL is reported. Literal runs alone, and after a conversion.
    for (size_t size = 1; size <= 64; ++size) {
        for (const char *head : {"", "%d", "%d:"}) {
            const size_t head_length = std::strlen(head);
            // The head and the NUL must both fit: "%d" needs a size of at least 3.
            if (head_length >= size) continue;
            char *fmt = static_cast<char *>(std::malloc(size));
            ASSERT_NE(fmt, nullptr);
            std::memcpy(fmt, head, head_length);
            // Fills up to the last byte but one with letters, so the head holds the only
            // conversion.
            for (size_t i = head_length; i + 1 < size; ++i) fmt[i] = static_cast<char>('a' + i % 26);
            fmt[size - 1] = '\0';
            Comparison comparison;
            // A single call is enough, with room for the whole text; the 7 is ignored where the
            // head is empty.
            comparison.at(size + 16, fmt, 7);
            std::free(fmt);
        }
    }
}

// Counts the vsnprintf calls made during a single call of the formatter. The difference is taken
// around ours alone, since the reference calls of other tests raise the same counter.
template <typename... Args>
int fallbacks_of(const char *fmt, Args... args) {
    char buffer[64];
    const int before = g_vsnprintf_calls.load();
    ours(buffer, sizeof buffer, fmt, args...);
    return g_vsnprintf_calls.load() - before;
}

TEST(Format, CommonConversionsAreFormattedWithoutTheCLibrary) {
    int object = 0;
    EXPECT_EQ(fallbacks_of("<%d>%s: config %s to %d success\n", 6, "ardun", "x", 5), 0);
    EXPECT_EQ(fallbacks_of("%i %u %o %x %X %c %% %p", -1, 2u, 8u, 255u, 255u, 'c', static_cast<void *>(&object)), 0);
    EXPECT_EQ(fallbacks_of("%-+5d|% 05d|%#.3o|%#08x|%-10.2s|%*.*d", 1, 2, 3u, 4u, "str", -6, 3, 7), 0);
    EXPECT_EQ(fallbacks_of("%hhd %hu %ld %llu %zd %ju %td", 1, 2, 3L, 4ULL, ssize_t{5}, uintmax_t{6}, ptrdiff_t{7}), 0);
    // A conversion the formatter does not handle passes the format on in one call, even though %d
    // came first. A null string and a numbered argument do the same below.
    EXPECT_EQ(fallbacks_of("%d %f", 1, 2.0), 1);
    EXPECT_EQ(fallbacks_of("%s", static_cast<const char *>(nullptr)), 1);
    EXPECT_EQ(fallbacks_of("%1$d", 1), 1);
}

// ---- What goes to vsnprintf unchanged ---------------------------------------

TEST(Format, EverythingElseGoesToVsnprintfFromTheStart) {
    expect_same("%f|%.2e|%g|%a|%E|%G", 1.5, 2.25e10, 0.0001, 1.0, -3.0, 1e100);
    expect_same("%Lf", 2.5L);
    expect_same("a%cb%.1f|%c", 0, 1.5, 'z');  // a NUL where vsnprintf formats: the kept text ends there
    expect_same("%d then %s then %.3f", 7, "text", 3.14159);  // arguments consumed before the float
    // Numbered arguments are fetched out of order, which a single pass over the argument list
    // cannot do.
    expect_same("%2$s %1$s", "first", "second");
    expect_same("%1$d %1$d", 9);
    expect_same("%*1$d", 5);
    expect_same("%ls|%lc", L"wide", static_cast<wint_t>(L'w'));
    expect_same("%s|%.3s|%10s|%.8s", static_cast<const char *>(nullptr), static_cast<const char *>(nullptr),
                static_cast<const char *>(nullptr), static_cast<const char *>(nullptr));
    expect_same("%p|%10p|%-10p", static_cast<void *>(nullptr), static_cast<void *>(nullptr),
                static_cast<void *>(nullptr));
    // Incomplete and unknown conversions take no arguments here; whatever the C library makes of
    // them is the expected result.
    expect_same("%5%|%-%|%y|%");
    expect_same("%l");
    expect_same("%hhl");
    expect_same("%'d", 1234567);
    expect_same("%+u|% u|%#d|%#i|%+x", 5u, 6u, 7, 8, 9u);
    expect_same("%05s|%0c|%#s|%+c|%.2c|%hs|%lls", "ab", 'c', "d", 'e', 'f', "g", "h");
    expect_same("%+p|%#p|%.5p|%0p| %p", reinterpret_cast<void *>(16), reinterpret_cast<void *>(16),
                reinterpret_cast<void *>(16), reinterpret_cast<void *>(16), reinterpret_cast<void *>(16));
    expect_same("%qd|%Ld|%Id", 1LL, 2LL, 3);
    expect_same("%99999999999d", 5);  // a width beyond INT_MAX: an error
    expect_same("%.99999999999d", 5);
    // %m takes no argument and prints the text for errno, so a known error is set first.
    errno = ENOENT;
    expect_same("%m");
    int written_ours = 0;
    int written_reference = 0;
    char buffer[32];
    EXPECT_EQ(ardun::format::snprint(buffer, sizeof buffer, "abc%n", &written_ours), 3);
    EXPECT_EQ(std::snprintf(buffer, sizeof buffer, "abc%n", &written_reference), 3);
    // %n stores the number of bytes produced so far through its pointer; both calls must have
    // stored the same count.
    EXPECT_EQ(written_ours, written_reference);
}

TEST(Format, LargeWidthsAndPrecisionsAreCountedNotWritten) {
    Comparison comparison;
    // Sweeping all cuts would mean a million runs over buffers of up to a million bytes, so only
    // the capacity that holds everything is used.
    comparison.check(false, "%1000000d|", 5);
    comparison.check(false, "%.1000000d|", 5);
    comparison.check(false, "%-1000000s|", "x");
    // The result must still be 2000000, although only three characters and the NUL fit.
    comparison.at(4, "%2000000d", 1);
    comparison.at(0, "%.2000000x", 1u);
}

TEST(Format, ZeroCapacityWritesNothingAndCountsAll) {
    // "eleven 10" is 9 characters long; a null buffer is allowed because nothing is stored at
    // capacity 0.
    EXPECT_EQ(ardun::format::snprint(nullptr, 0, "%s %d", "eleven", 10), 9);
    char one = kUntouched;
    // The one available byte goes to the NUL, while the result still counts all of "abc".
    EXPECT_EQ(ardun::format::snprint(&one, 1, "%s", "abc"), 3);
    EXPECT_EQ(one, '\0');
}

}  // namespace
