// The VM tunables that decide how eagerly the kernel swaps to zram.
#include <fcntl.h>

#include <string_view>

#include "ardun_drv.h"
#include "common/node_io.h"
#include "frame/format.h"
#include "frame/log.h"
#include "frame/properties.h"

namespace ardun {
namespace {

constexpr const char *kSwappiness = "/proc/sys/vm/swappiness";
constexpr const char *kPageCluster = "/proc/sys/vm/page-cluster";
constexpr size_t kValueSize = 32;

constexpr node::Messages kTunableMessages = {
    .channel = node::Channel::kKernelLog,
    .open_failed = "open sysctl %s for write failed, %s\n",
    .write_failed = "write sysctl %s failed, %s\n",
};

// Writes value as decimal text into an existing tunable. 0, or -1 after
// logging why not.
int write_tunable(const char *path, int value) {
    const Descriptor fd = node::open(path, O_WRONLY | O_CLOEXEC, kTunableMessages);
    if (!fd.is_open()) return -1;
    char text[kValueSize] = {};
    const int length = format::snprint(text, sizeof text, "%d", value);
    if (node::write(fd, path, std::string_view(text, static_cast<size_t>(length)), kTunableMessages) < 0) return -1;
    log::kernel_info("config sysctl %s to %d success\n", path, value);
    return 0;
}

int set_swappiness(int swappiness) {
    if (!caller_is_privileged()) return request_service(kSwapRequestSize, "tqd_init:memory swap %d", swappiness);
    return write_tunable(kSwappiness, swappiness);
}

int tune_for_zram(int swappiness) {
    // One page per swap-in: zram reads cost no seek worth batching.
    if (write_tunable(kPageCluster, 0) != 0) return -1;
    return write_tunable(kSwappiness, swappiness);
}

}  // namespace
}  // namespace ardun

extern "C" ARDUN_API int zram_swap_set_global_swappiness(int swappiness) { return ardun::set_swappiness(swappiness); }
extern "C" ARDUN_API int zram_swap_extra_sysctl(int swappiness) { return ardun::tune_for_zram(swappiness); }
