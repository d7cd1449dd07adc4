// Memory and swap thresholds of the memsw_state driver, and its events.
// The library only passes threshold values through; the driver gives them
// meaning and raises an event record (40 bytes) when one is crossed.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "ardun_drv.h"
#include "common/node_io.h"
#include "devices/vendor_devices.h"
#include "frame/descriptor.h"
#include "frame/log.h"

namespace ardun::memory {
namespace {

// _IO(0xAE, 0x11..0x14): no direction or size bits; the argument is the
// address of one 64-bit threshold.
constexpr unsigned long kGetMemThreshold = 0xAE11;
constexpr unsigned long kSetMemThreshold = 0xAE12;
constexpr unsigned long kGetSwapThreshold = 0xAE13;
constexpr unsigned long kSetSwapThreshold = 0xAE14;

constexpr size_t kEventSize = 40;
constexpr int kPollTimeoutMs = 5000;

// What the driver last accepted; they only gate polling. A monitoring thread
// reads them while another thread may set them.
constinit std::atomic<int64_t> g_cached_mem{0};
constinit std::atomic<int64_t> g_cached_swap{0};

int request(int fd, unsigned long number, int64_t *threshold) { return ::ioctl(fd, number, threshold); }

void cache(std::atomic<int64_t> &cached, const int64_t *threshold) {
    cached.store(*threshold, std::memory_order_relaxed);
}

const char *device_path_or_report() {
    const char *path = devices::memsw_state_device_path();
    if (path == nullptr) log::error("memsw_state device not find or no permission.\n");
    return path;
}

// Resolves and opens the device read-only; every failure is logged once,
// the open's with the caller's format (path, then error text).
Descriptor open_device_or_report(const char *open_failure_format) {
    const char *path = device_path_or_report();
    if (path == nullptr) return Descriptor(-1);
    return node::open(path, O_RDONLY, {.channel = node::Channel::kAndroidLog, .open_failed = open_failure_format});
}

int read_event(int fd, void *event) {
    const int got = static_cast<int>(::read(fd, event, kEventSize));
    if (got < 0) {
        log::error("read memsw_state event error: %s\n", std::strerror(errno));
        return -1;
    }
    if (got != static_cast<int>(kEventSize)) {
        log::error("read memsw state event unexpect, ret %d\n", got);
        return -1;
    }
    log::info("get memsw state event success.\n");
    return 1;
}

int arm_events(int64_t *mem_threshold, int64_t *swap_threshold) {
    Descriptor fd = open_device_or_report("open device[%s] failed, %s\n");
    if (!fd.is_open()) return -1;
    ::fcntl(fd.get(), F_SETFL, O_NONBLOCK);
    if (request(fd.get(), kSetMemThreshold, mem_threshold) < 0 ||
        request(fd.get(), kSetSwapThreshold, swap_threshold) < 0) {
        log::error("set mem threshold failed\n");
        return -1;
    }
    cache(g_cached_mem, mem_threshold);
    cache(g_cached_swap, swap_threshold);
    return fd.release();  // the caller's from here on
}

int get_thresholds(int64_t *mem_threshold, int64_t *swap_threshold) {
    const Descriptor fd = open_device_or_report("open device[%s] failed, %s\n");
    if (!fd.is_open()) return -1;
    const int mem_result = request(fd.get(), kGetMemThreshold, mem_threshold);
    if (mem_result < 0) {
        log::error("get mem threshold failed\n");
        return mem_result;
    }
    const int swap_result = request(fd.get(), kGetSwapThreshold, swap_threshold);
    if (swap_result < 0) log::error("get mem threshold failed\n");
    return swap_result;
}

int set_thresholds(int64_t *mem_threshold, int64_t *swap_threshold) {
    const Descriptor fd = open_device_or_report("open %s failed, %s\n");
    if (!fd.is_open()) return -1;
    const int mem_result = request(fd.get(), kSetMemThreshold, mem_threshold);
    if (mem_result < 0) {
        log::error("set mem threshold failed\n");
        return mem_result;
    }
    cache(g_cached_mem, mem_threshold);
    const int swap_result = request(fd.get(), kSetSwapThreshold, swap_threshold);
    if (swap_result < 0) {
        log::error("set mem threshold failed\n");
    } else {
        cache(g_cached_swap, swap_threshold);
    }
    return swap_result;
}

int update_mem_threshold(int fd, int64_t *mem_threshold) {
    const int caller_errno = errno;  // what made the caller's descriptor negative
    const char *path = device_path_or_report();
    if (path == nullptr) return -1;
    if (fd < 0) {
        log::error("open %s failed, %s\n", path, std::strerror(caller_errno));
        return -1;
    }
    const int result = request(fd, kSetMemThreshold, mem_threshold);
    if (result < 0) {
        log::error("set mem threshold failed\n");
        return result;
    }
    cache(g_cached_mem, mem_threshold);
    return result;
}

// fd is no open descriptor. Treated as a wake-up without data, a monitoring
// loop would spin on it for ever: poll answers a closed descriptor at once
// with POLLNVAL, and ignores a negative one (the -1 of a failed arming),
// waiting out the whole time-out each time.
int descriptor_not_open(void *event) {
    std::memset(event, 0, kEventSize);
    log::error("poll memsw_state event error: %s\n", std::strerror(EBADF));
    errno = EBADF;
    return -1;
}

int poll_event(int fd, void *event) {
    if (g_cached_mem.load(std::memory_order_relaxed) == 0 && g_cached_swap.load(std::memory_order_relaxed) == 0) {
        log::error("error: memory and swap threshold all zero.\n");
        return -1;
    }
    if (fd < 0) return descriptor_not_open(event);
    pollfd entry{.fd = fd, .events = POLLIN, .revents = 0};
    const int ready = ::poll(&entry, 1, kPollTimeoutMs);
    if (ready == 0) return 0;
    std::memset(event, 0, kEventSize);
    if (ready < 0) return 0;  // EINTR, ENOMEM: a wake-up without data
    if (entry.revents & POLLNVAL) return descriptor_not_open(event);
    if (!(entry.revents & POLLIN)) return 0;
    return read_event(fd, event);
}

}  // namespace
}  // namespace ardun::memory

extern "C" ARDUN_API int memsw_state_event_init(int64_t *mem_threshold, int64_t *swap_threshold) {
    return ardun::memory::arm_events(mem_threshold, swap_threshold);
}
extern "C" ARDUN_API int memsw_state_get_threshold(int64_t *mem_threshold, int64_t *swap_threshold) {
    return ardun::memory::get_thresholds(mem_threshold, swap_threshold);
}
extern "C" ARDUN_API int memsw_state_set_threshold(int64_t *mem_threshold, int64_t *swap_threshold) {
    return ardun::memory::set_thresholds(mem_threshold, swap_threshold);
}
extern "C" ARDUN_API int memsw_state_update_threshold(int fd, int64_t *mem_threshold) {
    return ardun::memory::update_mem_threshold(fd, mem_threshold);
}
extern "C" ARDUN_API int poll_memsw_state_event(int fd, void *event) { return ardun::memory::poll_event(fd, event); }
