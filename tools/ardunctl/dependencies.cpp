#include "dependencies.h"

namespace ardunctl::dependencies {
namespace {

constexpr const char *kFrame = "Library and platform";
constexpr const char *kDevices = "Kernel log and vendor devices";
constexpr const char *kSwap = "zram and swap";
constexpr const char *kCgroup = "Control groups";
constexpr const char *kPower = "Power profiles";
constexpr const char *kAdjust = "Big-core auto-adjust";
constexpr const char *kDisplay = "Display";
constexpr const char *kInfo = "Device information";

constexpr const char *kModes = "platform_set_cpu_powermode, set_cpu_powermode_exp";
constexpr const char *kModesAndProfiles =
    "platform_set_cpu_powermode, set_cpu_powermode_exp, platform_set_cpu_custprofile, set_cpu_with_userprofile";
constexpr const char *kProfiles = "platform_set_cpu_custprofile, set_cpu_with_userprofile";
constexpr const char *kAutosave = "cpu_autosave_handle, platform_autosave_handle";
constexpr const char *kCoreCounts =
    "platform_set_cpu_custprofile, set_cpu_with_userprofile, cpu_autosave_handle, platform_autosave_handle";
constexpr const char *kCoreLimits =
    "platform_set_cpu_powermode, set_cpu_powermode_exp, platform_set_cpu_custprofile, set_cpu_with_userprofile, "
    "cpu_autosave_handle, platform_autosave_handle";
constexpr const char *kWsevents = "wsevent_device_init, wsevent_device_open, wsevent_log_buf_write, wsevent_log_buf_print";
constexpr const char *kWseventsResolved = "wsevent_device_open, wsevent_log_buf_write, wsevent_log_buf_print";
constexpr const char *kMemsw =
    "memsw_state_device_init, memsw_state_event_init, memsw_state_get_threshold, memsw_state_set_threshold, "
    "memsw_state_update_threshold";
constexpr const char *kMemswResolved =
    "memsw_state_event_init, memsw_state_get_threshold, memsw_state_set_threshold, memsw_state_update_threshold";
constexpr const char *kPrivileged =
    "zram_swap_set_global_swappiness, platform_set_cpu_powermode, set_cpu_powermode_exp, action_before_set_profile, "
    "action_after_set_profile, platform_set_cpu_custprofile";
constexpr const char *kRequesting = "zram_swap_set_global_swappiness, platform_set_cpu_powermode, platform_set_cpu_custprofile";
constexpr const char *kProperties =
    "init_device_powerstate, platform_set_cpu_powermode, platform_set_cpu_custprofile, platform_set_lcd_mode, "
    "zram_swap_set_global_swappiness, cpu_autosave_handle, platform_autosave_handle";

// The wsevents resolver tries the flat node first, the memsw_state resolver
// the nested one; discovery takes whichever /dev lists first.
constexpr Member kWseventsFlat{"wsevents device", 0, "wsevent_device_init", kWseventsResolved};
constexpr Member kWseventsNested{"wsevents device", 1, "wsevent_device_init", kWseventsResolved};
constexpr Member kMemswFlat{"memsw_state device", 1, "memsw_state_device_init", kMemswResolved};
constexpr Member kMemswNested{"memsw_state device", 0, "memsw_state_device_init", kMemswResolved};

constexpr const char *kWseventsLost =
    "wsevent_device_init answers -2 or -1; wsevent_device_open answers -1 and wsevent_log_buf_write, "
    "wsevent_log_buf_print write no wsevents record";
constexpr const char *kMemswLost =
    "memsw_state_device_init answers -2 or -1; memsw_state_event_init, memsw_state_get_threshold, "
    "memsw_state_set_threshold and memsw_state_update_threshold fail: memory-pressure thresholds cannot be armed";

using enum Need;
using enum Thing;
using enum Access;
using enum Numbers;
using enum Described;

constexpr Dependency kTable[] = {
    // ---- The library and its platform ----
    {kFrame, "the driver library", "libardun_drv.so", DriverLibrary, Required, Exists, "every function",
     "the host cannot load the library: every function is missing"},
    {kFrame, "Android log library", "liblog.so", Library, Required, Exists, "every function",
     "the driver library does not load without it (every function is missing)", None, No, nullptr,
     "__android_log_print"},
#ifdef ARDUNCTL_PROPERTIES_FROM_CUTILS
    {kFrame, "property library", "libcutils.so", Library, Required, Exists, kProperties,
     "the driver library does not load without it (every function is missing); init_device_powerstate, "
     "platform_set_cpu_powermode, platform_set_cpu_custprofile, platform_set_lcd_mode and "
     "zram_swap_set_global_swappiness read and set no property",
     None, No, nullptr, "property_get property_set"},
#endif
#ifdef __BIONIC__
    {kFrame, "dynamic loader library", "libdl.so", Library, Required, Exists, kCoreCounts,
     "the driver library does not load without it (every function is missing); platform_set_cpu_custprofile, "
     "set_cpu_with_userprofile, cpu_autosave_handle and platform_autosave_handle cannot load the vendor library",
     None, No, nullptr, "dlopen dlsym"},
#endif
    {kFrame, "display library", "libqdutils.so", Library, Required, Exists,
     "platform_set_dfps_mode, configure_dfps_enable, configure_dfps_rate",
     "the driver library does not load without it (every function is missing); platform_set_dfps_mode, "
     "configure_dfps_enable and configure_dfps_rate requests do not reach the panel",
     None, No, nullptr, "_ZN7qdutils23configureDynRefreshRateEjj"},
    {kFrame, "the caller's privilege", "privilege", Privilege, Optional, Exists, kPrivileged,
     "not root (real user id other than 0): zram_swap_set_global_swappiness, platform_set_cpu_powermode and "
     "platform_set_cpu_custprofile become requests to tqd_init; set_cpu_powermode_exp answers -1, "
     "action_before_set_profile and action_after_set_profile log their root message"},

    // ---- Kernel log and vendor devices ----
    {kDevices, "kernel log", "/dev/kmsg", LogDevice, Required, Write, "klogging",
     "klogging writes nothing: kernel-log records (the zram, swap, VM, cgroup and device messages) are lost", None,
     Kmsg},
    {kDevices, "device directory", "/dev", Directory, Required, Read, "wsevent_device_init, memsw_state_device_init",
     "wsevent_device_init and memsw_state_device_init answer -1 (\"Cannot access /dev dir for read.\")", None, Dir},
    {kDevices, "vendor device directory", "/dev/pradix", ListedDirectory, Optional, Read,
     "wsevent_device_init, memsw_state_device_init",
     "wsevent_device_init and memsw_state_device_init find only the flat vendor nodes", None, Dir},
    {kDevices, "wsevents device (flat)", "/dev/pradix_wsevents", Device, OneOf, WriteOwner, kWsevents, kWseventsLost,
     None, Wsevents, "wsevents device", nullptr, &kWseventsFlat},
    {kDevices, "wsevents device (nested)", "/dev/pradix/wsevents", Device, OneOf, WriteOwner, kWsevents,
     kWseventsLost, None, Wsevents, "wsevents device", nullptr, &kWseventsNested},
    {kDevices, "memsw_state device (flat)", "/dev/pradix_memsw_state", Device, OneOf, ReadOwner, kMemsw, kMemswLost,
     None, Memsw, "memsw_state device", nullptr, &kMemswFlat},
    {kDevices, "memsw_state device (nested)", "/dev/pradix/memsw_state", Device, OneOf, ReadOwner, kMemsw,
     kMemswLost, None, Memsw, "memsw_state device", nullptr, &kMemswNested},

    // ---- zram and swap ----
    {kSwap, "block devices", "/sys/block/", Directory, Required, Read,
     "supported_zram_devices, zram_try_config_devices",
     "supported_zram_devices answers 0 and zram_try_config_devices -1 (\"Cannot find zram device support\")", None,
     Dir},
    {kSwap, "zram size", "/sys/block/zram<N>/disksize", Node, Required, ReadWrite, "zram_try_config_devices",
     "zram_try_config_devices answers -1 at this device: it and the devices after it are not sized", ZramDevices,
     Zram},
    {kSwap, "zram compression", "/sys/block/zram<N>/comp_algorithm", Node, Optional, Read, "",
     "(not used by the library)", ZramDevices},
    {kSwap, "zram use", "/sys/block/zram<N>/mm_stat", Node, Optional, Read, "", "(not used by the library)",
     ZramDevices},
    {kSwap, "zram block device", "/dev/block/zram<N>", BlockDevice, Optional, Write,
     "zram_swap_activate, zram_swap_deactivate",
     "zram_swap_activate and zram_swap_deactivate answer -1 (\"Device[%s] access error\"; without write access "
     "zram_swap_activate cannot write the swap header)",
     ZramDevices},
    {kSwap, "swap areas", "/proc/swaps", Node, Required, Read, "zram_swap_activate",
     "zram_swap_activate cannot tell a device already swapped on: its header cannot be opened (the device is "
     "busy), so it answers -1 instead of 0; nothing is written"},
    {kSwap, "swappiness", "/proc/sys/vm/swappiness", Node, Required, Write,
     "zram_swap_set_global_swappiness, zram_swap_extra_sysctl",
     "zram_swap_set_global_swappiness (as root) and zram_swap_extra_sysctl answer -1: vm.swappiness is not set",
     None, Contents},
    {kSwap, "page cluster", "/proc/sys/vm/page-cluster", Node, Required, Write, "zram_swap_extra_sysctl",
     "zram_swap_extra_sysctl answers -1: vm.page-cluster is not set, and neither is vm.swappiness", None, Contents},

    // ---- Control groups ----
    {kCgroup, "cgroup root", "/sys/fs/cgroup", Directory, Required, Mount,
     "cgroup_try_mount_cgroup, cgroup_try_mount_cgroup_freezer",
     "cgroup_try_mount_cgroup answers -1: the tmpfs root is not mounted; cgroup_try_mount_cgroup_freezer cannot "
     "make the freezer directory",
     None, Dir},
    {kCgroup, "memory controller", "/sys/fs/cgroup/memory", Directory, Created, Mount,
     "cgroup_supported, cgroup_try_mount_cgroup",
     "cgroup_supported answers 0 and cgroup_try_mount_cgroup cannot make the memory controller", None, Dir},
    {kCgroup, "memory limit", "/sys/fs/cgroup/memory/memory.limit_in_bytes", Node, Required, Exists,
     "cgroup_supported", "cgroup_supported answers 0 (memory control is not supported)", None, Contents},
    {kCgroup, "memory task list", "/sys/fs/cgroup/memory/tasks", Node, Required, Owner, "cgroup_basic_config",
     "cgroup_basic_config answers -1: the memory task list is not opened to group 1000", None, Empty},
    {kCgroup, "charge moving", "/sys/fs/cgroup/memory/memory.move_charge_at_immigrate", Node, Required, Write,
     "cgroup_basic_config", "cgroup_basic_config answers -1: charges do not move with the tasks", None, Contents},
    {kCgroup, "freezer controller", "/sys/fs/cgroup/freezer", Directory, Created, Mount,
     "cgroup_freezer_supported, cgroup_try_mount_cgroup_freezer",
     "cgroup_freezer_supported answers 0 and cgroup_try_mount_cgroup_freezer cannot make the freezer controller",
     None, Dir},
    {kCgroup, "freezer task list", "/sys/fs/cgroup/freezer/tasks", Node, Required, Owner,
     "cgroup_freezer_supported, cgroup_basic_freezer_config",
     "cgroup_freezer_supported answers 0 and cgroup_basic_freezer_config -1: the freezer task list is not opened "
     "to group 1000",
     None, Empty},

    // ---- Power profiles ----
    {kPower, "system data directory", "/data/system", Directory, Required, Exists, "init_device_powerstate",
     "init_device_powerstate cannot make the profile directory", None, Dir},
    {kPower, "profile directory", "/data/system/tqd/", Directory, Created, Read,
     "init_device_powerstate, platform_set_cpu_custprofile",
     "platform_set_cpu_custprofile answers -1: custom profiles cannot be applied", None, Dir},
    {kPower, "custom profile", "/data/system/tqd/<NAME>", Node, Optional, Read, "platform_set_cpu_custprofile",
     "platform_set_cpu_custprofile has no custom profile to apply", Files, Contents},
    {kPower, "big-cluster frequency cap", "/sys/module/msm_performance/parameters/cpu_max_freq", Node, Required,
     Write, kModes,
     "platform_set_cpu_powermode and set_cpu_powermode_exp do not lift the big cluster's frequency cap (the mode "
     "still counts as applied)",
     None, Contents},
    {kPower, "governor sample time", "/sys/devices/system/cpu/cpu4/cpufreq/interactive/min_sample_time", Node,
     Required, Write, kModesAndProfiles,
     "platform_set_cpu_powermode, set_cpu_powermode_exp and the profiles of platform_set_cpu_custprofile and "
     "set_cpu_with_userprofile do not set the interactive governor's sample time",
     None, Contents},
    {kPower, "most online big cores", "/sys/devices/system/cpu/cpu4/core_ctl/max_cpus", Node, Required, ReadWrite,
     kCoreLimits,
     "platform_set_cpu_powermode, set_cpu_powermode_exp and profile lines of platform_set_cpu_custprofile and "
     "set_cpu_with_userprofile that name its path do not set the big cores' upper limit; cpu_autosave_handle and "
     "platform_autosave_handle read -1 and never cap the big cores",
     None, Contents},
    {kPower, "fewest online big cores", "/sys/devices/system/cpu/cpu4/core_ctl/min_cpus", Node, Required, ReadWrite,
     kCoreLimits,
     "platform_set_cpu_powermode, set_cpu_powermode_exp and profile lines of platform_set_cpu_custprofile and "
     "set_cpu_with_userprofile that name its path do not set the big cores' lower limit; cpu_autosave_handle and "
     "platform_autosave_handle read -1 and never lower it",
     None, Contents},
    {kPower, "core offline delay", "/sys/devices/system/cpu/cpu4/core_ctl/offline_delay_ms", Node, Required, Write,
     kProfiles, "platform_set_cpu_custprofile and set_cpu_with_userprofile do not apply profile lines naming "
     "offline_delay_ms", None, Contents},
    {kPower, "core task threshold", "/sys/devices/system/cpu/cpu4/core_ctl/task_thres", Node, Required, Write,
     kProfiles, "platform_set_cpu_custprofile and set_cpu_with_userprofile do not apply profile lines naming "
     "task_thres", None, Contents},
    {kPower, "GPU clock cap", "/sys/class/kgsl/kgsl-3d0/max_gpuclk", Node, Required, Write, kModesAndProfiles,
     "platform_set_cpu_powermode, set_cpu_powermode_exp and the profiles of platform_set_cpu_custprofile and "
     "set_cpu_with_userprofile do not set the GPU clock cap (the mode still counts as applied)",
     None, Contents},
    {kPower, "current profile", "persist.sys.oxbow.power_profile", Property, Optional, ReadWrite,
     "init_device_powerstate, platform_set_cpu_powermode, platform_set_cpu_custprofile",
     "unset: init_device_powerstate starts the current profile as \"middle\"", None, PropertyValue},
    {kPower, "service requests", "ctl.start", ServiceRequest, Optional, Write, kRequesting,
     "zram_swap_set_global_swappiness, platform_set_cpu_powermode and platform_set_cpu_custprofile of an "
     "unprivileged host request tqd_init through it"},
    {kPower, "companion service tqd_init", "init.svc.tqd_init", Property, Optional, Read, kRequesting,
     "unset: tqd_init is not declared, so the requests of zram_swap_set_global_swappiness, "
     "platform_set_cpu_powermode and platform_set_cpu_custprofile of an unprivileged host start no service"},

    // ---- Big-core auto-adjust ----
    {kAdjust, "vendor library name", "ro.vendor.extension_library", Property, Required, Read, kCoreCounts,
     "platform_set_cpu_custprofile, set_cpu_with_userprofile, cpu_autosave_handle and platform_autosave_handle "
     "make no core-count request (\"no vendor lib support\")",
     None, PropertyValue},
    {kAdjust, "vendor performance library", "ro.vendor.extension_library", VendorLibrary, Required, Exists,
     kCoreCounts,
     "platform_set_cpu_custprofile, set_cpu_with_userprofile, cpu_autosave_handle and platform_autosave_handle "
     "make no core-count request",
     None, No, nullptr, "perf_lock_acq perf_lock_rel"},
    {kAdjust, "big core online", "/sys/devices/system/cpu/cpu<N>/online", Node, Required, Read, kAutosave,
     "cpu_autosave_handle and platform_autosave_handle count this core as offline", BigCores, Contents},
    {kAdjust, "big-cluster frequency", "/sys/devices/system/cpu/cpu<N>/cpufreq/scaling_cur_freq", Node, Required,
     Read, kAutosave,
     "cpu_autosave_handle and platform_autosave_handle read -1, which counts as low: the lower limit of online big "
     "cores may still be lowered, and the upper limit is never capped",
     FirstOnlineBigCore, Contents},

    // ---- Display ----
    {kDisplay, "panel information", "/sys/class/graphics/fb0/msm_fb_panel_info", Node, Required, Read,
     "init_device_powerstate, init_device_dfps_state, platform_set_dfps_mode",
     "init_device_powerstate and init_device_dfps_state find no refresh-rate range: platform_set_dfps_mode answers "
     "\"platform not support\"",
     None, Contents},
    {kDisplay, "CABC mode", "persist.sys.display_cabc", Property, Optional, ReadWrite,
     "init_device_powerstate, platform_set_lcd_mode", "unset: init_device_powerstate starts CABC as \"1\" (ui)",
     None, PropertyValue},

    // ---- Device information ----
    {kInfo, "battery state of charge", "/sys/class/power_supply/bms/capacity", Node, Required, Read,
     "get_current_battery_uAh", "get_current_battery_uAh answers 0", None, Contents},
    {kInfo, "battery design capacity", "/sys/class/power_supply/bms/charge_full_design", Node, Required, Read,
     "get_current_battery_uAh", "get_current_battery_uAh answers 0", None, Contents},
    {kInfo, "CPUs", "/sys/devices/system/cpu", Directory, Required, Read,
     "get_available_frequencies, get_available_governors",
     "get_available_frequencies and get_available_governors find no CPU's lists", None, Dir},
    {kInfo, "CPU frequencies", "/sys/devices/system/cpu/cpu<N>/cpufreq/scaling_available_frequencies", Node,
     Required, Read, "get_available_frequencies", "get_available_frequencies cannot read this CPU's list", EveryCpu,
     Contents},
    {kInfo, "CPU governors", "/sys/devices/system/cpu/cpu<N>/cpufreq/scaling_available_governors", Node, Required,
     Read, "get_available_governors", "get_available_governors cannot read this CPU's list", EveryCpu, Contents},
    // Not read by the library: the rest of the phone's CPU state, for the simulator.
    {kInfo, "CPU online", "/sys/devices/system/cpu/cpu<N>/online", Node, Optional, Read, "",
     "(not used by the library)", OtherCpus, Contents},
    {kInfo, "CPU governor", "/sys/devices/system/cpu/cpu<N>/cpufreq/scaling_governor", Node, Optional, Read, "",
     "(not used by the library)", EveryCpu, Contents},
    {kInfo, "CPU frequency", "/sys/devices/system/cpu/cpu<N>/cpufreq/scaling_cur_freq", Node, Optional, Read, "",
     "(not used by the library)", OtherThanFirstOnlineBig, Contents},
    {kInfo, "GPU clock", "/sys/class/kgsl/kgsl-3d0/gpuclk", Node, Optional, Read, "", "(not used by the library)",
     None, Contents},
};

constexpr const char *kSubsystems[] = {kFrame, kDevices, kSwap, kCgroup, kPower, kAdjust, kDisplay, kInfo};

}  // namespace

std::span<const Dependency> table() { return kTable; }
std::span<const char *const> subsystems() { return kSubsystems; }

std::vector<std::string> function_names(const char *functions) {
    std::vector<std::string> out;
    const std::string all = functions;
    for (size_t at = 0; at < all.size();) {
        size_t end = all.find(", ", at);
        if (end == std::string::npos) end = all.size();
        out.push_back(all.substr(at, end - at));
        at = end + 2;
    }
    return out;
}

}  // namespace ardunctl::dependencies
