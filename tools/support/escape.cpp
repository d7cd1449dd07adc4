/*
 * Turns arbitrary bytes into printable ASCII and back. escape_onto looks bytes up in kClasses,
 * copies runs that need no change and hands the rest to append_escaped; unescape goes from
 * backslash to backslash and undoes each one. Both directions read kNamed, so writer and reader
 * agree on the named escapes.
 */
#include "escape.h"

#include <array>

namespace support {
namespace {

constexpr char kHex[] = "0123456789abcdef";

struct Named {
    char byte;
    char letter;
};
constexpr Named kNamed[] = {{'\n', 'n'}, {'\t', 't'}, {'\\', '\\'}};

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

constexpr bool plain(unsigned char c) { return c >= 0x20 && c < 0x7f; }

// The names are tried first because a backslash is itself printable and would otherwise leave by
// the plain branch unescaped. A byte with neither a name nor a printable form becomes hex: 0x1b
// gives \x1b.
void append_escaped(unsigned char c, bool blank_escaped, bool brace_escaped, std::string &out) {
    for (const Named &n : kNamed) {
        if (static_cast<char>(c) == n.byte) {
            out += '\\';
            out += n.letter;
            return;
        }
    }
    if ((c == ' ' && blank_escaped) || (c == '{' && brace_escaped)) {
        out += '\\';
        out += static_cast<char>(c);
    } else if (plain(c)) {
        out += static_cast<char>(c);
    } else {
        out += "\\x";
        out += kHex[c >> 4];
        out += kHex[c & 0xf];
    }
}

}  // namespace

// How each byte is written: as it is, escaped only in a word (a blank, a
// brace) or always escaped. One look-up a byte keeps the common case, a
// plain byte, a single test.
enum Class : unsigned char { kPlain, kPlainInAValue, kEscaped };

constexpr auto kClasses = [] {
    std::array<unsigned char, 256> classes{};
    for (int c = 0; c < 256; ++c) {
        classes[static_cast<size_t>(c)] = plain(static_cast<unsigned char>(c)) && c != '\\' ? kPlain : kEscaped;
    }
    // The enumerators' order matters: escape_onto copies a byte whose class is at most its limit,
    // so kPlainInAValue must lie between the other two.
    classes[' '] = classes['{'] = kPlainInAValue;
    return classes;
}();

std::string escape(std::string_view text, Escaping how) {
    std::string out;
    escape_onto(text, how, out);
    return out;
}

void escape_onto(std::string_view text, Escaping how, std::string &out) {
    const bool word = how == Escaping::Word;
    // Runs of plain bytes are appended whole: most text is plain.
    const unsigned char highest_plain = word ? kPlain : kPlainInAValue;
    size_t run = 0;
    if (!text.empty() && text[0] == ' ') {  // a value would lose its leading blank
        out += "\\ ";
        run = 1;
    }
    for (size_t i = run; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (kClasses[c] <= highest_plain) continue;
        out.append(text.data() + run, i - run);
        append_escaped(c, word, word, out);
        run = i + 1;
    }
    out.append(text.data() + run, text.size() - run);
}

const char *unescape(std::string_view text, std::string &out) {
    for (size_t i = 0; i < text.size(); ++i) {
        const size_t backslash = text.find('\\', i);
        if (backslash == std::string_view::npos) {
            out.append(text.data() + i, text.size() - i);
            return nullptr;
        }
        out.append(text.data() + i, backslash - i);
        // Moves on to the escaped character; the loop's own ++i then passes it, or the second hex
        // digit of "\x41".
        i = backslash;
        if (++i == text.size()) return "a backslash ends the text";
        const char next = text[i];
        if (next == 'x') {
            const int high = i + 1 < text.size() ? hex_value(text[i + 1]) : -1;
            const int low = i + 2 < text.size() ? hex_value(text[i + 2]) : -1;
            if (high < 0 || low < 0) return "\\x needs two hex digits";
            out += static_cast<char>(high * 16 + low);
            i += 2;
            continue;
        }
        char byte = next;
        for (const Named &n : kNamed) {
            if (next == n.letter) byte = n.byte;
        }
        out += byte;
    }
    return nullptr;
}

size_t escaped_word_length(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t') i += text[i] == '\\' ? 2 : 1;
    return i < text.size() ? i : text.size();
}

}  // namespace support
