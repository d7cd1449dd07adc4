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
#include "frame/format_inline.h"
#include "frame/system_call.h"
#include "frame/short_copy.h"

namespace ardun {
namespace {

constexpr size_t kRecordSize = 512;

// -1 until /dev/kmsg opens; then open for the life of the process.
constinit std::atomic<int> g_kmsg_fd{-1};

// The first record's open, out of the way of every later record.
[[gnu::noinline]] int open_kmsg() {
    Descriptor opened(::open("/dev/kmsg", O_WRONLY));
    if (!opened.is_open()) return -1;
    int expected = -1;
    if (!g_kmsg_fd.compare_exchange_strong(expected, opened.get(), std::memory_order_acq_rel)) {
        return expected;  // another thread opened it first; keep a single descriptor
    }
    return opened.release();
}

[[gnu::always_inline]] inline int kmsg_descriptor() {
    const int fd = g_kmsg_fd.load(std::memory_order_acquire);
    return fd >= 0 ? fd : open_kmsg();
}

// The text length of a formatted piece that had `room` bytes, NUL included.
size_t fitted_length(int wanted, size_t room) {
    if (wanted < 0) return 0;
    return static_cast<size_t>(wanted) < room ? static_cast<size_t>(wanted) : room - 1;
}

// "<level>tag: " into record, cut to fit, through the formatter; returns its
// length (< size).
size_t put_any_prefix(char *record, size_t size, int level, const char *tag) {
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

// The prefix of a record. Levels are single digits and tags short: one
// bounded length and an inline copy; anything else goes the general way.
[[gnu::always_inline]] inline size_t put_prefix(char *record, int level, const char *tag) {
    constexpr size_t kTagRoom = kRecordSize - 5;  // "<d>" and ": " fit beside a shorter tag
    if (static_cast<unsigned>(level) <= 9 && tag != nullptr) {
        const size_t tag_length = ::strnlen(tag, kTagRoom);
        if (tag_length < kTagRoom) {
            record[0] = '<';
            record[1] = static_cast<char>('0' + level);
            record[2] = '>';
            copy_short(record + 3, tag, tag_length);
            record[3 + tag_length] = ':';
            record[4 + tag_length] = ' ';
            return tag_length + 5;
        }
    }
    return put_any_prefix(record, kRecordSize, level, tag);
}

// The record into `record` in one pass; returns its length. A %c of NUL
// ends it there, as a C string would. put_body(buffer, room) formats the
// text after the prefix and returns its kept length.
[[gnu::always_inline]] inline size_t compose(char *record, int level, const char *tag, auto &&put_body) {
    const size_t length = put_prefix(record, level, tag);
    if (length + 1 >= kRecordSize) return length;
    return length + put_body(record + length, kRecordSize - length);
}

// Inlined into each entry point, with the system call inline too, so that
// the write returns straight into it: every return level after a system
// call costs more than the formatting saved here. A failed write leaves
// errno as the C library's write would.
[[gnu::always_inline]] inline void write_record(int level, const char *tag, auto &&put_body) {
    const int fd = kmsg_descriptor();
    if (fd < 0) return;  // dropped; the next record tries the open again
    char record[kRecordSize];
    const size_t length = compose(record, level, tag, put_body);
    [[maybe_unused]] ssize_t ignored = raw_write(fd, record, length);
}

}  // namespace

// The log channels' records call the formatter; only the exported entry
// point takes its common path into its own body (some 3 KiB of code).
void vklogging(int level, const char *tag, const char *fmt, va_list args) {
    write_record(level, tag, [&](char *body, size_t room) { return format::vprint_kept(body, room, fmt, args); });
}

}  // namespace ardun

extern "C" ARDUN_API void klogging(int level, const char *tag, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    va_list work;  // a function that copies a va_list is never inlined: the copy is made here
    va_copy(work, args);
    ardun::write_record(level, tag, [&](char *body, size_t room) {
        return ardun::format::detail::print_kept(body, room, fmt, work, args);
    });
    va_end(work);
    va_end(args);
}
