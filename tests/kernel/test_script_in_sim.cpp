// A host's start-up as one script in one simulator invocation: every line
// in one process, the state the library keeps carrying from line to line
// (a zram device sized on one line is swapped on by the next; refresh-rate
// control switched on by one line takes the rate of the next), what each
// line changed, and --json output that a JSON parser accepts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "process.h"
#include "sandbox.h"

namespace {

const char kStartUp[] =
    "# The host's start-up\n"
    "zram config 512 1\n"
    "swap on /dev/block/zram0\n"
    "vm swappiness 100\n"
    "vm extra 60\n"
    "cgroup mount\n"
    "cgroup mount-freezer\n"
    "cgroup config\n"
    "cgroup config-freezer\n"
    "power init\n"
    "power mode low\n"
    "--dfps-feature 1 dfps enable\n"
    "dfps rate 48\n";

// What must be in each step, in order: the step's head, then whole change
// records of that step.
struct Expected {
    const char *step;  // "line":N,"text":...,"command":...
    std::vector<const char *> records;
    bool needs_loops = false;  // a loop device for the zram device, and no other swap of that name
};

const std::vector<Expected> kSteps = {
    {R"("line":2,"text":"zram config 512 1","command":"zram config","ok":true)",
     {R"({"function":"zram_try_config_devices","args":[512,1],"result":0,"ok":true})"}},
    {R"("line":3,"text":"swap on /dev/block/zram0","command":"swap on","ok":true)",
     {R"("notes":["the kernel swaps on /dev/block/zram0 (/dev/loop)"}, true},
    {R"("line":4,"text":"vm swappiness 100","command":"vm swappiness","ok":true)",
     {R"({"kind":"node","subject":"/proc/sys/vm/swappiness","before":"60","after":"100"})"}},
    {R"("line":5,"text":"vm extra 60","command":"vm extra","ok":true)",
     {R"({"kind":"node","subject":"/proc/sys/vm/page-cluster","before":"3","after":"0"})",
      R"({"kind":"node","subject":"/proc/sys/vm/swappiness","before":"100","after":"60"})"}},
    {R"("line":6,"text":"cgroup mount","command":"cgroup mount","ok":true)",
     {R"({"kind":"mount","subject":"","before":"","after":"/sys/fs/cgroup/memory cgroup none rw,memory"})"}},
    {R"("line":7,"text":"cgroup mount-freezer","command":"cgroup mount-freezer","ok":true)",
     {R"({"kind":"mount","subject":"","before":"","after":"/sys/fs/cgroup/freezer cgroup none rw,freezer"})"}},
    // The memory controller here is a real one the line above mounted: its
    // result is the kernel's, so only its place in the transcript is checked.
    {R"("line":8,"text":"cgroup config","command":"cgroup config")", {}},
    {R"("line":9,"text":"cgroup config-freezer","command":"cgroup config-freezer","ok":true)", {}},
    {R"("line":10,"text":"power init","command":"power init","ok":true)",
     {R"("values":{"s_dfps_info":[48,60]})"}},
    {R"("line":11,"text":"power mode low","command":"power mode","ok":true)",
     {R"({"function":"platform_set_cpu_powermode","args":["low"],"result":0,"ok":true})",
      R"j({"kind":"property","subject":"persist.sys.oxbow.power_profile","before":"(unset)","after":"low"})j"}},
    {R"("line":12,"text":"--dfps-feature 1 dfps enable","command":"dfps enable","ok":true)",
     {R"({"kind":"display","subject":"","before":"","after":"op=0 rate=0"})"}},
    {R"("line":13,"text":"dfps rate 48","command":"dfps rate","ok":true)",
     {R"({"kind":"display","subject":"","before":"","after":"op=2 rate=48"})"}},
};

// The simulator's loop devices and swap areas go whatever the test did.
struct SimulatorTearDown {
    std::string state;
    ~SimulatorTearDown() { sandbox::run_built(ARDUNCTL_PATH, {"--sim", state, "sim", "teardown"}); }
};

TEST(ScriptInSimulator, HostStartUpRunsInOneInvocation) {
    SANDBOX_SKIP_WITHOUT_SIMULATOR();
    if (::geteuid() != 0) GTEST_SKIP() << "the simulator needs root (mount namespaces, loop devices)";
    if (sandbox::run_program({"python3", "-c", "import json"}).status != 0) {
        GTEST_SKIP() << "no python3 to parse the JSON (make deps installs it)";
    }
    const std::string state = std::string(ARDUN_BINARY_DIR) + "/test-script-state";
    sandbox::run([&] {
        // The simulated phone sees the machine's /proc/swaps: another simulator
        // swapping on its own /dev/block/zram0 makes the library find the
        // device "already swapon", and then the kernel swaps on nothing new.
        const bool loops = ::access("/dev/loop-control", F_OK) == 0 &&
                           sandbox::read_file("/proc/swaps").value_or("").find("/dev/block/zram0 ") == std::string::npos;
        const SimulatorTearDown tear_down{state};
        const sandbox::Outcome reset = sandbox::run_built(ARDUNCTL_PATH, {"--sim", state, "sim", "reset"});
        ASSERT_EQ(reset.status, 0) << reset.err;
        const std::string script = sandbox::scratch() + "/start-up.script";
        sandbox::write_file(script, kStartUp);
        const sandbox::Outcome run =
            sandbox::run_built(ARDUNCTL_PATH, {"--sim", state, "--json", "script", "--keep-going", script});
        const std::string json = sandbox::scratch() + "/start-up.json";
        sandbox::write_file(json, run.out);
        const sandbox::Outcome parsed = sandbox::run_program({"python3", "-m", "json.tool", json});
        EXPECT_EQ(parsed.status, 0) << parsed.err << "\n" << run.out;
        EXPECT_EQ(run.out.compare(0, 12 + script.size(), "{\"script\":\"" + script + "\""), 0) << run.out;
        size_t at = 0;
        for (const Expected &step : kSteps) {
            const size_t head = run.out.find(step.step, at);
            ASSERT_NE(head, std::string::npos) << "missing, or out of order: " << step.step << "\n" << run.out;
            const size_t next = run.out.find("{\"line\":", head + 1);
            const std::string body = run.out.substr(head, next == std::string::npos ? std::string::npos : next - head);
            for (const char *record : step.records) {
                if (step.needs_loops && !loops) continue;
                EXPECT_NE(body.find(record), std::string::npos) << step.step << ": missing " << record << "\n" << body;
            }
            at = head + 1;
        }
        // A relative --lib and script FILE are the caller's, though the
        // simulator changes the root.
        const std::string binary = std::string(ARDUN_BINARY_DIR) + "/";
        const std::string library = ARDUN_LIBRARY_PATH;
        if (library.compare(0, binary.size(), binary) == 0 && script.compare(0, binary.size(), binary) == 0) {
            ASSERT_EQ(::chdir(ARDUN_BINARY_DIR), 0);
            sandbox::write_file(script, "zram count\n");
            const sandbox::Outcome relative = sandbox::run_built(
                ARDUNCTL_PATH, {"--sim", state, "--lib", library.substr(binary.size()), "script", script.substr(binary.size())});
            EXPECT_EQ(relative.status, 0) << relative.err;
            EXPECT_NE(relative.out.find("# 1: zram count\nsupported_zram_devices() = 2\n"), std::string::npos)
                << relative.out;
        }
        // The simulator's own commands answer in JSON too.
        const sandbox::Outcome teardown = sandbox::run_built(ARDUNCTL_PATH, {"--sim", state, "--json", "sim", "teardown"});
        EXPECT_EQ(teardown.status, 0) << teardown.err;
        const std::string head = R"({"command":"sim teardown","ok":true,"state":")" + state + R"(","notes":[)";
        EXPECT_EQ(teardown.out.compare(0, head.size(), head), 0) << teardown.out;
        sandbox::write_file(json, teardown.out);
        EXPECT_EQ(sandbox::run_program({"python3", "-m", "json.tool", json}).status, 0) << teardown.out;
    }, {.timeout_ms = 120000});
    EXPECT_FALSE(sandbox::exists(state + "/loops")) << "a loop device of the simulator is left";
}

}  // namespace
