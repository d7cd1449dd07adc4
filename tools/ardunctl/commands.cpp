/*
 * Turns the words of a command line into a library call or a stored data object, driven by one
 * constant table. parse finds the row for the words and converts the rest into Args by the row's
 * parameter list; run_command then does the start-up call where the row asks for it and hands over
 * to the row's handler, and judge reads a result by the row's rule. The help and the list of
 * symbols a command touches come from the same rows. Args carry values in parameter order without
 * names, so a row's params and its run function have to agree.
 */
#include "commands.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "handlers.h"
#include "support/number.h"

namespace ardunctl {
namespace {

using namespace handlers;  // the table names them

// ---- The table -----------------------------------------------------------------------------------

constexpr Param kInt(const char *name) { return {name, Kind::Int}; }
// Like its neighbours, sets just the name and the kind; the other members of Param keep their
// defaults. A parameter that is optional, repeated or limited is spelled out with designated
// initializers instead.
constexpr Param kInt64(const char *name) { return {name, Kind::Int64}; }
constexpr Param kText(const char *name) { return {name, Kind::Text}; }
// Takes zero or more words. Being repeated, it swallows all words that are left, so it has to
// stand last in a parameter list: "autosave 500 1 0" gives DURATION 500 and the states 1 and 0.
constexpr Param kStates = {.name = "STATE", .kind = Kind::Int, .optional = true, .repeated = true};
// Any text reaches the library (an unprivileged caller forwards it); the
// names are for the hint when a mode fails.
constexpr Param kMode = {.name = "MODE", .kind = Kind::Text, .choices = "high|middle|low"};
// Accepts either a plain number, stored in Arg::number, or "@3", stored in Arg::line; a handler
// has to look at both.
constexpr Param kFd = {.name = "FD", .kind = Kind::Descriptor};

// Row order counts: find takes the first match, and a row without a word matches its group
// whatever follows, so such a row would hide later rows of the same group. Designated initializers
// must follow the order in which Command declares its members, or the row does not compile.
// changes_machine is written out just where it is false, so a new read-only command has to say so.
// The call rows leave powerstate out, even where the friendlier row for the same function sets it,
// and they mostly carry no help; the data rows name an object in place of a function.
constexpr Command kCommands[] = {
    // Memory.
    {.group = "zram", .word = "count", .function = "supported_zram_devices", .rule = Rule::Answer,
     .run = call_void, .help = "count the zram devices", .changes_machine = false},
    {.group = "zram", .word = "config", .params = {kInt("SIZE_MB"), kInt("COUNT")},
     .function = "zram_try_config_devices", .rule = Rule::Zero, .run = call_int_int,
     .help = "size the first COUNT zram devices to SIZE_MB MiB together"},
    {.group = "swap", .word = "on", .params = {kText("PATH")}, .function = "zram_swap_activate", .rule = Rule::Zero,
     .run = call_text, .help = "write a swap header on the block device and switch swap on"},
    {.group = "swap", .word = "off", .params = {kText("PATH")}, .function = "zram_swap_deactivate",
     .rule = Rule::Zero, .run = call_text, .help = "switch swap off"},
    {.group = "vm", .word = "swappiness", .params = {kInt("N")}, .function = "zram_swap_set_global_swappiness",
     .rule = Rule::Zero, .run = call_int, .help = "set vm.swappiness (unprivileged: a service request)"},
    {.group = "vm", .word = "extra", .params = {kInt("N")}, .function = "zram_swap_extra_sysctl",
     .rule = Rule::Zero, .run = call_int, .help = "set vm.page-cluster to 0, then vm.swappiness"},
    {.group = "cgroup", .word = "probe", .function = "cgroup_supported", .rule = Rule::Answer, .run = call_void,
     .help = "1 when the memory controller is there", .changes_machine = false},
    {.group = "cgroup", .word = "probe-freezer", .function = "cgroup_freezer_supported", .rule = Rule::Answer,
     .run = call_void, .help = "1 when the freezer controller is there", .changes_machine = false},
    {.group = "cgroup", .word = "mount", .function = "cgroup_try_mount_cgroup", .rule = Rule::Zero,
     .run = call_void, .help = "mount the tmpfs root and the memory controller"},
    {.group = "cgroup", .word = "mount-freezer", .function = "cgroup_try_mount_cgroup_freezer",
     .rule = Rule::Zero, .run = call_void, .help = "mount the freezer controller"},
    {.group = "cgroup", .word = "config", .function = "cgroup_basic_config", .rule = Rule::One, .run = call_void,
     .help = "open the memory task list to group 1000, move charges (1 is success)"},
    {.group = "cgroup", .word = "config-freezer", .function = "cgroup_basic_freezer_config", .rule = Rule::Zero,
     .run = call_void, .help = "open the freezer task list to group 1000"},

    // Power.
    {.group = "power", .word = "init", .function = "init_device_powerstate", .rule = Rule::Zero,
     .run = power_init, .help = "the host's start-up call: profile record, CABC state, refresh-rate range"},
    {.group = "power", .word = "mode", .params = {kMode}, .function = "platform_set_cpu_powermode",
     .rule = Rule::Zero, .run = call_text, .help = "switch to the built-in mode high, middle or low",
     .powerstate = true},
    {.group = "power", .word = "apply", .params = {kMode}, .function = "set_cpu_powermode_exp",
     .rule = Rule::Zero, .run = call_text, .help = "write the mode's node list directly (root only)",
     .powerstate = true},
    {.group = "power", .word = "profile", .params = {kText("NAME")}, .function = "platform_set_cpu_custprofile",
     .rule = Rule::Zero, .run = call_text, .help = "apply the custom profile /data/system/tqd/NAME",
     .powerstate = true},
    {.group = "power", .word = "profile-file", .params = {kText("PATH")}, .function = "set_cpu_with_userprofile",
     .rule = Rule::Zero, .run = call_text, .help = "apply the profile file at PATH", .powerstate = true},
    {.group = "power", .word = "param", .params = {kText("NAME")}, .function = "get_cpu_param_path",
     .rule = Rule::NonNull, .run = power_param, .help = "the node path of a profile parameter name",
     .powerstate = true},
    {.group = "power", .word = "bsp", .function = "profile_bsp_support", .rule = Rule::Answer, .run = call_void,
     .help = "ask the board hook (0: the library applies modes itself)", .powerstate = true},
    {.group = "power", .word = "before-hook", .function = "action_before_set_profile", .rule = Rule::Zero,
     .run = call_void, .help = "run the hook before a mode is written", .powerstate = true},
    {.group = "power", .word = "after-hook", .function = "action_after_set_profile", .rule = Rule::Zero,
     .run = call_void, .help = "run the hook after a mode is written", .powerstate = true},
    {.group = "autosave", .params = {kInt("DURATION"), kStates}, .function = "platform_autosave_handle",
     .rule = Rule::Zero, .run = autosave, .help = "report CPU states (one per CPU) to the big-core auto-adjust"},
    {.group = "autosave-cpu", .params = {kInt("DURATION"), kStates}, .function = "cpu_autosave_handle",
     .rule = Rule::Zero, .run = autosave, .help = "the same through cpu_autosave_handle"},

    // Display.
    {.group = "dfps", .word = "off", .function = "platform_set_dfps_mode", .rule = Rule::Zero, .run = call_text,
     .help = "refresh-rate control off", .fixed = "off", .powerstate = true},
    {.group = "dfps", .word = "low", .function = "platform_set_dfps_mode", .rule = Rule::Zero, .run = call_text,
     .help = "the panel's lowest rate", .fixed = "low", .powerstate = true},
    {.group = "dfps", .word = "normal", .function = "platform_set_dfps_mode", .rule = Rule::Zero,
     .run = call_text, .help = "the panel's highest rate", .fixed = "normal", .powerstate = true},
    {.group = "dfps", .word = "mode", .params = {kText("MODE")}, .function = "platform_set_dfps_mode",
     .rule = Rule::Zero, .run = call_text, .help = "any mode text", .powerstate = true},
    {.group = "dfps", .word = "init", .function = "init_device_dfps_state", .rule = Rule::Answer,
     .run = dfps_init, .help = "read the panel-info file and show the range", .changes_machine = false},
    {.group = "dfps", .word = "enable", .function = "configure_dfps_enable", .rule = Rule::Answer,
     .run = dfps_enable, .help = "switch control on (op 0)", .fixed = "on", .powerstate = true},
    {.group = "dfps", .word = "disable", .function = "configure_dfps_enable", .rule = Rule::Answer,
     .run = dfps_enable, .help = "switch control off (op 1)", .fixed = "off", .powerstate = true},
    {.group = "dfps", .word = "rate", .params = {{.name = "RATE", .kind = Kind::UInt}},
     .function = "configure_dfps_rate", .rule = Rule::Answer, .run = dfps_rate,
     .help = "send a rate while control is on (op 2)", .powerstate = true},
    {.group = "lcd", .word = "ui", .function = "platform_set_lcd_mode", .rule = Rule::Zero, .run = call_text,
     .help = "CABC for user-interface content", .fixed = "ui", .powerstate = true},
    {.group = "lcd", .word = "still", .function = "platform_set_lcd_mode", .rule = Rule::Zero, .run = call_text,
     .help = "CABC for still pictures", .fixed = "still", .powerstate = true},
    {.group = "lcd", .word = "movie", .function = "platform_set_lcd_mode", .rule = Rule::Zero, .run = call_text,
     .help = "CABC for moving pictures", .fixed = "movie", .powerstate = true},
    {.group = "lcd", .word = "mode", .params = {kText("KIND")}, .function = "platform_set_lcd_mode",
     .rule = Rule::Zero, .run = call_text, .help = "any content kind", .powerstate = true},

    // Information.
    {.group = "info", .word = "freqs", .params = {kText("PATH")}, .function = "get_available_frequencies",
     .rule = Rule::NonNegative, .run = info_frequencies, .help = "the frequencies a cpufreq list file names",
     .changes_machine = false},
    {.group = "info", .word = "governors", .params = {kText("PATH")}, .function = "get_available_governors",
     .rule = Rule::NonNegative, .run = info_governors, .help = "the governors a cpufreq list file names",
     .changes_machine = false},
    {.group = "info", .word = "battery", .function = "get_current_battery_uAh", .rule = Rule::Answer,
     .run = call_void, .help = "the charge left, in uAh", .changes_machine = false},
    {.group = "info", .word = "gpufreq-max", .function = "set_gpufreq_max", .rule = Rule::Answer,
     .run = call_void, .help = "the GPU frequency-cap placeholder", .changes_machine = false},
    {.group = "info", .word = "cpufreq-max", .function = "set_cpufreq_max", .rule = Rule::Answer,
     .run = call_void, .help = "the CPU frequency-cap placeholder", .changes_machine = false},

    // Logs and vendor devices.
    {.group = "log", .word = "kmsg", .params = {kInt("LEVEL"), kText("TEXT")}, .function = "klogging",
     .rule = Rule::Answer, .run = log_kmsg, .help = "write a kernel-log record with tag ardunctl"},
    {.group = "log", .word = "wsevent", .params = {kInt("PRIO"), kText("TAG"), kText("TEXT")},
     .function = "wsevent_log_buf_write", .rule = Rule::NonNegative, .run = log_wsevent,
     .help = "send a wsevents record (the result is its byte count)"},
    {.group = "log", .word = "wsevent-print", .params = {kInt("PRIO"), kText("TAG"), kText("TEXT")},
     .function = "wsevent_log_buf_print", .rule = Rule::NonNegative, .run = log_wsevent_print,
     .help = "the same through the formatting entry point"},
    {.group = "devices", .word = "init",
     .params = {{.name = "DEVICE", .kind = Kind::Choice, .optional = true, .choices = "wsevents|memsw"}},
     .function = "wsevent_device_init", .rule = Rule::Zero, .run = devices_init,
     .help = "discover the vendor devices (both, or the one named) and hand them to user and group 1000",
     .also = "memsw_state_device_init"},
    {.group = "devices", .word = "open",
     .params = {{.name = "FLAGS", .kind = Kind::Choice, .optional = true, .choices = "rdonly|wronly|rdwr"}},
     .function = "wsevent_device_open", .rule = Rule::NonNegative, .run = devices_open,
     .help = "open the wsevents device (default wronly)", .yields_descriptor = true},

    // Memory-pressure thresholds.
    {.group = "memsw", .word = "arm", .params = {kInt64("MEM"), kInt64("SWAP")}, .function = "memsw_state_event_init",
     .rule = Rule::NonNegative, .run = memsw_arm_command, .help = "arm both thresholds and open the event descriptor",
     .yields_descriptor = true},
    {.group = "memsw", .word = "get", .function = "memsw_state_get_threshold", .rule = Rule::NonNegative,
     .run = memsw_get, .help = "read both thresholds", .changes_machine = false},
    {.group = "memsw", .word = "set", .params = {kInt64("MEM"), kInt64("SWAP")},
     .function = "memsw_state_set_threshold", .rule = Rule::NonNegative, .run = memsw_set,
     .help = "set both thresholds"},
    {.group = "memsw", .word = "change", .params = {kFd, kInt64("NEW_MEM")},
     .function = "memsw_state_update_threshold", .rule = Rule::NonNegative, .run = raw_update_threshold,
     .help = "change the memory threshold on an armed descriptor (@LINE: the one that line opened)"},
    {.group = "memsw", .word = "poll", .params = {kFd}, .function = "poll_memsw_state_event",
     .rule = Rule::NonNegative, .run = raw_poll, .help = "wait up to 5 s for an event on an armed descriptor"},
    {.group = "memsw", .word = "update", .params = {kInt64("MEM"), kInt64("SWAP"), kInt64("NEW_MEM")},
     .function = "memsw_state_update_threshold", .rule = Rule::NonNegative, .run = memsw_update,
     .help = "arm, then change the memory threshold on the new descriptor", .also = "memsw_state_event_init"},
    {.group = "memsw", .word = "watch", .params = {kInt64("MEM"), kInt64("SWAP"), {"POLLS", Kind::Int, true}},
     .function = "poll_memsw_state_event", .rule = Rule::NonNegative, .run = memsw_watch,
     .help = "arm, then wait for events (POLLS waits of up to 5 s, default 1)", .also = "memsw_state_event_init"},

    // One command per export with its own parameters and nothing before it:
    // what a recorded call replays as.
    {.group = "call", .word = "klogging", .params = {kInt("LEVEL"), kText("TAG"), kText("TEXT")},
     .function = "klogging", .rule = Rule::Answer, .run = raw_klogging, .help = "klogging(LEVEL, TAG, \"%s\", TEXT)"},
    {.group = "call", .word = "wsevent_device_init", .function = "wsevent_device_init", .rule = Rule::Zero,
     .run = call_void},
    {.group = "call", .word = "wsevent_device_open", .params = {kInt("FLAGS")}, .function = "wsevent_device_open",
     .rule = Rule::NonNegative, .run = raw_device_open, .yields_descriptor = true},
    {.group = "call", .word = "memsw_state_device_init", .function = "memsw_state_device_init",
     .rule = Rule::Zero, .run = call_void},
    {.group = "call", .word = "wsevent_log_buf_write", .params = {kInt("PRIO"), kText("TAG"), kText("TEXT")},
     .function = "wsevent_log_buf_write", .rule = Rule::NonNegative, .run = log_wsevent},
    {.group = "call", .word = "wsevent_log_buf_print", .params = {kInt("PRIO"), kText("TAG"), kText("TEXT")},
     .function = "wsevent_log_buf_print", .rule = Rule::NonNegative, .run = log_wsevent_print},
    {.group = "call", .word = "memsw_state_event_init", .params = {kInt64("MEM"), kInt64("SWAP")},
     .function = "memsw_state_event_init", .rule = Rule::NonNegative, .run = memsw_arm_command,
     .yields_descriptor = true},
    {.group = "call", .word = "memsw_state_get_threshold", .function = "memsw_state_get_threshold",
     .rule = Rule::NonNegative, .run = memsw_get, .changes_machine = false},
    {.group = "call", .word = "memsw_state_set_threshold", .params = {kInt64("MEM"), kInt64("SWAP")},
     .function = "memsw_state_set_threshold", .rule = Rule::NonNegative, .run = memsw_set},
    {.group = "call", .word = "memsw_state_update_threshold", .params = {kFd, kInt64("MEM")},
     .function = "memsw_state_update_threshold", .rule = Rule::NonNegative, .run = raw_update_threshold},
    {.group = "call", .word = "poll_memsw_state_event", .params = {kFd}, .function = "poll_memsw_state_event",
     .rule = Rule::NonNegative, .run = raw_poll},
    {.group = "call", .word = "supported_zram_devices", .function = "supported_zram_devices",
     .rule = Rule::Answer, .run = call_void, .changes_machine = false},
    {.group = "call", .word = "zram_try_config_devices", .params = {kInt("SIZE_MB"), kInt("COUNT")},
     .function = "zram_try_config_devices", .rule = Rule::Zero, .run = call_int_int},
    {.group = "call", .word = "zram_swap_activate", .params = {kText("PATH")}, .function = "zram_swap_activate",
     .rule = Rule::Zero, .run = call_text},
    {.group = "call", .word = "zram_swap_deactivate", .params = {kText("PATH")},
     .function = "zram_swap_deactivate", .rule = Rule::Zero, .run = call_text},
    {.group = "call", .word = "zram_swap_set_global_swappiness", .params = {kInt("N")},
     .function = "zram_swap_set_global_swappiness", .rule = Rule::Zero, .run = call_int},
    {.group = "call", .word = "zram_swap_extra_sysctl", .params = {kInt("N")}, .function = "zram_swap_extra_sysctl",
     .rule = Rule::Zero, .run = call_int},
    {.group = "call", .word = "cgroup_supported", .function = "cgroup_supported", .rule = Rule::Answer,
     .run = call_void, .changes_machine = false},
    {.group = "call", .word = "cgroup_freezer_supported", .function = "cgroup_freezer_supported",
     .rule = Rule::Answer, .run = call_void, .changes_machine = false},
    {.group = "call", .word = "cgroup_try_mount_cgroup", .function = "cgroup_try_mount_cgroup", .rule = Rule::Zero,
     .run = call_void},
    {.group = "call", .word = "cgroup_try_mount_cgroup_freezer", .function = "cgroup_try_mount_cgroup_freezer",
     .rule = Rule::Zero, .run = call_void},
    {.group = "call", .word = "cgroup_basic_freezer_config", .function = "cgroup_basic_freezer_config",
     .rule = Rule::Zero, .run = call_void},
    {.group = "call", .word = "cgroup_basic_config", .function = "cgroup_basic_config", .rule = Rule::One,
     .run = call_void},
    {.group = "call", .word = "init_device_powerstate", .function = "init_device_powerstate", .rule = Rule::Zero,
     .run = power_init},
    {.group = "call", .word = "platform_set_cpu_powermode", .params = {kText("MODE")},
     .function = "platform_set_cpu_powermode", .rule = Rule::Zero, .run = call_text},
    {.group = "call", .word = "set_cpu_powermode_exp", .params = {kText("MODE")}, .function = "set_cpu_powermode_exp",
     .rule = Rule::Zero, .run = call_text},
    {.group = "call", .word = "profile_bsp_support", .function = "profile_bsp_support", .rule = Rule::Answer,
     .run = call_void},
    {.group = "call", .word = "action_before_set_profile", .function = "action_before_set_profile",
     .rule = Rule::Zero, .run = call_void},
    {.group = "call", .word = "action_after_set_profile", .function = "action_after_set_profile",
     .rule = Rule::Zero, .run = call_void},
    {.group = "call", .word = "platform_set_cpu_custprofile", .params = {kText("NAME")},
     .function = "platform_set_cpu_custprofile", .rule = Rule::Zero, .run = call_text},
    {.group = "call", .word = "set_cpu_with_userprofile", .params = {kText("PATH")},
     .function = "set_cpu_with_userprofile", .rule = Rule::Zero, .run = call_text},
    {.group = "call", .word = "get_cpu_param_path", .params = {kText("NAME")}, .function = "get_cpu_param_path",
     .rule = Rule::NonNull, .run = power_param},
    {.group = "call", .word = "platform_autosave_handle", .params = {kInt("DURATION"), kStates},
     .function = "platform_autosave_handle", .rule = Rule::Zero, .run = autosave},
    {.group = "call", .word = "cpu_autosave_handle", .params = {kInt("DURATION"), kStates},
     .function = "cpu_autosave_handle", .rule = Rule::Zero, .run = autosave},
    {.group = "call", .word = "init_device_dfps_state", .function = "init_device_dfps_state", .rule = Rule::Answer,
     .run = dfps_init, .changes_machine = false},
    {.group = "call", .word = "configure_dfps_enable",
     .params = {{.name = "ENABLE", .kind = Kind::Choice, .choices = "0|1"}}, .function = "configure_dfps_enable",
     .rule = Rule::Answer, .run = dfps_enable},
    {.group = "call", .word = "configure_dfps_rate", .params = {{.name = "RATE", .kind = Kind::UInt}},
     .function = "configure_dfps_rate", .rule = Rule::Answer, .run = dfps_rate},
    {.group = "call", .word = "platform_set_dfps_mode", .params = {kText("MODE")},
     .function = "platform_set_dfps_mode", .rule = Rule::Zero, .run = call_text},
    {.group = "call", .word = "platform_set_lcd_mode", .params = {kText("KIND")},
     .function = "platform_set_lcd_mode", .rule = Rule::Zero, .run = call_text},
    {.group = "call", .word = "get_available_frequencies", .params = {kText("PATH")},
     .function = "get_available_frequencies", .rule = Rule::NonNegative, .run = info_frequencies,
     .changes_machine = false},
    {.group = "call", .word = "get_available_governors", .params = {kText("PATH")},
     .function = "get_available_governors", .rule = Rule::NonNegative, .run = info_governors,
     .changes_machine = false},
    {.group = "call", .word = "set_gpufreq_max", .function = "set_gpufreq_max", .rule = Rule::Answer,
     .run = call_void, .changes_machine = false},
    {.group = "call", .word = "set_cpufreq_max", .function = "set_cpufreq_max", .rule = Rule::Answer,
     .run = call_void, .changes_machine = false},
    {.group = "call", .word = "get_current_battery_uAh", .function = "get_current_battery_uAh",
     .rule = Rule::Answer, .run = call_void, .changes_machine = false},

    // The host's data objects: stored in this process, no call.
    {.group = "data", .word = "gModel", .params = {{.name = "TEXT", .kind = Kind::Text, .most = 91}},
     .run = set_model, .help = "the device model the host fills in", .changes_machine = false, .object = "gModel"},
    {.group = "data", .word = "gTotalMemoryKB", .params = {kInt64("KB")}, .run = set_int64,
     .help = "the host's total memory in KiB", .changes_machine = false, .object = "gTotalMemoryKB"},
    {.group = "data", .word = "gARPowerParams", .params = {{.name = "ADDRESS", .kind = Kind::Address}},
     .run = set_pointer, .help = "the host's power-parameter slot (a value the library never reads)",
     .changes_machine = false, .object = "gARPowerParams"},
    {.group = "data", .word = "gARMemoryParams", .params = {{.name = "ADDRESS", .kind = Kind::Address}},
     .run = set_pointer, .help = "the host's memory-parameter slot (a value the library never reads)",
     .changes_machine = false, .object = "gARMemoryParams"},
    {.group = "data", .word = "has_accuracy_battery_counter", .params = {{.name = "N", .kind = Kind::Byte}},
     .run = set_byte, .help = "the host's battery-counter flag", .changes_machine = false,
     .object = "has_accuracy_battery_counter"},
    {.group = "data", .word = "s_dfps_info", .params = {{.name = "MIN-MAX|null", .kind = Kind::Range}},
     .run = set_range, .help = "publish a refresh-rate range (the host's copy) or none",
     .changes_machine = false, .object = "s_dfps_info"},
    {.group = "data", .word = "s_dfps_feature", .params = {{.name = "N", .kind = Kind::Byte}}, .run = set_byte,
     .help = "nonzero enables refresh-rate control", .changes_machine = false, .object = "s_dfps_feature"},
};

// ---- Argument checks ------------------------------------------------------------------------------

struct Range {
    Kind kind;
    // Both are 64 bits wide, so the unsigned 32-bit limit fits without wrapping. It is also why an
    // address ends at 2^63-1: the converted number is held in an int64_t.
    int64_t low, high;
    // Ends the error text in parentheses: 300 for a Byte parameter called N gives "bad number for
    // N: '300' (from 0 to 255)".
    const char *what;
};
// One row for each kind that convert reads as a plain number. The first row doubles as the
// fallback of range_of, so it has to stay the 32-bit one. The descriptor row lets negative numbers
// through, so that a value such as -1 can be handed to a command.
constexpr Range kRanges[] = {
    {Kind::Int, INT32_MIN, INT32_MAX, "a 32-bit integer"},
    {Kind::UInt, 0, UINT32_MAX, "an unsigned 32-bit integer"},
    {Kind::Byte, 0, 255, "from 0 to 255"},
    {Kind::Int64, INT64_MIN, INT64_MAX, "a 64-bit integer"},
    {Kind::Address, 0, INT64_MAX, "an address from 0 to 2^63-1"},
    {Kind::Descriptor, INT32_MIN, INT32_MAX, "@LINE or a descriptor number"},
};

// Returns a reference into the constant table, so the result stays valid for the life of the
// process.
const Range &range_of(Kind kind) {
    for (const Range &r : kRanges) {
        if (r.kind == kind) return r;
    }
    // Text, Choice and Range have no row, but convert settles them before it asks. A new numeric
    // kind without a row would land here and be held to 32 bits without any message.
    return kRanges[0];
}

}  // namespace

// Tells whether the word equals one of the pieces between the '|' signs, whole and with the same
// case. The choices pointer must not be null, since a std::string is built from it: failure_hint
// tests for that first, while convert counts on each Choice parameter having a list. It is needed
// outside this file's unnamed namespace, which is therefore closed before it and reopened after
// it.
bool in_choices(const char *choices, const std::string &word) {
    const std::string all = choices;
    size_t start = 0;
    // The bound is inclusive so that an empty last piece is looked at too. For "0|1", of size 3,
    // the pieces start at 0 and 2; start then becomes 4 and the loop ends.
    while (start <= all.size()) {
        size_t end = all.find('|', start);
        // The last piece has no '|' after it and runs to the end of the list.
        if (end == std::string::npos) end = all.size();
        // The comparison covers the length as well, so "mid" does not pass for "middle", nor
        // "lower" for "low".
        if (all.compare(start, end - start, word) == 0 && end - start == word.size()) return true;
        start = end + 1;
    }
    return false;
}

namespace {

// Reads "MIN-MAX" or "null" into the argument: "48-60" gives low 48 and high 60. The two ends are
// not compared with each other here, so they arrive as typed. When it returns false, low, high and
// null are left as they were.
bool convert_range(const std::string &word, Arg &arg) {
    // No range is a value of its own, told apart by the flag; low and high then mean nothing.
    if (word == "null") {
        arg.null = true;
        return true;
    }
    // The first dash separates the ends, so a sign cannot be part of the minimum: "-5-60" would
    // split into an empty text and "5-60".
    const size_t dash = word.find('-');
    int64_t low = 0, high = 0;
    // The test for a missing dash has to come first. npos + 1 wraps to 0, so without it "60" would
    // be read twice and pass as the range 60-60.
    if (dash == std::string::npos || !parse_number(word.substr(0, dash), 0, UINT32_MAX, low) ||
        !parse_number(word.substr(dash + 1), 0, UINT32_MAX, high)) {
        return false;
    }
    // The casts lose nothing: both numbers were held to 0..UINT32_MAX just above.
    arg.low = static_cast<uint32_t>(low);
    arg.high = static_cast<uint32_t>(high);
    return true;
}

// "@LINE": the descriptor the call on that line returns (checked against the script later).
bool convert_line_reference(const std::string &word, Arg &arg) {
    int64_t line = 0;
    // The length test comes first: it guards word[0] and turns away a bare "@". Lines count from
    // 1, so "@0" is refused.
    if (word.size() < 2 || word[0] != '@' || !parse_number(word.substr(1), 1, INT32_MAX, line)) return false;
    // Stored apart from Arg::number, because the descriptor itself is not known until the call on
    // that line has run.
    arg.line = static_cast<size_t>(line);
    return true;
}

// Converts one word by its parameter's kind. The kinds with a form of their own are settled inside
// the switch; those that break out of it are read as numbers within their range. On false, error
// holds a complete message for the user; on true it is left alone.
bool convert(const Param &p, const std::string &word, Arg &arg, std::string &error) {
    // Kept for each kind, numbers included, since a text parameter has no other result and
    // failure_hint quotes it later.
    arg.text = word;
    switch (p.kind) {
        case Kind::Text:
            // A limit of 0 means none. The length is counted in bytes: gModel, with 91, takes a
            // text of 91 bytes and refuses one of 92.
            if (p.most == 0 || word.size() <= p.most) return true;
            error = std::string(p.name) + " holds at most " + std::to_string(p.most) + " characters";
            return false;
        case Kind::Choice:
            if (in_choices(p.choices, word)) return true;
            error = std::string(p.name) + " must be one of " + p.choices + ", not '" + word + "'";
            return false;
        case Kind::Range:
            if (convert_range(word, arg)) return true;
            error = std::string("bad range '") + word + "' (MIN-MAX, unsigned, or null)";
            return false;
        case Kind::Descriptor:
            // A leading '@' settles the form. "@x" is then reported as a bad line reference and
            // never reaches the number check, whose message would mislead.
            if (!word.empty() && word[0] == '@') {
                if (convert_line_reference(word, arg)) return true;
                error = "bad line reference '" + word + "' (@LINE, a line of the script)";
                return false;
            }
            // A descriptor without '@' is an ordinary number and is checked below with its own
            // range.
            break;
        default: break;
    }
    const Range &r = range_of(p.kind);
    if (parse_number(word, r.low, r.high, arg.number)) return true;
    error = std::string("bad number for ") + p.name + ": '" + word + "' (" + r.what + ")";
    return false;
}

// Walks the parameters and the words side by side, beginning at the first word after the command's
// name. Results are appended, so args should be empty at the call; after a failure it may hold the
// words converted before the bad one and must not be used. With first = 1, "autosave 500 1 0"
// fills three entries: one for DURATION and two for the states.
bool check_arguments(const Command &c, const std::vector<std::string> &words, size_t first, Args &args,
                     std::string &error) {
    size_t next = first;
    for (const Param &p : c.params) {
        if (next >= words.size()) {
            // Returning at once is right because no word is left over. It also means that
            // parameters after an absent optional one are not looked at, so optional parameters
            // have to follow the required ones.
            if (p.optional) return true;
            error = std::string("missing argument ") + p.name;
            return false;
        }
        // The body can run before the test because a word is known to be there. A plain parameter
        // takes one turn, a repeated one goes on until the words run out.
        do {
            // A fresh Arg for each word, so that a null flag or a line number cannot carry over
            // from the one before.
            Arg arg;
            if (!convert(p, words[next], arg, error)) return false;
            args.push_back(std::move(arg));
            ++next;
        } while (p.repeated && next < words.size());
    }
    // Words beyond the parameter list are an error, not ignored: "vm swappiness 60 70" stops at
    // '70', before anything has been called.
    if (next < words.size()) {
        error = "unexpected argument '" + words[next] + "'";
        return false;
    }
    return true;
}

}  // namespace

// The number check shared by the argument kinds above; the bounds travel as named fields, so low
// and high cannot be swapped by accident.
bool parse_number(const std::string &word, int64_t low, int64_t high, int64_t &value) {
    return support::is_number(word, {.low = low, .high = high}, value);
}

// A view, not a copy. The table has static storage, so the span and the pointers to its rows stay
// valid until the process ends.
std::span<const Command> commands() { return kCommands; }

// Lets parse tell an unknown group from a known group whose second word is missing or wrong.
bool is_command_group(const std::string &word) {
    for (const Command &c : kCommands) {
        if (word == c.group) return true;
    }
    return false;
}

// Decides whether a library result counts as success. The same number can mean opposite things: 0
// is success for "swap on" but failure for "cgroup config", whose function reports success as 1.
bool judge(Rule rule, int64_t result) {
    switch (rule) {
        case Rule::Zero: return result == 0;
        case Rule::One: return result == 1;
        case Rule::NonNegative: return result >= 0;
        // The number is the answer itself, so there is no failing value: a "cgroup probe" that
        // yields 0 has worked and says no.
        case Rule::Answer: return true;
        // Just 0 fails here. A value that looks negative as an int64_t still passes, which sets
        // this rule apart from NonNegative.
        case Rule::NonNull: return result != 0;
    }
    // Reached when the value is none of the listed rules. The switch has no default, so a compiler
    // can warn when a new Rule is added without a case.
    return false;
}

// Lists the library symbols a command needs, its main function first. "power mode" gives
// platform_set_cpu_powermode and init_device_powerstate, while a data row gives its object alone.
// The pointers are the table's own string literals, so nobody has to free them.
std::vector<const char *> functions_of(const Command &c) {
    std::vector<const char *> names;
    if (c.function != nullptr) names.push_back(c.function);
    if (c.also != nullptr) names.push_back(c.also);
    // run_command may have to run start-up before such a command, so the start-up function counts
    // as needed too.
    if (c.powerstate) names.push_back("init_device_powerstate");
    if (c.object != nullptr) names.push_back(c.object);
    return names;
}

std::string name_of(const Command &c) {
    std::string name = c.group;
    // Commands such as autosave have no second word and go by their group alone.
    if (c.word != nullptr) name.append(" ").append(c.word);
    return name;
}

// Looks at the first two words at most; further words are arguments and do not matter here.
// Returns the first matching row, or null when there is none or when the list is empty.
const Command *find(const std::vector<std::string> &words) {
    for (const Command &c : kCommands) {
        if (words.empty() || words[0] != c.group) continue;
        // A row without a word accepts anything after its group: in "autosave 500" the 500 is
        // already an argument. For other rows the size is tested before words[1] is read.
        if (c.word == nullptr || (words.size() > 1 && words[1] == c.word)) return &c;
    }
    return nullptr;
}

// Returns the table's row with args filled, or null with error set. The checks run from the group
// to the word to the arguments, so that the message names the first thing that is wrong. Nothing
// is called on the library here, so a line can be checked without running it.
const Command *parse(const std::vector<std::string> &words, Args &args, std::string &error) {
    if (words.empty()) {
        error = "missing command";
        return nullptr;
    }
    const std::string &group = words[0];
    if (!is_command_group(group)) {
        error = "unknown command '" + group + "'";
        return nullptr;
    }
    const Command *c = find(words);
    // A group on its own is complete just when it has a row without a word, and find has returned
    // that row by then. "zram" alone ends here.
    if (c == nullptr && words.size() < 2) {
        error = "missing command after '" + group + "'";
        return nullptr;
    }
    // The check above has dealt with the short lists, so words[1] exists.
    if (c == nullptr) {
        error = "unknown command '" + group + " " + words[1] + "'";
        return nullptr;
    }
    // Arguments begin right after the name: at index 1 for a command of one word, at 2 for the
    // others. If one of them is bad the row is withheld, though it was found.
    return check_arguments(*c, words, c->word == nullptr ? 1 : 2, args, error) ? c : nullptr;
}

// Runs a command with the Args that parse made for that same row; a handler picks them by
// position. started_up lives in the Host, so once it is set, later commands on the same Host go
// without the start-up call. Rows without powerstate, the call group among them, go straight to
// their handler.
bool run_command(Host &h, const Command &c, const Args &args) {
    // The command works on the state start-up loads: not called when start-up failed.
    if (c.powerstate && !h.started_up && !handlers::start_up(h)) return false;
    // Also the way for commands that manage the start-up themselves, such as "power init".
    return c.run(h, c, args);
}

// Explains a failed mode after the event. Modes are Text, so a misspelled one is passed on to the
// library instead of being refused by convert: "power mode hihg" gives "MODE is one of
// high|middle|low, not 'hihg'". An empty result means there is nothing to add.
std::string failure_hint(const Command &c, const Args &args) {
    // i keeps the arguments in step with the parameters. This holds because a repeated parameter
    // comes last, so the ones before it have one argument each.
    for (size_t i = 0; const Param &p : c.params) {
        // The null test has to come before in_choices, which cannot take a null list, and the size
        // test before args[i], as optional arguments may be absent.
        if (p.kind == Kind::Text && p.choices != nullptr && i < args.size() && !in_choices(p.choices, args[i].text)) {
            std::string hint = p.name;
            hint.append(" is one of ").append(p.choices).append(", not '").append(args[i].text).append("'");
            return hint;
        }
        ++i;
    }
    return {};
}

// Builds the one-line synopsis, with brackets round optional parameters and dots after repeated
// ones: "autosave DURATION [STATE...]".
std::string usage(const Command &c) {
    std::string line = name_of(c);
    for (const Param &p : c.params) {
        // For a Choice the permitted words say more than the parameter's name, so "devices init"
        // shows [wsevents|memsw]. A Text with choices, such as MODE, keeps its name because other
        // words are accepted too.
        std::string name = p.kind == Kind::Choice ? p.choices : p.name;
        if (p.repeated) name += "...";
        if (p.optional) {
            line.append(" [").append(name).append("]");
        } else {
            line.append(" ").append(name);
        }
    }
    return line;
}

// Prints the rows of one group in table order, and nothing at all for a group that is not in the
// table.
void print_group_help(std::FILE *out, const std::string &group) {
    for (const Command &c : kCommands) {
        if (group != c.group) continue;
        // Data rows have no function and show their object instead. Each row needs one of the two,
        // as printf must not be given a null string.
        const char *what = c.function != nullptr ? c.function : c.object;
        // help is dereferenced without a null test, so a row may leave it empty but not null. Rows
        // with no help text print their usage and symbol alone.
        if (*c.help == '\0') {
            std::fprintf(out, "  ardunctl %-36s (%s)\n", usage(c).c_str(), what);
        } else {
            // The usage is padded to 36 columns to line the help up, but not cut: "call
            // memsw_state_update_threshold FD MEM" is 40 characters long and pushes the rest of
            // its line to the right.
            std::fprintf(out, "  ardunctl %-36s %s (%s)\n", usage(c).c_str(), c.help, what);
        }
    }
}

}  // namespace ardunctl
