// ardunctl doctor and capture against real kernels: on the simulated phone
// (a capture laid out as a second phone gives the same checks, path by
// path and value by value), and on this workstation's own /sys and /proc,
// where they change nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <grp.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>

#include <map>
#include <string>
#include <vector>

#include "built_tools.h"
#include "change_watch.h"
#include "kernel_guards.h"
#include "process.h"
#include "sandbox.h"

namespace {

using sandbox::ardunctl;
using sandbox::has;

// A text as a JSON string, quotes included.
std::string ardunctl_json(const std::string &text) {
    // Just the quote and the backslash are escaped, so the text must hold no control characters.
    // The denial in the kernel-log test fits: its comm="host" comes out as comm=\"host\", the form
    // in which doctor's JSON carries it.
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// The checks of doctor's JSON, one object each, by path.
std::map<std::string, std::string> checks_of(const std::string &json) {
    // The list is cut out by text search, not parsed: it ends at the first "}]" after its start,
    // and objects are told apart by "},{". That holds as long as a check is a flat object whose
    // arrays hold strings; an array of objects inside a check would end the list early. Output
    // without the list gives an empty map, which callers must not take for agreement.
    std::map<std::string, std::string> checks;
    const size_t begin = json.find("\"checks\":[");
    const size_t end = json.find("}]", begin);
    if (begin == std::string::npos || end == std::string::npos) return checks;
    // The opening key with its colon and bracket is 10 characters long, and end points at the last
    // object's closing brace. The piece therefore runs from the first "{" to the last "}", both
    // included.
    const std::string all = json.substr(begin + 10, end + 1 - (begin + 10));
    for (size_t at = 0; at < all.size();) {
        size_t next = all.find("},{", at);
        // The last object has no separator after it, so next is set to its closing brace, the same
        // place a found separator begins. For "{a},{b}" the first round finds 2, takes three
        // characters and goes on at 4; the second finds nothing, sets next to 6, takes "{b}" and
        // moves to 8, past the size of 7, which ends the loop.
        if (next == std::string::npos) next = all.size() - 1;
        const std::string check = all.substr(at, next + 1 - at);
        // The 8 skips the key, its colon and the value's opening quote, so path is where the value
        // starts. The value is read up to the next quote, so a path must hold no escaped quote. If
        // two checks had the same path, the later one would replace the earlier.
        const size_t path = check.find("\"path\":\"") + 8;
        checks[check.substr(path, check.find('"', path) - path)] = check;
        at = next + 2;
    }
    return checks;
}

TEST(Doctor, CaptureOfTheSimulatedPhoneReplaysAsTheSamePhone) {
    SANDBOX_SKIP_WITHOUT_SIMULATOR();
    if (::geteuid() != 0) GTEST_SKIP() << "the simulator needs root (mount namespaces)";
    // The guards are declared before the sandbox run and so outlive it: they go after the body has
    // ended, also when an ASSERT left it early.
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
        // The value starts with a blank, has a backslash in the middle and ends in a tab. Doctor
        // is expected to show it with the blank kept and the tab gone, and JSON doubles the
        // backslash, so the piece looked for below reads " 7\\6" in the output.
        ASSERT_EQ(ardunctl({"--sim", first, "sim", "set", "/sys/class/power_supply/bms/capacity", " 7\\6\t"}).status, 0);
        // The description is taken from the first phone before doctor looks at either, and the
        // second phone is laid out from it alone. Options of the tool itself, such as --sim and
        // --json, stand before the command.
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
        // These values come from the work done above, not from a fresh phone: the owner and mode
        // were set by "devices init", and the clock cap and the profile by "power mode high". A
        // fresh phone has 510000000 as its cap, so a capture of the starting state could not pass
        // for one of the phone as it is now.
        for (const char *piece : {"\"path\":\"/dev/pradix_wsevents\",\"ok\":true", "\"value\":\"1000:1000 0660\"",
                                  "\"value\":\"630000000\"", "\"value\":\" 7\\\\6\"", "\"value\":\"high\""}) {
            EXPECT_NE(original.out.find(piece), std::string::npos) << piece << "\n" << original.out;
        }
        const std::map<std::string, std::string> want = checks_of(original.out), got = checks_of(replayed.out);
        // The lower bound keeps the comparison from passing on nothing: if no checks could be cut
        // out of either output, both maps would be empty, the loop would not run and the sizes
        // would agree.
        EXPECT_GE(want.size(), 40u) << original.out;
        for (const auto &[path, check] : want) {
            const auto it = got.find(path);
            if (it == got.end()) {
                ADD_FAILURE() << "the replayed phone has no check " << path;
                continue;
            }
            // The whole text of the object is compared, so the verdict, the value and the wording
            // of the consequence must agree, not merely the path.
            EXPECT_EQ(it->second, check) << path;
        }
        // The loop finds what the replayed phone lacks or shows differently; the equal sizes rule
        // out checks that it has beyond those of the first.
        EXPECT_EQ(got.size(), want.size());
    }, {.timeout_ms = 60000});
}

