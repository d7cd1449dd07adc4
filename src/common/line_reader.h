// Line-by-line reading of a descriptor with a heap buffer that grows to hold
// the longest line, as getline does, but over read(2) instead of stdio.
#pragma once
#include <cstddef>
#include <string_view>

namespace ardun {

class LineReader {
public:
    explicit LineReader(int fd) : fd_(fd) {}
    ~LineReader();
    LineReader(const LineReader &) = delete;
    LineReader &operator=(const LineReader &) = delete;

    // The next line without its newline; valid until the next call. False at
    // the end of the file, on a read error and when the buffer cannot grow;
    // a last line without a newline still counts as a line.
    bool next(std::string_view *line);

private:
    bool fill();

    int fd_;
    char *buffer_ = nullptr;
    size_t capacity_ = 0;
    size_t begin_ = 0;    // first byte not yet handed out
    size_t scanned_ = 0;  // bytes from begin_ known to hold no newline
    size_t end_ = 0;
    bool at_end_ = false;
};

}  // namespace ardun
