// The two vendor devices (wsevents log, memsw_state pressure events): one
// table row each, the process-wide path of each node, and its resolver.
#pragma once
#include <sys/types.h>

namespace ardun::devices {

enum class VendorDevice { kWsevents, kMemswState };

struct VendorDeviceInfo {
    const char *flat_name;    // an entry of /dev
    const char *flat_path;
    const char *nested_name;  // an entry of /dev/pradix
    const char *nested_path;
    bool nested_first;        // the resolver's order of trial
    mode_t mode;              // set after handing the node to the system user
    const char *start_message;
    const char *not_found_message;
    const char *found_message;  // printf format taking the path
};

const VendorDeviceInfo &info(VendorDevice device);

// The remembered path, or null while the node has not been found.
const char *known_path(VendorDevice device);

// Remembers a fresh copy of path, replacing (never releasing) an earlier one.
void remember_path(VendorDevice device, const char *path);

// The remembered path; otherwise the first of the two candidate paths that
// exists, remembered from then on. Null (and nothing remembered) when
// neither exists. Safe to call from several threads at once.
const char *resolve_path(VendorDevice device);

inline const char *wsevent_device_path() { return resolve_path(VendorDevice::kWsevents); }
inline const char *memsw_state_device_path() { return resolve_path(VendorDevice::kMemswState); }

}  // namespace ardun::devices
