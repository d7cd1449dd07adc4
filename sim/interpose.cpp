#include "interpose.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "state.h"

namespace sim::interpose {
namespace {

Setup g_setup;
bool g_armed = false;
bool g_raised[3] = {};
int64_t g_sequence = 0;

constexpr unsigned long kGetMem = 0xAE11, kSetMem = 0xAE12, kGetSwap = 0xAE13, kSetSwap = 0xAE14;

ssize_t raw_write(int fd, const void *data, size_t size) {
    return static_cast<ssize_t>(::syscall(SYS_write, fd, data, size));
}

bool is_attribute(int fd) {
    char link[64], path[4096];
    (void)std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);  // fits: an int has at most 11 characters
    const ssize_t n = ::readlink(link, path, sizeof path - 1);
    if (n <= 0) return false;
    path[n] = '\0';
    return std::strncmp(path, "/sys/", 5) == 0 || std::strncmp(path, "/proc/sys/", 10) == 0;
}

// The value replaces what the attribute held; reading shows it with a newline.
ssize_t store(int fd, const void *data, size_t size) {
    if (::ftruncate(fd, 0) != 0) return raw_write(fd, data, size);
    const ssize_t n = ::pwrite(fd, data, size, 0);
    if (n > 0 && static_cast<const char *>(data)[n - 1] != '\n') {
        if (::pwrite(fd, "\n", 1, n) != 1) {
        }
    }
    return n;
}

ssize_t kernel_record(const void *data, size_t size) {
    std::string record(static_cast<const char *>(data), size);
    if (!record.empty() && record.back() == '\n') record.pop_back();  // one record per line
    const std::string line = escaped(record) + "\n";
    raw_write(g_setup.kmsg_journal, line.data(), line.size());
    return static_cast<ssize_t>(size);
}

void thresholds(int64_t value[2], bool save) {
    if (save) {
        char text[64];
        const int n = std::snprintf(text, sizeof text, "%lld %lld\n", static_cast<long long>(value[0]),
                                    static_cast<long long>(value[1]));
        const int fd = ::open(g_setup.memsw_state.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd >= 0) {
            raw_write(fd, text, static_cast<size_t>(n));
            ::close(fd);
        }
        return;
    }
    std::string text;
    long long mem = 0, swap = 0;
    if (read_text(g_setup.memsw_state, text)) {
        char *end = nullptr;
        mem = std::strtoll(text.c_str(), &end, 10);
        swap = std::strtoll(end, nullptr, 10);
    }
    value[0] = mem;
    value[1] = swap;
}

void raise_if_crossed(int kind, int64_t threshold) {
    const int64_t level = kind == 1 ? g_setup.available_mb : g_setup.swap_free_mb;
    if (threshold <= 0 || level >= threshold || g_raised[kind]) return;
    g_raised[kind] = true;
    const int64_t record[5] = {kind, level, threshold, ++g_sequence, 0};
    raw_write(g_setup.memsw_events, record, sizeof record);
    char line[160];
    const int n = std::snprintf(line, sizeof line, "memsw_state raised a %s event: %lld MiB %s, threshold %lld\n",
                                kind == 1 ? "memory" : "swap", static_cast<long long>(level),
                                kind == 1 ? "available" : "swap free", static_cast<long long>(threshold));
    if (g_setup.driver_journal >= 0 && n > 0) raw_write(g_setup.driver_journal, line, static_cast<size_t>(n));
}

int memsw_request(unsigned long request, int64_t *value) {
    int64_t held[2];
    thresholds(held, false);
    const int which = (request == kGetMem || request == kSetMem) ? 0 : 1;
    if (request == kGetMem || request == kGetSwap) {
        *value = held[which];
        return 0;
    }
    held[which] = *value;
    thresholds(held, true);
    raise_if_crossed(which + 1, *value);
    return 0;
}

bool same_file(int fd, dev_t dev, ino_t ino, struct stat &st) {
    return ::fstat(fd, &st) == 0 && st.st_dev == dev && st.st_ino == ino;
}

}  // namespace

void arm(const Setup &setup) {
    g_setup = setup;
    g_armed = true;
}

}  // namespace sim::interpose

using namespace sim::interpose;

extern "C" ssize_t write(int fd, const void *data, size_t size) {
    if (!g_armed || g_setup.device_fs == 0) return raw_write(fd, data, size);
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != g_setup.device_fs) {
        return raw_write(fd, data, size);
    }
    if (st.st_ino == g_setup.kmsg_ino && st.st_dev == g_setup.kmsg_dev) return kernel_record(data, size);
    if (is_attribute(fd)) return store(fd, data, size);
    return raw_write(fd, data, size);
}

extern "C" int ioctl(int fd, unsigned long request, ...) {
    va_list args;
    va_start(args, request);
    void *argument = va_arg(args, void *);
    va_end(args);
    struct stat st;
    if (g_armed && request >= kGetMem && request <= kSetSwap && g_setup.memsw_ino != 0 &&
        same_file(fd, g_setup.memsw_dev, g_setup.memsw_ino, st)) {
        return memsw_request(request, static_cast<int64_t *>(argument));
    }
    return static_cast<int>(::syscall(SYS_ioctl, fd, request, argument));
}
