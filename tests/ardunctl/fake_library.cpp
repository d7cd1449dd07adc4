// A stand-in for libardun_drv.so that records each call for the ardunctl
// tests: one line per call ("name arg arg ...") appended to the file that
// ARDUNCTL_FAKE_LOG names. Every int function returns the value of
// ARDUNCTL_FAKE_<name>, else ARDUNCTL_FAKE_RESULT, else 0; a negative one
// sets errno to ARDUNCTL_FAKE_ERRNO when that is set. Built without
// FAKE_WHOLE_SURFACE it lacks poll_memsw_state_event and
// platform_set_cpu_powermode, for the missing-function cases.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ardun_drv.h"

namespace {

// Opens, appends and closes on each call, so the log is complete even if the process ends abruptly
// afterwards. The line goes out in one write with O_APPEND, after whatever is already there.
// Without ARDUNCTL_FAKE_LOG, or when the file cannot be opened, the call goes unrecorded and still
// gives its result.
void record(const char *name, const std::string &args = {}) {
    const char *path = std::getenv("ARDUNCTL_FAKE_LOG");
    if (path == nullptr) return;
    const std::string line = std::string(name) + (args.empty() ? "" : " " + args) + "\n";
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    if (::write(fd, line.data(), line.size()) < 0) {
    }
    ::close(fd);
}

// The function's own variable wins over ARDUNCTL_FAKE_RESULT, so a case can fail one call and
// leave the others at 0. Text that is no number counts as 0, as atoi reads it.
int result_of(const char *name) {
    const std::string key = std::string("ARDUNCTL_FAKE_") + name;
    int result = 0;
    if (const char *value = std::getenv(key.c_str())) {
        result = std::atoi(value);
    } else if (const char *value = std::getenv("ARDUNCTL_FAKE_RESULT")) {
        result = std::atoi(value);
    }
    // errno is set last, and callers record before they ask for the result, because the file calls
    // in record may change errno themselves.
    if (const char *error = std::getenv("ARDUNCTL_FAKE_ERRNO"); error != nullptr && result < 0) errno = std::atoi(error);
    return result;
}

// The descriptor the last memsw_state_event_init returned, so that a later
// call shows whether it was handed that one ("armed"), another open one, or
// none that is open.
int g_event_fd = -1;

// The closed check has to come first: g_event_fd starts at -1, so a descriptor of -1 would
// otherwise be reported as armed.
std::string descriptor_text(int fd) {
    if (::fcntl(fd, F_GETFD) < 0) return "fd=closed";
    return fd == g_event_fd ? "fd=armed" : "fd=open";
}

// Joins with single spaces and none at the ends: {512, 2} becomes "512 2".
std::string numbers(std::initializer_list<long long> values) {
    std::string out;
    for (long long v : values) out += (out.empty() ? "" : " ") + std::to_string(v);
    return out;
}

// The common body of the fakes: the call is recorded even when it is set to fail, so a test sees
// failed calls in the log as well.
int plain(const char *name, const std::string &args = {}) {
    record(name, args);
    return result_of(name);
}

// The record as the library would format it, cut to its buffer's size.
template <size_t Size>
std::string formatted(const char *fmt, va_list args) {
    // vsnprintf stops at Size - 1 characters and adds the terminator, so a Size of 512 keeps at
    // most 511 characters.
    char text[Size];
    if (std::vsnprintf(text, sizeof text, fmt, args) < 0) text[0] = '\0';
    return text;
}

}  // namespace

// C linkage keeps the plain name, by which a program can look the function up, and default
// visibility exports it even if the build hides symbols.
#define FAKE extern "C" __attribute__((visibility("default")))

// The objects below get C linkage from the block around them, so this sets the visibility alone.
#define DATA __attribute__((visibility("default")))
extern "C" {
    // Holds 91 characters and the terminator, which is why the tests expect a model of 92
    // characters to be refused.
    DATA char gModel[92] = {};
    DATA int64_t gTotalMemoryKB = 0;
    DATA void *gARPowerParams = nullptr;
    DATA void *gARMemoryParams = nullptr;
    DATA unsigned char has_accuracy_battery_counter = 0;
    DATA dfps_info *s_dfps_info = nullptr;
    DATA unsigned char s_dfps_feature = 0;
}


// Formats the arguments as well, so the log shows the finished message and not the format string.
FAKE void klogging(int level, const char *tag, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    const std::string text = formatted<512>(fmt, args);
    va_end(args);
    record("klogging", std::to_string(level) + " " + tag + " " + text);
}

