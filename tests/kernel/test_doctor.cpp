// ardunctl doctor and capture against real kernels: on the simulated phone
// (a capture laid out as a second phone gives the same checks, path by
// path and value by value), and on this workstation's own /sys and /proc,
// where they change nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "change_watch.h"
#include "kernel_guards.h"
#include "process.h"
#include "sandbox.h"

namespace {

sandbox::Outcome ardunctl(const std::vector<std::string> &words) { return sandbox::run_built(ARDUNCTL_PATH, words); }

// The checks of doctor's JSON, one object each, by path.
std::map<std::string, std::string> checks_of(const std::string &json) {
    std::map<std::string, std::string> checks;
    const size_t begin = json.find("\"checks\":[");
    const size_t end = json.find("}]", begin);
    if (begin == std::string::npos || end == std::string::npos) return checks;
    const std::string all = json.substr(begin + 10, end + 1 - (begin + 10));
    for (size_t at = 0; at < all.size();) {
        size_t next = all.find("},{", at);
        if (next == std::string::npos) next = all.size() - 1;
        const std::string check = all.substr(at, next + 1 - at);
        const size_t path = check.find("\"path\":\"") + 8;
        checks[check.substr(path, check.find('"', path) - path)] = check;
        at = next + 2;
    }
    return checks;
}

TEST(Doctor, CaptureOfTheSimulatedPhoneReplaysAsTheSamePhone) {
    if (::geteuid() != 0) GTEST_SKIP() << "the simulator needs root (mount namespaces)";
    const sandbox::LoopsBeneath phone(ARDUN_BINARY_DIR "/test-doctor-state"),
        replay(ARDUN_BINARY_DIR "/test-doctor-replay");
    sandbox::run([] {
        const std::string first = std::string(ARDUN_BINARY_DIR) + "/test-doctor-state";
        const std::string second = std::string(ARDUN_BINARY_DIR) + "/test-doctor-replay";
        const std::string description = sandbox::scratch() + "/captured.device";
        ASSERT_EQ(ardunctl({"--sim", first, "sim", "reset"}).status, 0);
        // A phone the host has worked on, with a value a description must escape.
        ASSERT_EQ(ardunctl({"--sim", first, "devices", "init"}).status, 0);
        ASSERT_EQ(ardunctl({"--sim", first, "power", "mode", "high"}).status, 0);
        ASSERT_EQ(ardunctl({"--sim", first, "sim", "set", "/sys/class/power_supply/bms/capacity", " 7\\6\t"}).status, 0);
        const sandbox::Outcome capture = ardunctl({"--sim", first, "--json", "capture", description});
        ASSERT_EQ(capture.status, 0) << capture.err;
        const sandbox::Outcome replay = ardunctl({"--sim", second, "sim", "reset", description});
        ASSERT_EQ(replay.status, 0) << replay.err;

        const sandbox::Outcome original = ardunctl({"--sim", first, "--json", "doctor"});
        const sandbox::Outcome replayed = ardunctl({"--sim", second, "--json", "doctor"});
        EXPECT_EQ(original.status, 0) << original.out;
        EXPECT_EQ(replayed.status, 0) << replayed.out;
        // Read-only on the simulated phone: the simulator saw no change (shown
        // on standard error beside the JSON, after the readable report).
        EXPECT_EQ(original.err.find("what changed"), std::string::npos) << original.err;
        const sandbox::Outcome readable = ardunctl({"--sim", first, "doctor"});
        EXPECT_NE(readable.out.find("  what changed:\n    (nothing)\n"), std::string::npos) << readable.out;
        for (const char *piece : {"\"path\":\"/dev/pradix_wsevents\",\"ok\":true", "\"value\":\"1000:1000 0660\"",
                                  "\"value\":\"630000000\"", "\"value\":\" 7\\\\6\"", "\"value\":\"high\""}) {
            EXPECT_NE(original.out.find(piece), std::string::npos) << piece << "\n" << original.out;
        }
        const std::map<std::string, std::string> want = checks_of(original.out), got = checks_of(replayed.out);
        EXPECT_GE(want.size(), 40u) << original.out;
        for (const auto &[path, check] : want) {
            const auto it = got.find(path);
            if (it == got.end()) {
                ADD_FAILURE() << "the replayed phone has no check " << path;
                continue;
            }
            EXPECT_EQ(it->second, check) << path;
        }
        EXPECT_EQ(got.size(), want.size());
    }, {.timeout_ms = 60000});
}

// A text block ends at a line "end": a node whose last line is "end", with
// no newline after it, is captured on one line instead.
TEST(Doctor, CaptureOfANodeEndingInTheWordEndReplays) {
    if (::geteuid() != 0) GTEST_SKIP() << "the simulator needs root (mount namespaces)";
    const sandbox::LoopsBeneath phone(ARDUN_BINARY_DIR "/test-doctor-end-state"),
        replay(ARDUN_BINARY_DIR "/test-doctor-end-replay");
    sandbox::run([] {
        const std::string first = std::string(ARDUN_BINARY_DIR) + "/test-doctor-end-state";
        const std::string second = std::string(ARDUN_BINARY_DIR) + "/test-doctor-end-replay";
        const std::string node = "/sys/class/power_supply/bms/capacity";
        const std::string description = sandbox::scratch() + "/captured.device";
        ASSERT_EQ(ardunctl({"--sim", first, "sim", "reset"}).status, 0);
        sandbox::write_file(first + "/device" + node, "50\nend");
        const sandbox::Outcome capture = ardunctl({"--sim", first, "capture", description});
        ASSERT_EQ(capture.status, 0) << capture.err;
        const sandbox::Outcome replay = ardunctl({"--sim", second, "sim", "reset", description});
        ASSERT_EQ(replay.status, 0) << replay.err;
        EXPECT_EQ(sandbox::read_file(second + "/device" + node).value_or("(unreadable)"), "50\nend\n");
    }, {.timeout_ms = 60000});
}

// ---- This workstation ----------------------------------------------------------

// doctor and capture run under the change watch: any write other than to
// their output (and capture's FILE, in a directory of its own), and any
// mount, swap, loop or block-device request or kernel-log record, is refused
// and named. What other programs do to the machine meanwhile is no concern
// of this test. A FIFO over /dev/kmsg also takes whatever the tools would
// write there, so that nothing reaches the machine's kernel log.
TEST(Doctor, DoctorAndCaptureLeaveThisWorkstationAsItWas) {
    SANDBOX_SKIP_UNDER_EMULATION("ptrace and seccomp are missing, so what doctor and capture do cannot be watched");
    sandbox::run([] {
        sandbox::capture_kernel_log();
        const std::string out = sandbox::scratch() + "/capture";
        sandbox::make_dirs(out, 0700);
        const std::string description = out + "/workstation.device";
        const sandbox::Watched text = sandbox::run_watched({ARDUNCTL_PATH, "doctor"});
        if (!text.watched) GTEST_SKIP() << text.why_not;
        const sandbox::Watched json = sandbox::run_watched({ARDUNCTL_PATH, "--json", "doctor"});
        const sandbox::Watched capture = sandbox::run_watched({ARDUNCTL_PATH, "capture", description}, out);
        // A workstation lacks the phone's nodes: doctor says so, it is no usage error.
        EXPECT_EQ(text.outcome.status, 1) << text.outcome.out << text.outcome.err;
        EXPECT_EQ(json.outcome.status, 1) << json.outcome.err;
        EXPECT_NE(text.outcome.out.find("FAIL  /sys/class/kgsl/kgsl-3d0/max_gpuclk: missing"), std::string::npos)
            << text.outcome.out;
        EXPECT_NE(json.outcome.out.find("\"path\":\"/sys/class/kgsl/kgsl-3d0/max_gpuclk\",\"ok\":false"),
                  std::string::npos);
        EXPECT_EQ(capture.outcome.status, 0) << capture.outcome.err;
        EXPECT_NE(sandbox::read_file(description).value_or("").find("# ---- "), std::string::npos);
        EXPECT_EQ(text.refused, std::vector<std::string>{}) << "doctor";
        EXPECT_EQ(json.refused, std::vector<std::string>{}) << "doctor --json";
        EXPECT_EQ(capture.refused, std::vector<std::string>{}) << "capture";
        EXPECT_EQ(sandbox::kernel_log(), "") << "kernel-log records";
    }, {.timeout_ms = 60000});
}

}  // namespace