// A text block ends at a line "end": a node whose last line is "end", with
// no newline after it, is captured on one line instead.
TEST(Doctor, CaptureOfANodeEndingInTheWordEndReplays) {
    SANDBOX_SKIP_WITHOUT_SIMULATOR();
    if (::geteuid() != 0) GTEST_SKIP() << "the simulator needs root (mount namespaces)";
    const sandbox::LoopsBeneath phone(ARDUN_BINARY_DIR "/test-doctor-end-state"),
        replay(ARDUN_BINARY_DIR "/test-doctor-end-replay");
    sandbox::run([] {
        const std::string first = std::string(ARDUN_BINARY_DIR) + "/test-doctor-end-state";
        const std::string second = std::string(ARDUN_BINARY_DIR) + "/test-doctor-end-replay";
        const std::string node = "/sys/class/power_supply/bms/capacity";
        const std::string description = sandbox::scratch() + "/captured.device";
        ASSERT_EQ(ardunctl({"--sim", first, "sim", "reset"}).status, 0);
        // The file is written directly in the state directory, past the tool, so that it ends in
        // "end" with no newline after it.
        sandbox::write_file(first + "/device" + node, "50\nend");
        const sandbox::Outcome capture = ardunctl({"--sim", first, "capture", description});
        ASSERT_EQ(capture.status, 0) << capture.err;
        const sandbox::Outcome replay = ardunctl({"--sim", second, "sim", "reset", description});
        ASSERT_EQ(replay.status, 0) << replay.err;
        // The replayed node has gained a final newline, which the captured one did not have: the
        // contents "50", newline, "end" come back with one more newline at the end. A file that
        // cannot be read gives a text that differs, so the test fails with a message instead of an
        // exception.
        EXPECT_EQ(sandbox::read_file(second + "/device" + node).value_or("(unreadable)"), "50\nend\n");
    }, {.timeout_ms = 60000});
}

// ---- Verdicts on a simulated phone ---------------------------------------------

// A fresh simulated phone, and its files as the simulator keeps them.
struct Phone {
    std::string dir;
    // Declared after dir, whose path it takes; it goes after ~Phone's
    // teardown and detaches whatever that left attached beneath the state.
    const sandbox::LoopsBeneath devices{dir};
    // A constructor cannot use ASSERT, which returns from the function it stands in, so a failed
    // reset is recorded and the test body still runs on whatever state there is.
    explicit Phone(const std::string &name) : dir(std::string(ARDUN_BINARY_DIR) + "/test-doctor-" + name) {
        const sandbox::Outcome reset = ardunctl({"--sim", dir, "sim", "reset"});
        EXPECT_EQ(reset.status, 0) << reset.err;
    }
    // A size set by hand gets a loop device behind /dev/block/zramN: the
    // phone gives them back.
    ~Phone() { (void)ardunctl({"--sim", dir, "sim", "teardown"}); }
    // A copy would tear down the same state directory when it went, while the original was still
    // in use.
    Phone(const Phone &) = delete;
    Phone &operator=(const Phone &) = delete;
    // Gives the place of a phone's path in the state directory, for tests that set up what the
    // tool would not: odd modes, links, wrong file types. The path must start with "/".
    std::string file(const std::string &path) const { return dir + "/device" + path; }
    // The order of the words matters: options are the tool's own and go before "doctor", words are
    // doctor's and go after it. With words "--as 1000" and options "--json" the command is "--sim
    // DIR --json doctor --as 1000". That is how a test can give --as-user, an option of the tool,
    // and --as, a word of doctor's, in one call.
    sandbox::Outcome doctor(std::vector<std::string> words = {}, std::vector<std::string> options = {}) const {
        std::vector<std::string> all = {"--sim", dir};
        all.insert(all.end(), options.begin(), options.end());
        all.emplace_back("doctor");
        all.insert(all.end(), words.begin(), words.end());
        return ardunctl(all);
    }
    sandbox::Outcome json_doctor(std::vector<std::string> words = {}) const { return doctor(words, {"--json"}); }
};

// A path without a check gives a text naming it, which a failed expectation then prints. It has
// none of the fragments the tests look for, so EXPECT_TRUE fails on it, but an EXPECT_FALSE is met
// by a missing check as well as by a differing one.
std::string check(const sandbox::Outcome &json, const std::string &path) {
    const std::map<std::string, std::string> all = checks_of(json.out);
    const auto it = all.find(path);
    return it == all.end() ? "(no check " + path + ")" : it->second;
}

// Runs body in the sandbox on a fresh simulated phone (state directory
// "test-doctor-NAME"), or skips where the simulator cannot run.
void on_phone(const char *name, const std::function<void(const Phone &)> &body) {
    // A skip returns from this function, not from the test that called it. The tests therefore do
    // all their work in the body they pass; statements placed after the call would run even where
    // the simulator cannot.
    SANDBOX_SKIP_WITHOUT_SIMULATOR();
    if (::geteuid() != 0) GTEST_SKIP() << "the simulator needs root (mount namespaces)";
    sandbox::run([&] {
        // The phone is made and torn down within the sandbox run. An ASSERT or a skip in the body
        // leaves just the body, so the teardown still takes place.
        const Phone phone(name);
        body(phone);
    }, {.timeout_ms = 60000});
}

