// Sizing of the zram block devices: the host's total, in MiB, spread evenly
// over the first devices and written to their disksize attributes in bytes.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "ardun_drv.h"
#include "common/node_io.h"
#include "common/text.h"
#include "frame/log.h"

namespace ardun {
namespace {

constexpr size_t kAttributePathSize = 32;
constexpr size_t kValueSize = 32;

// zram0 to zram9: exactly "zram" and one more character.
bool is_zram_entry(const char *name) {
    return std::strlen(name) == 5 && std::strncmp(name, "zram", 4) == 0;
}

// Makes one device's disksize read `bytes`. 0, or -1 after logging why not.
// The index fits a byte: names of five characters that begin with "zram"
// differ only in their last byte, so fewer than 255 of them can count.
int size_device(uint8_t index, int64_t bytes) {
    char path[kAttributePathSize] = {};
    char value[kValueSize] = {};
    (void)std::snprintf(path, sizeof path, "%s%d/disksize", "/sys/block/zram", index);

    const int fd = ::open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        log::kernel_error("open %s failed, %s\n", path, std::strerror(err));
        return -1;
    }
    const ssize_t got = ::read(fd, value, sizeof value);
    if (got < 0) {
        const int err = errno;
        log::kernel_error("read %s failed, %s\n", path, std::strerror(err));
        ::close(fd);
        return -1;
    }
    if (text::leading_integer(std::string_view(value, static_cast<size_t>(got))) == bytes) {
        ::close(fd);
        return 0;
    }

    std::memset(value, 0, sizeof value);
    const int length = std::snprintf(value, sizeof value, "%" PRId64, bytes);
    // No seek back after the read: a sysfs store ignores the file position.
    if (node::write_once(fd, std::string_view(value, static_cast<size_t>(length))) < 0) {
        const int err = errno;
        log::kernel_error("write %s failed, %s\n", path, std::strerror(err));
        ::close(fd);
        return -1;
    }
    log::kernel_info("config %s to %" PRId64 " success\n", path, bytes);
    ::close(fd);
    return 0;
}

}  // namespace
}  // namespace ardun

extern "C" ARDUN_API int supported_zram_devices(void) {
    DIR *dir = ::opendir("/sys/block/");
    if (dir == nullptr) {
        ardun::log::kernel_error("Cannot access /sys/block/ dir for read.\n");
        return 0;
    }
    int count = 0;
    while (const dirent *entry = ::readdir(dir)) {
        if (ardun::is_zram_entry(entry->d_name)) ++count;
    }
    ::closedir(dir);
    return count;
}

extern "C" ARDUN_API int zram_try_config_devices(int size_mb, int count) {
    const int devices = supported_zram_devices();
    if (devices == 0) {
        ardun::log::kernel_error("Cannot find zram device support\n");
        return -1;
    }
    if (devices <= count) count = devices;
    ardun::log::kernel_info("discover %d zram devices, init %d\n", devices, count);
    if (count <= 0) return 0;
    if (size_mb < 0) {
        ardun::log::kernel_error("invalid zram size %d MiB\n", size_mb);
        return -1;
    }

    const int64_t per_device = (static_cast<int64_t>(size_mb) << 20) / count;
    for (int index = 0; index < count; ++index) {
        if (ardun::size_device(static_cast<uint8_t>(index), per_device) != 0) return -1;
    }
    return 0;
}
