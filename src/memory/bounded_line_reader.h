// Line-by-line reading of a kernel text file without stdio. Pieces are handed
// out the way fgets(line, size, file) hands them out: up to and including a
// newline, at most size - 1 bytes, so a longer line arrives in several pieces.
#pragma once
#include <cstddef>
#include <string_view>

namespace ardun {

class BoundedLineReader {
public:
    explicit BoundedLineReader(int fd) : fd_(fd) {}

    // Copies the next piece into line (NUL-terminated) and returns a view of
    // it; an empty view at the end of the file or after a read error.
    std::string_view next(char *line, size_t size);

private:
    bool fill();

    int fd_;
    bool finished_ = false;
    size_t begin_ = 0;
    size_t end_ = 0;
    char chunk_[1024];
};

}  // namespace ardun