// The library sizes zram0 to zram(n-1), n counted by name: with zram0 gone
// and zram1 left, n is 1 and the first open (zram0's) fails.
TEST(DoctorVerdicts, ZramDevicesAreJudgedByIndexAsTheLibraryAddressesThem) {
    on_phone("zram-index", [](const Phone &phone) {
        ASSERT_EQ(ardunctl({"--sim", phone.dir, "sim", "remove", "/sys/block/zram0"}).status, 0);
        const sandbox::Outcome json = phone.json_doctor();
        EXPECT_EQ(json.status, 1) << json.out.substr(0, 400);
        EXPECT_TRUE(has(check(json, "/sys/block/zram0/disksize"), "\"ok\":false,\"failing\":true")) << json.out.substr(0, 400);
        // One zram directory is left, so the count is 1 and the library's indexes end at 0: zram1
        // exists but lies past them. Doctor must say so and not count it as a replacement for
        // zram0.
        EXPECT_TRUE(has(check(json, "/sys/block/zram1/disksize"), "\"found\":\"present, past the library's count"))
            << json.out.substr(0, 400);
        // The library is run to confirm the failure doctor foretold. This comes after doctor's
        // look, because sizing acts on the phone and could change what doctor reads.
        const sandbox::Outcome sizing = ardunctl({"--sim", phone.dir, "zram", "config", "512", "2"});
        EXPECT_EQ(sizing.status, 1) << "the consequence doctor names: " << sizing.out << sizing.err;
    });
}

// The header's exclusive open refuses a device in use: without /proc/swaps
// an active device fails instead of being recognised.
TEST(DoctorVerdicts, TheSwapsConsequenceSaysWhatHappens) {
    on_phone("swaps", [](const Phone &phone) {
        const std::string swaps = check(phone.json_doctor(), "/proc/swaps");
        EXPECT_TRUE(has(swaps, "zram_swap_activate cannot tell a device already swapped on")) << swaps;
        EXPECT_TRUE(has(swaps, "answers -1 instead of 0; nothing is written")) << swaps;
        EXPECT_FALSE(has(swaps, "gets a fresh header")) << swaps;
    });
}

// Only the first online big core's frequency is read.
TEST(DoctorVerdicts, BigClusterFrequencyIsTheFirstOnlineBigCores) {
    on_phone("big-frequency", [](const Phone &phone) {
        const std::string cpu = "/sys/devices/system/cpu/cpu";
        // With cpu4 offline, cpu5 becomes the first online big core. The frequency of cpu6 can
        // then go missing without a failure, while cpu5's is required.
        ASSERT_EQ(ardunctl({"--sim", phone.dir, "sim", "set", cpu + "4/online", "0"}).status, 0);
        ASSERT_EQ(ardunctl({"--sim", phone.dir, "sim", "remove", cpu + "6/cpufreq/scaling_cur_freq"}).status, 0);
        const sandbox::Outcome unread = phone.json_doctor();
        EXPECT_EQ(unread.status, 0) << "cpu6's frequency is never read: " << unread.out;
        EXPECT_TRUE(has(check(unread, cpu + "5/cpufreq/scaling_cur_freq"), "\"kind\":\"required\""));

        // cpu5 is still online, so it stays the core whose frequency is read, and the missing node
        // is a failure. Doctor must not move on to a later core that has one.
        ASSERT_EQ(ardunctl({"--sim", phone.dir, "sim", "remove", cpu + "5/cpufreq/scaling_cur_freq"}).status, 0);
        const sandbox::Outcome json = phone.json_doctor();
        EXPECT_EQ(json.status, 1) << json.out.substr(0, 400);
        const std::string read = check(json, cpu + "5/cpufreq/scaling_cur_freq");
        EXPECT_TRUE(has(read, "\"ok\":false,\"failing\":true")) << read;
        EXPECT_TRUE(has(read, "read -1, which counts as low")) << read;
        EXPECT_FALSE(has(read, "the limits are not adjusted")) << read;
    });
}

// The wsevents resolver tries the flat path first and takes whatever is
// there: a directory beside a good nested node still fails the channel.
TEST(DoctorVerdicts, AOneOfGroupIsJudgedByTheMemberEachFunctionTakes) {
    on_phone("one-of", [](const Phone &phone) {
        // The node has to go before a directory can be made under the same name. The nested FIFO
        // is a usable device, so the group has one good member and one bad one, and the verdict
        // depends on which of them a function takes.
        sandbox::remove_path(phone.file("/dev/pradix_wsevents"));
        sandbox::make_dirs(phone.file("/dev/pradix_wsevents"));
        sandbox::make_fifo(phone.file("/dev/pradix/wsevents"), 0660);
        const sandbox::Outcome json = phone.json_doctor();
        EXPECT_EQ(json.status, 1) << json.out.substr(0, 400);
        EXPECT_TRUE(has(json.out, "\"failing\":1,")) << json.out.substr(0, 400);
        // Discovery takes whichever of the flat node and the directory /dev
        // lists first; the resolver always the flat path.
        const bool nested_first = has(json.out, "\"discovery\":\"/dev/pradix/wsevents\"");
        EXPECT_TRUE(has(json.out, std::string("{\"name\":\"wsevents device\",\"ok\":false,\"discovery\":\"") +
                                      (nested_first ? "/dev/pradix/wsevents" : "/dev/pradix_wsevents") +
                                      "\",\"resolver\":\"/dev/pradix_wsevents\""))
            << check(json, "/dev/pradix_wsevents");
        const sandbox::Outcome text = phone.doctor();
        const std::string both =
            "wsevents device: wsevent_device_init takes /dev/pradix/wsevents (the first in /dev's listing); "
            "wsevent_device_open, wsevent_log_buf_write, wsevent_log_buf_print take /dev/pradix_wsevents "
            "(the resolver's first)\n";
        const std::string one = "wsevents device: wsevent_device_init and wsevent_device_open, wsevent_log_buf_write, "
                                "wsevent_log_buf_print take /dev/pradix_wsevents\n";
        EXPECT_TRUE(has(text.out, nested_first ? both : one)) << text.out.substr(0, 2000);
        EXPECT_TRUE(has(text.out, "  FAIL  /dev/pradix_wsevents: wrong type (a directory)  (")) << text.out.substr(0, 2000);
    });
}

