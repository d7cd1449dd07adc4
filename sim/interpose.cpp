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
#include "support/descriptor.h"
#include "swaps_view.h"

namespace sim::interpose {
namespace {

Setup g_setup;
bool g_armed = false;
// The kernel log's packet pipe: every writer on the node shares the write end.
int g_kmsg_write = -1;
int g_kmsg_read = -1;

ssize_t raw_write(int fd, const void *data, size_t size) {
    return static_cast<ssize_t>(::syscall(SYS_write, fd, data, size));
}

enum class Attribute { None, Plain, ZramSize };

bool is_zram_size(const char *path) {
    constexpr char kBlock[] = "/sys/block/zram", kSize[] = "/disksize";
    if (std::strncmp(path, kBlock, sizeof kBlock - 1) != 0) return false;
    const char *at = path + sizeof kBlock - 1;
    const char *digits = at;
    while (*at >= '0' && *at <= '9') ++at;
    return at != digits && std::strcmp(at, kSize) == 0;
}

Attribute attribute_of(int fd) {
    char link[64], path[4096];
    (void)std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);  // fits: an int has at most 11 characters
    const ssize_t n = ::readlink(link, path, sizeof path - 1);
    if (n <= 0) return Attribute::None;
    path[n] = '\0';
    if (is_zram_size(path)) return Attribute::ZramSize;
    const bool plain = std::strncmp(path, "/sys/", 5) == 0 || std::strncmp(path, "/proc/sys/", 10) == 0;
    return plain ? Attribute::Plain : Attribute::None;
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

bool is_kmsg(const struct stat &st) {
    return g_kmsg_write >= 0 && S_ISREG(st.st_mode) && st.st_ino == g_setup.kmsg_ino && st.st_dev == g_setup.kmsg_dev;
}

bool opens_for_writing(int flags) { return (flags & O_ACCMODE) != O_RDONLY; }

// A descriptor just opened for writing on the kernel-log node becomes one
// on the write end of the records' pipe, under the same number.
int as_kmsg_writer(int fd, int flags) {
    struct stat st;
    if (!opens_for_writing(flags) || ::fstat(fd, &st) != 0 || !is_kmsg(st)) return fd;
    (void)::dup3(g_kmsg_write, fd, (flags & O_CLOEXEC) != 0 ? O_CLOEXEC : 0);  // failed: the node keeps the record
    return fd;
}

// Packet mode: each write of at most a page is one packet, each read takes
// one, so the reader sees the records as they were written.
bool make_kmsg_pipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_DIRECT) != 0) return false;
    const int flags = ::fcntl(ends[0], F_GETFL);
    if (flags < 0 || ::fcntl(ends[0], F_SETFL, flags | O_NONBLOCK) != 0) {
        for (int &end : ends) support::close_descriptor(end);
        return false;
    }
    g_kmsg_read = ends[0];
    g_kmsg_write = ends[1];
    return true;
}

// open(2) for the library and the stand-ins: the mode is there only where
// the flags create a file.
int open_node(const char *path, int flags, va_list args) {
    const bool has_mode = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
    const mode_t mode = has_mode ? static_cast<mode_t>(va_arg(args, unsigned)) : 0;
    if (g_armed && std::strcmp(path, "/proc/swaps") == 0 && (flags & O_ACCMODE) == O_RDONLY) {
        const int view = swaps_view::open_view(flags);
        if (view >= 0) return view;  // else the machine's own file, as before
    }
    const int fd = static_cast<int>(::syscall(SYS_openat, AT_FDCWD, path, flags, mode));
    if (fd < 0 || !g_armed) return fd;
    return as_kmsg_writer(fd, flags);
}

}  // namespace

std::string journal_line(const char *record, size_t size) {
    if (size > 0 && record[size - 1] == '\n') --size;  // one record per line
    std::string line = escaped(std::string_view(record, size));
    line += '\n';
    return line;
}

bool arm(const Setup &setup) {
    g_setup = setup;
    if (g_kmsg_write < 0 && !make_kmsg_pipe()) return false;
    g_armed = true;
    return true;
}

// The read end itself stays open here until the process ends: a writer
// late after the caller's reader is gone meets a full pipe (and fails, once
// stop_kmsg_records() ran), never a pipe without reader and its SIGPIPE.
int kmsg_records() { return g_kmsg_read < 0 ? -1 : ::fcntl(g_kmsg_read, F_DUPFD_CLOEXEC, 0); }

void stop_kmsg_records() {
    if (g_kmsg_write < 0) return;
    const int flags = ::fcntl(g_kmsg_write, F_GETFL);
    if (flags >= 0) (void)::fcntl(g_kmsg_write, F_SETFL, flags | O_NONBLOCK);
}

}  // namespace sim::interpose

using namespace sim::interpose;

extern "C" int open(const char *path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const int fd = open_node(path, flags, args);
    va_end(args);
    return fd;
}

extern "C" ssize_t write(int fd, const void *data, size_t size) {
    if (!g_armed || g_setup.device_fs == 0) return raw_write(fd, data, size);
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != g_setup.device_fs) {
        return raw_write(fd, data, size);
    }
    if (is_kmsg(st)) return raw_write(g_kmsg_write, data, size);  // opened past open(): still a record
    const Attribute attribute = attribute_of(fd);
    if (attribute == Attribute::None) return raw_write(fd, data, size);
    const ssize_t n = store(fd, data, size);
    if (attribute == Attribute::ZramSize && n > 0 && g_setup.zram_sized != nullptr) g_setup.zram_sized();
    return n;
}
