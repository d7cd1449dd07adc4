#include "interpose.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "state.h"

namespace sim::interpose {
namespace {

Setup g_setup;
bool g_armed = false;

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

ssize_t kernel_record(const void *data, size_t size) {
    std::string record(static_cast<const char *>(data), size);
    if (!record.empty() && record.back() == '\n') record.pop_back();  // one record per line
    const std::string line = escaped(record) + "\n";
    raw_write(g_setup.kmsg_journal, line.data(), line.size());
    return static_cast<ssize_t>(size);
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
    const Attribute attribute = attribute_of(fd);
    if (attribute == Attribute::None) return raw_write(fd, data, size);
    const ssize_t n = store(fd, data, size);
    if (attribute == Attribute::ZramSize && n > 0 && g_setup.zram_sized != nullptr) g_setup.zram_sized();
    return n;
}