TEST(DoctorVerdicts, AFailingGroupCountsOnce) {
    on_phone("group-once", [](const Phone &phone) {
        ASSERT_EQ(ardunctl({"--sim", phone.dir, "sim", "remove", "/dev/pradix_wsevents"}).status, 0);
        const sandbox::Outcome text = phone.doctor();
        EXPECT_EQ(text.status, 1);
        // With the flat node removed neither member of the group serves, yet the summary counts
        // one failure and names the group with both its paths, not two failing entries.
        EXPECT_TRUE(has(text.out, ", 1 failing, ")) << text.out.substr(0, 3000);
        EXPECT_TRUE(has(text.out, "failing: wsevents device (/dev/pradix_wsevents or /dev/pradix/wsevents)\n"))
            << text.out.substr(0, 3000);
    });
}

// kernfs refuses to open a 0444 attribute for writing, root's open too,
// while faccessat answers yes for root.
TEST(DoctorVerdicts, RootCannotWriteASysfsAttributeWithoutAWriteBit) {
    on_phone("mode-bits", [](const Phone &phone) {
        ASSERT_EQ(::chmod(phone.file("/sys/class/kgsl/kgsl-3d0/max_gpuclk").c_str(), 0444), 0);
        // Mode 0466 gives the owner read alone, and group and others read and write. Root owns the
        // file, so the owner's digit 4 decides and the write is refused, although write bits are
        // set elsewhere. A test for just any write bit would pass this file.
        ASSERT_EQ(::chmod(phone.file("/proc/sys/vm/swappiness").c_str(), 0466), 0);  // sysctl: the owner's bits
        const sandbox::Outcome json = phone.json_doctor();
        EXPECT_EQ(json.status, 1);
        for (const char *path : {"/sys/class/kgsl/kgsl-3d0/max_gpuclk", "/proc/sys/vm/swappiness"}) {
            // The text stops within the mode, after its leading 0, so that one string fits both
            // 0444 and 0466.
            EXPECT_TRUE(has(check(json, path), "\"found\":\"not writable (0:0 0")) << check(json, path);
        }
        // A node whose mode was left alone still passes, which shows that the refusals above come
        // from the modes and not from a rule that turns down all of /proc/sys.
        EXPECT_TRUE(has(check(json, "/proc/sys/vm/page-cluster"), "\"ok\":true"));
    });
}

// Discovery takes only an entry listed as a directory.
TEST(DoctorVerdicts, AVendorDirectoryThatIsALinkIsReported) {
    on_phone("pradix-link", [](const Phone &phone) {
        // The directory is renamed, not removed, so its nodes can still be reached through the
        // link. That is what sets the two lookups apart: the resolver opens
        // /dev/pradix/memsw_state by its path and gets there, while discovery passes over the link
        // and finds nothing. The link's target is relative, so it stays within the phone's own
        // /dev.
        ASSERT_EQ(::rename(phone.file("/dev/pradix").c_str(), phone.file("/dev/vendor").c_str()), 0);
        sandbox::make_symlink("vendor", phone.file("/dev/pradix"));
        const sandbox::Outcome json = phone.json_doctor();
        EXPECT_EQ(json.status, 1) << json.out.substr(0, 400);
        EXPECT_TRUE(has(check(json, "/dev/pradix"), "\"found\":\"wrong type (a symbolic link)")) << json.out.substr(0, 400);
        EXPECT_TRUE(has(json.out, "{\"name\":\"memsw_state device\",\"ok\":false,\"discovery\":null,"
                                  "\"resolver\":\"/dev/pradix/memsw_state\""))
            << json.out.substr(0, 400);
        // The library agrees with the verdict: setting up the device relies on discovery, so it
        // fails although the node's path resolves.
        const sandbox::Outcome init = ardunctl({"--sim", phone.dir, "memsw", "init"});
        EXPECT_NE(init.status, 0) << init.out;
    });
}

// A regular file where a device belongs takes the records and answers
// nothing: no device node, whatever the library's opens say.
TEST(DoctorVerdicts, ADeviceRowRefusesARegularFile) {
    on_phone("device-file", [](const Phone &phone) {
        sandbox::remove_path(phone.file("/dev/pradix_wsevents"));
        // The file gets mode 0660 so that its permissions give no ground for refusal and its type
        // alone decides.
        sandbox::write_file(phone.file("/dev/pradix_wsevents"), "", 0660);
        const sandbox::Outcome json = phone.json_doctor();
        EXPECT_EQ(json.status, 1);
        EXPECT_TRUE(has(check(json, "/dev/pradix_wsevents"),
                        "\"ok\":false,\"failing\":true,\"kind\":\"one of\",\"group\":\"wsevents device\""))
            << check(json, "/dev/pradix_wsevents");
        EXPECT_TRUE(has(check(json, "/dev/pradix_wsevents"), "\"found\":\"wrong type (a regular file)\""));
    });
}

// ---- Zram state -------------------------------------------------------------------

