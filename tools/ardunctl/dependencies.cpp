/*
 * Describes what the driver library needs from the phone at run time: shared libraries, device
 * nodes, sysfs and proc files, directories, properties and privilege, each with the functions that
 * use it and what a caller sees when it is gone. Everything is a compile-time constant, so the
 * rows exist before any code runs and nothing here opens or probes a path. Shared strings come
 * first, then the two-node device groups, then the rows that point at both. Callers get views of
 * the rows and of the section headings, and split a row's function list into names with the helper
 * at the end.
 */
#include "dependencies.h"

namespace ardunctl::dependencies {
namespace {

// Section headings. Rows and the heading list use the same constants, so a heading is reworded in
// one place and the two cannot drift apart. Two of the rows under this one, the property library
// and the dynamic loader library, are compiled in only for some builds.
constexpr const char *kFrame = "Library and platform";
// The vendor directory under this heading is Optional because discovery still finds the flat nodes
// in /dev without it; /dev itself is Required because discovery answers -1 when it cannot be read.
constexpr const char *kDevices = "Kernel log and vendor devices";
// Most paths here that hold <N> are patterns, not names that can be opened as they stand. The
// order inside zram_swap_extra_sysctl shows in the rows: a failure at page-cluster leaves
// swappiness unset too, while a failure at swappiness says nothing about page-cluster.
constexpr const char *kSwap = "zram and swap";
// The memory and freezer controller directories are marked Created, unlike the files inside them,
// which are Required: the mount functions make the directories, and the files are then expected to
// be there.
constexpr const char *kCgroup = "Control groups";
// For the frequency cap and the GPU clock cap the mode still counts as applied when the write
// fails, so a successful result from platform_set_cpu_powermode does not prove that these nodes
// were set. Their rows are where that loss is told.
constexpr const char *kPower = "Power profiles";
// The first two rows under this heading have the same path, ro.vendor.extension_library: one
// stands for the property itself, the other for the library the property names. A path alone
// therefore does not identify a row; its thing is needed as well.
constexpr const char *kAdjust = "Big-core auto-adjust";
// The panel row lists the two init functions beside platform_set_dfps_mode because they find the
// refresh-rate range, and without that range the later mode call answers "platform not support".
constexpr const char *kDisplay = "Display";
// Holds the battery and CPU lists the library reads, followed by rows it does not read. Those last
// rows have an empty function list and serve the simulator, so an empty list here is intended.
constexpr const char *kInfo = "Device information";

// Function lists shared by several rows or built from the same names. The separator is a comma and
// one blank, exactly, because function_names splits on those two characters together. This list is
// for the frequency cap, which the modes write and the profile functions are not listed for.
constexpr const char *kModes = "platform_set_cpu_powermode, set_cpu_powermode_exp";
// For nodes that both a fixed mode and a profile write: the governor's sample time and the GPU
// clock cap. It is kModes followed by kProfiles, so a function added to either belongs here too if
// it writes those nodes.
constexpr const char *kModesAndProfiles =
    "platform_set_cpu_powermode, set_cpu_powermode_exp, platform_set_cpu_custprofile, set_cpu_with_userprofile";
// For offline_delay_ms and task_thres, which are reached only through profile lines that name
// them; the mode functions are not listed for these two nodes.
constexpr const char *kProfiles = "platform_set_cpu_custprofile, set_cpu_with_userprofile";
// The two functions that read the big cores' state before adjusting their limits. For them an
// unreadable core counts as offline, and an unreadable frequency reads as -1, which counts as low.
constexpr const char *kAutosave = "cpu_autosave_handle, platform_autosave_handle";
// The functions that ask the vendor performance library for core counts. The same list serves the
// property that names that library, the library itself and, on Bionic, the loader library used to
// open it, since losing any of the three stops the same requests.
constexpr const char *kCoreCounts =
    "platform_set_cpu_custprofile, set_cpu_with_userprofile, cpu_autosave_handle, platform_autosave_handle";
// The union of kModes, kProfiles and kAutosave, six names, for max_cpus and min_cpus. The literal
// is in two pieces that the compiler joins, so the first piece must end in the separator; without
// it set_cpu_with_userprofile and cpu_autosave_handle would fuse into one name.
constexpr const char *kCoreLimits =
    "platform_set_cpu_powermode, set_cpu_powermode_exp, platform_set_cpu_custprofile, set_cpu_with_userprofile, "
    "cpu_autosave_handle, platform_autosave_handle";
// Every function a wsevents row names: wsevent_device_init, which discovers the node, and the
// three that resolve it for themselves.
constexpr const char *kWsevents = "wsevent_device_init, wsevent_device_open, wsevent_log_buf_write, wsevent_log_buf_print";
// kWsevents without wsevent_device_init. The two are kept apart because discovery and the resolver
// can choose different nodes, so a group member has to say which functions follow which choice.
constexpr const char *kWseventsResolved = "wsevent_device_open, wsevent_log_buf_write, wsevent_log_buf_print";
// All five memsw_state functions, for the device rows. The first one discovers the node; the other
// four are repeated in kMemswResolved, so a new function that resolves the node has to go into
// both lists.
constexpr const char *kMemsw =
    "memsw_state_device_init, memsw_state_event_init, memsw_state_get_threshold, memsw_state_set_threshold, "
    "memsw_state_update_threshold";
// The four functions that depend on the memsw_state resolver's choice of node.
// memsw_state_device_init is left out because its answer comes from discovery.
constexpr const char *kMemswResolved =
    "memsw_state_event_init, memsw_state_get_threshold, memsw_state_set_threshold, memsw_state_update_threshold";
// The functions whose behaviour changes when the real user id is not 0. They do not change alike:
// three turn into service requests, set_cpu_powermode_exp answers -1, and the two action functions
// log a message.
constexpr const char *kPrivileged =
    "zram_swap_set_global_swappiness, platform_set_cpu_powermode, set_cpu_powermode_exp, action_before_set_profile, "
    "action_after_set_profile, platform_set_cpu_custprofile";
// The three functions of kPrivileged that turn into requests to tqd_init when the host is not
// root. Both the ctl.start row and the row for the service's state use this list, as a request
// needs the service to be declared before it can start anything.
constexpr const char *kRequesting = "zram_swap_set_global_swappiness, platform_set_cpu_powermode, platform_set_cpu_custprofile";
// Read only by the property library row, which is compiled in when ARDUNCTL_PROPERTIES_FROM_CUTILS
// is defined. The autosave pair is here because it reads the property naming the vendor library.
constexpr const char *kProperties =
    "init_device_powerstate, platform_set_cpu_powermode, platform_set_cpu_custprofile, platform_set_lcd_mode, "
    "zram_swap_set_global_swappiness, cpu_autosave_handle, platform_autosave_handle";

// The wsevents resolver tries the flat node first, the memsw_state resolver
// the nested one; discovery takes whichever /dev lists first.
constexpr Member kWseventsFlat{.group = "wsevents device", .resolver_rank = 0, .discovery = "wsevent_device_init",
                               .resolved_by = kWseventsResolved};
// Rank 1, after the flat node's 0. With both nodes present, the resolver starts with
// /dev/pradix_wsevents, yet wsevent_device_init may report this one if /dev lists it first.
constexpr Member kWseventsNested{.group = "wsevents device", .resolver_rank = 1, .discovery = "wsevent_device_init",
                                 .resolved_by = kWseventsResolved};
// The ranks are the reverse of the wsevents pair: here the flat node is the second choice. Copying
// the wsevents numbers would name the wrong node whenever both exist.
constexpr Member kMemswFlat{.group = "memsw_state device", .resolver_rank = 1, .discovery = "memsw_state_device_init",
                            .resolved_by = kMemswResolved};
// Rank 0, so with both nodes present the resolver starts with /dev/pradix/memsw_state. The rows
// hold the address of these members, which a constant table may do only because they have static
// storage; that also keeps the pointers valid for the whole run.
constexpr Member kMemswNested{.group = "memsw_state device", .resolver_rank = 0, .discovery = "memsw_state_device_init",
                              .resolved_by = kMemswResolved};

// Shared by the flat and the nested row, since it tells what is lost with the device as a whole.
// One missing node of the pair does not bring this about while the other can be used.
constexpr const char *kWseventsLost =
    "wsevent_device_init answers -2 or -1; wsevent_device_open answers -1 and wsevent_log_buf_write, "
    "wsevent_log_buf_print write no wsevents record";
// Also one text for two rows. The consequence goes beyond the failed calls: with no usable node,
// no memory-pressure threshold can be armed.
constexpr const char *kMemswLost =
    "memsw_state_device_init answers -2 or -1; memsw_state_event_init, memsw_state_get_threshold, "
    "memsw_state_set_threshold and memsw_state_update_threshold fail: memory-pressure thresholds cannot be armed";

using enum Need;
using enum Thing;
using enum Access;
using enum Numbers;
using enum Described;

// Rows stand in heading order. Designated initializers must follow the order in which Dependency
// declares its fields, so a new row keeps the order seen here; fields left out take their
// defaults. <N> and <NAME> in a path are placeholders, and the row's numbers field says what fills
// them. One pattern may occur twice with different numbers: cpu<N>/online is listed with BigCores
// for the autosave functions and with OtherCpus for the simulator.
constexpr Dependency kTable[] = {
    // ---- The library and its platform ----
    {.subsystem = kFrame, .what = "the driver library", .path = "libardun_drv.so", .thing = DriverLibrary,
     .need = Required, .access = Exists, .functions = "every function",
     .consequence = "the host cannot load the library: every function is missing"},
    {.subsystem = kFrame, .what = "Android log library", .path = "liblog.so", .thing = Library, .need = Required,
     .access = Exists, .functions = "every function",
     .consequence = "the driver library does not load without it (every function is missing)",
     .entry_points = "__android_log_print"},
#ifdef ARDUNCTL_PROPERTIES_FROM_CUTILS
    {.subsystem = kFrame, .what = "property library", .path = "libcutils.so", .thing = Library, .need = Required,
     .access = Exists, .functions = kProperties,
     .consequence = "the driver library does not load without it (every function is missing); "
                    "init_device_powerstate, platform_set_cpu_powermode, platform_set_cpu_custprofile, "
                    "platform_set_lcd_mode and zram_swap_set_global_swappiness read and set no property",
     .entry_points = "property_get property_set"},
#endif
#ifdef __BIONIC__
    {.subsystem = kFrame, .what = "dynamic loader library", .path = "libdl.so", .thing = Library, .need = Required,
     .access = Exists, .functions = kCoreCounts,
     .consequence = "the driver library does not load without it (every function is missing); "
                    "platform_set_cpu_custprofile, set_cpu_with_userprofile, cpu_autosave_handle "
                    "and platform_autosave_handle cannot load the vendor library",
     .entry_points = "dlopen dlsym"},
#endif
    {.subsystem = kFrame, .what = "display library", .path = "libqdutils.so", .thing = Library, .need = Required,
     .access = Exists, .functions = "platform_set_dfps_mode, configure_dfps_enable, configure_dfps_rate",
     .consequence = "the driver library does not load without it (every function "
                    "is missing); platform_set_dfps_mode, configure_dfps_enable "
                    "and configure_dfps_rate requests do not reach the panel",
     .entry_points = "_ZN7qdutils23configureDynRefreshRateEjj"},
    {.subsystem = kFrame, .what = "the caller's privilege", .path = "privilege", .thing = Privilege, .need = Optional,
     .access = Exists, .functions = kPrivileged,
     .consequence = "not root (real user id other than 0): zram_swap_set_global_swappiness, "
                    "platform_set_cpu_powermode and platform_set_cpu_custprofile become requests "
                    "to tqd_init; set_cpu_powermode_exp answers -1, action_before_set_profile "
                    "and action_after_set_profile log their root message"},

    // ---- Kernel log and vendor devices ----
    {.subsystem = kDevices, .what = "kernel log", .path = "/dev/kmsg", .thing = LogDevice, .need = Required,
     .access = Write, .functions = "klogging",
     .consequence = "klogging writes nothing: kernel-log records (the "
                    "zram, swap, VM, cgroup and device messages) are lost",
     .described = Kmsg},
    {.subsystem = kDevices, .what = "device directory", .path = "/dev", .thing = Directory, .need = Required,
     .access = Read, .functions = "wsevent_device_init, memsw_state_device_init",
     .consequence = "wsevent_device_init and memsw_state_device_init answer -1 (\"Cannot access /dev dir for read.\")",
     .described = Dir},
    {.subsystem = kDevices, .what = "vendor device directory", .path = "/dev/pradix", .thing = ListedDirectory,
     .need = Optional, .access = Read, .functions = "wsevent_device_init, memsw_state_device_init",
     .consequence = "wsevent_device_init and memsw_state_device_init find only the flat vendor nodes",
     .described = Dir},
    {.subsystem = kDevices, .what = "wsevents device (flat)", .path = "/dev/pradix_wsevents", .thing = Device,
     .need = OneOf, .access = WriteOwner, .functions = kWsevents, .consequence = kWseventsLost, .described = Wsevents,
     .group = "wsevents device", .member = &kWseventsFlat},
    {.subsystem = kDevices, .what = "wsevents device (nested)", .path = "/dev/pradix/wsevents", .thing = Device,
     .need = OneOf, .access = WriteOwner, .functions = kWsevents, .consequence = kWseventsLost, .described = Wsevents,
     .group = "wsevents device", .member = &kWseventsNested},
    {.subsystem = kDevices, .what = "memsw_state device (flat)", .path = "/dev/pradix_memsw_state", .thing = Device,
     .need = OneOf, .access = ReadOwner, .functions = kMemsw, .consequence = kMemswLost, .described = Memsw,
     .group = "memsw_state device", .member = &kMemswFlat},
    {.subsystem = kDevices, .what = "memsw_state device (nested)", .path = "/dev/pradix/memsw_state", .thing = Device,
     .need = OneOf, .access = ReadOwner, .functions = kMemsw, .consequence = kMemswLost, .described = Memsw,
     .group = "memsw_state device", .member = &kMemswNested},

    // ---- zram and swap ----
    {.subsystem = kSwap, .what = "block devices", .path = "/sys/block/", .thing = Directory, .need = Required,
     .access = Read, .functions = "supported_zram_devices, zram_try_config_devices",
     .consequence = "supported_zram_devices answers 0 and zram_try_config_devices "
                    "-1 (\"Cannot find zram device support\")",
     .described = Dir},
    {.subsystem = kSwap, .what = "zram size", .path = "/sys/block/zram<N>/disksize", .thing = Node, .need = Required,
     .access = ReadWrite, .functions = "zram_try_config_devices",
     .consequence = "zram_try_config_devices answers -1 at this device: it and the devices after it are not sized",
     .numbers = ZramDevices, .described = Zram},
    {.subsystem = kSwap, .what = "zram compression", .path = "/sys/block/zram<N>/comp_algorithm", .thing = Node,
     .need = Optional, .access = Read, .functions = "", .consequence = "(not used by the library)",
     .numbers = ZramDevices},
    {.subsystem = kSwap, .what = "zram use", .path = "/sys/block/zram<N>/mm_stat", .thing = Node, .need = Optional,
     .access = Read, .functions = "", .consequence = "(not used by the library)", .numbers = ZramDevices},
    {.subsystem = kSwap, .what = "zram block device", .path = "/dev/block/zram<N>", .thing = BlockDevice,
     .need = Optional, .access = Write, .functions = "zram_swap_activate, zram_swap_deactivate",
     .consequence = "zram_swap_activate and zram_swap_deactivate answer -1 (\"Device[%s] access "
                    "error\"; without write access zram_swap_activate cannot write the swap header)",
     .numbers = ZramDevices},
    {.subsystem = kSwap, .what = "swap areas", .path = "/proc/swaps", .thing = Node, .need = Required, .access = Read,
     .functions = "zram_swap_activate",
     .consequence = "zram_swap_activate cannot tell a device already swapped on: its header cannot be "
                    "opened (the device is busy), so it answers -1 instead of 0; nothing is written"},
    {.subsystem = kSwap, .what = "swappiness", .path = "/proc/sys/vm/swappiness", .thing = Node, .need = Required,
     .access = Write, .functions = "zram_swap_set_global_swappiness, zram_swap_extra_sysctl",
     .consequence = "zram_swap_set_global_swappiness (as root) and "
                    "zram_swap_extra_sysctl answer -1: vm.swappiness is not set",
     .described = Contents},
    {.subsystem = kSwap, .what = "page cluster", .path = "/proc/sys/vm/page-cluster", .thing = Node, .need = Required,
     .access = Write, .functions = "zram_swap_extra_sysctl",
     .consequence = "zram_swap_extra_sysctl answers -1: vm.page-cluster is not set, and neither is vm.swappiness",
     .described = Contents},

    // ---- Control groups ----
    {.subsystem = kCgroup, .what = "cgroup root", .path = "/sys/fs/cgroup", .thing = Directory, .need = Required,
     .access = Mount, .functions = "cgroup_try_mount_cgroup, cgroup_try_mount_cgroup_freezer",
     .consequence = "cgroup_try_mount_cgroup answers -1: the tmpfs root is not mounted; "
                    "cgroup_try_mount_cgroup_freezer cannot make the freezer directory",
     .described = Dir},
    {.subsystem = kCgroup, .what = "memory controller", .path = "/sys/fs/cgroup/memory", .thing = Directory,
     .need = Created, .access = Mount, .functions = "cgroup_supported, cgroup_try_mount_cgroup",
     .consequence = "cgroup_supported answers 0 and cgroup_try_mount_cgroup cannot make the memory controller",
     .described = Dir},
    {.subsystem = kCgroup, .what = "memory limit", .path = "/sys/fs/cgroup/memory/memory.limit_in_bytes", .thing = Node,
     .need = Required, .access = Exists, .functions = "cgroup_supported",
     .consequence = "cgroup_supported answers 0 (memory control is not supported)", .described = Contents},
    {.subsystem = kCgroup, .what = "memory task list", .path = "/sys/fs/cgroup/memory/tasks", .thing = Node,
     .need = Required, .access = Owner, .functions = "cgroup_basic_config",
     .consequence = "cgroup_basic_config answers -1: the memory task list is not opened to group 1000",
     .described = Empty},
    {.subsystem = kCgroup, .what = "charge moving", .path = "/sys/fs/cgroup/memory/memory.move_charge_at_immigrate",
     .thing = Node, .need = Required, .access = Write, .functions = "cgroup_basic_config",
     .consequence = "cgroup_basic_config answers -1: charges do not move with the tasks", .described = Contents},
    {.subsystem = kCgroup, .what = "freezer controller", .path = "/sys/fs/cgroup/freezer", .thing = Directory,
     .need = Created, .access = Mount, .functions = "cgroup_freezer_supported, cgroup_try_mount_cgroup_freezer",
     .consequence = "cgroup_freezer_supported answers 0 and "
                    "cgroup_try_mount_cgroup_freezer cannot make the freezer controller",
     .described = Dir},
    {.subsystem = kCgroup, .what = "freezer task list", .path = "/sys/fs/cgroup/freezer/tasks", .thing = Node,
     .need = Required, .access = Owner, .functions = "cgroup_freezer_supported, cgroup_basic_freezer_config",
     .consequence = "cgroup_freezer_supported answers 0 and cgroup_basic_freezer_config "
                    "-1: the freezer task list is not opened to group 1000",
     .described = Empty},

    // ---- Power profiles ----
    {.subsystem = kPower, .what = "system data directory", .path = "/data/system", .thing = Directory, .need = Required,
     .access = Exists, .functions = "init_device_powerstate",
     .consequence = "init_device_powerstate cannot make the profile directory", .described = Dir},
    {.subsystem = kPower, .what = "profile directory", .path = "/data/system/tqd/", .thing = Directory, .need = Created,
     .access = Read, .functions = "init_device_powerstate, platform_set_cpu_custprofile",
     .consequence = "platform_set_cpu_custprofile answers -1: custom profiles cannot be applied", .described = Dir},
    {.subsystem = kPower, .what = "custom profile", .path = "/data/system/tqd/<NAME>", .thing = Node, .need = Optional,
     .access = Read, .functions = "platform_set_cpu_custprofile",
     .consequence = "platform_set_cpu_custprofile has no custom profile to apply", .numbers = Files,
     .described = Contents},
    {.subsystem = kPower, .what = "big-cluster frequency cap",
     .path = "/sys/module/msm_performance/parameters/cpu_max_freq", .thing = Node, .need = Required, .access = Write,
     .functions = kModes,
     .consequence = "platform_set_cpu_powermode and set_cpu_powermode_exp do not lift "
                    "the big cluster's frequency cap (the mode still counts as applied)",
     .described = Contents},
    {.subsystem = kPower, .what = "governor sample time",
     .path = "/sys/devices/system/cpu/cpu4/cpufreq/interactive/min_sample_time", .thing = Node, .need = Required,
     .access = Write, .functions = kModesAndProfiles,
     .consequence = "platform_set_cpu_powermode, set_cpu_powermode_exp and the profiles "
                    "of platform_set_cpu_custprofile and set_cpu_with_userprofile do "
                    "not set the interactive governor's sample time",
     .described = Contents},
    {.subsystem = kPower, .what = "most online big cores", .path = "/sys/devices/system/cpu/cpu4/core_ctl/max_cpus",
     .thing = Node, .need = Required, .access = ReadWrite, .functions = kCoreLimits,
     .consequence = "platform_set_cpu_powermode, set_cpu_powermode_exp and profile lines of "
                    "platform_set_cpu_custprofile and set_cpu_with_userprofile that name "
                    "its path do not set the big cores' upper limit; cpu_autosave_handle "
                    "and platform_autosave_handle read -1 and never cap the big cores",
     .described = Contents},
    {.subsystem = kPower, .what = "fewest online big cores", .path = "/sys/devices/system/cpu/cpu4/core_ctl/min_cpus",
     .thing = Node, .need = Required, .access = ReadWrite, .functions = kCoreLimits,
     .consequence = "platform_set_cpu_powermode, set_cpu_powermode_exp and profile lines of "
                    "platform_set_cpu_custprofile and set_cpu_with_userprofile that name its path do not set the big "
                    "cores' lower limit; cpu_autosave_handle and platform_autosave_handle read -1 and never lower it",
     .described = Contents},
    {.subsystem = kPower, .what = "core offline delay",
     .path = "/sys/devices/system/cpu/cpu4/core_ctl/offline_delay_ms", .thing = Node, .need = Required, .access = Write,
     .functions = kProfiles,
     .consequence = "platform_set_cpu_custprofile and set_cpu_with_userprofile "
                    "do not apply profile lines naming offline_delay_ms",
     .described = Contents},
    {.subsystem = kPower, .what = "core task threshold", .path = "/sys/devices/system/cpu/cpu4/core_ctl/task_thres",
     .thing = Node, .need = Required, .access = Write, .functions = kProfiles,
     .consequence = "platform_set_cpu_custprofile and set_cpu_with_userprofile "
                    "do not apply profile lines naming task_thres",
     .described = Contents},
    {.subsystem = kPower, .what = "GPU clock cap", .path = "/sys/class/kgsl/kgsl-3d0/max_gpuclk", .thing = Node,
     .need = Required, .access = Write, .functions = kModesAndProfiles,
     .consequence = "platform_set_cpu_powermode, set_cpu_powermode_exp and the profiles "
                    "of platform_set_cpu_custprofile and set_cpu_with_userprofile do "
                    "not set the GPU clock cap (the mode still counts as applied)",
     .described = Contents},
    {.subsystem = kPower, .what = "current profile", .path = "persist.sys.oxbow.power_profile", .thing = Property,
     .need = Optional, .access = ReadWrite,
     .functions = "init_device_powerstate, platform_set_cpu_powermode, platform_set_cpu_custprofile",
     .consequence = "unset: init_device_powerstate starts the current profile as \"middle\"",
     .described = PropertyValue},
    {.subsystem = kPower, .what = "service requests", .path = "ctl.start", .thing = ServiceRequest, .need = Optional,
     .access = Write, .functions = kRequesting,
     .consequence = "zram_swap_set_global_swappiness, platform_set_cpu_powermode and "
                    "platform_set_cpu_custprofile of an unprivileged host request tqd_init through it"},
    {.subsystem = kPower, .what = "companion service tqd_init", .path = "init.svc.tqd_init", .thing = Property,
     .need = Optional, .access = Read, .functions = kRequesting,
     .consequence = "unset: tqd_init is not declared, so the requests of "
                    "zram_swap_set_global_swappiness, platform_set_cpu_powermode and "
                    "platform_set_cpu_custprofile of an unprivileged host start no service"},

    // ---- Big-core auto-adjust ----
    {.subsystem = kAdjust, .what = "vendor library name", .path = "ro.vendor.extension_library", .thing = Property,
     .need = Required, .access = Read, .functions = kCoreCounts,
     .consequence = "platform_set_cpu_custprofile, set_cpu_with_userprofile, cpu_autosave_handle and "
                    "platform_autosave_handle make no core-count request (\"no vendor lib support\")",
     .described = PropertyValue},
    {.subsystem = kAdjust, .what = "vendor performance library", .path = "ro.vendor.extension_library",
     .thing = VendorLibrary, .need = Required, .access = Exists, .functions = kCoreCounts,
     .consequence = "platform_set_cpu_custprofile, set_cpu_with_userprofile, "
                    "cpu_autosave_handle and platform_autosave_handle make no core-count request",
     .entry_points = "perf_lock_acq perf_lock_rel"},
    {.subsystem = kAdjust, .what = "big core online", .path = "/sys/devices/system/cpu/cpu<N>/online", .thing = Node,
     .need = Required, .access = Read, .functions = kAutosave,
     .consequence = "cpu_autosave_handle and platform_autosave_handle count this core as offline", .numbers = BigCores,
     .described = Contents},
    {.subsystem = kAdjust, .what = "big-cluster frequency",
     .path = "/sys/devices/system/cpu/cpu<N>/cpufreq/scaling_cur_freq", .thing = Node, .need = Required, .access = Read,
     .functions = kAutosave,
     .consequence = "cpu_autosave_handle and platform_autosave_handle read -1, which counts as low: the lower "
                    "limit of online big cores may still be lowered, and the upper limit is never capped",
     .numbers = FirstOnlineBigCore, .described = Contents},

    // ---- Display ----
    {.subsystem = kDisplay, .what = "panel information", .path = "/sys/class/graphics/fb0/msm_fb_panel_info",
     .thing = Node, .need = Required, .access = Read,
     .functions = "init_device_powerstate, init_device_dfps_state, platform_set_dfps_mode",
     .consequence = "init_device_powerstate and init_device_dfps_state find no refresh-rate "
                    "range: platform_set_dfps_mode answers \"platform not support\"",
     .described = Contents},
    {.subsystem = kDisplay, .what = "CABC mode", .path = "persist.sys.display_cabc", .thing = Property,
     .need = Optional, .access = ReadWrite, .functions = "init_device_powerstate, platform_set_lcd_mode",
     .consequence = "unset: init_device_powerstate starts CABC as \"1\" (ui)", .described = PropertyValue},

    // ---- Device information ----
    {.subsystem = kInfo, .what = "battery state of charge", .path = "/sys/class/power_supply/bms/capacity",
     .thing = Node, .need = Required, .access = Read, .functions = "get_current_battery_uAh",
     .consequence = "get_current_battery_uAh answers 0", .described = Contents},
    {.subsystem = kInfo, .what = "battery design capacity", .path = "/sys/class/power_supply/bms/charge_full_design",
     .thing = Node, .need = Required, .access = Read, .functions = "get_current_battery_uAh",
     .consequence = "get_current_battery_uAh answers 0", .described = Contents},
    {.subsystem = kInfo, .what = "CPUs", .path = "/sys/devices/system/cpu", .thing = Directory, .need = Required,
     .access = Read, .functions = "get_available_frequencies, get_available_governors",
     .consequence = "get_available_frequencies and get_available_governors find no CPU's lists", .described = Dir},
    {.subsystem = kInfo, .what = "CPU frequencies",
     .path = "/sys/devices/system/cpu/cpu<N>/cpufreq/scaling_available_frequencies", .thing = Node, .need = Required,
     .access = Read, .functions = "get_available_frequencies",
     .consequence = "get_available_frequencies cannot read this CPU's list", .numbers = EveryCpu,
     .described = Contents},
    {.subsystem = kInfo, .what = "CPU governors",
     .path = "/sys/devices/system/cpu/cpu<N>/cpufreq/scaling_available_governors", .thing = Node, .need = Required,
     .access = Read, .functions = "get_available_governors",
     .consequence = "get_available_governors cannot read this CPU's list", .numbers = EveryCpu, .described = Contents},
    // Not read by the library: the rest of the phone's CPU state, for the simulator.
    {.subsystem = kInfo, .what = "CPU online", .path = "/sys/devices/system/cpu/cpu<N>/online", .thing = Node,
     .need = Optional, .access = Read, .functions = "", .consequence = "(not used by the library)",
     .numbers = OtherCpus, .described = Contents},
    {.subsystem = kInfo, .what = "CPU governor", .path = "/sys/devices/system/cpu/cpu<N>/cpufreq/scaling_governor",
     .thing = Node, .need = Optional, .access = Read, .functions = "", .consequence = "(not used by the library)",
     .numbers = EveryCpu, .described = Contents},
    {.subsystem = kInfo, .what = "CPU frequency", .path = "/sys/devices/system/cpu/cpu<N>/cpufreq/scaling_cur_freq",
     .thing = Node, .need = Optional, .access = Read, .functions = "", .consequence = "(not used by the library)",
     .numbers = OtherThanFirstOnlineBig, .described = Contents},
    {.subsystem = kInfo, .what = "GPU clock", .path = "/sys/class/kgsl/kgsl-3d0/gpuclk", .thing = Node,
     .need = Optional, .access = Read, .functions = "", .consequence = "(not used by the library)",
     .described = Contents},
};

// The headings in the order their sections have in the table. A new heading constant has to be
// added here as well as to its rows, or code that walks the headings would pass those rows by.
constexpr const char *kSubsystems[] = {kFrame, kDevices, kSwap, kCgroup, kPower, kAdjust, kDisplay, kInfo};

}  // namespace

// A view of the static array, not a copy: it stays valid for the whole run, and its length depends
// on which conditional rows were compiled in.
std::span<const Dependency> table() { return kTable; }
// Neither the pointers nor the characters behind them can be changed through this view.
std::span<const char *const> subsystems() { return kSubsystems; }

// Splits a row's function list into names, keeping their order and any duplicates. The pointer
// must not be null, because a std::string is built from it. The text "every function" has no
// separator and comes back as a single entry, which is a phrase and not the name of a function.
std::vector<std::string> function_names(const char *functions) {
    std::vector<std::string> out;
    // The names are cut from this copy and own their text, so the result does not depend on how
    // long the argument lives.
    const std::string all = functions;
    // An empty list never enters the loop, so rows the library does not use give no names instead
    // of one empty name. The position is moved at the bottom of the body.
    for (size_t at = 0; at < all.size();) {
        // Looks for comma and blank together; "a,b" would stay one name. For kAutosave the first
        // search from 0 finds 19, the length of cpu_autosave_handle.
        size_t end = all.find(", ", at);
        // No separator left means this is the last name, which runs to the end of the text. The
        // replacement is needed for the step below: npos + 2 wraps round to 1, and the loop would
        // start over inside the first name and never finish.
        if (end == std::string::npos) end = all.size();
        // The length leaves the separator out. In kAutosave the second name starts at 21 and ends
        // at 45, so 24 characters are taken.
        out.push_back(all.substr(at, end - at));
        // Steps over the two separator characters, so the position grows by at least 2 each time.
        // After the last name it lands past the end, 47 for a text of 45, which is why the loop
        // tests with less-than and not for equality.
        at = end + 2;
    }
    return out;
}

}  // namespace ardunctl::dependencies
