#include "common/line_reader.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace ardun {
namespace {

constexpr size_t kInitialCapacity = 256;

}  // namespace

LineReader::~LineReader() {
    if (!fixed_) std::free(buffer_);
}

bool LineReader::next(std::string_view *line) {
    for (;;) {
        const char *start = buffer_ + begin_;
        const size_t unscanned = end_ - begin_ - scanned_;
        if (const void *newline = unscanned > 0 ? std::memchr(start + scanned_, '\n', unscanned) : nullptr) {
            const size_t length = static_cast<size_t>(static_cast<const char *>(newline) - start);
            begin_ += length + 1;
            scanned_ = 0;
            if (skipping_) {
                skipping_ = false;  // the long line ends here; the next one starts clean
                continue;
            }
            *line = std::string_view(start, length);
            return true;
        }
        scanned_ = end_ - begin_;
        if (at_end_) {
            if (scanned_ == 0 || skipping_) return false;
            *line = std::string_view(start, scanned_);
            begin_ = end_;
            scanned_ = 0;
            return true;
        }
        if (!fill()) return false;
    }
}

// Room after the unread bytes: they move to the front; a full buffer then
// grows, or, when it is the caller's, is given up as part of a line too long
// to keep.
bool LineReader::make_room() {
    if (begin_ > 0) {
        std::memmove(buffer_, buffer_ + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    if (end_ < capacity_) return true;
    if (fixed_) {
        skipping_ = true;
        end_ = 0;
        scanned_ = 0;
        return capacity_ > 0;
    }
    const size_t grown = capacity_ == 0 ? kInitialCapacity : capacity_ * 2;
    // malloc and a copy of the unread bytes (all at the front by now)
    // rather than realloc: one import fewer for the loader to bind.
    void *larger = grown > capacity_ ? std::malloc(grown) : nullptr;
    if (larger == nullptr) return false;
    if (end_ > 0) std::memcpy(larger, buffer_, end_);
    std::free(buffer_);
    buffer_ = static_cast<char *>(larger);
    capacity_ = grown;
    return true;
}

// Reads once into the room made.
bool LineReader::fill() {
    if (!make_room()) return false;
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
