// The round trip: a script recorded on a simulated phone, replayed on a
// fresh phone of the same description (exit 0), and on one that lost its
// first zram device (exit 1, naming the call whose result changed).
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "built_tools.h"
#include "process.h"
#include "sandbox.h"

namespace {

// All --sim commands of the round trip name this one directory, so what one ardunctl process does
// to the simulated phone is there for the next. That is why each phase starts with a reset and
// ends with a teardown.
const std::string kState = std::string(ARDUN_BINARY_DIR) + "/test-record-replay-state";

using sandbox::ardunctl;

// Finds the last character that is not a newline, then the newline before it, and cuts between the
// two. For "a\nb\n\n" end is 2 and start is 1, so it returns the one character "b". Empty text, or
// text of newlines alone, gives "".
std::string last_line(const std::string &text) {
    const size_t end = text.find_last_not_of('\n');
    if (end == std::string::npos) return "";
    const size_t start = text.rfind('\n', end);
    return text.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1) + 1);
}

TEST(RecordReplay, GivesTheRecordedResultsOnTheSamePhoneAndNamesTheCallThatChanged) {
    SANDBOX_SKIP_WITHOUT_SIMULATOR();
    if (::geteuid() != 0) GTEST_SKIP() << "the simulator needs root (mount namespaces, loop devices)";
    if (::access("/dev/loop-control", F_OK) != 0) GTEST_SKIP() << "the simulated zram devices need loop devices";
    sandbox::run([] {
        // gModel is sequence 1: the host wrote it before the first call.
        const std::string script = sandbox::scratch() + "/session.script";
        const std::string recording = sandbox::scratch() + "/session.trace";
        sandbox::write_file(script,
                            "data gModel \"QX SIM\"\nzram config 256 1\nlog kmsg 6 \"replayed\"\nmemsw arm 2048 512\n"
                            "power mode low\nlcd movie\ninfo battery\n");
        ASSERT_EQ(ardunctl({"--sim", kState, "sim", "reset"}).status, 0);
        // --lib puts the recording library where the real one would be. ARDUN_RECORD_LIBRARY tells
        // it which library to forward to, and ARDUN_RECORD names the file it writes.
        const sandbox::Outcome recorded = sandbox::run_built(
            ARDUNCTL_PATH, {"--sim", kState, "--lib", ARDUN_RECORD_LIBRARY_PATH, "script", script},
            {"ARDUN_RECORD=" + recording, std::string("ARDUN_RECORD_LIBRARY=") + ARDUN_LIBRARY_PATH});
        EXPECT_EQ(recorded.status, 0) << recorded.out << recorded.err;
        EXPECT_EQ(ardunctl({"trace", "check", recording}).status, 0);
        EXPECT_EQ(ardunctl({"--sim", kState, "sim", "teardown"}).status, 0);

        // The recorded session has changed the phone, so the replay needs a fresh reset to start
        // from the state the recording started from.
        ASSERT_EQ(ardunctl({"--sim", kState, "sim", "reset"}).status, 0);
        const sandbox::Outcome same = ardunctl({"--sim", kState, "replay", recording});
        EXPECT_EQ(same.status, 0) << same.out << same.err;
        // rfind with position 0 can match only at the start, so this is a prefix test: the closing
        // line has to begin with "replay: ".
        EXPECT_EQ(last_line(same.out).rfind("replay: ", 0), 0u) << same.out;
        EXPECT_EQ(ardunctl({"--sim", kState, "sim", "teardown"}).status, 0);

        ASSERT_EQ(ardunctl({"--sim", kState, "sim", "reset"}).status, 0);
        // The device is removed after the reset, which would otherwise bring it back, and before
        // the replay makes its first call.
        ASSERT_EQ(ardunctl({"--sim", kState, "sim", "remove", "/sys/block/zram0"}).status, 0);
        const sandbox::Outcome changed = ardunctl({"--sim", kState, "replay", recording});
        EXPECT_EQ(changed.status, 1) << changed.out << changed.err;
        // The data write of gModel took sequence 1, so "zram config 256 1" is sequence 2. It
        // returned 0 on the whole phone and returns -1 without zram0, and the closing line reports
        // that difference.
        EXPECT_EQ(last_line(changed.out), "sequence 2: zram_try_config_devices: recorded 0, replayed -1") << changed.out;
        EXPECT_EQ(ardunctl({"--sim", kState, "sim", "teardown"}).status, 0);
    }, {.timeout_ms = 120000});
}

TEST(RecordReplay, RefusesUsageErrorsAndTheWorkstation) {
    sandbox::run([] {
        EXPECT_EQ(ardunctl({"replay"}).status, 2);
        EXPECT_EQ(ardunctl({"replay", "a", "b"}).status, 2);
        const sandbox::Outcome guarded = ardunctl({"replay", "/nonexistent.trace"});
        // The refusal checked below is expected only off an Android device, so a machine that has
        // /system/build.prop leaves before those two checks.
        if (::access("/system/build.prop", F_OK) == 0) GTEST_SKIP() << "this machine is an Android device";
        EXPECT_EQ(guarded.status, 2) << guarded.err;
        EXPECT_NE(guarded.err.find("'replay' would change this machine"), std::string::npos) << guarded.err;
    });
}

}  // namespace
