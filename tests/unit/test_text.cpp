// The bounded decimal reader every parser of kernel and profile text uses:
// what strtol makes of a text, saturated at the ends of int64_t, whatever
// the number of digits.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/text.h"

namespace {

struct Case {
    const char *text;
    int64_t value;
    bool found;
};

const Case kCases[] = {
    {"9223372036854775807", INT64_MAX, true},
    {"9223372036854775808", INT64_MAX, true},
    {"-9223372036854775808", INT64_MIN, true},
    {"-9223372036854775809", INT64_MIN, true},
    {"18446744073709551615", INT64_MAX, true},
    {"18446744073709551616", INT64_MAX, true},
    // 5555555555555555555 times 10 wraps past 2^64 to a value below 2^63.
    {"55555555555555555555", INT64_MAX, true},
    {"-55555555555555555555", INT64_MIN, true},
    {"99999999999999999999999999999999", INT64_MAX, true},
    {"  +00000000000000000000000000042x", 42, true},
    {"-", 0, false},
    {"", 0, false},
};

TEST(LeadingInteger, SaturatesAtTheEndsOfItsTypeAsStrtolDoes) {
    for (const Case &c : kCases) {
        bool found = !c.found;
        EXPECT_EQ(ardun::text::leading_integer(c.text, &found), c.value) << c.text;
        EXPECT_EQ(found, c.found) << c.text;
        EXPECT_EQ(ardun::text::leading_integer(c.text), std::strtoll(c.text, nullptr, 10)) << c.text;
    }
}

TEST(Atoi, IsTheCLibrarysAtoiAlsoBeyondTheRangeOfInt) {
    for (const char *text : {"2147483647", "2147483648", "4294967296", "-2147483649", "55555555555555555555",
                             "-55555555555555555555", "12345678901234567890123", " \t\n42", "0x10"}) {
        EXPECT_EQ(ardun::text::atoi(text), std::atoi(text)) << text;
    }
}

}  // namespace
