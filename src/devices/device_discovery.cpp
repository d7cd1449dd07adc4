// Discovery of the vendor device nodes: scan /dev for the flat node or the
// /dev/pradix directory, remember the path, hand the node to the system user.
#include <dirent.h>  // DT_DIR
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ardun_drv.h"
#include "common/node_io.h"
#include "devices/vendor_devices.h"
#include "frame/directory_entries.h"
#include "frame/log.h"

namespace ardun::devices {
namespace {

constexpr char kVendorPrefix[] = "pradix";
constexpr size_t kVendorPrefixLength = sizeof kVendorPrefix - 1;
constexpr node::Owner kSystemUser = {.user = 1000, .group = 1000};

// A bounded length, then the bytes: no string comparison to import for it.
bool has_vendor_prefix(const char *name) {
    return ::strnlen(name, kVendorPrefixLength) == kVendorPrefixLength &&
           std::memcmp(name, kVendorPrefix, kVendorPrefixLength) == 0;
}

// Only a reported directory type counts: a symbolic link or an unreported
// type (DT_UNKNOWN) is never searched.
bool is_vendor_directory(const char *name, unsigned char type) {
    return type == DT_DIR && std::strcmp(name, kVendorPrefix) == 0;
}

// False when /dev/pradix cannot be opened.
bool search_vendor_directory(VendorDevice device) {
    DirectoryEntries dir("/dev/pradix");
    if (!dir.is_open()) {
        log::kernel_error("open /dev/pradix for read failed, %s\n", std::strerror(errno));
        return false;
    }
    while (const char *name = dir.next()) {
        if (std::strcmp(name, info(device).nested_name) == 0) {
            remember_path(device, info(device).nested_path);
            break;
        }
    }
    return true;
}

// Handles one entry of /dev; true when the scan may stop here if a path is known.
bool visit(const char *name, unsigned char type, VendorDevice device) {
    if (std::strcmp(name, info(device).flat_name) == 0) remember_path(device, info(device).flat_path);
    if (is_vendor_directory(name, type)) return search_vendor_directory(device);
    return true;
}

// False (reported) when /dev cannot be read.
bool scan_dev(VendorDevice device) {
    DirectoryEntries dev("/dev");
    if (!dev.is_open()) {
        log::kernel_error("Cannot access /dev dir for read.\n");
        return false;
    }
    while (const char *name = dev.next()) {
        if (!has_vendor_prefix(name)) continue;
        if (visit(name, dev.type(), device) && known_path(device) != nullptr) break;
    }
    return true;
}

int hand_to_system_user(const char *path, mode_t mode) {
    struct stat status;
    if (::stat(path, &status) != 0) {
        log::kernel_error("stat on %s failed, %s\n", path, std::strerror(errno));
        return 0;
    }
    if (status.st_uid == kSystemUser.user && status.st_gid == kSystemUser.group) return 0;
    return node::hand_over(path, kSystemUser, mode) ? 0 : -1;
}

int discover(VendorDevice device) {
    const VendorDeviceInfo &row = info(device);
    log::kernel_info("%s", row.start_message);
    if (!scan_dev(device)) return -1;
    const char *path = known_path(device);
    if (path == nullptr) {
        log::kernel_error("%s", row.not_found_message);
        return -2;
    }
    log::kernel_info(row.found_message, path);
    return hand_to_system_user(path, row.mode);
}

}  // namespace
}  // namespace ardun::devices

extern "C" ARDUN_API int wsevent_device_init(void) {
    return ardun::devices::discover(ardun::devices::VendorDevice::kWsevents);
}

extern "C" ARDUN_API int memsw_state_device_init(void) {
    return ardun::devices::discover(ardun::devices::VendorDevice::kMemswState);
}
