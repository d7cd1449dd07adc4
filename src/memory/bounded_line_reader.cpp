/*
 * Hands out pieces from a 1024-byte chunk, calling fill only once begin_ has caught up with end_,
 * so one read may serve several lines and one line may span reads. After end of file or an error,
 * finished_ stops further reads.
 */
#include "memory/bounded_line_reader.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ardun {

bool BoundedLineReader::fill() {
    if (finished_) return false;
    ssize_t got;
    do {
        got = ::read(fd_, chunk_, sizeof chunk_);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
        finished_ = true;
        return false;
    }
    begin_ = 0;
    end_ = static_cast<size_t>(got);
    return true;
}

std::string_view BoundedLineReader::next(char *line, size_t size) {
    if (size == 0) return {};
    size_t length = 0;
    while (length + 1 < size) {
        // When input ends in mid-line, the bytes gathered so far still go out; the empty view
        // follows on the next call.
        if (begin_ == end_ && !fill()) break;
        const char c = chunk_[begin_++];
        line[length++] = c;
        if (c == '\n') break;
    }
    line[length] = '\0';
    return {line, length};
}

}  // namespace ardun