TEST(DoctorZram, AnAlreadySizedDeviceIsFlaggedAndItsUseShown) {
    on_phone("zram-state", [](const Phone &phone) {
        sandbox::write_file(phone.file("/sys/block/zram0/disksize"), "268435456\n");
        // The first two fields are the data stored and its compressed size: 4096000 / 1024000
        // gives the ratio 4.00 expected below. Dividing by the third field, 1200000, would give
        // 3.41. The leading and doubled blanks show that fields are separated by runs of blanks.
        sandbox::write_file(phone.file("/sys/block/zram0/mm_stat"),
                            "  4096000  1024000  1200000 0 1200000 0 0 0 0\n");
        // A device that holds nothing has a compressed size of 0, for which there is no ratio;
        // doctor is expected to call it "not in use" instead.
        sandbox::write_file(phone.file("/sys/block/zram1/mm_stat"), "0 0 0 0 0 0 0 0 0\n");
        const sandbox::Outcome json = phone.json_doctor();
        // A device that already has a size is worth a warning but does not fail the phone, so the
        // exit status stays 0.
        EXPECT_EQ(json.status, 0) << "a warning, no failure: " << json.out.substr(0, 400);
        EXPECT_TRUE(has(check(json, "/sys/block/zram0/disksize"),
                        "\"warning\":\"already sized (268435456 bytes): zram_try_config_devices answers -1 for any "
                        "other size"))
            << json.out.substr(0, 400);
        EXPECT_FALSE(has(check(json, "/sys/block/zram1/disksize"), "warning"));
        EXPECT_TRUE(has(check(json, "/sys/block/zram0/comp_algorithm"),
                        "\"value\":\"choices lzo, lz4, zstd; selected lz4\""));
        EXPECT_TRUE(has(check(json, "/sys/block/zram0/mm_stat"),
                        "\"value\":\"data 4096000 bytes, compressed 1024000 bytes, ratio 4.00\""));
        EXPECT_TRUE(has(check(json, "/sys/block/zram1/mm_stat"), "\"value\":\"not in use\""));
        EXPECT_TRUE(has(phone.doctor().out, "  warn  /sys/block/zram0/disksize: present, \"268435456\""));
    });
}

// A label and the compression choices travel from a phone through capture
// into a second simulated phone, where doctor reads them again.
TEST(DoctorZram, CaptureKeepsLabelsAndCompressionChoices) {
    on_phone("labels", [](const Phone &phone) {
        const std::string node = "/sys/class/kgsl/kgsl-3d0/max_gpuclk";
        const std::string label = "u:object_r:sysfs_gpu:s0";
        // In a simulated phone the label is kept in the attribute user.selinux of the node's file.
        // The size passed leaves out the terminating null, so the label is stored without one.
        // Where the file system refuses such attributes the skip leaves the body, and the phone is
        // still torn down.
        if (::setxattr(phone.file(node).c_str(), "user.selinux", label.data(), label.size(), 0) != 0) {
            GTEST_SKIP() << "the state directory's file system keeps no user attribute: " << std::strerror(errno);
        }
        // The choice moves to zstd on zram1 while zram0 keeps lz4. The second phone must show
        // both, which it could not if capture dropped the choice and the reset fell back on one
        // default for both.
        sandbox::write_file(phone.file("/sys/block/zram1/comp_algorithm"), "lzo lz4 [zstd]\n");
        const std::string description = sandbox::scratch() + "/labelled.device";
        ASSERT_EQ(ardunctl({"--sim", phone.dir, "capture", description}).status, 0);
        const std::string captured = sandbox::read_file(description).value_or("");
        EXPECT_TRUE(has(captured, "\nnode " + node + " label=" + label + " 510000000\n")) << captured;
        // In the description the choices are joined by commas, since blanks separate the words of
        // a line; the brackets still mark the selected one.
        EXPECT_TRUE(has(captured, "\nzram 1 comp_algorithm=lzo,lz4,[zstd]\n")) << captured;

        const std::string second = std::string(ARDUN_BINARY_DIR) + "/test-doctor-labels-replay";
        ASSERT_EQ(ardunctl({"--sim", second, "sim", "reset", description}).status, 0);
        const sandbox::Outcome replayed = ardunctl({"--sim", second, "--json", "doctor"});
        EXPECT_TRUE(has(check(replayed, node), "\"label\":\"" + label + "\"")) << check(replayed, node);
        EXPECT_TRUE(has(check(replayed, "/sys/block/zram1/comp_algorithm"), "selected zstd"));
        EXPECT_TRUE(has(check(replayed, "/sys/block/zram0/comp_algorithm"), "selected lz4"));
    });
}

// ---- In the host's shoes ---------------------------------------------------------

