#include "devices/vendor_devices.h"

#include <fcntl.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "ardun_drv.h"
#include "common/node_io.h"
#include "frame/log.h"

namespace ardun::devices {
namespace {

constexpr VendorDeviceInfo kDevices[] = {
    {
        .flat_name = "pradix_wsevents",
        .flat_path = "/dev/pradix_wsevents",
        .nested_name = "wsevents",
        .nested_path = "/dev/pradix/wsevents",
        .nested_first = false,
        .mode = 0660,
        .start_message = "try wsevents device...\n",
        .not_found_message = "wsevents device not found, kernel not support the feature.\n",
        .found_message = "wsevents device path:%s\n",
    },
    {
        .flat_name = "pradix_memsw_state",
        .flat_path = "/dev/pradix_memsw_state",
        .nested_name = "memsw_state",
        .nested_path = "/dev/pradix/memsw_state",
        .nested_first = true,
        .mode = 0440,
        .start_message = "try memsw_state device...\n",
        .not_found_message = "memsw_state device not found, kernel not support the feature.\n",
        .found_message = "memsw_state device path:%s\n",
    },
};

// Heap copies owned by the library; once set, a path is never cleared and a
// copy is never released (a caller may still hold an earlier one).
constinit std::atomic<const char *> g_paths[2] = {nullptr, nullptr};

std::atomic<const char *> &slot(VendorDevice device) { return g_paths[static_cast<int>(device)]; }

// A heap copy of path, or null. malloc and memcpy rather than strdup: the
// library imports both anyway, so the loader has one symbol fewer to bind.
char *heap_copy(const char *path) {
    const size_t size = std::strlen(path) + 1;
    auto *copy = static_cast<char *>(std::malloc(size));
    if (copy != nullptr) std::memcpy(copy, path, size);
    return copy;
}

// The first successful resolution wins; a thread that loses the race drops
// its own copy (never published) and returns the winner's.
const char *remember_first(VendorDevice device, const char *path) {
    char *copy = heap_copy(path);
    if (copy == nullptr) return nullptr;
    const char *winner = nullptr;
    if (slot(device).compare_exchange_strong(winner, copy, std::memory_order_acq_rel,
                                             std::memory_order_acquire)) {
        return copy;
    }
    std::free(copy);
    return winner;
}

}  // namespace

const VendorDeviceInfo &info(VendorDevice device) { return kDevices[static_cast<int>(device)]; }

const char *known_path(VendorDevice device) { return slot(device).load(std::memory_order_acquire); }

void remember_path(VendorDevice device, const char *path) {
    if (char *copy = heap_copy(path)) slot(device).exchange(copy, std::memory_order_acq_rel);
}

const char *resolve_path(VendorDevice device) {
    if (const char *known = known_path(device)) return known;
    const VendorDeviceInfo &row = info(device);
    const char *first = row.nested_first ? row.nested_path : row.flat_path;
    const char *second = row.nested_first ? row.flat_path : row.nested_path;
    for (const char *candidate : {first, second}) {
        if (node::exists(candidate)) return remember_first(device, candidate);
    }
    return nullptr;
}

namespace {

int open_wsevents(int flags) {
    const char *path = wsevent_device_path();
    if (path == nullptr) {
        log::error("wsevents device not find or no permission.\n");
        return -1;
    }
    return ::open(path, flags);
}

}  // namespace
}  // namespace ardun::devices

extern "C" ARDUN_API int wsevent_device_open(int flags) { return ardun::devices::open_wsevents(flags); }
