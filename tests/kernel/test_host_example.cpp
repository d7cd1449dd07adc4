// examples/host.c against the simulated phone (sim/): start-up, zram and
// swap, the memory-pressure thresholds and the event the memsw_state driver
// raises, a power mode and a CABC hint. The checks read what the example
// printed and what the simulator saw change on the phone, then the kernel's
// own /proc/swaps; the machine is left without the session's swap and loop
// devices (a guard puts them back also when a check stops the test early).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "built_tools.h"
#include "kernel_guards.h"
#include "process.h"
#include "sandbox.h"
#include "watch.h"

namespace {

using sandbox::ardunctl;

sandbox::Outcome host_in_sim(const std::string &state, const std::vector<std::string> &options) {
    std::vector<std::string> args = {state, ARDUN_LIBRARY_PATH};
    args.insert(args.end(), options.begin(), options.end());
    return sandbox::run_built(ARDUN_HOST_IN_SIM_PATH, args);
}

// The transcript's lines without their indentation.
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const size_t first = line.find_first_not_of(' ');
        lines.push_back(first == std::string::npos ? "" : line.substr(first));
    }
    return lines;
}

bool has_line(const std::vector<std::string> &lines, const std::string &wanted) {
    for (const std::string &line : lines) {
        if (line == wanted) return true;
    }
    return false;
}

// "/dev/loopN" of the simulator's "the kernel swaps on /dev/block/zram0 (/dev/loopN)".
std::string swap_loop_device(const std::vector<std::string> &lines) {
    const std::string prefix = "the kernel swaps on /dev/block/zram0 (";
    for (const std::string &line : lines) {
        if (line.rfind(prefix, 0) == 0 && line.back() == ')') {
            return line.substr(prefix.size(), line.size() - prefix.size() - 1);
        }
    }
    return "";
}

// Lines of /proc/swaps that begin with these fields ("path type size").
int swap_areas(const std::string &fields) {
    int count = 0;
    for (const std::string &line : lines_of(sandbox::read_file("/proc/swaps").value_or(""))) {
        std::istringstream in(line);
        std::string path, type, size;
        in >> path >> type >> size;
        count += path + " " + type + " " + size == fields ? 1 : 0;
    }
    return count;
}

const std::string kState = std::string(ARDUN_BINARY_DIR) + "/test-host-example-state";

// What the example prints for each step, and what the simulator reports
// changed: owner and mode of the pressure device, the nodes of the "low"
// mode, the properties, the driver's thresholds and its event.
const char *const kSessionLines[] = {
    "gModel = \"QX SIM\", s_dfps_feature = 1",
    "init_device_powerstate() = 0",
    "panel refresh rate: 48 to 60 fps",
    "wsevent_device_init() = 0: found",
    "memsw_state_device_init() = 0: found",
    "supported_zram_devices() = 2",
    "zram_try_config_devices(256, 1) = 0",
    "zram_swap_activate(\"/dev/block/zram0\") = 0",
    "memsw_state_event_init(2048, 512) = a descriptor",
    "poll 1: poll_memsw_state_event() = 1",
    "memsw_state event: 1 1800 2048 1 0",
    "platform_set_cpu_powermode(\"low\") = 0",
    "platform_set_lcd_mode(\"movie\") = 0",
    "every step succeeded",
    "owner and mode of /dev/pradix/memsw_state: 0:0 0600 -> 1000:1000 0440",
    "/sys/devices/system/cpu/cpu4/core_ctl/min_cpus: 2 -> 0",
    "/sys/devices/system/cpu/cpu4/cpufreq/interactive/min_sample_time: 40000 -> 30000",
    ("/sys/module/msm_performance/parameters/cpu_max_freq: 4:1804800 5:1804800 6:1804800 7:1804800 -> "
     "4:4294967295 5:4294967295 6:4294967295 7:4294967295"),
    "property persist.sys.oxbow.power_profile: (unset) -> low",
    "property persist.sys.display_cabc: (unset) -> 3",
    "driver state memsw_state: 0 0 -> 2048 512",
    "driver: memsw_state raised a memory event: 1800 MiB available, threshold 2048",
};

