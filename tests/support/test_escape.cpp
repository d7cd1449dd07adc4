// The one escape of values and names: every byte comes back, what is
// written is one line of printable text, and a word stays one word.
#include <gtest/gtest.h>

#include <string>

#include "support/escape.h"

namespace {

using support::Escaping;

// Checks escape and unescape against each other and against fixed texts, for both the Value and
// the Word style. A table pins the exact written form, then a string holding all 256 byte values
// goes there and back. Further tests pin the reasons given for malformed input and where
// escaped_word_length ends a word.
struct EscapeCase {
    std::string text;
    Escaping how;
    std::string written;
};

TEST(SupportEscape, WritesEachByteAsItMustBe) {
    // A Value escapes a blank only in front, while a Word escapes it anywhere, and the opening
    // brace as well. The row with a NUL passes its length, 7, because a plain literal would end at
    // the NUL.
    const EscapeCase cases[] = {
        {"plain text", Escaping::Value, "plain text"},
        {" leading", Escaping::Value, "\\ leading"},
        {"a b", Escaping::Word, "a\\ b"},
        {"two\nlines\tand\\", Escaping::Value, "two\\nlines\\tand\\\\"},
        {"cpu{0..3}", Escaping::Word, "cpu\\{0..3}"},
        {"cpu{0..3}", Escaping::Value, "cpu{0..3}"},
        {std::string("nul\0end", 7), Escaping::Value, "nul\\x00end"},
        {"\r\x1b\x7f\x80\xff", Escaping::Word, "\\x0d\\x1b\\x7f\\x80\\xff"},
        {"", Escaping::Word, ""},
    };
    for (const EscapeCase &c : cases) {
        SCOPED_TRACE(c.written);
        EXPECT_EQ(support::escape(c.text, c.how), c.written);
        std::string back;
        EXPECT_EQ(support::unescape(c.written, back), nullptr);
        EXPECT_EQ(back, c.text);
    }
}

TEST(SupportEscape, EveryByteRoundTripsAndAWordStaysOneWord) {
    std::string all;
    for (int byte = 0; byte < 256; ++byte) all += static_cast<char>(byte);
    for (const Escaping how : {Escaping::Value, Escaping::Word}) {
        // Two copies with a blank between them make 513 bytes, so each value also occurs away from
        // the start, where the leading-blank rule does not apply.
        const std::string written = support::escape(all + " " + all, how);
        // Bytes from 0x80 up fail this test whether char is signed (below 0x20) or unsigned (above
        // 0x7e).
        for (const char c : written) EXPECT_TRUE(c >= 0x20 && c < 0x7f) << static_cast<int>(c);
        std::string back;
        EXPECT_EQ(support::unescape(written, back), nullptr);
        EXPECT_EQ(back, all + " " + all);
        if (how == Escaping::Word) {
            // The appended blank is bare, so the length matches only if no blank inside the
            // written word was left bare.
            EXPECT_EQ(support::escaped_word_length(written + " next"), written.size());
        }
    }
}

// What was decoded before the fault stays in the output. In the last row \q gives q, \x41 gives A
// and \X gives X, as only a small x starts a hex pair; then the lone backslash is refused, leaving
// "qAX".
TEST(SupportEscape, MalformedEscapesAreRefused) {
    const struct {
        const char *text;
        const char *why;
        const char *before;
    } cases[] = {
        {"ab\\", "a backslash ends the text", "ab"},
        {"\\x4", "\\x needs two hex digits", ""},
        {"a\\xg0", "\\x needs two hex digits", "a"},
        {"\\q\\x41\\X\\", "a backslash ends the text", "qAX"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        std::string out;
        EXPECT_STREQ(support::unescape(c.text, out), c.why);
        EXPECT_EQ(out, c.before);
    }
}

// Lengths count the written bytes, backslashes included: a, backslash, blank and b make 4. A
// backslash at the very end counts as one byte and must not lead past the text.
TEST(SupportEscape, WordsEndAtAnUnescapedBlank) {
    EXPECT_EQ(support::escaped_word_length("a\\ b c"), 4U);
    EXPECT_EQ(support::escaped_word_length("a\\\tb\tc"), 4U);
    EXPECT_EQ(support::escaped_word_length("abc"), 3U);
    EXPECT_EQ(support::escaped_word_length("ab\\"), 3U);
    EXPECT_EQ(support::escaped_word_length(""), 0U);
}

}  // namespace
