// ardunctl script against the recording stand-in: lines run in one
// process, in order, after every line was checked; words split as a shell
// splits them; per-line options; descriptors carried between lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ardunctl_tool.h"

namespace {

using ardunctl_test::ardunctl;
using ardunctl_test::script_file;
using ardunctl_test::Tool;

// The library's process state carries over: start-up runs once, before the
// first command that needs it, and not again after "power init".
TEST(ArdunctlScript, LinesShareOneProcess) {
    sandbox::run([] {
        const Tool tool = ardunctl({"script", script_file("power mode low\n"
                                                          "dfps low\n"
                                                          "data gModel 'QX PANEL 7S'\n"
                                                          "power profile game\n")});
        EXPECT_EQ(tool.outcome.status, 0) << tool.outcome.err;
        EXPECT_EQ(tool.calls,
                  "init_device_powerstate\n"
                  "platform_set_cpu_powermode low uid=0\n"
                  "platform_set_dfps_mode low feature=0\n"
                  "platform_set_cpu_custprofile game model=QX PANEL 7S\n");
        const Tool started = ardunctl({"script", script_file("power init\npower mode high\n")});
        EXPECT_EQ(started.calls, "init_device_powerstate\nplatform_set_cpu_powermode high uid=0\n");
    });
}

// A shell's plain, single- and double-quoted words and backslashes, with
// no expansion; blank lines and comment lines skipped.
TEST(ArdunctlScript, WordsAreSplitAsAShellSplitsThem) {
    struct Case {
        std::string line;
        std::string record;  // what wsevent_log_buf_write got: PRIO TAG MSG
    };
    const std::vector<Case> cases = {
        {"log wsevent 1 tag plain", "1 tag plain"},
        {"log wsevent 1 'a b' \"c d\"", "1 a b c d"},
        {"log wsevent 1 t 'no $HOME, no `x`, no \\n'", "1 t no $HOME, no `x`, no \\n"},
        {"log wsevent 1 t \"\\\"q\\\" \\\\ \\$ \\a\"", "1 t \"q\" \\ $ \\a"},
        {"log wsevent 1 t back\\ slash\\'s", "1 t back slash's"},
        {"  \tlog   wsevent\t1  t  spaced  ", "1 t spaced"},
        {"log wsevent 1 t a#b", "1 t a#b"},
        {"log wsevent 1 t ''", "1 t "},
        {"log wsevent 1 t con\\\ntinued", "1 t continued"},
        {"log wsevent 1 t 'two\nlines'", "1 t two\nlines"},
    };
    sandbox::run([&] {
        for (const Case &c : cases) {
            const Tool tool = ardunctl({"script", script_file("# a comment\n\n   \n" + c.line + "\n# done\n")});
            EXPECT_EQ(tool.outcome.status, 0) << c.line << "\n" << tool.outcome.err;
            EXPECT_EQ(tool.calls, "wsevent_log_buf_write " + c.record + "\n") << c.line;
        }
    }, {.timeout_ms = 30000});
}

// Any usage error, anywhere, stops the script before the first call, with
// exit status 2 and the line named; so does the guard for a line that
// changes the machine.
TEST(ArdunctlScript, EveryLineIsCheckedBeforeAnythingRuns) {
    struct Case {
        std::string text;
        std::string error;  // standard error after "ardunctl: FILE"
        bool this_machine = true;
    };
    const std::vector<Case> cases = {
        {"zram count\nzram count\nzram nosuch\n", ":3: unknown command 'zram nosuch'\n"},
        {"zram count\n\n# c\nzram config 1\n", ":4: missing argument COUNT\n"},
        {"zram count\ndoctor\n", ":2: 'doctor' cannot run in a script\n"},
        {"script x\n", ":1: 'script' cannot run in a script\n"},
        {"sim show\n", ":1: 'sim' cannot run in a script\n"},
        {"--json zram count\n", ":1: unknown option '--json' on a script line (write it before 'script')\n"},
        {"--as-user 0 zram count\n", ":1: --as-user needs a UID other than 0\n"},
        {"zram count\nlog kmsg 6 'open\n", ":2: an unclosed single quote\n"},
        {"zram count\nlog kmsg 6 \"open\n", ":2: an unclosed double quote\n"},
        {std::string("log kmsg 6 a\0b\n", 15), ":1: a NUL byte\n"},
        {"zram count\nzram count \\", ":2: a backslash ends the script\n"},
        {"zram count --json\n", ":1: unexpected argument '--json'\nardunctl: '--json': options go before the command\n"},
        {"memsw change @1 5\n", ":1: @1 names no earlier line\n"},
        {"zram count\nmemsw change @1 5\n", ":2: @1 names a line that opens no descriptor\n"},
        {"zram count\nvm swappiness 1\n",
         ":2: 'vm swappiness' would change this machine, which is not an Android device (no /system/build.prop)\n"
         "ardunctl: run it on the simulated phone with --sim, or on this machine with --this-machine\n",
         false},
    };
    sandbox::run([&] {
        for (const Case &c : cases) {
            const std::string file = script_file(c.text);
            const Tool tool = ardunctl({"script", file}, {}, ARDUNCTL_FAKE, c.this_machine);
            EXPECT_EQ(tool.outcome.status, 2) << c.text;
            EXPECT_EQ(tool.calls, "") << c.text;
            EXPECT_EQ(tool.outcome.err.substr(0, tool.outcome.err.find("\nusage")), "ardunctl: " + file + c.error)
                << c.text;
        }
    });
}

// A script that cannot be read is a failure before anything is loaded.
TEST(ArdunctlScript, UnreadableScriptsFail) {
    sandbox::run([] {
        const std::string missing = sandbox::scratch() + "/nosuch.script";
        const Tool none = ardunctl({"script", missing});
        EXPECT_EQ(none.outcome.status, 1);
        EXPECT_EQ(none.outcome.err, "ardunctl: cannot read " + missing + ": No such file or directory\n");
        const std::string big = script_file(std::string((1 << 20) + 1, '#'));
        const Tool huge = ardunctl({"script", big});
        EXPECT_EQ(huge.outcome.status, 1);
        EXPECT_EQ(huge.outcome.err, "ardunctl: cannot read " + big + ": longer than 1 MiB\n");
        const Tool directory = ardunctl({"script", sandbox::scratch()});
        EXPECT_EQ(directory.outcome.status, 1);
        EXPECT_EQ(directory.outcome.err, "ardunctl: cannot read " + sandbox::scratch() + ": Is a directory\n");
        const Tool largest = ardunctl({"script", script_file(std::string(1 << 20, '#'))});
        EXPECT_EQ(largest.outcome.status, 0) << "1 MiB is still a script: " << largest.outcome.err;
        const Tool two = ardunctl({"script", big, big});
        EXPECT_EQ(two.outcome.status, 2);
        EXPECT_EQ(two.calls, "");
    });
}

// The first failing call ends the script (exit 1) unless --keep-going.
TEST(ArdunctlScript, StopsAtTheFirstFailureUnlessToldToGoOn) {
    sandbox::run([] {
        const std::string file = script_file("zram count\nzram config 512 1\nvm swappiness 100\n");
        const std::vector<std::string> env = {"ARDUNCTL_FAKE_zram_try_config_devices=-1"};
        const Tool stopped = ardunctl({"script", file}, env);
        EXPECT_EQ(stopped.outcome.status, 1);
        EXPECT_EQ(stopped.calls, "supported_zram_devices\nzram_try_config_devices 512 1\n");
        EXPECT_EQ(stopped.outcome.err,
                  "ardunctl: " + file + ":2: zram config: zram_try_config_devices returned -1 (failure)\n");
        const Tool went_on = ardunctl({"script", "--keep-going", file}, env);
        EXPECT_EQ(went_on.outcome.status, 1);
        EXPECT_EQ(went_on.calls,
                  "supported_zram_devices\nzram_try_config_devices 512 1\nzram_swap_set_global_swappiness 100\n");
        EXPECT_EQ(ardunctl({"script", "--keep-going", file}).outcome.status, 0);
    });
}

// --as-user holds for its line only; --model and --dfps-feature write the
// data objects, which keep their values, as do the data commands; options
// before "script" apply from line 1.
TEST(ArdunctlScript, PerLineOptionsAndDataObjects) {
    sandbox::run([] {
        const Tool tool = ardunctl({"--as-user", "2000", "script",
                                    script_file("power mode high\n"
                                                "--as-user 1000 power mode low\n"
                                                "--model M1 --dfps-feature 1 power mode middle\n"
                                                "power profile p\n"
                                                "dfps low\n"
                                                "data gTotalMemoryKB 3906250\n"
                                                "data has_accuracy_battery_counter 1\n"
                                                "data gARPowerParams 4096\n"
                                                "data gARMemoryParams 8192\n"
                                                "data s_dfps_info 30-90\n"
                                                "info cpufreq-max\n"
                                                "data s_dfps_info null\n"
                                                "call set_cpufreq_max\n")});
        EXPECT_EQ(tool.outcome.status, 0) << tool.outcome.err;
        EXPECT_EQ(tool.calls,
                  "init_device_powerstate\n"
                  "platform_set_cpu_powermode high uid=2000\n"
                  "platform_set_cpu_powermode low uid=1000\n"
                  "platform_set_cpu_powermode middle uid=2000\n"
                  "platform_set_cpu_custprofile p model=M1\n"
                  "platform_set_dfps_mode low feature=1\n"
                  "set_cpufreq_max total=3906250 battery=1 power=4096 memory=8192 range=30 90\n"
                  "set_cpufreq_max total=3906250 battery=1 power=4096 memory=8192 range=null\n");
    });
}

// A descriptor one line's call returned is what @LINE hands a later call;
// it stays open until the script ends.
TEST(ArdunctlScript, DescriptorsCarryFromLineToLine) {
    sandbox::run([] {
        const Tool tool = ardunctl({"script", script_file("# arm first\n"
                                                          "memsw arm 1 2\n"
                                                          "memsw change @2 5\n"
                                                          "memsw poll @2\n"
                                                          "call poll_memsw_state_event @2\n")});
        EXPECT_EQ(tool.outcome.status, 0) << tool.outcome.err;
        EXPECT_EQ(tool.calls,
                  "memsw_state_event_init 1 2\n"
                  "memsw_state_update_threshold 5 fd=armed\n"
                  "poll_memsw_state_event fd=armed\n"
                  "poll_memsw_state_event fd=armed\n");
    });
}

// Functions are looked up for every line before the first is called.
TEST(ArdunctlScript, AMissingFunctionStopsTheScriptBeforeAnyCall) {
    sandbox::run([] {
        const std::string file = script_file("zram count\npower mode low\n");
        const Tool tool = ardunctl({"script", file}, {}, ARDUNCTL_FAKE_PARTIAL);
        EXPECT_EQ(tool.outcome.status, 1);
        EXPECT_EQ(tool.calls, "");
        EXPECT_EQ(tool.outcome.err, "ardunctl: " + file + ":2: " + std::string(ARDUNCTL_FAKE_PARTIAL) +
                                        " does not export platform_set_cpu_powermode\n");
    });
}

// One object with a steps array; each step the line, its calls and values.
TEST(ArdunctlScript, JsonIsOneObjectWithSteps) {
    sandbox::run([] {
        const std::string file = script_file("memsw get\n\nlog kmsg 6 \"say \\\"hi\\\"\"\n");
        const Tool tool = ardunctl({"--json", "script", file});
        EXPECT_EQ(tool.outcome.status, 0) << tool.outcome.err;
        EXPECT_EQ(tool.outcome.out,
                  "{\"script\":\"" + file + "\",\"ok\":true,\"steps\":["
                  "{\"line\":1,\"text\":\"memsw get\",\"command\":\"memsw get\",\"ok\":true,\"calls\":["
                  "{\"function\":\"memsw_state_get_threshold\",\"args\":[\"&mem\",\"&swap\"],\"result\":0,"
                  "\"ok\":true}],\"values\":{\"mem_threshold\":11,\"swap_threshold\":22}},"
                  "{\"line\":3,\"text\":\"log kmsg 6 \\\"say \\\\\\\"hi\\\\\\\"\\\"\",\"command\":\"log kmsg\","
                  "\"ok\":true,\"calls\":[{\"function\":\"klogging\",\"args\":[6,\"ardunctl\",\"%s\","
                  "\"say \\\"hi\\\"\"],\"result\":null,\"ok\":true}],\"values\":{}}]}\n");
        // Standard input is the script for "-": here /dev/null, no line.
        const Tool empty = ardunctl({"--json", "script", "-"});
        EXPECT_EQ(empty.outcome.status, 0) << empty.outcome.err;
        EXPECT_EQ(empty.outcome.out, "{\"script\":\"-\",\"ok\":true,\"steps\":[]}\n");
    });
}

// The readable transcript heads each line with its number and text.
TEST(ArdunctlScript, TranscriptNamesEachLine) {
    sandbox::run([] {
        const Tool tool = ardunctl({"script", script_file("zram count\n# x\nzram config 512 1\n")});
        EXPECT_EQ(tool.outcome.out,
                  "# 1: zram count\nsupported_zram_devices() = 0\n"
                  "# 3: zram config 512 1\nzram_try_config_devices(512, 1) = 0\n");
    });
}

}  // namespace