TEST(DoctorIdentity, AsAUserJudgesTheNodesThatUserCannotOpen) {
    on_phone("as-user", [](const Phone &phone) {
        // Group 3003 may read the node and others have no access at all. Whether uid 1000 can read
        // it then depends on the supplementary groups given: "1000:1000,3003" can, and plain
        // "1000" cannot.
        ASSERT_EQ(::chown(phone.file("/sys/class/power_supply/bms/capacity").c_str(), 0, 3003), 0);
        ASSERT_EQ(::chmod(phone.file("/sys/class/power_supply/bms/capacity").c_str(), 0640), 0);
        const sandbox::Outcome as = phone.json_doctor({"--as", "1000:1000,3003"});
        EXPECT_EQ(as.status, 1);
        EXPECT_TRUE(has(as.out, "\"identity\":{\"source\":\"--as 1000:1000,3003\",\"uid\":1000,\"real_uid\":1000,"
                                "\"gid\":1000,\"groups\":[3003],\"context\":null}"))
            << as.out.substr(0, 400);
        EXPECT_TRUE(has(check(as, "/sys/class/kgsl/kgsl-3d0/max_gpuclk"),
                        "\"found\":\"not writable for uid 1000 gid 1000 (0:0 0644)\""));
        EXPECT_TRUE(has(check(as, "/sys/class/power_supply/bms/capacity"), "\"ok\":true")) << "group 3003 reads it";
        EXPECT_TRUE(has(check(as, "privilege"), "\"found\":\"not root\"")) << check(as, "privilege");
        // Without a group in the argument, the gid is taken to be the same number as the uid, and
        // there are no supplementary groups.
        const sandbox::Outcome other = phone.json_doctor({"--as", "1000"});
        EXPECT_TRUE(has(check(other, "/sys/class/power_supply/bms/capacity"),
                        "\"found\":\"not readable for uid 1000 gid 1000 (0:3003 0640)\""));
        // A directory the library makes needs a parent the user may write in.
        ASSERT_EQ(ardunctl({"--sim", phone.dir, "sim", "remove", "/data/system/tqd"}).status, 0);
        // The parent belongs to 0:0 with mode 0775, so uid 1000 falls under the last digit, 5,
        // which has no write bit, and the library could not make the directory. Judged as root the
        // same absence is no failure, because root can make it.
        EXPECT_TRUE(has(check(phone.json_doctor({"--as", "1000"}), "/data/system/tqd/"),
                        "\"found\":\"missing, and /data/system/ is not writable for uid 1000 gid 1000 (0:0 0775)\""));
        EXPECT_TRUE(has(check(phone.json_doctor({"--as", "1000:1000"}), "/data/system/tqd/"), "\"failing\":true"));
        EXPECT_TRUE(has(check(phone.json_doctor(), "/data/system/tqd/"), "\"found\":\"absent; the library creates it\""));
        const sandbox::Outcome text = phone.doctor({"--as", "1000"});
        EXPECT_TRUE(has(text.out, "FAIL  /sys/class/kgsl/kgsl-3d0/max_gpuclk: not writable for uid 1000"));
        EXPECT_TRUE(has(text.out, "privilege: not root, \"judged as uid 1000 (real 1000), gid 1000, groups none, "
                                  "context not known (--as 1000)\""))
            << text.out.substr(0, 3000);
        // The tool's own --as-user leads to the same judgement as doctor's --as; just the source
        // named at the end differs.
        const sandbox::Outcome as_user = phone.doctor({}, {"--as-user", "1000"});
        EXPECT_TRUE(has(as_user.out, "judged as uid 1000 (real 1000), gid 1000, groups none, context not known "
                                     "(--as-user 1000)"))
            << as_user.out;
    });
}

// A POSIX ACL decides where the entry has one: a named user's entry,
// limited by the mask.
TEST(DoctorIdentity, AnAccessControlListIsHeldAgainstTheUser) {
    on_phone("acl", [](const Phone &phone) {
        const std::string node = "/sys/class/kgsl/kgsl-3d0/max_gpuclk";
        // user::rw- user:1000:rw- group::r-- mask::rw- other::r--
        const auto acl = [](uint16_t mask) {
            // Builds the attribute in the kernel's binary layout: a version of 4 bytes, then
            // entries of 8 bytes made of a tag, its permissions and an id. Five entries make 4 + 5
            // * 8 = 44 bytes. The fields are appended one at a time, so no padding can get between
            // them.
            std::string bytes;
            const auto put = [&](uint16_t tag, uint16_t perm, uint32_t id) {
                bytes.append(reinterpret_cast<const char *>(&tag), 2);
                bytes.append(reinterpret_cast<const char *>(&perm), 2);
                bytes.append(reinterpret_cast<const char *>(&id), 4);
            };
            const uint32_t version = 2;
            bytes.append(reinterpret_cast<const char *>(&version), 4);
            // The entries must stand in this order, by rising tag, or the kernel refuses the list.
            // An entry that names no user or group has the id 0xffffffff.
            put(0x01, 6, 0xffffffff);
            put(0x02, 6, 1000);
            put(0x04, 4, 0xffffffff);
            put(0x10, mask, 0xffffffff);
            put(0x20, 4, 0xffffffff);
            return bytes;
        };
        const std::string granting = acl(6);
        if (::setxattr(phone.file(node).c_str(), "system.posix_acl_access", granting.data(), granting.size(), 0) != 0) {
            GTEST_SKIP() << "the state directory's file system takes no ACL: " << std::strerror(errno);
        }
        EXPECT_TRUE(has(check(phone.json_doctor({"--as", "1000"}), node), "\"ok\":true")) << "user:1000:rw-";
        // Uid 1001 is neither the owner nor the named user, and its group does not own the file,
        // so the entry for others applies, which allows reading alone.
        EXPECT_TRUE(has(check(phone.json_doctor({"--as", "1001"}), node), "\"found\":\"not writable for uid 1001"));
        // The effective rights of the named user are its entry limited by the mask. With mask 6, 6
        // & 6 = 6 includes writing; with mask 4, 6 & 4 = 4 leaves reading. The user's own entry is
        // the same in both lists.
        const std::string masked = acl(4);
        ASSERT_EQ(::setxattr(phone.file(node).c_str(), "system.posix_acl_access", masked.data(), masked.size(), 0), 0);
        EXPECT_TRUE(has(check(phone.json_doctor({"--as", "1000"}), node), "\"found\":\"not writable for uid 1000"))
            << "the mask takes the write away";
    });
}

