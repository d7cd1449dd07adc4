// The demo session (sim/demo.sh, what "make demo" plays) end to end in the
// device simulator: the transcript's key facts, not its formatting; and no
// loop device or swap area of the session's left afterwards.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kernel_guards.h"
#include "process.h"
#include "sandbox.h"
#include "watch.h"

namespace {

struct Fact {
    const char *function;  // what the fact shows at work
    const char *text;      // a piece of the transcript
    bool needs_loops = false;
};

// The session opens with doctor on the healthy phone, its command in full
// (the binary and --sim DIR, to be copied), then doctor --failing without the
// GPU clock cap node; these come in this order, before the first library call.
std::vector<std::string> opening(const std::string &tool, const std::string &state) {
    const std::string full = tool + " --sim " + state;
    return {
        "\n$ " + full + " doctor\n",
        "  ok    /sys/class/kgsl/kgsl-3d0/max_gpuclk: present, \"510000000\"",
        "every required entry and every \"one of\" group is there\n  what changed:\n    (nothing)\n",
        "\n(from here on, \"ardunctl\" stands for \"" + full + "\")\n",
        "$ ardunctl sim remove /sys/class/kgsl/kgsl-3d0/max_gpuclk\nremoved /sys/class/kgsl/kgsl-3d0/max_gpuclk\n",
        "$ ardunctl doctor --failing\n",
        "  FAIL  /sys/class/kgsl/kgsl-3d0/max_gpuclk: missing",
        // The consequence, in doctor's words (its own tests hold them).
        "        platform_set_cpu_powermode",
        "(/sys/class/kgsl/kgsl-3d0/max_gpuclk missing)\n",
        "failing: /sys/class/kgsl/kgsl-3d0/max_gpuclk\n  what changed:\n    (nothing)\n  (exit status 1)\n",
        "$ ardunctl sim reset\n",
        "$ ardunctl devices init\n",
    };
}

// The transcript of one step: from its "$ ardunctl WORDS" line to the next step.
std::string step_output(const std::string &transcript, const std::string &command) {
    const size_t begin = transcript.find("$ ardunctl " + command + "\n");
    if (begin == std::string::npos) return "";
    const size_t end = transcript.find("\n$ ", begin + 1);
    return transcript.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

const std::vector<Fact> kFacts = {
    {"wsevent_device_init", "owner and mode of /dev/pradix_wsevents: 0:0 0600 -> 1000:1000 0660"},
    {"memsw_state_device_init", "owner and mode of /dev/pradix/memsw_state: 0:0 0600 -> 1000:1000 0440"},
    {"init_device_powerstate", "s_dfps_info: [48 60]"},
    {"platform_set_cpu_powermode", "/sys/devices/system/cpu/cpu4/core_ctl/min_cpus: 2 -> 4"},
    {"platform_set_cpu_powermode", "/sys/devices/system/cpu/cpu4/cpufreq/interactive/min_sample_time: 40000 -> 30000"},
    {"platform_set_cpu_powermode", "/sys/class/kgsl/kgsl-3d0/max_gpuclk: 630000000 -> 510000000"},
    {"platform_set_cpu_powermode", "property persist.sys.oxbow.power_profile: middle -> low"},
    {"platform_set_cpu_powermode", "service request: tqd_init:powermode high"},
    {"get_cpu_param_path", "= \"/sys/devices/system/cpu/cpu4/core_ctl/max_cpus\""},
    {"platform_set_cpu_custprofile", "property persist.sys.oxbow.power_profile: low -> custom"},
    {"platform_set_cpu_custprofile", "list={1796}"},  // 4>min_cpus: at least four big cores
    {"platform_set_cpu_custprofile", "service request: tqd_init:powermode custom_profile reading"},
    {"platform_autosave_handle", "/sys/devices/system/cpu/cpu4/core_ctl/min_cpus: 4 -> 3"},
    {"platform_autosave_handle", "/sys/devices/system/cpu/cpu4/core_ctl/max_cpus: 4 -> 2"},
    {"supported_zram_devices", "supported_zram_devices() = 2"},
    {"zram_try_config_devices", "/sys/block/zram0/disksize: 0 -> 268435456"},
    {"zram_try_config_devices", "/sys/block/zram1/disksize: 0 -> 268435456"},
    {"zram_swap_activate", "zram_swap_activate(\"/dev/block/zram0\") = 0", true},
    {"zram_swap_activate", "MiB, swap on", true},
    {"zram_swap_activate", "the kernel swaps on /dev/block/zram0", true},
    {"zram_swap_activate", "already swapon", true},
    {"zram_swap_deactivate", "the kernel no longer swaps on /dev/block/zram0", true},
    {"zram_swap_deactivate", "zram_swap_deactivate(\"/dev/block/zram0\") = 0", true},
    {"zram_swap_set_global_swappiness", "/proc/sys/vm/swappiness: 60 -> 100"},
    {"zram_swap_set_global_swappiness", "service request: tqd_init:memory swap 80"},
    {"zram_swap_extra_sysctl", "/proc/sys/vm/page-cluster: 3 -> 0"},
    {"cgroup_supported", "cgroup_supported() = 1"},
    {"cgroup_basic_config", "cgroup_basic_config() = 1"},
    {"cgroup_basic_config", "/sys/fs/cgroup/memory/memory.move_charge_at_immigrate: 0 -> 1"},
    {"platform_set_dfps_mode", "display library: op=0 rate=0"},
    {"platform_set_dfps_mode", "display library: op=2 rate=48"},
    {"platform_set_dfps_mode", "display library: op=2 rate=60"},
    {"platform_set_dfps_mode", "dfps feature disable"},
    {"platform_set_lcd_mode", "property persist.sys.display_cabc: (unset) -> 3"},
    {"platform_set_lcd_mode", "property persist.sys.display_cabc: 3 -> 2"},
    {"get_available_frequencies", "values: [300000 652800 1056000 1401600 1804800 2208000 2457600 0]"},
    {"get_available_governors", "names: [\"interactive\" \"performance\" \"powersave\" null]"},
    {"get_current_battery_uAh", "get_current_battery_uAh() = 2280000"},
    {"klogging", "kernel log: <6>ardunctl: host started"},
    {"wsevent_log_buf_write", "wsevents: prio 4 tag \"ardun_host\": memory watch armed"},
    {"memsw_state_get_threshold", "mem_threshold: 1024"},
    {"poll_memsw_state_event", "= 1  event"},
    {"poll_memsw_state_event", "memsw_state raised a memory event"},
};

// The script runs ardunctl itself, so under an emulator it gets a wrapper
// that runs the tool through the build's emulator command.
std::string tool_for_script() {
    const std::vector<std::string> runner = sandbox::runner_words(ARDUN_TOOL_RUNNER);
    if (runner.empty()) return ARDUNCTL_PATH;
    std::string command = "#!/bin/sh\nexec";
    for (const std::string &word : runner) command += " '" + word + "'";
    command += " '" ARDUNCTL_PATH "' \"$@\"\n";
    const std::string wrapper = sandbox::scratch() + "/ardunctl";
    sandbox::write_file(wrapper, command, 0755);
    return wrapper;
}

TEST(Demo, SessionShowsTheLibraryAtWork) {
    SANDBOX_SKIP_WITHOUT_SIMULATOR();
    if (::geteuid() != 0) GTEST_SKIP() << "the simulator needs root (mount namespaces, loop devices)";
    const std::string state = std::string(ARDUN_BINARY_DIR) + "/test-demo-state";
    const sandbox::LoopsBeneath session_devices(state);
    sandbox::run([&] {
        const bool loops = ::access("/dev/loop-control", F_OK) == 0;
        const std::string tool = tool_for_script();
        const sandbox::Outcome run =
            sandbox::run_program({"sh", std::string(ARDUN_SOURCE_DIR) + "/sim/demo.sh", tool, state});
        EXPECT_EQ(run.status, 0) << run.err;
        const std::string &transcript = run.out;
        size_t at = 0;
        for (const std::string &piece : opening(tool, state)) {
            const size_t found = transcript.find(piece, at);
            EXPECT_NE(found, std::string::npos) << "missing from the opening, or out of order: " << piece;
            if (found != std::string::npos) at = found + piece.size();
        }
        // The second doctor shows only what fails: no entry found, none optional.
        const std::string failing = step_output(transcript, "doctor --failing");
        EXPECT_EQ(failing.find("  ok    "), std::string::npos) << failing;
        EXPECT_EQ(failing.find("  --    "), std::string::npos) << failing;
        // The last look shows every change of the session, not one kind.
        const std::string changes = step_output(transcript, "sim show");
        for (const char *change : {"/sys/block/zram0/disksize: 0 -> 268435456",
                                   "service request: tqd_init:powermode high",
                                   "property persist.sys.oxbow.power_profile: (unset) -> custom",
                                   "owner and mode of /dev/pradix_wsevents: 0:0 0600 -> 1000:1000 0660",
                                   "kernel log: <6>ardunctl: host started"}) {
            EXPECT_NE(changes.find(change), std::string::npos) << change << "\n" << changes;
        }
        for (const Fact &fact : kFacts) {
            if (fact.needs_loops && !loops) continue;
            EXPECT_NE(transcript.find(fact.text), std::string::npos)
                << "missing from the transcript (" << fact.function << "): " << fact.text;
        }
        // Every loop device the session attached was detached again.
        size_t attached = 0, detached = 0;
        for (size_t at = 0; (at = transcript.find(" is /dev/loop", at)) != std::string::npos; ++at) ++attached;
        for (size_t at = 0; (at = transcript.find("detached /dev/loop", at)) != std::string::npos; ++at) ++detached;
        EXPECT_EQ(attached, detached) << transcript;
        // By the devices the session attached (backed beneath its state
        // directory): another program's swap areas are no business of this test.
        EXPECT_TRUE(sandbox::wait_until([&] { return sandbox::loops_backed_beneath(state).empty(); }))
            << "still attached: " << sandbox::loops_backed_beneath(state).front();
        EXPECT_FALSE(sandbox::exists(state + "/loops"));
    }, {.timeout_ms = 120000});
}

}  // namespace
