// The one-letter file types, over every kind of file and bits beside the type.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/file_type.h"

namespace {

TEST(SupportFileType, EachKindHasItsLetter) {
    const struct {
        mode_t mode;
        char letter;
    } cases[] = {
        {S_IFREG | 0644, 'f'}, {S_IFDIR | 0755, 'd'}, {S_IFCHR | 0600, 'c'}, {S_IFBLK | 0660, 'b'},
        {S_IFIFO | 0666, 'p'}, {S_IFLNK | 0777, 'l'}, {S_IFSOCK | 0755, 's'}, {S_IFREG | S_ISUID | 04755, 'f'},
        {S_IFDIR | S_ISVTX | 01777, 'd'}, {0, '?'}, {0644, '?'},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(support::file_type_letter(c.mode), c.letter) << std::oct << c.mode;
    }
}

}  // namespace