// A running host's credentials, as the kernel keeps them.
TEST(DoctorIdentity, AsHostTakesTheProcessCredentials) {
    on_phone("as-host", [](const Phone &phone) {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t host = ::fork();
        ASSERT_GE(host, 0);
        // The child plays the host: it drops its privileges, reports over the pipe and waits to be
        // killed. It ends with _exit and must not return from here, or it would go on to run the
        // rest of the test a second time.
        if (host == 0) {
            const gid_t groups[] = {3003, 1007};
            // Groups go first, then the gid, and the uid last: once the uid is no longer root's,
            // the process may not change its groups. All three uids and gids are set, so that no
            // saved root identity is left.
            const bool dropped = ::setgroups(2, groups) == 0 && ::setresgid(1000, 1000, 1000) == 0 &&
                                 ::setresuid(1000, 1000, 1000) == 0;
            (void)!::write(ready[1], dropped ? "y" : "n", 1);
            ::pause();
            ::_exit(0);
        }
        ::close(ready[1]);
        char answer = 0;
        // The read waits until the child has tried to drop its privileges, so doctor cannot catch
        // it while it is still root. The parent's write end is closed before this; otherwise a
        // child that died early would leave the read waiting for good instead of returning 0.
        ASSERT_EQ(::read(ready[0], &answer, 1), 1);
        ::close(ready[0]);
        const std::string pid = std::to_string(host);
        // Both runs come before the kill, since the credentials can be read just as long as the
        // process exists.
        const sandbox::Outcome json = phone.json_doctor({"--as-host", pid});
        const sandbox::Outcome text = phone.doctor({"--as-host", pid, "--failing"});
        ::kill(host, SIGKILL);
        ::waitpid(host, nullptr, 0);
        // The answer is judged after the child has been killed and reaped, because a failed ASSERT
        // returns at once and would leave the child behind.
        ASSERT_EQ(answer, 'y');
        EXPECT_EQ(json.status, 1);
        // The groups were set as 3003, 1007 and are expected in rising order. The piece ends
        // before the context, which depends on the machine the test runs on.
        EXPECT_TRUE(has(json.out, "\"identity\":{\"source\":\"process " + pid +
                                      "\",\"uid\":1000,\"real_uid\":1000,\"gid\":1000,\"groups\":[1007,3003],"))
            << json.out.substr(0, 400);
        EXPECT_TRUE(has(check(json, "/proc/sys/vm/swappiness"), "\"found\":\"not writable for uid 1000 gid 1000"));
        EXPECT_TRUE(has(text.out, "judged as uid 1000 (real 1000), gid 1000, groups 1007,3003, context ")) << text.out.substr(0, 3000);
        EXPECT_TRUE(has(text.out, "(process " + pid + ")")) << text.out.substr(0, 3000);
    });
}

TEST(DoctorIdentity, BadIdentitiesAreUsageErrors) {
    if (::geteuid() != 0) GTEST_SKIP() << "the simulator needs root (mount namespaces)";
    sandbox::run([] {
        const Phone phone("as-usage");
        // The cases are a missing value, a word that is no number, an empty group, a negative uid,
        // a pid of 0, a pid too large for its type, two identities at once and an unknown word.
        // None of them changes the phone, so one phone serves them all.
        const std::vector<std::vector<std::string>> cases = {
            {"--as"}, {"--as", "x"}, {"--as", "1000:"}, {"--as", "1000:1000,,3"}, {"--as", "-1"},
            {"--as-host"}, {"--as-host", "0"}, {"--as-host", "99999999999"}, {"--as", "1", "--as-host", "1"},
            {"--fail"},
        };
        for (const std::vector<std::string> &words : cases) {
            const sandbox::Outcome out = phone.doctor(words);
            EXPECT_EQ(out.status, 2) << words[0] << " " << (words.size() > 1 ? words[1] : "") << ": " << out.err;
            EXPECT_TRUE(has(out.err, "usage: ardunctl doctor [--failing]")) << out.err;
            // Two newlines mean two lines of output: one that states the error and one with the
            // usage.
            EXPECT_EQ(std::count(out.err.begin(), out.err.end(), '\n'), 2) << out.err;
        }
        // --as-user is an option of the tool and --as a word of doctor's, so each is valid where
        // it stands; together they name two identities, which is refused as a usage error too.
        const sandbox::Outcome both = phone.doctor({"--as", "1000"}, {"--as-user", "1000"});
        EXPECT_EQ(both.status, 2) << both.err;
    }, {.timeout_ms = 60000});
}

