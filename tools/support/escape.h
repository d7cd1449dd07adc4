// The host programs' one escape for values and names written as text: a
// device description's paths and values, the simulator's report of what
// changed, a recording. Every byte survives escape() then unescape().
//
//   \\   a backslash          \n   a newline        \t   a tab
//   \    (backslash blank) a blank where the text would lose it
//   \{   an opening brace where it would start a range {A..B}
//   \xNN any byte, NN in hex: every other control byte, DEL, and each
//        byte above 0x7f
//
// A backslash before any other character stands for that character.
#pragma once

#include <string>
#include <string_view>

namespace support {

enum class Escaping {
    Value,  // the rest of a line: only a leading blank is escaped
    Word,   // one of several words on a line: every blank is escaped, and "{"
};

// text as it is written: printable ASCII, no newline, no tab.
std::string escape(std::string_view text, Escaping how);
// The same, appended to out.
void escape_onto(std::string_view text, Escaping how, std::string &out);

// Appends the bytes escaped text stands for to out. nullptr on success;
// otherwise why not ("\x needs two hex digits", "a backslash ends the text"),
// and out holds what came before the fault.
const char *unescape(std::string_view text, std::string &out);

// The length of the escaped word at the start of text: up to its first blank
// or tab that no backslash escapes.
size_t escaped_word_length(std::string_view text);

}  // namespace support
