#include "common/line_reader.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace ardun {
namespace {

constexpr size_t kInitialCapacity = 256;

}  // namespace

LineReader::~LineReader() { std::free(buffer_); }

bool LineReader::next(std::string_view *line) {
    for (;;) {
        const char *start = buffer_ + begin_;
        const size_t unscanned = end_ - begin_ - scanned_;
        if (const void *newline = unscanned > 0 ? std::memchr(start + scanned_, '\n', unscanned) : nullptr) {
            const size_t length = static_cast<size_t>(static_cast<const char *>(newline) - start);
            *line = std::string_view(start, length);
            begin_ += length + 1;
            scanned_ = 0;
            return true;
        }
        scanned_ = end_ - begin_;
        if (at_end_) {
            if (scanned_ == 0) return false;
            *line = std::string_view(start, scanned_);
            begin_ = end_;
            scanned_ = 0;
            return true;
        }
        if (!fill()) return false;
    }
}

// Makes room after the unread bytes (moving them to the front, then growing
// the buffer) and reads once into it.
bool LineReader::fill() {
    if (begin_ > 0) {
        std::memmove(buffer_, buffer_ + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    if (end_ == capacity_) {
        const size_t grown = capacity_ == 0 ? kInitialCapacity : capacity_ * 2;
        // malloc and a copy of the unread bytes (all at the front by now)
        // rather than realloc: one import fewer for the loader to bind.
        void *larger = grown > capacity_ ? std::malloc(grown) : nullptr;
        if (larger == nullptr) return false;
        if (end_ > 0) std::memcpy(larger, buffer_, end_);
        std::free(buffer_);
        buffer_ = static_cast<char *>(larger);
        capacity_ = grown;
    }
    ssize_t got;
    do {
        got = ::read(fd_, buffer_ + end_, capacity_ - end_);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return false;
    if (got == 0) at_end_ = true;
    end_ += static_cast<size_t>(got);
    return true;
}

}  // namespace ardun
