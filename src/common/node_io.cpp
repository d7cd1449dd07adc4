#include "common/node_io.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/text.h"
#include "frame/log.h"

namespace ardun::node {

ssize_t write_once(int fd, std::string_view text) { return ::write(fd, text.data(), text.size()); }

int write_text(const char *path, std::string_view text, int flags) {
    const int fd = ::open(path, flags | O_CLOEXEC);
    if (fd < 0) return -1;
    [[maybe_unused]] ssize_t ignored = write_once(fd, text);
    ::close(fd);
    return 0;
}

ssize_t read_some(int fd, char *buffer, size_t size) {
    if (size == 0) return 0;
    ssize_t got;
    do {
        got = ::read(fd, buffer, size - 1);
    } while (got < 0 && errno == EINTR);
    buffer[got < 0 ? 0 : got] = '\0';
    return got;
}

namespace {

// A sysfs attribute holds at most a page, and the kernel hands it out whole:
// a read that returns less than was asked has reached its end.
constexpr size_t kAttributeLimit = 4096;

// Reads fd in small pieces into scanner until the number is settled, the
// attribute ends, or kAttributeLimit bytes were read.
void scan_attribute(int fd, text::DecimalScanner *scanner) {
    char piece[64];
    for (size_t total = 0; total < kAttributeLimit;) {
        const size_t asked = std::min(sizeof piece, kAttributeLimit - total);
        ssize_t got;
        do {
            got = ::read(fd, piece, asked);
        } while (got < 0 && errno == EINTR);
        if (got <= 0) return;
        total += static_cast<size_t>(got);
        if (!scanner->feed(std::string_view(piece, static_cast<size_t>(got)))) return;
        if (static_cast<size_t>(got) < asked) return;
    }
}

}  // namespace

ReadResult read_integer(const char *path, int64_t *value) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return ReadResult::kOpenFailed;
    text::DecimalScanner scanner;
    scan_attribute(fd, &scanner);
    ::close(fd);
    if (!scanner.found()) return ReadResult::kNoNumber;
    *value = scanner.value();
    return ReadResult::kValue;
}

void report_open_error(std::string_view path, bool for_write, int err) {
    log::standard_error(for_write ? "open sys file %.*s for write error, %s\n"
                                  : "open sys file %.*s for read error, %s\n",
                        text::print_length(path), path.data(), std::strerror(err));
}

int64_t read_integer_or(const char *path, int64_t fallback) {
    int64_t value = fallback;
    if (read_integer(path, &value) == ReadResult::kOpenFailed) {
        report_open_error(path, false, errno);
        return fallback;
    }
    return value;
}

}  // namespace ardun::node
