// Sizing of the zram block devices: the host's total, in MiB, spread evenly
// over the first devices and written to their disksize attributes in bytes.
#include <fcntl.h>

#include <cinttypes>
#include <cstring>
#include <string_view>

#include "ardun_drv.h"
#include "common/node_io.h"
#include "common/text.h"
#include "frame/descriptor.h"
#include "frame/directory_entries.h"
#include "frame/format.h"
#include "frame/log.h"

namespace ardun {
namespace {

constexpr size_t kAttributePathSize = 32;
constexpr size_t kValueSize = 32;

// zram0 to zram9: exactly "zram" and one more character.
bool is_zram_entry(const char *name) {
    return std::strlen(name) == 5 && std::memcmp(name, "zram", 4) == 0;
}

constexpr node::Messages kDisksizeMessages = {
    .channel = node::Channel::kKernelLog,
    .open_failed = "open %s failed, %s\n",
    .read_failed = "read %s failed, %s\n",
    .write_failed = "write %s failed, %s\n",
};

// Makes one device's disksize read `bytes`. 0, or -1 after logging why not.
// The index fits a byte: names of five characters that begin with "zram"
// differ only in their last byte, so fewer than 255 of them can count.
int size_device(uint8_t index, int64_t bytes) {
    char path[kAttributePathSize] = {};
    char value[kValueSize] = {};
    (void)format::snprint(path, sizeof path, "%s%d/disksize", "/sys/block/zram", index);

    const Descriptor fd = node::open(path, O_RDWR | O_CLOEXEC, kDisksizeMessages);
    if (!fd.is_open()) return -1;
    const ssize_t got = node::read(fd, path, value, sizeof value, kDisksizeMessages);
    if (got < 0) return -1;
    if (text::leading_integer(std::string_view(value, static_cast<size_t>(got))) == bytes) return 0;

    std::memset(value, 0, sizeof value);
    const int length = format::snprint(value, sizeof value, "%" PRId64, bytes);
    // No seek back after the read: a sysfs store ignores the file position.
    if (node::write(fd, path, std::string_view(value, static_cast<size_t>(length)), kDisksizeMessages) < 0) return -1;
    log::kernel_info("config %s to %" PRId64 " success\n", path, bytes);
    return 0;
}

int count_devices() {
    DirectoryEntries dir("/sys/block/");
    if (!dir.is_open()) {
        log::kernel_error("Cannot access /sys/block/ dir for read.\n");
        return 0;
    }
    int count = 0;
    while (const char *name = dir.next()) {
        if (is_zram_entry(name)) ++count;
    }
    return count;
}

int size_devices(int size_mb, int count) {
    const int devices = count_devices();
    if (devices == 0) {
        log::kernel_error("Cannot find zram device support\n");
        return -1;
    }
    if (devices <= count) count = devices;
    log::kernel_info("discover %d zram devices, init %d\n", devices, count);
    if (count <= 0) return 0;
    if (size_mb < 0) {
        log::kernel_error("invalid zram size %d MiB\n", size_mb);
        return -1;
    }

    const int64_t per_device = (static_cast<int64_t>(size_mb) << 20) / count;
    for (int index = 0; index < count; ++index) {
        if (size_device(static_cast<uint8_t>(index), per_device) != 0) return -1;
    }
    return 0;
}

}  // namespace
}  // namespace ardun

extern "C" ARDUN_API int supported_zram_devices(void) { return ardun::count_devices(); }
extern "C" ARDUN_API int zram_try_config_devices(int size_mb, int count) { return ardun::size_devices(size_mb, count); }