FAKE int wsevent_device_init(void) { return plain("wsevent_device_init"); }
FAKE int wsevent_device_open(int flags) {
    record("wsevent_device_open", std::to_string(flags));
    const int result = result_of("wsevent_device_open");
    // A result of 0 or more is replaced by a real descriptor that can be written to and closed.
    // The flags asked for appear in the record but do not affect this open.
    return result < 0 ? result : ::open("/dev/null", O_WRONLY | O_CLOEXEC);
}
FAKE int memsw_state_device_init(void) { return plain("memsw_state_device_init"); }
FAKE int wsevent_log_buf_write(int prio, const char *tag, const char *msg) {
    return plain("wsevent_log_buf_write", std::to_string(prio) + " " + tag + " " + msg);
}
FAKE int wsevent_log_buf_print(int prio, const char *tag, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    const std::string text = formatted<1024>(fmt, args);
    va_end(args);
    return plain("wsevent_log_buf_print", std::to_string(prio) + " " + tag + " " + text);
}

FAKE int memsw_state_event_init(int64_t *mem, int64_t *swap) {
    // The thresholds are recorded before the result is looked up, so a failed arming still shows
    // its arguments.
    record("memsw_state_event_init", numbers({*mem, *swap}));
    const int result = result_of("memsw_state_event_init");
    if (result < 0) return result;
    // The descriptor is remembered here, so that a later update or poll with it is recorded as
    // "fd=armed".
    return g_event_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}
// The two values differ so that mixed-up outputs would show. They are filled in even when the
// result is negative.
FAKE int memsw_state_get_threshold(int64_t *mem, int64_t *swap) {
    *mem = 11;
    *swap = 22;
    return plain("memsw_state_get_threshold");
}
FAKE int memsw_state_set_threshold(int64_t *mem, int64_t *swap) {
    return plain("memsw_state_set_threshold", numbers({*mem, *swap}));
}
FAKE int memsw_state_update_threshold(int fd, int64_t *mem) {
    return plain("memsw_state_update_threshold", numbers({*mem}) + " " + descriptor_text(fd));
}
#ifdef FAKE_WHOLE_SURFACE
FAKE int poll_memsw_state_event(int fd, void *event) {
    const int result = plain("poll_memsw_state_event", descriptor_text(fd));
    // Bytes are filled in for a result of 1 alone, so the caller's buffer stays as it was for 0
    // and for failures. The repeated byte is easy to find in the output as "abababab".
    if (result == 1) std::memset(event, 0xab, 40);
    return result;
}
#endif

FAKE int supported_zram_devices(void) { return plain("supported_zram_devices"); }
FAKE int zram_try_config_devices(int size_mb, int count) {
    return plain("zram_try_config_devices", numbers({size_mb, count}));
}
FAKE int zram_swap_activate(const char *path) { return plain("zram_swap_activate", path); }
FAKE int zram_swap_deactivate(const char *path) { return plain("zram_swap_deactivate", path); }
FAKE int zram_swap_set_global_swappiness(int n) { return plain("zram_swap_set_global_swappiness", numbers({n})); }
FAKE int zram_swap_extra_sysctl(int n) { return plain("zram_swap_extra_sysctl", numbers({n})); }

FAKE int cgroup_supported(void) { return plain("cgroup_supported"); }
FAKE int cgroup_freezer_supported(void) { return plain("cgroup_freezer_supported"); }
FAKE int cgroup_try_mount_cgroup(void) { return plain("cgroup_try_mount_cgroup"); }
FAKE int cgroup_try_mount_cgroup_freezer(void) { return plain("cgroup_try_mount_cgroup_freezer"); }
FAKE int cgroup_basic_freezer_config(void) { return plain("cgroup_basic_freezer_config"); }
FAKE int cgroup_basic_config(void) { return plain("cgroup_basic_config"); }

