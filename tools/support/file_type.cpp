/*
 * Maps the file type bits of a mode to one letter by searching a small table, with '?' when no row
 * matches.
 */
#include "file_type.h"

namespace support {
namespace {

struct TypeLetter {
    mode_t type;  // the S_IFMT bits
    char letter;
};

constexpr TypeLetter kLetters[] = {
    {S_IFREG, 'f'}, {S_IFDIR, 'd'}, {S_IFCHR, 'c'}, {S_IFBLK, 'b'}, {S_IFIFO, 'p'}, {S_IFLNK, 'l'}, {S_IFSOCK, 's'},
};

}  // namespace

char file_type_letter(mode_t mode) {
    for (const TypeLetter &row : kLetters) {
        // The mask drops the permission bits, so 0100644 gives 'f'.
        if ((mode & S_IFMT) == row.type) return row.letter;
    }
    return '?';
}

}  // namespace support