// Labels and the kernel's denials: "not known" where there are none to read.
TEST(DoctorIdentity, DenialsInTheKernelLogAreShownWithTheirEntry) {
    on_phone("avc", [](const Phone &phone) {
        const std::string denial =
            "avc:  denied  { write } for  pid=812 comm=\"host\" name=\"max_gpuclk\" dev=\"sysfs\" ino=4242 "
            "scontext=u:r:host:s0 tcontext=u:object_r:sysfs_gpu:s0 tclass=file permissive=0";
        // The log has one record that is no denial and one that is. Doctor is expected to leave
        // out the first and to show the second without its priority "<5>" but with the word
        // "audit:" in front, as the next check spells out.
        sandbox::write_file(phone.file("/dev/kmsg"), "<6>ardun: unrelated\n<5>audit: " + denial + "\n");
        const sandbox::Outcome json = phone.json_doctor();
        EXPECT_TRUE(has(check(json, "/sys/class/kgsl/kgsl-3d0/max_gpuclk"), "\"denials\":[" + ardunctl_json("audit: " + denial) + "]"))
            << json.out.substr(0, 400);
        // "gpuclk" is the tail of "max_gpuclk", and both nodes are in the same directory. The
        // denial must be matched by the whole file name, or it would be shown with this entry as
        // well.
        EXPECT_FALSE(has(check(json, "/sys/class/kgsl/kgsl-3d0/gpuclk"), "denials"));
        EXPECT_TRUE(has(json.out, "\"kernel_log\":{\"known\":true,\"denials\":[")) << json.out.substr(0, 400);
        EXPECT_TRUE(has(check(json, "/sys/class/kgsl/kgsl-3d0/gpuclk"), "\"label\":null")) << "not known";
        EXPECT_TRUE(has(phone.doctor().out, "kernel log: 1 SELinux denials\n"));
    });
}

// The demo's second doctor: only what fails, and the summary.
TEST(DoctorFailing, ShowsOnlyWhatFails) {
    on_phone("failing", [](const Phone &phone) {
        ASSERT_EQ(ardunctl({"--sim", phone.dir, "sim", "remove", "/sys/class/kgsl/kgsl-3d0/max_gpuclk"}).status, 0);
        const sandbox::Outcome text = phone.doctor({"--failing"});
        EXPECT_EQ(text.status, 1);
        // The section's heading is followed directly by the failing entry, so the passing entries
        // of the same section are left out. A section in which nothing fails, such as Display,
        // loses its heading too.
        EXPECT_TRUE(has(text.out, "\nPower profiles\n  FAIL  /sys/class/kgsl/kgsl-3d0/max_gpuclk: missing  (GPU clock "
                                  "cap; "))
            << text.out.substr(0, 3000);
        EXPECT_FALSE(has(text.out, "  ok    ")) << text.out.substr(0, 3000);
        EXPECT_FALSE(has(text.out, "  --    ")) << text.out.substr(0, 3000);
        EXPECT_FALSE(has(text.out, "\nDisplay\n")) << text.out.substr(0, 3000);
        EXPECT_TRUE(has(text.out, "failing: /sys/class/kgsl/kgsl-3d0/max_gpuclk\n")) << text.out.substr(0, 3000);
        // The filter applies to the JSON as well: its list of checks holds the single failing
        // entry.
        const sandbox::Outcome json = phone.json_doctor({"--failing"});
        EXPECT_EQ(checks_of(json.out).size(), 1u) << json.out.substr(0, 400);
    });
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
        // The FIFO has to be in place before the first tool runs, or an early record would go to
        // the real log.
        sandbox::capture_kernel_log();
        const std::string out = sandbox::scratch() + "/capture";
        sandbox::make_dirs(out, 0700);
        const std::string description = out + "/workstation.device";
        const sandbox::Watched text = sandbox::run_watched({ARDUNCTL_PATH, "doctor"});
        // Whether programs can be watched at all shows in the first run, so the test is skipped
        // here, before the other two. That run and the JSON one are given no writable directory;
        // capture gets the one that holds its FILE.
        if (!text.watched) GTEST_SKIP() << text.why_not;
        const sandbox::Watched json = sandbox::run_watched({ARDUNCTL_PATH, "--json", "doctor"});
        const sandbox::Watched capture = sandbox::run_watched({ARDUNCTL_PATH, "capture", description}, out);
        // A workstation lacks the phone's nodes: doctor says so, it is no usage error.
        EXPECT_EQ(text.outcome.status, 1) << text.outcome.out << text.outcome.err;
        EXPECT_EQ(json.outcome.status, 1) << json.outcome.err;
        EXPECT_NE(text.outcome.out.find("FAIL  /sys/class/kgsl/kgsl-3d0/max_gpuclk: missing"), std::string::npos)
            << text.outcome.out.substr(0, 3000);
        EXPECT_NE(json.outcome.out.find("\"path\":\"/sys/class/kgsl/kgsl-3d0/max_gpuclk\",\"ok\":false"),
                  std::string::npos);
        EXPECT_EQ(capture.outcome.status, 0) << capture.outcome.err;
        // A section heading in the file shows that capture wrote a description there, so an exit
        // status of 0 with an empty file would not pass.
        EXPECT_NE(sandbox::read_file(description).value_or("").find("# ---- "), std::string::npos);
        // The lists are compared with an empty one instead of being tested for emptiness, so that
        // a failure prints the refused calls by name.
        EXPECT_EQ(text.refused, std::vector<std::string>{}) << "doctor";
        EXPECT_EQ(json.refused, std::vector<std::string>{}) << "doctor --json";
        EXPECT_EQ(capture.refused, std::vector<std::string>{}) << "capture";
        EXPECT_EQ(sandbox::kernel_log(), "") << "kernel-log records";
    }, {.timeout_ms = 60000});
}

}  // namespace
