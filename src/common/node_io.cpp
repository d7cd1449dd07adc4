#include "common/node_io.h"

#include <unistd.h>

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

ReadResult read_integer(const char *path, int64_t *value) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return ReadResult::kOpenFailed;
    char buffer[64];
    const ssize_t got = read_some(fd, buffer, sizeof buffer);
    ::close(fd);
    if (got <= 0) return ReadResult::kNoNumber;
    return text::scan_integer(std::string_view(buffer, static_cast<size_t>(got)), value)
               ? ReadResult::kValue
               : ReadResult::kNoNumber;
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
