// Kernel-log writer: one record per call, one write(2), no allocation.
#include "frame/klog.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "ardun_drv.h"

namespace ardun {
namespace {

constexpr size_t kRecordSize = 512;

// -1 until /dev/kmsg opens; then open for the life of the process.
constinit std::atomic<int> g_kmsg_fd{-1};

int kmsg_descriptor() {
    int fd = g_kmsg_fd.load(std::memory_order_acquire);
    if (fd >= 0) return fd;
    fd = ::open("/dev/kmsg", O_WRONLY);
    if (fd < 0) return -1;
    int expected = -1;
    if (!g_kmsg_fd.compare_exchange_strong(expected, fd, std::memory_order_acq_rel)) {
        ::close(fd);  // another thread opened it first; keep a single descriptor
        return expected;
    }
    return fd;
}

// Writes "<level>tag: " into buf and returns its length, never more than cap - 1.
size_t format_prefix(char *buf, size_t cap, int level, const char *tag) {
    char digits[12];
    size_t nd = 0;
    unsigned int magnitude = level < 0 ? 0u - static_cast<unsigned int>(level)
                                       : static_cast<unsigned int>(level);
    do {
        digits[nd++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    size_t n = 0;
    auto put = [&](char c) {
        if (n + 1 < cap) buf[n++] = c;
    };
    put('<');
    if (level < 0) put('-');
    while (nd > 0) put(digits[--nd]);
    put('>');
    for (const char *t = tag ? tag : "(null)"; *t != '\0' && n + 1 < cap; ++t) buf[n++] = *t;
    put(':');
    put(' ');
    buf[n] = '\0';
    return n;
}

}  // namespace

void vklogging(int level, const char *tag, const char *fmt, va_list args) {
    const int fd = kmsg_descriptor();
    if (fd < 0) return;  // dropped; the next record tries the open again

    char record[kRecordSize];
    size_t length = format_prefix(record, kRecordSize, level, tag);
    if (length + 1 < kRecordSize) {
        const size_t room = kRecordSize - length;
        const int wanted = std::vsnprintf(record + length, room, fmt, args);
        if (wanted < 0) {
            record[length] = '\0';
        } else {
            const size_t written = static_cast<size_t>(wanted) < room ? static_cast<size_t>(wanted)
                                                                      : room - 1;
            // A %c of NUL ends the record there, as a C string would.
            length += ::strnlen(record + length, written);
        }
    }
    record[kRecordSize - 1] = '\0';
    [[maybe_unused]] ssize_t ignored = ::write(fd, record, length);
}

}  // namespace ardun

extern "C" ARDUN_API void klogging(int level, const char *tag, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    ardun::vklogging(level, tag, fmt, args);
    va_end(args);
}