FAKE int init_device_powerstate(void) {
    // Static, because s_dfps_info still points at it after the return. Any value of
    // ARDUNCTL_FAKE_RANGE, even an empty one, publishes the range; without it the pointer keeps
    // its value, null at the start.
    static dfps_info range{48, 60};
    if (std::getenv("ARDUNCTL_FAKE_RANGE") != nullptr) s_dfps_info = &range;
    return plain("init_device_powerstate");
}
#ifdef FAKE_WHOLE_SURFACE
FAKE int platform_set_cpu_powermode(const char *mode) {
    // The user id is taken at the time of the call, so the record shows whether --as-user took
    // effect before it.
    return plain("platform_set_cpu_powermode", std::string(mode) + " uid=" + std::to_string(::getuid()));
}
#endif
FAKE int set_cpu_powermode_exp(const char *mode) { return plain("set_cpu_powermode_exp", mode); }
FAKE int profile_bsp_support(void) { return plain("profile_bsp_support"); }
FAKE int action_before_set_profile(void) { return plain("action_before_set_profile"); }
FAKE int action_after_set_profile(void) { return plain("action_after_set_profile"); }
FAKE int platform_set_cpu_custprofile(const char *name) {
    return plain("platform_set_cpu_custprofile", std::string(name) + " model=" + gModel);
}
FAKE int set_cpu_with_userprofile(const char *path) { return plain("set_cpu_with_userprofile", path); }
FAKE const char *get_cpu_param_path(const char *name) {
    // A pointer has no negative result, so any value but 0 stands for failure and gives null.
    return plain("get_cpu_param_path", name) != 0 ? nullptr : "/sys/fake/node";
}
static std::string states_text(int duration, int *states, int count) {
    std::string out = std::to_string(duration);
    for (int i = 0; i < count; ++i) out += " " + std::to_string(states[i]);
    return out;
}
FAKE int platform_autosave_handle(int duration, int *states, int count) {
    return plain("platform_autosave_handle", states_text(duration, states, count));
}
FAKE int cpu_autosave_handle(int duration, int *states, int count) {
    return plain("cpu_autosave_handle", states_text(duration, states, count));
}

FAKE void init_device_dfps_state(dfps_info **range) {
    // Its numbers differ from the 48 to 60 of init_device_powerstate, so a test can tell which of
    // the two calls supplied a range.
    static dfps_info found{30, 90};
    *range = &found;
    record("init_device_dfps_state");
}
FAKE void configure_dfps_enable(bool enable) { record("configure_dfps_enable", enable ? "1" : "0"); }
FAKE void configure_dfps_rate(unsigned int rate) { record("configure_dfps_rate", std::to_string(rate)); }
FAKE int platform_set_dfps_mode(const char *mode) {
    // to_string promotes the unsigned char to int, so a 1 is recorded as the digit and not as a
    // control character.
    return plain("platform_set_dfps_mode", std::string(mode) + " feature=" + std::to_string(s_dfps_feature));
}
FAKE int platform_set_lcd_mode(const char *mode) { return plain("platform_set_lcd_mode", mode); }

// The configured result is also the number of entries: 3 gives 300, 600 and 900. The array has one
// element more, which calloc leaves at 0 as the end mark. The caller gets the allocation, and on a
// negative result *values is not touched.
FAKE int get_available_frequencies(int **values, const char *path) {
    const int result = plain("get_available_frequencies", path);
    if (result < 0) return result;
    *values = static_cast<int *>(std::calloc(static_cast<size_t>(result) + 1, sizeof(int)));
    for (int i = 0; i < result; ++i) (*values)[i] = 300 * (i + 1);
    return result;
}
// Works like get_available_frequencies, with a null pointer as the end mark. Each name is a
// separate strdup allocation, as is the array: a result of 2 gives "interactive", "performance"
// and null.
FAKE int get_available_governors(char ***names, const char *path) {
    const int result = plain("get_available_governors", path);
    if (result < 0) return result;
    *names = static_cast<char **>(std::calloc(static_cast<size_t>(result) + 1, sizeof(char *)));
    for (int i = 0; i < result; ++i) (*names)[i] = strdup(i == 0 ? "interactive" : "performance");
    return result;
}
FAKE int set_gpufreq_max(void) { return plain("set_gpufreq_max"); }
// Shows the host's data objects as the library sees them.
FAKE int set_cpufreq_max(void) {
    // A null s_dfps_info is written as "null", so the record tells no range from a range of zeros.
    std::string range = "null";
    if (s_dfps_info != nullptr) range = numbers({s_dfps_info->min_fps, s_dfps_info->max_fps});
    return plain("set_cpufreq_max", "total=" + std::to_string(gTotalMemoryKB) +
                                        " battery=" + std::to_string(has_accuracy_battery_counter) +
                                        " power=" + std::to_string(reinterpret_cast<uintptr_t>(gARPowerParams)) +
                                        " memory=" + std::to_string(reinterpret_cast<uintptr_t>(gARMemoryParams)) +
                                        " range=" + range);
}
FAKE int get_current_battery_uAh(void) { return plain("get_current_battery_uAh"); }
