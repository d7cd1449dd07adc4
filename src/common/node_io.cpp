/*
 * Reads and writes small nodes with bare system calls and reports failures through a Messages
 * value, which picks the log and the wording. open(), read() and write() each wrap one step;
 * write_text() and read_integer() build on open(), the latter feeding bytes to
 * text::DecimalScanner until the number is settled. errno carries the cause of a failed open up to
 * the caller.
 */
#include "common/node_io.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/text.h"
#include "frame/log.h"

namespace ardun::node {
namespace {

// A sysfs attribute holds at most a page, and the kernel hands it out whole:
// a read that returns less than was asked has reached its end.
constexpr size_t kAttributeLimit = 4096;

ssize_t read_uninterrupted(int fd, char *buffer, size_t size) {
    ssize_t got;
    do {
        got = ::read(fd, buffer, size);
    } while (got < 0 && errno == EINTR);
    return got;
}

void report(const Messages &messages, const char *format, const char *path, int err) {
    if (format == nullptr) return;
    if (messages.channel == Channel::kKernelLog) {
        log::kernel_error(format, path, std::strerror(err));
    } else {
        log::error(format, path, std::strerror(err));
    }
    // Logging and strerror() may change errno, and read_integer_or() still needs it after
    // read_integer() has reported.
    errno = err;
}

// Reads fd in small pieces into scanner until the number is settled, the
// attribute ends, or kAttributeLimit bytes were read.
void scan_attribute(const Descriptor &fd, text::DecimalScanner *scanner) {
    char piece[64];
    for (size_t total = 0; total < kAttributeLimit;) {
        const size_t asked = std::min(sizeof piece, kAttributeLimit - total);
        const ssize_t got = read_uninterrupted(fd.get(), piece, asked);
        if (got <= 0) return;
        total += static_cast<size_t>(got);
        if (!scanner->feed(std::string_view(piece, static_cast<size_t>(got)))) return;
        // The text "1234" without a newline comes back as 4 bytes of the 64 asked, so the scan
        // ends without another read to find the end.
        if (static_cast<size_t>(got) < asked) return;
    }
}

}  // namespace

Descriptor open(const char *path, int flags, const Messages &messages) {
    Descriptor fd(::open(path, flags));
    if (!fd.is_open()) report(messages, messages.open_failed, path, errno);
    return fd;
}

ssize_t read(const Descriptor &fd, const char *path, char *buffer, size_t size, const Messages &messages) {
    const ssize_t got = read_uninterrupted(fd.get(), buffer, size);
    if (got < 0) report(messages, messages.read_failed, path, errno);
    return got;
}

// Unlike read(), an interrupted write is not retried, and a short count is returned without a
// report.
ssize_t write(const Descriptor &fd, const char *path, std::string_view text, const Messages &messages) {
    const ssize_t written = ::write(fd.get(), text.data(), text.size());
    if (written < 0) report(messages, messages.write_failed, path, errno);
    return written;
}

int write_text(const char *path, std::string_view text, int flags) {
    // Empty Messages hold null formats, so nothing is logged and errno alone tells why the open
    // failed.
    const Descriptor fd = open(path, flags | O_CLOEXEC, {});
    if (!fd.is_open()) return -1;
    write(fd, path, text, {});
    return 0;
}

ReadResult read_integer(const char *path, int64_t *value, const Messages &messages) {
    text::DecimalScanner scanner;
    {
        const Descriptor fd = open(path, O_RDONLY | O_CLOEXEC, messages);
        if (!fd.is_open()) return ReadResult::kOpenFailed;
        scan_attribute(fd, &scanner);
    }
    // *value is left alone here, which read_integer_or() relies on: it passes in the fallback and
    // gets it back.
    if (!scanner.found()) return ReadResult::kNoNumber;
    *value = scanner.value();
    return ReadResult::kValue;
}

// stat() follows links, so a dangling link counts as absent, as does a path whose lookup is
// denied.
bool exists(const char *path) {
    struct stat status;
    return ::stat(path, &status) == 0;
}

bool hand_over(const char *path, Owner owner, mode_t mode) {
    // The mode has to come second, since chown() may clear set-id bits. A failed chmod() does not
    // undo the new ownership.
    if (::chown(path, owner.user, owner.group) != 0) {
        log::kernel_error("chown %s failed: %s\n", path, std::strerror(errno));
        return false;
    }
    if (::chmod(path, mode) != 0) {
        log::kernel_error("chmod %s failed: %s\n", path, std::strerror(errno));
        return false;
    }
    return true;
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
