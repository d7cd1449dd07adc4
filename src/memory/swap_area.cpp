// Switching block devices on and off as swap. A device that /proc/swaps
// already lists is left as it is; any other gets a fresh header first.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/swap.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "ardun_drv.h"
#include "common/node_io.h"
#include "common/text.h"
#include "frame/descriptor.h"
#include "frame/log.h"
#include "memory/bounded_line_reader.h"
#include "memory/swap_header.h"

namespace ardun {
namespace {

constexpr const char *kSwapsPath = "/proc/swaps";
constexpr size_t kSwapsLineSize = 256;
constexpr size_t kSwapsLineLimit = 255;  // fgets limit, NUL included
constexpr int kPreferFlag = 0x8000;      // the kernel's SWAP_FLAG_PREFER
constexpr int kPriorityMask = 0x7fff;

bool is_block_device(const char *path) {
    struct stat st;
    return ::stat(path, &st) == 0 && S_ISBLK(st.st_mode);
}

// The first field of the line is the path itself, not merely a text that
// begins with it: /dev/block/zram10 is not /dev/block/zram1.
bool names_device(std::string_view line, std::string_view path) {
    const size_t space = line.find(' ');
    return space != std::string_view::npos && space == path.size() && std::string_view(line.data(), space) == path;
}

// True when /proc/swaps lists path; false also when it cannot be read.
bool listed_as_swap(const char *path) {
    const Descriptor fd = node::open(kSwapsPath, O_RDONLY | O_CLOEXEC,
                                     {.channel = node::Channel::kKernelLog, .open_failed = "open %s failed, %s"});
    if (!fd.is_open()) return false;
    char line[kSwapsLineSize] = {};
    BoundedLineReader reader(fd.get());
    for (std::string_view piece; !(piece = reader.next(line, kSwapsLineLimit)).empty();) {
        if (text::begins_with(piece, "Filename")) continue;
        if (names_device(piece, path)) return true;
    }
    return false;
}

// The last character of the path as a digit; 0 for anything else.
int priority_of(std::string_view path) {
    const char last = path.back();
    return last >= '0' && last <= '9' ? last - '0' : 0;
}

bool check_block_device(const char *path) {
    if (is_block_device(path)) return true;
    const int err = errno;
    log::kernel_error("Device[%s] access error:%s", path, std::strerror(err));
    return false;
}

int activate(const char *path) {
    if (!check_block_device(path)) return -1;
    if (listed_as_swap(path)) {
        log::kernel_error("Device[%s] already swapon.\n", path);
        return 0;
    }
    if (zram_swap_write_header(path) != 0) {
        const int err = errno;
        log::kernel_error("make swap of device[%s] error:%s", path, std::strerror(err));
        return -1;
    }
    const int flags = kPreferFlag | (priority_of(path) & kPriorityMask);
    if (::swapon(path, flags) == 0) return 0;
    const int err = errno;
    log::kernel_error("swapon failed for %s\n", path);
    log::kernel_error("turn on swap device[%s] error:%s", path, std::strerror(err));
    return -1;
}

int deactivate(const char *path) {
    if (!check_block_device(path)) return -1;
    if (::swapoff(path) == 0) return 0;
    const int err = errno;
    log::kernel_error("swapoff failed for %s\n", path);
    log::kernel_error("turn off swap device[%s] error:%s", path, std::strerror(err));
    return -1;
}

}  // namespace
}  // namespace ardun

extern "C" ARDUN_API int zram_swap_activate(const char *path) { return ardun::activate(path); }
extern "C" ARDUN_API int zram_swap_deactivate(const char *path) { return ardun::deactivate(path); }
