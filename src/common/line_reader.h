// Line-by-line reading of a descriptor over read(2) instead of stdio, in one
// of two kinds of storage:
// - a heap buffer that grows to hold the longest line, as getline does, for
//   kernel files whose lines the kernel keeps short;
// - the caller's fixed buffer, for files anyone may have written: a line
//   that does not fit is read to its end and skipped, so that a file of one
//   endless line costs time but never memory.
#pragma once
#include <cstddef>
#include <string_view>

namespace ardun {

class LineReader {
public:
    explicit LineReader(int fd) : fd_(fd) {}
    // Lines of at most size - 1 bytes (newline not counted) are handed out
    // from buffer; longer ones are skipped whole.
    LineReader(int fd, char *buffer, size_t size) : fd_(fd), buffer_(buffer), capacity_(size), fixed_(true) {}
    ~LineReader();
    LineReader(const LineReader &) = delete;
    LineReader &operator=(const LineReader &) = delete;

    // The next line without its newline; valid until the next call. False at
    // the end of the file, on a read error and when the buffer cannot grow;
    // a last line without a newline still counts as a line.
    bool next(std::string_view *line);

private:
    bool fill();
    bool make_room();

    int fd_;
    char *buffer_ = nullptr;
    size_t capacity_ = 0;
    bool fixed_ = false;
    bool skipping_ = false;  // the bytes before the next newline belong to a line too long to keep
    size_t begin_ = 0;       // first byte not yet handed out
    size_t scanned_ = 0;     // bytes from begin_ known to hold no newline
    size_t end_ = 0;
    bool at_end_ = false;
};

}  // namespace ardun
