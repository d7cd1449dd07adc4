// The built-in power modes "high", "middle" and "low": one constant list of
// node writes per mode, applied here for root or handed to tqd_init.
#include <cerrno>
#include <cstring>

#include "ardun_drv.h"
#include "common/node_io.h"
#include "frame/log.h"
#include "frame/properties.h"
#include "power/cpu_gpu_nodes.h"
#include "power/current_profile.h"
#include "power/service_text.h"

namespace ardun {
namespace {

struct NodeValue {
    const char *value;  // null ends the list
    const char *node;
};

struct PowerMode {
    const char *name;
    NodeValue list[6];
};

// cpu_max_freq pairs "cpu:limit"; 4294967295 lifts the cap of CPUs 4 to 7.
constexpr const char *kUncapped = "4:4294967295 5:4294967295 6:4294967295 7:4294967295";

// Looked up in this order.
constexpr PowerMode kPowerModes[] = {
    {"high",
     {{kUncapped, cpu_gpu_nodes::kCpuMaxFreq},
      {"40000", cpu_gpu_nodes::kMinSampleTime},
      {"4", cpu_gpu_nodes::kMaxCpus},
      {"4", cpu_gpu_nodes::kMinCpus},
      {"630000000", cpu_gpu_nodes::kMaxGpuClk},
      {nullptr, nullptr}}},
    {"middle",
     {{kUncapped, cpu_gpu_nodes::kCpuMaxFreq},
      {"40000", cpu_gpu_nodes::kMinSampleTime},
      {"4", cpu_gpu_nodes::kMaxCpus},
      {"2", cpu_gpu_nodes::kMinCpus},
      {"630000000", cpu_gpu_nodes::kMaxGpuClk},
      {nullptr, nullptr}}},
    {"low",
     {{kUncapped, cpu_gpu_nodes::kCpuMaxFreq},
      {"30000", cpu_gpu_nodes::kMinSampleTime},
      {"4", cpu_gpu_nodes::kMaxCpus},
      {"0", cpu_gpu_nodes::kMinCpus},
      {"510000000", cpu_gpu_nodes::kMaxGpuClk},
      {nullptr, nullptr}}},
};

const PowerMode *find_power_mode(const char *name) {
    for (const PowerMode &mode : kPowerModes) {
        if (std::strcmp(mode.name, name) == 0) return &mode;
    }
    return nullptr;
}

// "tqd_init:powermode " leaves 72 of the request's 91 characters.
constexpr size_t kForwardedModeMax = kPowerRequestSize - 1 - (sizeof "tqd_init:powermode " - 1);

void write_mode_list(const PowerMode &mode) {
    for (const NodeValue *pair = mode.list; pair->value != nullptr; ++pair) {
        if (node::write_text(pair->node, pair->value) == 0) continue;
        const int err = errno;
        node::report_open_error(pair->node, true, err);
        log::error("set %s failed(%s)\n", pair->node, std::strerror(err));
    }
}

// The entry points' own names, which the root test reports.
constexpr char kBeforeHookName[] = "action_before_set_profile";
constexpr char kAfterHookName[] = "action_after_set_profile";
constexpr char kApplyModeName[] = "set_cpu_powermode_exp";

// The entry points ask for the caller's user id once and hand the answer on.
int refuse_unprivileged(const char *function, bool privileged) {
    if (privileged) return 0;
    return log::error("%s: need execute as root\n", function);
}

int board_support() {
    log::error("no power mode support by bsp layer");
    return 0;
}

int apply_mode(const char *mode, bool privileged) {
    if (!privileged) {
        log::error("%s: need execute as root\n", kApplyModeName);
        return -1;
    }
    const PowerMode *power_mode = find_power_mode(mode);
    if (power_mode == nullptr) return -1;
    refuse_unprivileged(kBeforeHookName, privileged);
    write_mode_list(*power_mode);
    refuse_unprivileged(kAfterHookName, privileged);
    return 0;
}

int switch_mode(const char *mode) {
    if (std::strcmp(mode, current_power_profile()) == 0) return 0;
    board_support();  // this board always leaves the modes to the library
    if (caller_is_privileged()) {
        if (find_power_mode(mode) == nullptr) return -1;
        const int result = apply_mode(mode, true);
        if (result != 0) return result;
        save_current_power_profile(mode);
        write_property(kPowerProfileProperty, mode);
        return 0;
    }
    // The mode becomes an argument of a root service: it must stay one
    // argument and arrive whole.
    if (!is_single_service_argument(mode, kForwardedModeMax)) return -1;
    return request_service(kPowerRequestSize, "tqd_init:powermode %s", mode);
}

}  // namespace
}  // namespace ardun

extern "C" ARDUN_API int profile_bsp_support(void) { return ardun::board_support(); }
extern "C" ARDUN_API int action_before_set_profile(void) {
    return ardun::refuse_unprivileged(ardun::kBeforeHookName, ardun::caller_is_privileged());
}
extern "C" ARDUN_API int action_after_set_profile(void) {
    return ardun::refuse_unprivileged(ardun::kAfterHookName, ardun::caller_is_privileged());
}
extern "C" ARDUN_API int set_cpu_powermode_exp(const char *mode) {
    return ardun::apply_mode(mode, ardun::caller_is_privileged());
}
extern "C" ARDUN_API int platform_set_cpu_powermode(const char *mode) { return ardun::switch_mode(mode); }
