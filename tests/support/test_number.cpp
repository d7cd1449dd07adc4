// The one number parser: whole words only, within the range, a reason
// otherwise, and never an exception.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "support/number.h"

namespace {

// Runs parse_number over a table of words, each with a lowest and highest value and sometimes a
// base, and compares the reason and the stored value. is_number then gets the same word and must
// agree on whether it parses. These two limits let the rows reach the ends of int64_t and one step
// past them.
constexpr int64_t kLowest = std::numeric_limits<int64_t>::min();
constexpr int64_t kHighest = std::numeric_limits<int64_t>::max();

// Refused rows carry -1, the value the test puts in beforehand, so they also check that a failure
// leaves the result untouched.
struct NumberCase {
    const char *text;
    support::NumberRange range;
    const char *why;  // nullptr: parsed as value
    int64_t value;
};

TEST(SupportNumber, WholeWordsWithinTheRange) {
    // A minus sign counts only if the range goes below zero: "-1" in 0 to 10 is not a number,
    // while "-11" in -10 to 10 is out of range. A plus is taken in decimal but not in octal.
    const NumberCase cases[] = {
        {"0", {0, 10}, nullptr, 0},
        {"10", {0, 10}, nullptr, 10},
        {"+7", {0, 10}, nullptr, 7},
        {"-5", {-10, 10}, nullptr, -5},
        {"-9223372036854775808", {kLowest, kHighest}, nullptr, kLowest},
        {"9223372036854775807", {kLowest, kHighest}, nullptr, kHighest},
        {"0755", {0, 07777, 8}, nullptr, 0755},
        {"4294967294", {0, 4294967294}, nullptr, 4294967294},
        {"11", {0, 10}, "out of range", -1},
        {"-11", {-10, 10}, "out of range", -1},
        {"9223372036854775808", {kLowest, kHighest}, "out of range", -1},
        {"-9223372036854775809", {kLowest, kHighest}, "out of range", -1},
        {"99999999999999999999999", {0, 10}, "out of range", -1},
        {"4294967295", {0, 4294967294}, "out of range", -1},
        {"-1", {0, 10}, "not a number", -1},
        {"-0", {0, 10}, "not a number", -1},
        {"", {0, 10}, "not a number", -1},
        {"+", {0, 10}, "not a number", -1},
        {"-", {-10, 10}, "not a number", -1},
        {" 1", {0, 10}, "not a number", -1},
        {"1 ", {0, 10}, "not a number", -1},
        {"0x1", {0, 10}, "not a number", -1},
        {"1e3", {0, 10000}, "not a number", -1},
        {"abc", {0, 10}, "not a number", -1},
        {"08", {0, 07777, 8}, "not a number", -1},
        {"+7", {0, 07777, 8}, "not a number", -1},
        {"17777", {0, 07777, 8}, "out of range", -1},
        {"1", {0, 10, 16}, "not a number", -1},
    };
    for (const NumberCase &c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\" base " + std::to_string(c.range.base));
        int64_t value = -1;
        const char *why = support::parse_number(c.text, c.range, value);
        // EXPECT_STREQ takes two null pointers as equal, which is how an accepted row passes.
        EXPECT_STREQ(why, c.why);
        EXPECT_EQ(value, c.value);
        // Comes last because it is handed the same variable and may store into it.
        EXPECT_EQ(support::is_number(c.text, c.range, value), c.why == nullptr);
    }
}

}  // namespace
