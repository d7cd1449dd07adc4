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
constexpr const char *kWsevents = "wsevent_device_init, wsevent_device_open, wsevent_log_buf_write, wsevent_log_buf_print";
constexpr const char *kMemsw =
    "memsw_state_device_init, memsw_state_event_init, memsw_state_get_threshold, memsw_state_set_threshold, "
    "memsw_state_update_threshold, poll_memsw_state_event";

using enum Need;
using enum Thing;
using enum Access;
using enum Numbers;
using enum Described;

constexpr Dependency kTable[] = {
    // ---- The library and its platform ----
    {kFrame, "the driver library", "libardun_drv.so", DriverLibrary, Required, Exists, "every function",
     "the host cannot load the library"},
    {kFrame, "display library", "libqdutils.so", Library, Required, Exists,
     "platform_set_dfps_mode, configure_dfps_enable, configure_dfps_rate",
     "the library does not load without it; refresh-rate requests do not reach the panel", None, No, nullptr,
     "_ZN7qdutils23configureDynRefreshRateEjj"},
    {kFrame, "the caller's privilege", "privilege", Privilege, Optional, Exists,
     "zram_swap_set_global_swappiness, platform_set_cpu_powermode, platform_set_cpu_custprofile, "
     "set_cpu_powermode_exp",
     "not root: swappiness, power modes and custom profiles become requests to tqd_init; device discovery, "
     "mounts and node writes fail"},

    // ---- Kernel log and vendor devices ----
    {kDevices, "kernel log", "/dev/kmsg", Device, Required, Write, "klogging",
     "kernel-log records (klogging and the zram, swap, VM, cgroup and device messages) are lost", None, Kmsg},
    {kDevices, "device directory", "/dev", Directory, Required, Read, "wsevent_device_init, memsw_state_device_init",
     "the vendor devices are not found", None, Dir},
    {kDevices, "vendor device directory", "/dev/pradix", Directory, Optional, Read,
     "wsevent_device_init, memsw_state_device_init", "only the flat vendor nodes can be found", None, Dir},
    {kDevices, "wsevents device (flat)", "/dev/pradix_wsevents", Device, OneOf, Owner, kWsevents,
     "no wsevents device: wsevents records are not written", None, Wsevents, "wsevents device"},
    {kDevices, "wsevents device (nested)", "/dev/pradix/wsevents", Device, OneOf, Owner, kWsevents,
     "no wsevents device: wsevents records are not written", None, Wsevents, "wsevents device"},
    {kDevices, "memsw_state device (flat)", "/dev/pradix_memsw_state", Device, OneOf, Owner, kMemsw,
     "no memsw_state device: memory-pressure thresholds cannot be armed", None, Memsw, "memsw_state device"},
    {kDevices, "memsw_state device (nested)", "/dev/pradix/memsw_state", Device, OneOf, Owner, kMemsw,
     "no memsw_state device: memory-pressure thresholds cannot be armed", None, Memsw, "memsw_state device"},

    // ---- zram and swap ----
    {kSwap, "block devices", "/sys/block/", Directory, Required, Read,
     "supported_zram_devices, zram_try_config_devices", "no zram device can be counted or sized", None, Dir},
    {kSwap, "zram size", "/sys/block/zram<N>/disksize", Node, Required, ReadWrite, "zram_try_config_devices",
     "zram is not sized (\"Cannot find zram device support\")", ZramDevices, Zram},
    {kSwap, "zram block device", "/dev/block/zram<N>", BlockDevice, Optional, Read,
     "zram_swap_activate, zram_swap_deactivate", "the host's swap device is not there until zram is sized",
     ZramDevices},
    {kSwap, "swap areas", "/proc/swaps", Node, Required, Read, "zram_swap_activate",
     "a device already swapped on gets a fresh header"},
    {kSwap, "swappiness", "/proc/sys/vm/swappiness", Node, Required, Write,
     "zram_swap_set_global_swappiness, zram_swap_extra_sysctl", "vm.swappiness is not set", None, Contents},
    {kSwap, "page cluster", "/proc/sys/vm/page-cluster", Node, Required, Write, "zram_swap_extra_sysctl",
     "vm.page-cluster is not set, and neither is vm.swappiness", None, Contents},

    // ---- Control groups ----
    {kCgroup, "cgroup root", "/sys/fs/cgroup", Directory, Required, Mount, "cgroup_try_mount_cgroup",
     "the tmpfs root is not mounted", None, Dir},
    {kCgroup, "memory controller", "/sys/fs/cgroup/memory", Directory, Created, Mount,
     "cgroup_supported, cgroup_try_mount_cgroup", "the memory controller cannot be mounted", None, Dir},
    {kCgroup, "memory limit", "/sys/fs/cgroup/memory/memory.limit_in_bytes", Node, Required, Exists,
     "cgroup_supported", "cgroup_supported answers 0 (memory control is not supported)", None, Contents},
    {kCgroup, "memory task list", "/sys/fs/cgroup/memory/tasks", Node, Required, Owner, "cgroup_basic_config",
     "the memory task list is not opened to group 1000", None, Empty},
    {kCgroup, "charge moving", "/sys/fs/cgroup/memory/memory.move_charge_at_immigrate", Node, Required, Write,
     "cgroup_basic_config", "charges do not move with the tasks", None, Contents},
    {kCgroup, "freezer controller", "/sys/fs/cgroup/freezer", Directory, Created, Mount,
     "cgroup_freezer_supported, cgroup_try_mount_cgroup_freezer", "the freezer controller cannot be mounted", None,
     Dir},
    {kCgroup, "freezer task list", "/sys/fs/cgroup/freezer/tasks", Node, Required, Owner,
     "cgroup_freezer_supported, cgroup_basic_freezer_config", "the freezer task list is not opened to group 1000",
     None, Empty},

    // ---- Power profiles ----
    {kPower, "system data directory", "/data/system", Directory, Required, Exists, "init_device_powerstate",
     "the profile directory cannot be made", None, Dir},
    {kPower, "profile directory", "/data/system/tqd/", Directory, Created, Read,
     "init_device_powerstate, platform_set_cpu_custprofile", "custom profiles cannot be applied", None, Dir},
    {kPower, "custom profile", "/data/system/tqd/<NAME>", Node, Optional, Read, "platform_set_cpu_custprofile",
     "no custom profile to apply", Files, Contents},
    {kPower, "big-cluster frequency cap", "/sys/module/msm_performance/parameters/cpu_max_freq", Node, Required,
     Write, kModes, "the big cluster's frequency cap is not lifted", None, Contents},
    {kPower, "governor sample time", "/sys/devices/system/cpu/cpu4/cpufreq/interactive/min_sample_time", Node,
     Required, Write, kModesAndProfiles, "the interactive governor's sample time is not set", None, Contents},
    {kPower, "most online big cores", "/sys/devices/system/cpu/cpu4/core_ctl/max_cpus", Node, Required, ReadWrite,
     "platform_set_cpu_powermode, set_cpu_powermode_exp, cpu_autosave_handle, platform_autosave_handle",
     "the big cores' upper limit is not set or read", None, Contents},
    {kPower, "fewest online big cores", "/sys/devices/system/cpu/cpu4/core_ctl/min_cpus", Node, Required, ReadWrite,
     "platform_set_cpu_powermode, set_cpu_powermode_exp, cpu_autosave_handle, platform_autosave_handle",
     "the big cores' lower limit is not set or read", None, Contents},
    {kPower, "core offline delay", "/sys/devices/system/cpu/cpu4/core_ctl/offline_delay_ms", Node, Required, Write,
     kProfiles, "profile lines naming offline_delay_ms are not applied", None, Contents},
    {kPower, "core task threshold", "/sys/devices/system/cpu/cpu4/core_ctl/task_thres", Node, Required, Write,
     kProfiles, "profile lines naming task_thres are not applied", None, Contents},
    {kPower, "GPU clock cap", "/sys/class/kgsl/kgsl-3d0/max_gpuclk", Node, Required, Write, kModesAndProfiles,
     "the GPU clock cap is not set", None, Contents},
    {kPower, "current profile", "persist.sys.oxbow.power_profile", Property, Optional, ReadWrite,
     "init_device_powerstate, platform_set_cpu_powermode, platform_set_cpu_custprofile",
     "unset: the current profile starts as \"middle\"", None, PropertyValue},
    {kPower, "companion service tqd_init", "ctl.start", ServiceRequest, Optional, Write,
     "zram_swap_set_global_swappiness, platform_set_cpu_powermode, platform_set_cpu_custprofile",
     "an unprivileged host's requests start no service"},

    // ---- Big-core auto-adjust ----
    {kAdjust, "vendor library name", "ro.vendor.extension_library", Property, Required, Read, kCoreCounts,
     "no vendor library: core-count requests are not made (\"no vendor lib support\")", None, PropertyValue},
    {kAdjust, "vendor performance library", "ro.vendor.extension_library", VendorLibrary, Required, Exists,
     kCoreCounts, "core-count requests are not made", None, No, nullptr, "perf_lock_acq perf_lock_rel"},
    {kAdjust, "big core online", "/sys/devices/system/cpu/cpu<N>/online", Node, Required, Read, kAutosave,
     "the big core counts as offline", BigCores, Contents},
    {kAdjust, "big-cluster frequency", "/sys/devices/system/cpu/cpu<N>/cpufreq/scaling_cur_freq", Node, Required,
     Read, kAutosave, "the cluster's frequency is unknown: the limits are not adjusted", BigCores, Contents},

    // ---- Display ----
    {kDisplay, "panel information", "/sys/class/graphics/fb0/msm_fb_panel_info", Node, Required, Read,
     "init_device_powerstate, init_device_dfps_state, platform_set_dfps_mode",
     "no refresh-rate range: platform_set_dfps_mode answers \"platform not support\"", None, Contents},
    {kDisplay, "CABC mode", "persist.sys.display_cabc", Property, Optional, ReadWrite,
     "init_device_powerstate, platform_set_lcd_mode", "unset: CABC starts as \"1\" (ui)", None, PropertyValue},

    // ---- Device information ----
    {kInfo, "battery state of charge", "/sys/class/power_supply/bms/capacity", Node, Required, Read,
     "get_current_battery_uAh", "the charge left reads 0", None, Contents},
    {kInfo, "battery design capacity", "/sys/class/power_supply/bms/charge_full_design", Node, Required, Read,
     "get_current_battery_uAh", "the charge left reads 0", None, Contents},
    {kInfo, "CPUs", "/sys/devices/system/cpu", Directory, Required, Read, "get_available_frequencies, get_available_governors",
     "no CPU's lists can be found", None, Dir},
    {kInfo, "CPU frequencies", "/sys/devices/system/cpu/cpu<N>/cpufreq/scaling_available_frequencies", Node,
     Required, Read, "get_available_frequencies", "the CPU's frequency list cannot be read", EveryCpu, Contents},
    {kInfo, "CPU governors", "/sys/devices/system/cpu/cpu<N>/cpufreq/scaling_available_governors", Node, Required,
     Read, "get_available_governors", "the CPU's governor list cannot be read", EveryCpu, Contents},
    // Not read by the library: the rest of the phone's CPU state, for the simulator.
    {kInfo, "CPU online", "/sys/devices/system/cpu/cpu<N>/online", Node, Optional, Read, "",
     "(not used by the library)", OtherCpus, Contents},
    {kInfo, "CPU governor", "/sys/devices/system/cpu/cpu<N>/cpufreq/scaling_governor", Node, Optional, Read, "",
     "(not used by the library)", EveryCpu, Contents},
    {kInfo, "CPU frequency", "/sys/devices/system/cpu/cpu<N>/cpufreq/scaling_cur_freq", Node, Optional, Read, "",
     "(not used by the library)", OtherCpus, Contents},
    {kInfo, "GPU clock", "/sys/class/kgsl/kgsl-3d0/gpuclk", Node, Optional, Read, "", "(not used by the library)",
     None, Contents},
};

constexpr const char *kSubsystems[] = {kFrame, kDevices, kSwap, kCgroup, kPower, kAdjust, kDisplay, kInfo};

}  // namespace

std::span<const Dependency> table() { return kTable; }
std::span<const char *const> subsystems() { return kSubsystems; }

}  // namespace ardunctl::dependencies
