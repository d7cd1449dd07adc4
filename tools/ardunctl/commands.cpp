#include "commands.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "ardun_drv.h"
#include "support/number.h"

// The library's own declaration gives each looked-up function its type.
#define LIBRARY_FUNCTION(host, name) (host).library.function<decltype(name)>(#name)

namespace ardunctl {
namespace {

// ---- Results and arguments --------------------------------------------------

Value number(int64_t n) { return Value::of(n); }
Value text(const std::string &s) { return Value::of(s); }

const char *text_argument(const Command &c, const Args &a, size_t index = 0) {
    return c.fixed != nullptr ? c.fixed : a[index].text.c_str();
}

std::string rule_note(Rule rule, int64_t result) {
    if (rule == Rule::Answer || judge(rule, result)) return {};
    return "failure";
}

bool record(Host &h, const char *function, Rule rule, std::vector<Value> args, int64_t result, std::string note = {}) {
    if (note.empty()) note = rule_note(rule, result);
    return h.report.call(function, std::move(args), number(result), judge(rule, result), note);
}

bool record(Host &h, const Command &c, std::vector<Value> args, int64_t result, std::string note = {}) {
    return record(h, c.function, c.rule, std::move(args), result, std::move(note));
}

// ---- Generic handlers, by the function's shape ------------------------------

bool call_void(Host &h, const Command &c, const Args &) {
    const auto f = h.library.function<int()>(c.function);
    return record(h, c, {}, f());
}

bool call_int(Host &h, const Command &c, const Args &a) {
    const auto f = h.library.function<int(int)>(c.function);
    const int value = static_cast<int>(a[0].number);
    return record(h, c, {number(value)}, f(value));
}

bool call_int_int(Host &h, const Command &c, const Args &a) {
    const auto f = h.library.function<int(int, int)>(c.function);
    const int first = static_cast<int>(a[0].number), second = static_cast<int>(a[1].number);
    return record(h, c, {number(first), number(second)}, f(first, second));
}

bool call_text(Host &h, const Command &c, const Args &a) {
    const auto f = h.library.function<int(const char *)>(c.function);
    const char *argument = text_argument(c, a);
    return record(h, c, {text(argument)}, f(argument));
}

// ---- Logs --------------------------------------------------------------------

bool log_kmsg(Host &h, const Command &c, const Args &a) {
    const auto f = LIBRARY_FUNCTION(h, klogging);
    const int level = static_cast<int>(a[0].number);
    f(level, "ardunctl", "%s", a[1].text.c_str());
    return h.report.call(c.function, {number(level), text("ardunctl"), text("%s"), text(a[1].text)}, Value::none(),
                         true);
}

bool log_wsevent(Host &h, const Command &c, const Args &a) {
    const auto f = LIBRARY_FUNCTION(h, wsevent_log_buf_write);
    const int prio = static_cast<int>(a[0].number);
    return record(h, c, {number(prio), text(a[1].text), text(a[2].text)},
                  f(prio, a[1].text.c_str(), a[2].text.c_str()));
}

bool log_wsevent_print(Host &h, const Command &c, const Args &a) {
    const auto f = LIBRARY_FUNCTION(h, wsevent_log_buf_print);
    const int prio = static_cast<int>(a[0].number);
    return record(h, c, {number(prio), text(a[1].text), text("%s"), text(a[2].text)},
                  f(prio, a[1].text.c_str(), "%s", a[2].text.c_str()));
}

// ---- Vendor devices ------------------------------------------------------------

bool devices_init(Host &h, const Command &c, const Args &a) {
    const std::string which = a.empty() ? "" : a[0].text;
    bool ok = true;
    if (which.empty() || which == "wsevents") {
        ok = record(h, "wsevent_device_init", c.rule, {},
                    LIBRARY_FUNCTION(h, wsevent_device_init)()) && ok;
    }
    if (which.empty() || which == "memsw") {
        ok = record(h, "memsw_state_device_init", c.rule, {},
                    LIBRARY_FUNCTION(h, memsw_state_device_init)()) && ok;
    }
    return ok;
}

struct OpenFlag {
    const char *name;
    int flags;
    const char *expression;
};
constexpr OpenFlag kOpenFlags[] = {
    {"rdonly", O_RDONLY, "O_RDONLY"},
    {"wronly", O_WRONLY, "O_WRONLY"},
    {"rdwr", O_RDWR, "O_RDWR"},
};

bool devices_open(Host &h, const Command &c, const Args &a) {
    const std::string name = a.empty() ? "wronly" : a[0].text;
    const OpenFlag *flag = &kOpenFlags[1];
    for (const OpenFlag &f : kOpenFlags) {
        if (name == f.name) flag = &f;
    }
    const int fd = LIBRARY_FUNCTION(h, wsevent_device_open)(flag->flags);
    const int error = errno;
    const bool ok = record(h, c, {Value::raw(flag->expression)}, fd, fd < 0 ? std::strerror(error) : "");
    if (fd >= 0) ::close(fd);
    return ok;
}

// ---- Memory-pressure events ------------------------------------------------------

Value by_address(const char *name, int64_t value) {
    std::string text = "&";
    text.append(name).append("=").append(std::to_string(value));
    return Value::raw(text);
}

// Arms both thresholds; the descriptor, or -1 after reporting the failure.
int memsw_arm(Host &h, int64_t mem, int64_t swap) {
    int64_t mem_threshold = mem, swap_threshold = swap;
    const int fd = LIBRARY_FUNCTION(h, memsw_state_event_init)(&mem_threshold, &swap_threshold);
    h.report.call("memsw_state_event_init", {by_address("mem", mem), by_address("swap", swap)}, number(fd),
                  fd >= 0, fd >= 0 ? "descriptor" : "failure");
    return fd;
}

bool memsw_arm_command(Host &h, const Command &, const Args &a) {
    const int fd = memsw_arm(h, a[0].number, a[1].number);
    if (fd >= 0) ::close(fd);
    return fd >= 0;
}

bool memsw_get(Host &h, const Command &c, const Args &) {
    int64_t mem = 0, swap = 0;
    const int result = LIBRARY_FUNCTION(h, memsw_state_get_threshold)(&mem, &swap);
    const bool ok = record(h, c, {Value::raw("&mem"), Value::raw("&swap")}, result);
    if (ok) {
        h.report.value("mem_threshold", number(mem));
        h.report.value("swap_threshold", number(swap));
    }
    return ok;
}

bool memsw_set(Host &h, const Command &c, const Args &a) {
    int64_t mem = a[0].number, swap = a[1].number;
    return record(h, c, {by_address("mem", mem), by_address("swap", swap)},
                  LIBRARY_FUNCTION(h, memsw_state_set_threshold)(&mem, &swap));
}

bool memsw_update(Host &h, const Command &c, const Args &a) {
    const int fd = memsw_arm(h, a[0].number, a[1].number);
    if (fd < 0) return false;
    int64_t mem = a[2].number;
    const bool ok = record(h, c, {number(fd), by_address("mem", mem)},
                           LIBRARY_FUNCTION(h, memsw_state_update_threshold)(fd, &mem));
    ::close(fd);
    return ok;
}

std::string hex(const unsigned char *bytes, size_t size) {
    std::string out;
    char pair[3];
    for (size_t i = 0; i < size; ++i) {
        (void)std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
        out += pair;
    }
    return out;
}

bool memsw_watch(Host &h, const Command &, const Args &a) {
    const int fd = memsw_arm(h, a[0].number, a[1].number);
    if (fd < 0) return false;
    const int polls = a.size() > 2 ? static_cast<int>(a[2].number) : 1;
    const auto poll = LIBRARY_FUNCTION(h, poll_memsw_state_event);
    bool ok = true;
    for (int i = 0; i < polls; ++i) {
        unsigned char event[40] = {};
        const int result = poll(fd, event);
        const char *note = result == 1 ? "event" : result == 0 ? "no event" : "failure";
        ok = h.report.call("poll_memsw_state_event", {number(fd), Value::raw("event")}, number(result), result >= 0,
                           note) && ok;
        if (result == 1) h.report.value("event", text(hex(event, sizeof event)));
        if (result < 0) break;
    }
    ::close(fd);
    return ok;
}

// ---- Power --------------------------------------------------------------------------

Value range_value(const dfps_info *range) {
    if (range == nullptr) return Value::null();
    return Value::of(std::vector<Value>{number(range->min_fps), number(range->max_fps)});
}

bool power_init(Host &h, const Command &c, const Args &) {
    const bool ok = record(h, c, {}, LIBRARY_FUNCTION(h, init_device_powerstate)());
    h.report.value("s_dfps_info", range_value(*h.library.data<dfps_info *>("s_dfps_info")));
    return ok;
}

bool power_param(Host &h, const Command &c, const Args &a) {
    const char *path = LIBRARY_FUNCTION(h, get_cpu_param_path)(a[0].text.c_str());
    return h.report.call(c.function, {text(a[0].text)}, path != nullptr ? text(path) : Value::null(), path != nullptr,
                         path != nullptr ? "" : "no such parameter");
}

bool autosave(Host &h, const Command &c, const Args &a) {
    const auto f = h.library.function<decltype(cpu_autosave_handle)>(c.function);
    const int duration = static_cast<int>(a[0].number);
    std::vector<int> states;
    std::vector<Value> shown;
    for (size_t i = 1; i < a.size(); ++i) {
        states.push_back(static_cast<int>(a[i].number));
        shown.push_back(number(states.back()));
    }
    int none = 0;  // a valid address even for an empty report
    const int count = static_cast<int>(states.size());
    return record(h, c, {number(duration), Value::of(shown), number(count)},
                  f(duration, states.empty() ? &none : states.data(), count));
}

// ---- Refresh rate -----------------------------------------------------------------------

bool dfps_init(Host &h, const Command &c, const Args &) {
    dfps_info *range = nullptr;
    LIBRARY_FUNCTION(h, init_device_dfps_state)(&range);
    h.report.call(c.function, {Value::raw("&range")}, Value::none(), true);
    h.report.value("range", range_value(range));
    return true;
}

bool dfps_enable(Host &h, const Command &c, const Args &) {
    const bool enable = std::strcmp(c.fixed, "on") == 0;
    LIBRARY_FUNCTION(h, configure_dfps_enable)(enable);
    return h.report.call(c.function, {Value::raw(enable ? "true" : "false")}, Value::none(), true);
}

bool dfps_rate(Host &h, const Command &c, const Args &a) {
    const auto rate = static_cast<unsigned>(a[0].number);
    LIBRARY_FUNCTION(h, configure_dfps_rate)(rate);
    return h.report.call(c.function, {number(rate)}, Value::none(), true);
}

// ---- Device information ---------------------------------------------------------------------

bool info_frequencies(Host &h, const Command &c, const Args &a) {
    int *values = nullptr;
    const int result = LIBRARY_FUNCTION(h, get_available_frequencies)(&values, a[0].text.c_str());
    const bool ok = record(h, c, {Value::raw("&values"), text(a[0].text)}, result);
    if (ok && values != nullptr) {
        std::vector<Value> list;
        for (int i = 0; i <= result; ++i) list.push_back(number(values[i]));
        h.report.value("values", Value::of(list));
    }
    std::free(values);
    return ok;
}

bool info_governors(Host &h, const Command &c, const Args &a) {
    char **names = nullptr;
    const int result = LIBRARY_FUNCTION(h, get_available_governors)(&names, a[0].text.c_str());
    const bool ok = record(h, c, {Value::raw("&names"), text(a[0].text)}, result);
    if (ok && names != nullptr) {
        std::vector<Value> list;
        for (int i = 0; i <= result; ++i) {
            list.push_back(names[i] != nullptr ? text(names[i]) : Value::null());
            std::free(names[i]);
        }
        h.report.value("names", Value::of(list));
    }
    std::free(names);
    return ok;
}

// ---- The table -----------------------------------------------------------------------------------

constexpr Param kInt(const char *name) { return {name, Kind::Int}; }
constexpr Param kInt64(const char *name) { return {name, Kind::Int64}; }
constexpr Param kText(const char *name) { return {name, Kind::Text}; }

constexpr Command kCommands[] = {
    {"zram", "count", {}, "supported_zram_devices", Rule::Answer, call_void, "count the zram devices"},
    {"zram", "config", {kInt("SIZE_MB"), kInt("COUNT")}, "zram_try_config_devices", Rule::Zero, call_int_int,
     "size the first COUNT zram devices to SIZE_MB MiB together"},

    {"swap", "on", {kText("PATH")}, "zram_swap_activate", Rule::Zero, call_text,
     "write a swap header on the block device and switch swap on"},
    {"swap", "off", {kText("PATH")}, "zram_swap_deactivate", Rule::Zero, call_text, "switch swap off"},

    {"vm", "swappiness", {kInt("N")}, "zram_swap_set_global_swappiness", Rule::Zero, call_int,
     "set vm.swappiness (unprivileged: a service request)"},
    {"vm", "extra", {kInt("N")}, "zram_swap_extra_sysctl", Rule::Zero, call_int,
     "set vm.page-cluster to 0, then vm.swappiness"},

    {"cgroup", "probe", {}, "cgroup_supported", Rule::Answer, call_void, "1 when the memory controller is there"},
    {"cgroup", "probe-freezer", {}, "cgroup_freezer_supported", Rule::Answer, call_void,
     "1 when the freezer controller is there"},
    {"cgroup", "mount", {}, "cgroup_try_mount_cgroup", Rule::Zero, call_void,
     "mount the tmpfs root and the memory controller"},
    {"cgroup", "mount-freezer", {}, "cgroup_try_mount_cgroup_freezer", Rule::Zero, call_void,
     "mount the freezer controller"},
    {"cgroup", "config", {}, "cgroup_basic_config", Rule::One, call_void,
     "open the memory task list to group 1000, move charges (1 is success)"},
    {"cgroup", "config-freezer", {}, "cgroup_basic_freezer_config", Rule::Zero, call_void,
     "open the freezer task list to group 1000"},

    {"power", "init", {}, "init_device_powerstate", Rule::Zero, power_init,
     "the host's start-up call: profile record, CABC state, refresh-rate range"},
    {"power", "mode", {kText("MODE")}, "platform_set_cpu_powermode", Rule::Zero, call_text,
     "switch to the built-in mode high, middle or low", nullptr, true},
    {"power", "apply", {kText("MODE")}, "set_cpu_powermode_exp", Rule::Zero, call_text,
     "write the mode's node list directly (root only)", nullptr, true},
    {"power", "profile", {kText("NAME")}, "platform_set_cpu_custprofile", Rule::Zero, call_text,
     "apply the custom profile /data/system/tqd/NAME", nullptr, true},
    {"power", "profile-file", {kText("PATH")}, "set_cpu_with_userprofile", Rule::Zero, call_text,
     "apply the profile file at PATH", nullptr, true},
    {"power", "param", {kText("NAME")}, "get_cpu_param_path", Rule::NonNull, power_param,
     "the node path of a profile parameter name", nullptr, true},
    {"power", "bsp", {}, "profile_bsp_support", Rule::Answer, call_void,
     "ask the board hook (0: the library applies modes itself)", nullptr, true},
    {"power", "before-hook", {}, "action_before_set_profile", Rule::Zero, call_void,
     "run the hook before a mode is written", nullptr, true},
    {"power", "after-hook", {}, "action_after_set_profile", Rule::Zero, call_void,
     "run the hook after a mode is written", nullptr, true},

    {"autosave", nullptr, {kInt("DURATION"), {"STATE", Kind::Int, true, true}}, "platform_autosave_handle",
     Rule::Zero, autosave, "report CPU states (one per CPU) to the big-core auto-adjust"},
    {"autosave-cpu", nullptr, {kInt("DURATION"), {"STATE", Kind::Int, true, true}}, "cpu_autosave_handle",
     Rule::Zero, autosave, "the same through cpu_autosave_handle"},

    {"dfps", "off", {}, "platform_set_dfps_mode", Rule::Zero, call_text, "refresh-rate control off", "off", true},
    {"dfps", "low", {}, "platform_set_dfps_mode", Rule::Zero, call_text, "the panel's lowest rate", "low", true},
    {"dfps", "normal", {}, "platform_set_dfps_mode", Rule::Zero, call_text, "the panel's highest rate", "normal",
     true},
    {"dfps", "mode", {kText("MODE")}, "platform_set_dfps_mode", Rule::Zero, call_text, "any mode text", nullptr,
     true},
    {"dfps", "init", {}, "init_device_dfps_state", Rule::Answer, dfps_init,
     "read the panel-info file and show the range"},
    {"dfps", "enable", {}, "configure_dfps_enable", Rule::Answer, dfps_enable, "switch control on (op 0)", "on",
     true},
    {"dfps", "disable", {}, "configure_dfps_enable", Rule::Answer, dfps_enable, "switch control off (op 1)", "off",
     true},
    {"dfps", "rate", {{"RATE", Kind::UInt}}, "configure_dfps_rate", Rule::Answer, dfps_rate,
     "send a rate while control is on (op 2)", nullptr, true},

    {"lcd", "ui", {}, "platform_set_lcd_mode", Rule::Zero, call_text, "CABC for user-interface content", "ui", true},
    {"lcd", "still", {}, "platform_set_lcd_mode", Rule::Zero, call_text, "CABC for still pictures", "still", true},
    {"lcd", "movie", {}, "platform_set_lcd_mode", Rule::Zero, call_text, "CABC for moving pictures", "movie", true},
    {"lcd", "mode", {kText("KIND")}, "platform_set_lcd_mode", Rule::Zero, call_text, "any content kind", nullptr,
     true},

    {"info", "freqs", {kText("PATH")}, "get_available_frequencies", Rule::NonNegative, info_frequencies,
     "the frequencies a cpufreq list file names"},
    {"info", "governors", {kText("PATH")}, "get_available_governors", Rule::NonNegative, info_governors,
     "the governors a cpufreq list file names"},
    {"info", "battery", {}, "get_current_battery_uAh", Rule::Answer, call_void, "the charge left, in uAh"},
    {"info", "gpufreq-max", {}, "set_gpufreq_max", Rule::Answer, call_void, "the GPU frequency-cap placeholder"},
    {"info", "cpufreq-max", {}, "set_cpufreq_max", Rule::Answer, call_void, "the CPU frequency-cap placeholder"},

    {"log", "kmsg", {kInt("LEVEL"), kText("TEXT")}, "klogging", Rule::Answer, log_kmsg,
     "write a kernel-log record with tag ardunctl"},
    {"log", "wsevent", {kInt("PRIO"), kText("TAG"), kText("TEXT")}, "wsevent_log_buf_write", Rule::NonNegative,
     log_wsevent, "send a wsevents record (the result is its byte count)"},
    {"log", "wsevent-print", {kInt("PRIO"), kText("TAG"), kText("TEXT")}, "wsevent_log_buf_print",
     Rule::NonNegative, log_wsevent_print, "the same through the formatting entry point"},

    {"devices", "init", {{"DEVICE", Kind::Choice, true, false, "wsevents|memsw"}}, "wsevent_device_init", Rule::Zero,
     devices_init, "discover the vendor devices and hand them to user and group 1000", nullptr, false,
     "memsw_state_device_init"},
    {"devices", "open", {{"FLAGS", Kind::Choice, true, false, "rdonly|wronly|rdwr"}}, "wsevent_device_open",
     Rule::NonNegative, devices_open, "open the wsevents device (default wronly)"},

    {"memsw", "arm", {kInt64("MEM"), kInt64("SWAP")}, "memsw_state_event_init", Rule::NonNegative,
     memsw_arm_command, "arm both thresholds and open the event descriptor"},
    {"memsw", "get", {}, "memsw_state_get_threshold", Rule::NonNegative, memsw_get, "read both thresholds"},
    {"memsw", "set", {kInt64("MEM"), kInt64("SWAP")}, "memsw_state_set_threshold", Rule::NonNegative, memsw_set,
     "set both thresholds"},
    {"memsw", "update", {kInt64("MEM"), kInt64("SWAP"), kInt64("NEW_MEM")}, "memsw_state_update_threshold",
     Rule::NonNegative, memsw_update, "arm, then change the memory threshold on the open descriptor", nullptr, false,
     "memsw_state_event_init"},
    {"memsw", "watch", {kInt64("MEM"), kInt64("SWAP"), {"POLLS", Kind::Int, true}}, "poll_memsw_state_event",
     Rule::NonNegative, memsw_watch, "arm, then wait for events (POLLS waits of up to 5 s, default 1)", nullptr, false,
     "memsw_state_event_init"},
};

constexpr Group kGroups[] = {
    {"zram", "compressed-RAM devices"},
    {"swap", "swap areas"},
    {"vm", "VM swap tunables"},
    {"cgroup", "memory and freezer control groups"},
    {"power", "power state, built-in modes, custom profiles"},
    {"autosave", "big-core auto-adjust from CPU-state reports"},
    {"autosave-cpu", "big-core auto-adjust, direct entry point"},
    {"dfps", "dynamic refresh rate"},
    {"lcd", "CABC content hints"},
    {"info", "device information"},
    {"log", "kernel log and wsevents log"},
    {"devices", "vendor device discovery"},
    {"memsw", "memory-pressure thresholds and events"},
    {"doctor", "what the library finds on this machine"},
    {"capture", "this machine as a device description"},
    {"sim", "the device simulator (with --sim)"},
};

// The functions that only read: their commands run anywhere. Every other
// command (and each that runs init_device_powerstate first, which makes the
// profile directory) changes the machine.
constexpr const char *kReadOnlyFunctions[] = {
    "supported_zram_devices",    "cgroup_supported",        "cgroup_freezer_supported",
    "init_device_dfps_state",    "get_available_frequencies", "get_available_governors",
    "get_current_battery_uAh",   "set_gpufreq_max",         "set_cpufreq_max",
    "memsw_state_get_threshold",
};

// ---- Argument checks ------------------------------------------------------------------------------

struct Range {
    int64_t low, high;
    const char *what;
};

Range range_of(Kind kind) {
    switch (kind) {
        case Kind::Int: return {INT32_MIN, INT32_MAX, "a 32-bit integer"};
        case Kind::UInt: return {0, UINT32_MAX, "an unsigned 32-bit integer"};
        default: return {INT64_MIN, INT64_MAX, "a 64-bit integer"};
    }
}

bool in_choices(const char *choices, const std::string &word) {
    std::string all = choices;
    size_t start = 0;
    while (start <= all.size()) {
        size_t end = all.find('|', start);
        if (end == std::string::npos) end = all.size();
        if (all.compare(start, end - start, word) == 0 && end - start == word.size()) return true;
        start = end + 1;
    }
    return false;
}

bool convert(const Param &p, const std::string &word, Arg &arg, std::string &error) {
    arg.text = word;
    if (p.kind == Kind::Text) return true;
    if (p.kind == Kind::Choice) {
        if (in_choices(p.choices, word)) return true;
        error = std::string(p.name) + " must be one of " + p.choices + ", not '" + word + "'";
        return false;
    }
    const Range r = range_of(p.kind);
    if (parse_number(word, r.low, r.high, arg.number)) return true;
    error = std::string("bad number for ") + p.name + ": '" + word + "' (" + r.what + ")";
    return false;
}

bool check_arguments(const Command &c, const std::vector<std::string> &words, size_t first, Args &args,
                     std::string &error) {
    size_t next = first;
    for (const Param &p : c.params) {
        if (next >= words.size()) {
            if (p.optional) return true;
            error = std::string("missing argument ") + p.name;
            return false;
        }
        do {
            Arg arg;
            if (!convert(p, words[next], arg, error)) return false;
            args.push_back(std::move(arg));
            ++next;
        } while (p.repeated && next < words.size());
    }
    if (next < words.size()) {
        error = "unexpected argument '" + words[next] + "'";
        return false;
    }
    return true;
}

}  // namespace

bool parse_number(const std::string &word, int64_t low, int64_t high, int64_t &value) {
    return support::is_number(word, {.low = low, .high = high}, value);
}

std::span<const Group> groups() { return kGroups; }

bool is_group(const std::string &word) {
    for (const Group &g : kGroups) {
        if (word == g.name) return true;
    }
    return false;
}

bool judge(Rule rule, int64_t result) {
    switch (rule) {
        case Rule::Zero: return result == 0;
        case Rule::One: return result == 1;
        case Rule::NonNegative: return result >= 0;
        case Rule::Answer: return true;
        case Rule::NonNull: return result != 0;
    }
    return false;
}

bool changes_the_machine(const Command &c) {
    if (c.powerstate || c.also != nullptr) return true;
    for (const char *function : kReadOnlyFunctions) {
        if (std::strcmp(function, c.function) == 0) return false;
    }
    return true;
}

std::vector<const char *> functions_of(const Command &c) {
    std::vector<const char *> names{c.function};
    if (c.also != nullptr) names.push_back(c.also);
    if (c.powerstate) names.push_back("init_device_powerstate");
    return names;
}

const Command *find(const std::vector<std::string> &words) {
    for (const Command &c : kCommands) {
        if (words.empty() || words[0] != c.group) continue;
        if (c.word == nullptr || (words.size() > 1 && words[1] == c.word)) return &c;
    }
    return nullptr;
}

const Command *parse(const std::vector<std::string> &words, Args &args, std::string &error) {
    if (words.empty()) {
        error = "missing command";
        return nullptr;
    }
    const std::string &group = words[0];
    if (!is_group(group) || group == "sim") {
        error = "unknown command '" + group + "'";
        return nullptr;
    }
    for (const Command &c : kCommands) {
        if (group != c.group || c.word != nullptr) continue;
        return check_arguments(c, words, 1, args, error) ? &c : nullptr;
    }
    if (words.size() < 2) {
        error = "missing command after '" + group + "'";
        return nullptr;
    }
    for (const Command &c : kCommands) {
        if (group != c.group || words[1] != c.word) continue;
        return check_arguments(c, words, 2, args, error) ? &c : nullptr;
    }
    error = "unknown command '" + group + " " + words[1] + "'";
    return nullptr;
}

std::string usage(const Command &c) {
    std::string line = c.group;
    if (c.word != nullptr) line += std::string(" ") + c.word;
    for (const Param &p : c.params) {
        std::string name = p.kind == Kind::Choice ? p.choices : p.name;
        if (p.repeated) name += "...";
        line += p.optional ? " [" + name + "]" : " " + name;
    }
    return line;
}

void print_group_help(std::FILE *out, const std::string &group) {
    for (const Group &g : kGroups) {
        if (group == g.name) std::fprintf(out, "%s: %s\n", g.name, g.help);
    }
    for (const Command &c : kCommands) {
        if (group != c.group) continue;
        std::fprintf(out, "  ardunctl %-36s %s (%s)\n", usage(c).c_str(), c.help, c.function);
    }
}

}  // namespace ardunctl
