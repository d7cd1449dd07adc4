// A call's name and its parameters' keys ("\tname=") as a recorded line
// writes them, made from the table's texts when the library is compiled:
// a recorded call copies them instead of taking "(a, b, c)" apart.
#pragma once

#include <cstddef>
#include <cstdint>

namespace record {

// What the line writers see of a Keys: segment 0 is the call's name,
// segment i > 0 the key of its i-th parameter; segment i is
// text[start[i], start[i + 1]).
struct KeyList {
    const char *name;
    const char *text;
    const uint16_t *start;
    size_t segments;
};

constexpr bool is_name_character(char c) {
    return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Name is the exported name, List the argument list as the table writes it.
// The sizes bound what parsing can produce: every key adds two bytes to a
// name of at least one, and "(a, b)" has fewer names than bytes.
template <size_t NameSize, size_t ListSize>
struct Keys {
    const char *name;
    char text[NameSize + 3 * ListSize] = {};
    uint16_t start[ListSize + 2] = {};
    size_t segments = 0;

    consteval Keys(const char (&call)[NameSize], const char (&list)[ListSize]) : name(call) {
        size_t length = 0;
        for (size_t i = 0; i + 1 < NameSize; ++i) text[length++] = call[i];
        start[segments++] = 0;
        start[segments] = static_cast<uint16_t>(length);
        for (size_t at = 0; at < ListSize;) {
            if (!is_name_character(list[at])) {
                ++at;
                continue;
            }
            text[length++] = '\t';
            while (at < ListSize && is_name_character(list[at])) text[length++] = list[at++];
            text[length++] = '=';
            start[++segments] = static_cast<uint16_t>(length);
        }
    }
    constexpr KeyList list() const { return {name, text, start, segments}; }
};

}  // namespace record
