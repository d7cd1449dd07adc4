#include "recording.h"

#include <android/log.h>
#include <fcntl.h>
#if defined(__ANDROID__)
#include <sys/system_properties.h>
#endif
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "exclusive.h"
#include "frame/descriptor.h"

namespace record {

// Lines are written.
constinit std::atomic<bool> g_recording{false};

namespace {

// The reservation word: the sequence number above kOffsetBits, the file
// offset below. One atomic addition hands out both, so numbers and file
// order agree.
constexpr unsigned kOffsetBits = 36;
constexpr uint64_t kOffsetMask = (uint64_t{1} << kOffsetBits) - 1;
constexpr uint64_t kOneEvent = uint64_t{1} << kOffsetBits;
// Sequence numbers have a fixed width, so a line's length is known before
// its number is.
constexpr size_t kSequenceDigits = 9;
static_assert((uint64_t{1} << (64 - kOffsetBits)) <= 1000000000u, "sequence numbers fit their nine digits");
constexpr char kTruncated[] = "! truncated\n";
constexpr size_t kTruncatedLength = sizeof kTruncated - 1;
constexpr const char *kLogTag = "ardun_drv_record";

struct File {
    int fd = -1;
    char *map = nullptr;
    size_t limit = 0;
    std::atomic<uint64_t> cursor{0};
    std::atomic<bool> cut_at_exit{false};  // this process owns the file's length
    std::atomic<size_t> truncated_end{0};  // set by the line that met the limit
};
constinit File g_file;
constinit thread_local ThreadText t_thread{};

uint64_t boottime_ns(clockid_t clock = CLOCK_BOOTTIME) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

// A forked child is another process with a copy of the cursor: it must not
// write into the parent's file. Its one thread asks for its id afresh.
void stop_in_child() {
    g_recording.store(false, std::memory_order_relaxed);
    g_file.cut_at_exit.store(false, std::memory_order_relaxed);
    t_thread.id = 0;
}

void cut_to_length() {
    if (!g_file.cut_at_exit.exchange(false)) return;
    g_recording.store(false);
    const size_t end = g_file.truncated_end.load();
    const size_t used = static_cast<size_t>(g_file.cursor.load() & kOffsetMask);
    const size_t length = end != 0 ? end : (used < g_file.limit ? used : g_file.limit);
    (void)ftruncate(g_file.fd, static_cast<off_t>(length));
}

#if !defined(__ANDROID__)
bool parse_descriptor(const char *text, int &fd) {
    long value = 0;
    if (*text == '\0') return false;
    for (const char *p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9' || value > 100000) return false;
        value = value * 10 + (*p - '0');
    }
    fd = static_cast<int>(value);
    return true;
}

// The descriptor to record into: "fd:N" an inherited one (opened for
// reading and writing on a regular file), anything else a path created
// afresh, never through a link. -1 after the Android-log record.
int open_target(const char *target) {
    int fd = -1;
    if (std::strncmp(target, "fd:", 3) == 0) {
        struct stat st {};
        if (!parse_descriptor(target + 3, fd) || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
            (fcntl(fd, F_GETFL) & O_ACCMODE) != O_RDWR) {
            __android_log_print(ANDROID_LOG_ERROR, kLogTag,
                                "not recording: %s is no regular file open for reading and writing", target);
            return -1;
        }
        return fd;
    }
    fd = open(target, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        __android_log_print(ANDROID_LOG_ERROR, kLogTag, "not recording: cannot create %s: %s", target,
                            std::strerror(errno));
    }
    return fd;
}
#endif

// Blocks first, so a full disk shows now and not as SIGBUS in a host's call.
bool reserve(int fd, size_t limit) {
    if (posix_fallocate(fd, 0, static_cast<off_t>(limit)) == 0) return true;
    return ftruncate(fd, static_cast<off_t>(limit)) == 0;
}

#if defined(__ANDROID__)
// A device records when persist.vendor.ardun.record names a directory
// private to this process's user: a directory, not a link, owned by the
// effective user and writable by nobody else (checked on its descriptor).
// The recording is DIR/ardun-<pid>-<boottime>.trace, made in it by openat.
int open_on_device(char *name, size_t capacity) {
    char directory[PROP_VALUE_MAX] = {};
    if (__system_property_get("persist.vendor.ardun.record", directory) <= 0) return -1;
    const ardun::Descriptor dir(open(directory, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!dir.is_open() || fstat(dir.get(), &st) != 0 || st.st_uid != geteuid() || (st.st_mode & 022) != 0) {
        __android_log_print(ANDROID_LOG_ERROR, kLogTag, "not recording: %s is no directory private to uid %u",
                            directory, static_cast<unsigned>(geteuid()));
        return -1;
    }
    const char *leaf_format = "ardun-%d-%llu.trace";
    char leaf[64];
    (void)snprintf(leaf, sizeof leaf, leaf_format, static_cast<int>(getpid()),
                   static_cast<unsigned long long>(boottime_ns()));
    (void)snprintf(name, capacity, "%s/%s", directory, leaf);
    const int fd = openat(dir.get(), leaf, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        __android_log_print(ANDROID_LOG_ERROR, kLogTag, "not recording: cannot create %s: %s", name,
                            std::strerror(errno));
    }
    return fd;
}
#endif

// The recording's descriptor, or -1 when this process does not record.
int open_recording_file(char *name, size_t capacity) {
#if defined(__ANDROID__)
    return open_on_device(name, capacity);
#else
    const char *target = std::getenv("ARDUN_RECORD");
    if (target == nullptr || *target == '\0') return -1;
    (void)snprintf(name, capacity, "%s", target);
    return open_target(target);
#endif
}

void read_process_name(char *name, size_t capacity) {
    name[0] = '\0';
    const ardun::Descriptor fd(open("/proc/self/comm", O_RDONLY | O_CLOEXEC));
    if (!fd.is_open()) return;
    const ssize_t n = read(fd.get(), name, capacity - 1);
    size_t length = n > 0 ? static_cast<size_t>(n) : 0;
    if (length > 0 && name[length - 1] == '\n') --length;
    name[length] = '\0';
}

// The header lines, in the order the reader expects none of: each is
// "# key value".
size_t write_header(const Header &header, char *out, size_t capacity) {
    Line line(out, capacity);
    char process[64];
    read_process_name(process, sizeof process);
    line.text("# ardun-record 1\n# library ");
    char escaped[4 * 256];
    const size_t path_length = strnlen(header.library, 256);
    line.text(escaped, escape(header.library, path_length, escaped));
    line.text("\n# build-id ");
    line.text(header.build_id[0] != '\0' ? header.build_id : "none");
    line.text("\n# process ");
    line.number(getpid());
    line.character(' ');
    line.text(escaped, escape(process, std::strlen(process), escaped));
    line.text("\n# uid ");
    line.unsigned_number(getuid());
    line.text(" euid ");
    line.unsigned_number(geteuid());
    line.text("\n# clocks boottime ");
    line.unsigned_number(boottime_ns());
    line.text(" realtime ");
    line.unsigned_number(boottime_ns(CLOCK_REALTIME));
    line.text(" monotonic ");
    line.unsigned_number(boottime_ns(CLOCK_MONOTONIC));
    line.text("\n# first-call ");
    line.text(header.first_call ? "yes" : "no");
    line.text("\n# limit ");
    line.unsigned_number(g_file.limit);
    line.character('\n');
    write_exclusive_lines(line);
    return line.size();
}

}  // namespace

ThreadText &this_thread() {
    if (t_thread.id == 0) {
        t_thread.id = static_cast<int>(gettid());
        t_thread.length = put_decimal(static_cast<unsigned>(t_thread.id), t_thread.digits);
    }
    return t_thread;
}

bool open_recording(const Header &header) {
    char target[512];
    const int fd = open_recording_file(target, sizeof target);
    if (fd < 0) return false;
    g_file.limit = kDefaultLimit;
    void *map = MAP_FAILED;
    if (reserve(fd, g_file.limit)) {
        map = mmap(nullptr, g_file.limit, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    }
    if (map == MAP_FAILED) {
        __android_log_print(ANDROID_LOG_ERROR, kLogTag, "not recording: cannot map %s: %s", target,
                            std::strerror(errno));
        const ardun::Descriptor unused(fd);
        return false;
    }
    g_file.fd = fd;
    g_file.map = static_cast<char *>(map);
    const size_t length = write_header(header, g_file.map, 8192);
    g_file.cursor.store(kOneEvent | length);  // events count from 1
    g_file.cut_at_exit.store(true);
    g_recording.store(true);
    (void)pthread_atfork(nullptr, nullptr, stop_in_child);
    (void)atexit(cut_to_length);
    return true;
}

namespace {

// The longest name a line carries: the calls' and the data objects' are
// far shorter.
constexpr size_t kMaxNameBytes = 64;

// A call's name: up to 32 bytes in two overlapping 16-byte moves, since
// names of 17 to 32 bytes are common and the C library's copy of them
// costs more than the copy itself.
void copy_name(char *to, const char *from, size_t length) {
    constexpr size_t kHalf = 16;
    if (length <= kHalf || length > 2 * kHalf) {
        ardun::copy_short(to, from, length);
        return;
    }
    std::memcpy(to, from, kHalf);
    std::memcpy(to + length - kHalf, from + length - kHalf, kHalf);
}

// The time's digits from out on; returns how many.
size_t put_time(uint64_t ns, ThreadText &thread, char *out) {
    constexpr uint64_t kEight = 100000000;
    const uint64_t high = ns / kEight;
    if (high == 0) return put_decimal(ns, out);
    if (high != thread.time_high) {
        thread.time_high = high;
        thread.time_high_length = put_decimal(high, thread.time_high_digits);
    }
    std::memcpy(out, thread.time_high_digits, sizeof thread.time_high_digits);
    put_eight_digits(static_cast<uint32_t>(ns % kEight), out + thread.time_high_length);
    return thread.time_high_length + 8;
}

// "K\tSSSSSSSSS\tTIME\tTHREAD\tNAME" from out on; returns its length. The
// sequence number's nine digits are written over the zeros once it is known.
size_t write_prefix(char *out, char kind, const char *name, size_t name_length, ThreadText &thread) {
    std::memcpy(out, "?\t000000000\t", 2 + kSequenceDigits + 1);
    out[0] = kind;
    size_t at = 2 + kSequenceDigits + 1;
    at += put_time(boottime_ns(), thread, out + at);
    out[at++] = '\t';
    // The whole array, a constant size: two moves instead of a call.
    std::memcpy(out + at, thread.digits, sizeof thread.digits);
    at += thread.length;
    out[at++] = '\t';
    const size_t kept = name_length < kMaxNameBytes ? name_length : kMaxNameBytes;
    copy_name(out + at, name, kept);
    return at + kept;
}

}  // namespace

Event::Event(char kind, const char *name, size_t name_length, ThreadText &thread)
    : line_(buffer_, sizeof buffer_, write_prefix(buffer_, kind, name, name_length, thread)) {}

void Event::write() {
    if (!recording()) return;
    const size_t length = line_.finish();
    const uint64_t reserved = g_file.cursor.fetch_add(kOneEvent | length, std::memory_order_relaxed);
    const size_t offset = static_cast<size_t>(reserved & kOffsetMask);
    const size_t usable = g_file.limit - kTruncatedLength;
    if (offset + length > usable) {
        // Only the line that crossed the limit starts below it: that one ends the file.
        if (offset <= usable) {
            std::memcpy(g_file.map + offset, kTruncated, kTruncatedLength);
            g_file.truncated_end.store(offset + kTruncatedLength);
            g_recording.store(false, std::memory_order_relaxed);
        }
        return;
    }
    // The number goes over the placeholder's zeros.
    put_nine_digits(static_cast<uint32_t>(reserved >> kOffsetBits), buffer_ + 2);
    std::memcpy(g_file.map + offset, buffer_, length);
}

}  // namespace record
