// Kernel-log writer: one record per call, one write(2), no allocation.
#include "frame/klog.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstring>

#include "ardun_drv.h"
#include "frame/descriptor.h"
#include "frame/format.h"

namespace ardun {
namespace {

constexpr size_t kRecordSize = 512;

// -1 until /dev/kmsg opens; then open for the life of the process.
constinit std::atomic<int> g_kmsg_fd{-1};

int kmsg_descriptor() {
    int fd = g_kmsg_fd.load(std::memory_order_acquire);
    if (fd >= 0) return fd;
    Descriptor opened(::open("/dev/kmsg", O_WRONLY));
    if (!opened.is_open()) return -1;
    int expected = -1;
    if (!g_kmsg_fd.compare_exchange_strong(expected, opened.get(), std::memory_order_acq_rel)) {
        return expected;  // another thread opened it first; keep a single descriptor
    }
    return opened.release();
}

// The text length of a formatted piece that had `room` bytes, NUL included.
size_t fitted_length(int wanted, size_t room) {
    if (wanted < 0) return 0;
    return static_cast<size_t>(wanted) < room ? static_cast<size_t>(wanted) : room - 1;
}

// "<level>tag: " into record, cut to fit; returns its length (< size).
size_t put_prefix(char *record, size_t size, int level, const char *tag) {
    char digits[12];
    char *first = digits + sizeof digits;
    unsigned magnitude = level < 0 ? 0u - static_cast<unsigned>(level) : static_cast<unsigned>(level);
    do *--first = static_cast<char>('0' + magnitude % 10);
    while ((magnitude /= 10) != 0);
    if (level < 0) *--first = '-';
    const size_t digit_count = static_cast<size_t>(digits + sizeof digits - first);
    const size_t tag_length = tag != nullptr ? ::strnlen(tag, size) : size;
    if (digit_count + tag_length + 4 >= size) {  // a null or huge tag: as the formatter would have it
        return fitted_length(format::snprint(record, size, "<%d>%s: ", level, tag), size);
    }
    char *p = record;
    *p++ = '<';
    std::memcpy(p, first, digit_count);
    p += digit_count;
    *p++ = '>';
    std::memcpy(p, tag, tag_length);
    p += tag_length;
    *p++ = ':';
    *p++ = ' ';
    return static_cast<size_t>(p - record);
}

}  // namespace

void vklogging(int level, const char *tag, const char *fmt, va_list args) {
    const int fd = kmsg_descriptor();
    if (fd < 0) return;  // dropped; the next record tries the open again

    char record[kRecordSize];
    size_t length = put_prefix(record, kRecordSize, level, tag);
    record[length] = '\0';
    if (length + 1 < kRecordSize) {
        const size_t room = kRecordSize - length;
        const size_t written = fitted_length(format::vsnprint(record + length, room, fmt, args), room);
        record[length + written] = '\0';
        // A %c of NUL ends the record there, as a C string would.
        length += ::strnlen(record + length, written);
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