TEST(HostExample, RunsAMemoryAndPowerServiceSessionOnTheSimulatedPhone) {
    SANDBOX_SKIP_WITHOUT_SIMULATOR();
    if (::geteuid() != 0) GTEST_SKIP() << "the simulator needs root (mount namespaces, loop devices)";
    if (::access("/dev/loop-control", F_OK) != 0) GTEST_SKIP() << "the simulated zram devices need loop devices";
    const sandbox::LoopsBeneath session_devices(kState);
    sandbox::run([] {
        ASSERT_EQ(ardunctl(kState, {"sim", "reset"}).status, 0);
        // One invocation sizes zram0 and swaps on it, as a host's start-up
        // does on the phone. Over both levels the driver sees (1800 MiB available, 700 MiB of
        // swap free) only the memory threshold raises an event.
        const sandbox::Outcome run =
            host_in_sim(kState, {"--model", "QX SIM", "--zram-mb", "256", "--zram-devices", "1", "--mem-threshold",
                                 "2048", "--swap-threshold", "512", "--polls", "2", "--power-mode", "low", "--cabc",
                                 "movie"});
        const std::vector<std::string> lines = lines_of(run.out);
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        for (const char *wanted : kSessionLines) EXPECT_TRUE(has_line(lines, wanted)) << wanted << "\n" << run.out;

        const std::string device = swap_loop_device(lines);
        ASSERT_FALSE(device.empty()) << run.out;
        // The kernel's own view: the session's device is held (as swap), and
        // a 256 MiB swap area less its header page is listed under the path
        // the library gave swapon. Other programs' areas may be listed too;
        // only the session's own device is judged from here on.
        // (An earlier session's device may still be on its way out.)
        const std::vector<std::string> held = sandbox::loops_backed_beneath(kState);
        EXPECT_NE(std::find(held.begin(), held.end(), device), held.end()) << device << " is not backed in " << kState;
        EXPECT_TRUE(sandbox::claimed_exclusively(device)) << device << " is not swap";
        const std::string area = "/dev/block/zram0 partition " + std::to_string(256 * 1024 - ::getpagesize() / 1024);
        EXPECT_GE(swap_areas(area), 1) << area << "\n" << sandbox::read_file("/proc/swaps").value_or("");

        const sandbox::Outcome down = ardunctl(kState, {"sim", "teardown"});
        EXPECT_EQ(down.status, 0) << down.err;
        EXPECT_TRUE(sandbox::wait_until([] { return sandbox::loops_backed_beneath(kState).empty(); }))
            << device << " is still attached";
        EXPECT_FALSE(sandbox::exists(kState + "/loops"));
    }, {.timeout_ms = 120000});
}

// A refused step is reported, the rest of the session still runs, and the
// exit status says so.
TEST(HostExample, ReportsARefusedPowerMode) {
    SANDBOX_SKIP_WITHOUT_SIMULATOR();
    if (::geteuid() != 0) GTEST_SKIP() << "the simulator needs root (mount namespaces)";
    const sandbox::LoopsBeneath session_devices(kState);
    sandbox::run([] {
        ASSERT_EQ(ardunctl(kState, {"sim", "reset"}).status, 0);
        const sandbox::Outcome run = host_in_sim(
            kState, {"--zram-devices", "0", "--mem-threshold", "4096", "--power-mode", "turbo", "--cabc", "ui"});
        const std::vector<std::string> lines = lines_of(run.out);
        EXPECT_EQ(run.status, 1) << run.out << run.err;
        for (const char *wanted : {"zram_try_config_devices(256, 0) = 0", "poll 1: poll_memsw_state_event() = 1",
                                   "platform_set_cpu_powermode(\"turbo\") = -1", "platform_set_lcd_mode(\"ui\") = 0",
                                   "a step failed"}) {
            EXPECT_TRUE(has_line(lines, wanted)) << wanted << "\n" << run.out;
        }
        EXPECT_EQ(run.out.find("min_cpus:"), std::string::npos) << "a refused mode writes no node\n" << run.out;
        EXPECT_EQ(run.out.find("power_profile:"), std::string::npos) << run.out;
        EXPECT_EQ(ardunctl(kState, {"sim", "teardown"}).status, 0);
    }, {.timeout_ms = 60000});
}

}  // namespace
