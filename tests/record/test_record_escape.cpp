// The recording library writes values with the host programs' shared
// escapes (tools/support/escape.h), in its own allocation-free code: both
// give the same bytes for every byte in every position, and the shared
// unescape gives the text back.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "line.h"
#include "support/escape.h"

namespace {

std::string recorded(const std::string &text) {
    std::vector<char> out(4 * text.size() + 1);
    return std::string(out.data(), record::escape(text.data(), text.size(), out.data()));
}

TEST(RecordEscape, IsTheSharedValueEscapeForEveryByte) {
    for (int c = 0; c < 256; ++c) {
        for (const std::string &text : {std::string(1, static_cast<char>(c)), "a" + std::string(1, static_cast<char>(c)) + "b"}) {
            EXPECT_EQ(recorded(text), support::escape(text, support::Escaping::Value)) << "byte " << c;
            std::string back;
            EXPECT_EQ(support::unescape(recorded(text), back), nullptr);
            EXPECT_EQ(back, text) << "byte " << c;
        }
    }
}

// Plain bytes are taken a word at a time, and a text's last word at once:
// every byte in every place of texts around a word's length.
TEST(RecordEscape, IsTheSharedValueEscapeForEveryByteInEveryPlace) {
    for (const size_t length : {8u, 9u, 16u, 17u}) {
        for (size_t at = 0; at < length; ++at) {
            for (int c = 0; c < 256; ++c) {
                std::string text(length, 'p');
                text[at] = static_cast<char>(c);
                ASSERT_EQ(recorded(text), support::escape(text, support::Escaping::Value))
                    << "byte " << c << " at " << at << " of " << length;
            }
        }
    }
}

TEST(RecordEscape, IsTheSharedValueEscapeForMixedTexts) {
    std::mt19937 random(23);
    for (int round = 0; round < 2000; ++round) {
        std::string text(random() % 40, '\0');
        for (char &c : text) c = static_cast<char>(random() % 4 == 0 ? random() % 256 : ' ' + random() % 95);
        EXPECT_EQ(recorded(text), support::escape(text, support::Escaping::Value));
    }
}

TEST(RecordLine, CutsWhatDoesNotFitAndStillEndsTheLine) {
    char buffer[32];
    record::Line line(buffer, sizeof buffer);
    line.text("> name");
    line.key("value");
    line.quoted(std::string(100, 'x').c_str());
    line.key("after");
    line.number(-9223372036854775807 - 1);
    const size_t length = line.finish();
    EXPECT_EQ(std::string(buffer, length), "> name\tvalue=\t...\n");
}

// Times are written eight digits at a time: every length and every place a
// carry or a zero can go wrong.
TEST(RecordLine, WritesDecimalsAsTheirDigits) {
    std::vector<uint64_t> values = {0, 18446744073709551615u};
    for (uint64_t power = 1; power <= 1000000000000000000u; power *= 10) {
        for (const uint64_t value : {power - 1, power, power + 1, 9 * power, 10 * power - 1}) values.push_back(value);
    }
    for (uint64_t value = 1; value < 18446744073709551615u / 7; value = value * 7 + 3) values.push_back(value);
    for (const uint64_t value : values) {
        char out[24];
        EXPECT_EQ(std::string(out, record::put_decimal(value, out)), std::to_string(value));
        if (value < 1000000000) {
            record::put_nine_digits(static_cast<uint32_t>(value), out);
            const std::string digits = std::to_string(value);
            EXPECT_EQ(std::string(out, 9), std::string(9 - digits.size(), '0') + digits);
        }
    }
}

TEST(RecordLine, WritesNumbersWhole) {
    char buffer[128];
    record::Line line(buffer, sizeof buffer);
    line.number(-9223372036854775807 - 1);
    line.character(' ');
    line.unsigned_number(18446744073709551615u);
    line.character(' ');
    line.unsigned_number(0);
    line.character(' ');
    line.number(-7);
    line.character(' ');
    line.hex_number(0x1234abcd);
    line.character(' ');
    const unsigned char bytes[] = {0x00, 0x7f, 0xff};
    line.hex_bytes(bytes, sizeof bytes);
    EXPECT_EQ(std::string(buffer, line.finish()),
              "-9223372036854775808 18446744073709551615 0 -7 0x1234abcd 007fff\n");
}

}  // namespace
