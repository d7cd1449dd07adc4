// The host example's session on the simulated phone gives the same
// transcript and change report whether it loads the library itself or the
// recording library in its place, recording off or on, with RTLD_LOCAL or
// RTLD_GLOBAL; the recording it leaves passes trace check.
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "built_tools.h"
#include "process.h"
#include "sandbox.h"

namespace {

// Shared by both tests below. Each resets the phone before using it and tears it down afterwards,
// so neither depends on what the other left.
const std::string kState = std::string(ARDUN_BINARY_DIR) + "/test-record-transparency-state";
// One path serves all the sessions, so session() unlinks it before it starts the host; a file
// found afterwards belongs to the session just run.
const std::string kTrace = std::string(ARDUN_BINARY_DIR) + "/test-record-transparency.trace";

using sandbox::ardunctl;

// One way of running the same session. library and load go to the host's command line, recording
// decides whether ARDUN_RECORD is set, and what only labels failures.
struct Way {
    const char *what;
    const char *library;
    const char *load;
    bool recording;
};

// The first entry has to stay the direct run: the test takes kWays[0] as the reference and
// compares the others with it.
const Way kWays[] = {
    {"the library itself", ARDUN_LIBRARY_PATH, "local", false},
    {"the recording library, recording off, RTLD_LOCAL", ARDUN_RECORD_LIBRARY_PATH, "local", false},
    {"the recording library, recording off, RTLD_GLOBAL", ARDUN_RECORD_LIBRARY_PATH, "global", false},
    {"the recording library, recording on, RTLD_LOCAL", ARDUN_RECORD_LIBRARY_PATH, "local", true},
    {"the recording library, recording on, RTLD_GLOBAL", ARDUN_RECORD_LIBRARY_PATH, "global", true},
};

// One session on a freshly reset phone; the loop device's number is the
// machine's, not the library's.
std::string session(const Way &way) {
    EXPECT_EQ(ardunctl({"--sim", kState, "sim", "reset"}).status, 0);
    EXPECT_EQ(ardunctl({"--sim", kState, "zram", "config", "256", "1"}).status, 0);
    ::unlink(kTrace.c_str());
    // The library to forward to is named for each way, even the direct one. ARDUN_RECORD alone
    // makes the difference between recording off and on.
    std::vector<std::string> env = {std::string("ARDUN_RECORD_LIBRARY=") + ARDUN_LIBRARY_PATH};
    if (way.recording) env.push_back("ARDUN_RECORD=" + kTrace);
    const sandbox::Outcome run = sandbox::run_built(
        ARDUN_HOST_IN_SIM_PATH,
        {kState, way.library, "--load", way.load, "--model", "QX SIM", "--zram-mb", "256", "--zram-devices", "1",
         "--mem-threshold", "2048", "--swap-threshold", "512", "--polls", "2", "--power-mode", "low", "--cabc", "movie"},
        env);
    EXPECT_EQ(ardunctl({"--sim", kState, "sim", "teardown"}).status, 0);
    // The exit status becomes the first line, so one string comparison covers status and
    // transcript. Loop numbers are masked because they can differ between two sessions:
    // "/dev/loop7" and "/dev/loop12" both become "/dev/loopN".
    return std::to_string(run.status) + "\n" + std::regex_replace(run.out, std::regex("/dev/loop[0-9]+"), "/dev/loopN");
}

TEST(RecordTransparency, TheHostExampleSeesNoDifference) {
    SANDBOX_SKIP_WITHOUT_SIMULATOR();
    if (::geteuid() != 0) GTEST_SKIP() << "the simulator needs root (mount namespaces, loop devices)";
    if (::access("/dev/loop-control", F_OK) != 0) GTEST_SKIP() << "the simulated zram devices need loop devices";
    sandbox::run([] {
        const std::string direct = session(kWays[0]);
        // The first two characters are the status and its newline. Status 0 gives "0\n", while 1
        // gives "1\n" and 10 gives "10", so only a clean exit passes.
        ASSERT_EQ(direct.substr(0, 2), "0\n") << direct;
        // Without this, sessions that all failed in the same way would compare equal and the test
        // would pass without having exercised the library.
        ASSERT_NE(direct.find("every step succeeded"), std::string::npos) << direct;
        for (const Way &way : kWays) {
            // way is a reference into the array, so comparing addresses picks out the reference
            // entry, which has already been run.
            if (&way == &kWays[0]) continue;
            EXPECT_EQ(session(way), direct) << way.what;
            if (!way.recording) {
                // session() removed the file first, so its presence here would mean that the
                // recording library created one without being asked.
                EXPECT_FALSE(sandbox::exists(kTrace)) << way.what;
                continue;
            }
            const sandbox::Outcome check = ardunctl({"trace", "check", kTrace});
            EXPECT_EQ(check.status, 0) << way.what << "\n" << check.out << check.err;
            const sandbox::Outcome shown = ardunctl({"trace", "show", kTrace});
            EXPECT_NE(shown.out.find("platform_set_cpu_powermode mode=\"low\" -> result=0"), std::string::npos)
                << shown.out;
        }
        ::unlink(kTrace.c_str());
    }, {.timeout_ms = 240000});
}

// ardunctl as a shell runs it, through the build's emulator where it has one.
std::string ardunctl_command() {
    // Each runner word is followed by a space, then comes the tool's path; with no runner the
    // result is the path alone. The words are joined unquoted, for the shell to split again.
    std::string command;
    for (const std::string &word : sandbox::runner_words(ARDUN_TOOL_RUNNER)) command += word + " ";
    return command + ARDUNCTL_PATH;
}

// Under --sim, ardunctl makes the recording in the caller's directory before
// the simulator starts and hands it in by descriptor.
TEST(RecordTransparency, ArdunctlHandsTheRecordingToTheSimulatedPhone) {
    SANDBOX_SKIP_WITHOUT_SIMULATOR();
    if (::geteuid() != 0) GTEST_SKIP() << "the simulator needs root (mount namespaces)";
    sandbox::run([] {
        ASSERT_EQ(ardunctl({"--sim", kState, "sim", "reset"}).status, 0);
        // A shell is needed for the cd and for the assignments before the command. The recording
        // has a relative name, so finding it in the scratch directory afterwards shows that it was
        // resolved against the caller's directory.
        const std::string command = "cd " + sandbox::scratch() + " && ARDUN_RECORD=here.trace ARDUN_RECORD_LIBRARY=" +
                                    ARDUN_LIBRARY_PATH + " " + ardunctl_command() + " --sim " + kState + " --lib " +
                                    ARDUN_RECORD_LIBRARY_PATH + " cgroup probe";
        const sandbox::Outcome first = sandbox::run_program({"sh", "-c", command});
        EXPECT_EQ(first.status, 0) << first.out << first.err;
        const std::string file = sandbox::scratch() + "/here.trace";
        // The mask keeps the permission bits together with set-user-ID, set-group-ID and sticky,
        // and drops the file type. The recording must be readable and writable by its owner and
        // carry no other bit.
        EXPECT_EQ(sandbox::owner_of(file).mode & 07777, 0600u);
        const std::string bytes = sandbox::read_file(file).value_or("");
        // An unreadable file becomes "" and would pass this check; the header check on the next
        // line is what fails then.
        EXPECT_EQ(bytes.find('\0'), std::string::npos) << "cut to what was written";
        EXPECT_EQ(bytes.rfind("# ardun-record 1\n", 0), 0u);
        const sandbox::Outcome shown = ardunctl({"trace", "show", file});
        EXPECT_NE(shown.out.find(" cgroup_supported -> result="), std::string::npos) << shown.out << shown.err;
        // The same command in the same directory now finds here.trace in place. The tool has to
        // refuse with status 1 instead of recording over the earlier session.
        const sandbox::Outcome again = sandbox::run_program({"sh", "-c", command});
        EXPECT_EQ(again.status, 1);
        EXPECT_EQ(again.err, "ardunctl: cannot create the recording here.trace: File exists\n");
        // A script of several calls in one process, recorded whole.
        sandbox::write_file(sandbox::scratch() + "/calls.script", "log kmsg 6 \"from a script\"\npower mode low\nlcd movie\n");
        const std::string script = "cd " + sandbox::scratch() + " && ARDUN_RECORD=script.trace ARDUN_RECORD_LIBRARY=" +
                                   ARDUN_LIBRARY_PATH + " " + ardunctl_command() + " --sim " + kState + " --lib " +
                                   ARDUN_RECORD_LIBRARY_PATH + " script calls.script";
        const sandbox::Outcome scripted = sandbox::run_program({"sh", "-c", script});
        EXPECT_EQ(scripted.status, 0) << scripted.out << scripted.err;
        const sandbox::Outcome checked = ardunctl({"trace", "check", sandbox::scratch() + "/script.trace"});
        EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
        const sandbox::Outcome listed = ardunctl({"trace", "show", sandbox::scratch() + "/script.trace"});
        // The fragments begin and end with a space, so a longer call name or a longer result
        // cannot match by accident: "result=0 " does not match "result=01". klogging returns
        // nothing, so its fragment stops at the arrow.
        for (const char *call : {" klogging level=6 tag=\"ardunctl\" message=\"from a script\" -> ",
                                 " platform_set_cpu_powermode mode=\"low\" -> result=0 ",
                                 " platform_set_lcd_mode mode=\"movie\" -> result=0 "}) {
            EXPECT_NE(listed.out.find(call), std::string::npos) << call << "\n" << listed.out;
        }
        // With the library itself loaded nothing is recorded, and no file is left.
        const std::string plain = "cd " + sandbox::scratch() + " && ARDUN_RECORD=none.trace " + ardunctl_command() +
                                  " --sim " + kState + " --lib " + ARDUN_LIBRARY_PATH + " cgroup probe";
        // ARDUN_RECORD is set here too, but --lib names the real library. The command must still
        // succeed, and the next check shows that the variable alone creates no file.
        EXPECT_EQ(sandbox::run_program({"sh", "-c", plain}).status, 0);
        EXPECT_FALSE(sandbox::exists(sandbox::scratch() + "/none.trace"));
        EXPECT_EQ(ardunctl({"--sim", kState, "sim", "teardown"}).status, 0);
    }, {.timeout_ms = 60000});
}

}  // namespace
