// Custom profiles: the parameter table, profile lines, the name tests and
// the requests handed to tqd_init.
#include <android/log.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ardun_drv.h"
#include "power_fixture.h"
#include "sandbox.h"

namespace {

using namespace power_fixture;
using Record = sandbox::AndroidRecord;

// Ends in a slash because the tests append the profile name directly.
const std::string kProfileDirectory = "/data/system/tqd/";

// A device after start-up with the vendor library stand-in named and the
// core_ctl limits at 4; the start-up records are dropped.
void start_up_with_library(const std::string &library = ARDUN_PERF_PATH) {
    // The layout has to be in place before init_device_powerstate reads the device, and both
    // captures start before it so that its output does not reach later comparisons.
    sandbox::use_data_root();
    lay_out_with_vendor_library(library);
    sandbox::capture_android_log();
    sandbox::capture_standard_error();
    ASSERT_EQ(init_device_powerstate(), 0);
    // Reading the log also empties it. The tests use this to drop records they do not compare, so
    // that a later check for an empty log covers only the calls in between.
    sandbox::android_log();
}

using sandbox::info;
// The two records one applied line leaves. Node and value appear exactly as split from the line,
// blanks and carriage returns included, even if the node then cannot be opened.
std::vector<Record> applied(const std::string &node, const std::string &value) {
    return {info("profile: node:" + node + ", value:" + value + ".\n"), info("done")};
}

bool vendor_library_loaded() {
    // RTLD_NOLOAD gives a handle only if the library is already in the process, so asking does not
    // load it. A handle that is found adds a reference, which dlclose gives back.
    void *handle = ::dlopen(ARDUN_PERF_PATH, RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr) ::dlclose(handle);
    return handle != nullptr;
}

// Keeps the low 32 bits and reads them as signed. 1792 + 2147483647 = 2147485439 becomes
// -2147481857, and 2303 - INT64_MAX becomes 2304.
int wrapped(int64_t word) { return static_cast<int>(static_cast<uint32_t>(word)); }

TEST(CustomProfile, ParameterPaths) {
    const std::pair<const char *, const char *> known[] = {
        {"min_sample_time", "/sys/devices/system/cpu/cpu4/cpufreq/interactive/min_sample_time"},
        {"max_cpus", "/sys/devices/system/cpu/cpu4/core_ctl/max_cpus"},
        {"min_cpus", "/sys/devices/system/cpu/cpu4/core_ctl/min_cpus"},
        {"offline_delay_ms", "/sys/devices/system/cpu/cpu4/core_ctl/offline_delay_ms"},
        {"task_thres", "/sys/devices/system/cpu/cpu4/core_ctl/task_thres"},
        {"max_gpuclk", "/sys/class/kgsl/kgsl-3d0/max_gpuclk"},
    };
    for (const auto &[name, path] : known) EXPECT_STREQ(get_cpu_param_path(name), path) << name;
    // Names must match exactly: other case, a trailing blank or newline, a mere prefix and a very
    // long name all give null. On failure only the size is printed, as one name has 100,000
    // characters.
    for (const std::string &name : {std::string("cpu_max_freq"), std::string("MAX_CPUS"), std::string(),
                                    std::string("max_cpus "), std::string("max_cpus\n"), std::string("max"),
                                    std::string(100000, 'm')}) {
        EXPECT_EQ(get_cpu_param_path(name.c_str()), nullptr) << name.size();
    }
}

// "N>min_cpus" padded in front with white space (which atoi skips) to a
// line of length characters, newline not counted.
std::string padded_line(size_t length, int n) {
    // length must be at least the size of the line, or the unsigned subtraction wraps to a huge
    // count. "3>min_cpus" has 10 characters, so a length of 4095 puts 4085 spaces before it.
    const std::string line = std::to_string(n) + ">min_cpus";
    return std::string(length - line.size(), ' ') + line;
}

// One profile and everything it must leave behind. max_cpus_node is compared only if no vendor
// request is expected, because a request may move the limit; its default of 4 is the limit after
// start-up.
struct LineCase {
    const char *name;
    std::string profile;
    std::vector<std::string> journal;  // requests to the vendor library
    std::optional<std::vector<Record>> log;  // none: longer than a log record holds
    std::string stderr_text;
    std::string max_cpus_node = "4";
};

// A max_cpus line asks for 2303 - n and a min_cpus line for 1792 + n, so 4 gives 2299 and 2 gives
// 1794. A minimum of 0, or text that reads as 0, asks for 1928 instead of 1792. The first argument
// of each request is the last argument of the one before, or 0 at the start, which is how a new
// request refers to its predecessor.
TEST(CustomProfile, ProfileLines) {
    // With the carriage return kept, the node is a different path from the real one. The open must
    // fail, and the check below makes sure that no such file was created.
    const std::string rejected_node = kMinSampleTime + "\r";
    // A line counts if a parameter name occurs anywhere in it, even in the value: "min_cpus> is"
    // is tried with node " is", while "42>/data/other" is passed over without a record. Only a
    // node that is exactly max_cpus or min_cpus goes to the vendor library here; other nodes are
    // opened as paths. Empty pieces between ">" are dropped and a third piece is ignored. The
    // longest value case has 4000 + 1 + 84 + 10 = 4095 characters, just within the limit.
    const LineCase cases[] = {
        {"at most 4", "4>max_cpus\n", {acquire(0, 0, 2303 - 4, 1)}, applied("max_cpus", "4"), ""},
        {"at least 0", "0>min_cpus\n", {acquire(0, 0, 1928, 1)}, applied("min_cpus", "0"), ""},
        {"at least 2, no newline", "2>min_cpus", {acquire(0, 0, 1792 + 2, 1)}, applied("min_cpus", "2"), ""},
        {"empty pieces", ">>3>>min_cpus>>extra\n", {acquire(0, 0, 1795, 1)}, applied("min_cpus", "3"), ""},
        {"not a number", "many>min_cpus\n", {acquire(0, 0, 1928, 1)}, applied("min_cpus", "many"), ""},
        {"negative", "-1>min_cpus\n", {acquire(0, 0, 1791, 1)}, applied("min_cpus", "-1"), ""},
        {"low 32 bits", "4294967297>min_cpus\n", {acquire(0, 0, 1793, 1)}, applied("min_cpus", "4294967297"), ""},
        {"min word wraps", "2147483647>min_cpus\n", {acquire(0, 0, wrapped(1792LL + 2147483647LL), 1)},
         applied("min_cpus", "2147483647"), ""},
        {"max word wraps", "-2147483648>max_cpus\n", {acquire(0, 0, wrapped(2303LL + 2147483648LL), 1)},
         applied("max_cpus", "-2147483648"), ""},
        {"20 digits saturate", "99999999999999999999>max_cpus\n", {acquire(0, 0, wrapped(2303 - INT64_MAX), 1)},
         applied("max_cpus", "99999999999999999999"), ""},
        {"a value as long as a line may be", std::string(4000, 'v') + ">" + std::string(84, 'n') + "max_gpuclk\n",
         {}, std::nullopt,
         "open sys file " + std::string(84, 'n') + "max_gpuclk for write error, No such file or directory\n"},
        {"a line of 100,000 characters is skipped",
         std::string(100000, 'v') + ">" + std::string(3000, 'n') + "max_gpuclk\n", {}, std::vector<Record>{}, ""},
        {"node path", "3>" + kMaxCpus + "\n", {}, applied(kMaxCpus, "3"), "", "3"},
        {"no parameter named", "42>/data/other\n", {}, std::vector<Record>{}, ""},
        {"no node", "max_cpus\n", {}, std::vector<Record>{}, ""},
        {"spaced node is a path", "4 > max_cpus\n", {}, applied(" max_cpus", "4 "),
         "open sys file  max_cpus for write error, No such file or directory\n"},
        {"carriage return stays", "30000>" + kMinSampleTime + "\r\n", {}, applied(rejected_node, "30000"),
         "open sys file " + rejected_node + " for write error, No such file or directory\n"},
        {"NUL ends the line", std::string("1>min_cpus\0>/data/other\n", 24), {acquire(0, 0, 1793, 1)},
         applied("min_cpus", "1"), ""},
        {"node too long to open", "1>/" + std::string(300, 'd') + "/max_gpuclk\n", {},
         applied("/" + std::string(300, 'd') + "/max_gpuclk", "1"),
         "open sys file /" + std::string(300, 'd') + "/max_gpuclk for write error, File name too long\n"},
        // A line holds at most 4095 characters. A longer one is read to its
        // end and skipped whole: no piece of it counts as a line of its own,
        // and the line after it is applied.
        {"line of 4095 characters", padded_line(4095, 3) + "\n2>min_cpus\n",
         {acquire(0, 0, 1795, 1), acquire(1, 0, 1794, 2)}, std::nullopt, ""},
        {"line of 4096 characters is skipped", padded_line(4096, 3) + "\n2>min_cpus\n", {acquire(0, 0, 1794, 1)},
         applied("min_cpus", "2"), ""},
        {"no piece of a long line is a line", std::string(100000, '#') + "\n" + std::string(99990, '#') +
                                                  "3>min_cpus\n2>min_cpus\n",
         {acquire(0, 0, 1794, 1)}, applied("min_cpus", "2"), ""},
        {"last line of 4095 characters, no newline", "2>min_cpus\n" + padded_line(4095, 3),
         {acquire(0, 0, 1794, 1), acquire(1, 0, 1795, 2)}, std::nullopt, ""},
        {"last line of 4096 characters, no newline, is skipped", "2>min_cpus\n" + padded_line(4096, 3),
         {acquire(0, 0, 1794, 1)}, applied("min_cpus", "2"), ""},
        {"last line of 100,000 characters, no newline, is skipped", "2>min_cpus\n" + padded_line(100000, 3),
         {acquire(0, 0, 1794, 1)}, applied("min_cpus", "2"), ""},
        {"handles chain", "4>max_cpus\n\nmin_cpus> is\n1>min_cpus\n",
         {acquire(0, 0, 2299, 1), acquire(1, 0, 1793, 2)},
         std::vector<Record>{info("profile: node:max_cpus, value:4.\n"), info("done"),
                             info("profile: node: is, value:min_cpus.\n"), info("done"),
                             info("profile: node:min_cpus, value:1.\n"), info("done")},
         "open sys file  is for write error, No such file or directory\n"},
    };
    for (const LineCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own sandbox run, so request handles start again from 0 and no limit
        // moved by one case is seen by the next.
        sandbox::run([&] {
            start_up_with_library();
            const std::string path = sandbox::scratch() + "/profile";
            sandbox::write_file(path, c.profile);
            // The result is 0 even for lines whose node cannot be opened. Such a failure shows
            // only on standard error and does not stop the lines after it.
            EXPECT_EQ(set_cpu_with_userprofile(path.c_str()), 0);
            // The stand-in moved the limits the way the vendor library does.
            EXPECT_EQ(perf_journal(), c.journal);
            // No value here means the log is not compared at all, whereas an empty vector demands
            // that nothing was logged.
            if (c.log) {
                EXPECT_EQ(sandbox::android_log(), *c.log);
            }
            EXPECT_EQ(sandbox::standard_error(), c.stderr_text);
            // Opening a node for writing must not create it, so a path that did not exist before
            // the call must not exist after it.
            EXPECT_FALSE(sandbox::exists("/data/other"));
            EXPECT_FALSE(sandbox::exists(rejected_node));
            EXPECT_FALSE(sandbox::exists("/ max_cpus"));
            // Without a request only a direct write can change this node: "3>" followed by its
            // path leaves 3, and the other cases leave 4.
            if (c.journal.empty()) {
                EXPECT_EQ(sandbox::read_file(kMaxCpus), c.max_cpus_node);
            }
        });
    }
}

// The node is a path outside the usual directories, applied because it contains task_thres. Its
// line has 4000 + 1 + 16 = 4017 characters, within the limit of 4095, and all 4000 digits must
// replace the old text. The long line of "#" before it names no parameter and is passed over.
TEST(CustomProfile, LongLinesAndNodesAreWrittenWhole) {
    sandbox::run([] {
        start_up_with_library();
        const std::string value(4000, '7');
        sandbox::write_file("/data/task_thres", "old old old old old old old old old old old old old old");
        sandbox::write_file(sandbox::scratch() + "/profile", "# " + std::string(3000, '#') + "\n" + value +
                                                                 ">/data/task_thres\n");
        EXPECT_EQ(set_cpu_with_userprofile((sandbox::scratch() + "/profile").c_str()), 0);
        EXPECT_EQ(sandbox::read_file("/data/task_thres"), value);
    });
}

// Start-up leaves "middle" as the recorded mode, and asking for the recorded mode again returns 0
// without a log record. A silent repeat at the end thus shows that the failed call did not
// overwrite the record. The property must stay unset for the same reason.
TEST(CustomProfile, MissingFileFailsWithItsRecord) {
    sandbox::run([] {
        start_up_with_library();
        EXPECT_EQ(platform_set_cpu_custprofile("nope"), -1);
        EXPECT_EQ(sandbox::android_log(),
                  (std::vector<Record>{{ANDROID_LOG_ERROR, "ardun_drv",
                                        "open /data/system/tqd/nope for read error, No such file or directory\n"}}));
        EXPECT_FALSE(sandbox::property("persist.sys.oxbow.power_profile").has_value());
        EXPECT_EQ(platform_set_cpu_powermode("middle"), 0);  // the record still reads "middle"
        EXPECT_TRUE(sandbox::android_log().empty());
    });
}

TEST(CustomProfile, PathsThatCannotBeOpenedFailWithTheirRecord) {
    sandbox::run([] {
        start_up_with_library();
        // Past the 4096 bytes Linux allows for a path. The expected record is cut to 1023 bytes,
        // which drops the error text, so only the start of the path is compared.
        const std::string long_path = "/data/" + std::string(5000, 'd');
        EXPECT_EQ(set_cpu_with_userprofile(long_path.c_str()), -1);
        EXPECT_EQ(set_cpu_with_userprofile(""), -1);
        EXPECT_EQ(sandbox::android_log(),
                  (std::vector<Record>{
                      {ANDROID_LOG_ERROR, "ardun_drv", ("open " + long_path + " for read error, File name too long\n").substr(0, 1023)},
                      {ANDROID_LOG_ERROR, "ardun_drv", "open  for read error, No such file or directory\n"}}));
        EXPECT_TRUE(perf_journal().empty());
    });
}

// make puts the odd file at the given path, and error is the errno value the call must leave,
// whose text also ends the log record.
struct NonRegularCase {
    const char *name;
    std::function<void(const std::string &path)> make;
    int error;
};

// A profile is a regular file: anything else fails as a failed open would,
// before the vendor library is loaded, and a FIFO without a writer does not
// hold the caller (the sandbox's time limit would end a call that waits).
TEST(CustomProfile, ProfileThatIsNoRegularFileFailsLikeAFailedOpen) {
    // A link to a directory gives the same error as the directory itself, so the type tested is
    // that of the link's target. A plain open for reading would succeed on a directory, so the
    // failure has to come from a check of the file type.
    const NonRegularCase cases[] = {
        {"directory", [](const std::string &path) { sandbox::make_dirs(path); }, EISDIR},
        {"link to a directory",
         [](const std::string &path) {
             sandbox::make_dirs(kProfileDirectory + "elsewhere");
             sandbox::make_symlink(kProfileDirectory + "elsewhere", path);
         },
         EISDIR},
        {"FIFO without a writer", [](const std::string &path) { sandbox::make_fifo(path); }, EINVAL},
        {"character device", [](const std::string &path) { sandbox::make_char_device(path, 1, 5); }, EINVAL},
        {"block device", [](const std::string &path) { sandbox::make_block_device(path, 7, 0); }, EINVAL},
    };
    for (const NonRegularCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Both entry points reach the same file: "odd" is appended to the profile directory, which
        // gives the path passed directly in the other round. One expected record therefore serves
        // both.
        for (const bool by_name : {false, true}) {
            SCOPED_TRACE(by_name ? "platform_set_cpu_custprofile" : "set_cpu_with_userprofile");
            sandbox::run(
                [&] {
                    start_up_with_library();
                    const std::string path = kProfileDirectory + "odd";
                    // The profile directory has to exist first, because make only adds an entry
                    // inside it.
                    sandbox::make_dirs(kProfileDirectory);
                    c.make(path);
                    // Cleared so that a value left over from the set-up cannot pass for the one
                    // the call must set.
                    errno = 0;
                    EXPECT_EQ(by_name ? platform_set_cpu_custprofile("odd") : set_cpu_with_userprofile(path.c_str()),
                              -1);
                    // Tested before the log is read, since later library and system calls may
                    // change errno.
                    EXPECT_EQ(errno, c.error);
                    EXPECT_EQ(sandbox::android_log(),
                              (std::vector<Record>{{ANDROID_LOG_ERROR, "ardun_drv",
                                                    "open " + path + " for read error, " + std::strerror(c.error) +
                                                        "\n"}}));
                    EXPECT_FALSE(sandbox::property("persist.sys.oxbow.power_profile").has_value());
                    EXPECT_EQ(platform_set_cpu_powermode("middle"), 0);  // the record still reads "middle"
                    EXPECT_TRUE(sandbox::android_log().empty());
                    // A loaded library would mean that work had begun before the file type was
                    // known.
                    EXPECT_FALSE(vendor_library_loaded());
                },
                {.timeout_ms = 5000});
        }
    }
}

// The peak of this process's resident memory, in bytes.
size_t resident_peak() {
    const std::string status = sandbox::read_file("/proc/self/status").value_or("");
    // VmHWM is a high-water mark that does not fall when memory is released. Two readings
    // therefore differ by the growth of the peak, even if a buffer is freed before the second one.
    const size_t at = status.find("VmHWM:");
    // Skips the 6 characters of "VmHWM:" and turns the kernel's kB into bytes. A missing field
    // gives 0, which the caller rejects before measuring.
    return at == std::string::npos ? 0 : std::strtoull(status.c_str() + at + 6, nullptr, 10) * 1024;
}

// A file of one line without end (a sparse 64 MiB of NUL bytes, which cost
// the scratch file system nothing) is read through in a fixed buffer.
TEST(CustomProfile, FileOfOneEndlessLineDoesNotGrowMemory) {
    constexpr off_t kFileSize = off_t{64} << 20;
    sandbox::run([&] {
        start_up_with_library();
        const std::string path = sandbox::scratch() + "/endless";
        // The file is built with plain system calls, because holding 64 MiB of contents in a
        // string would itself raise the peak being measured.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        // Extending a file this way leaves a hole, which reads back as NUL bytes.
        ASSERT_EQ(::ftruncate(fd, kFileSize), 0);
        // ftruncate does not move the file offset. Without the seek the text would overwrite the
        // start of the file instead of following the hole.
        ASSERT_EQ(::lseek(fd, kFileSize, SEEK_SET), kFileSize);
        // The leading newline ends the 64 MiB line, so the 10 characters after it form a line of
        // their own. Together with both newlines that makes 12 bytes.
        ASSERT_EQ(::write(fd, "\n2>min_cpus\n", 12), 12);
        ::close(fd);
        const size_t before = resident_peak();
        ASSERT_GT(before, 0u);
        EXPECT_EQ(set_cpu_with_userprofile(path.c_str()), 0);
        // The bound is a quarter of the file size, so a line collected whole in memory would
        // exceed it.
        EXPECT_LT(resident_peak() - before, size_t{16} << 20);
        // The one request, 1792 + 2, proves that reading went on past the long line to the one
        // after it.
        EXPECT_EQ(perf_journal(), std::vector<std::string>{acquire(0, 0, 1794, 1)});
    });
}

TEST(CustomProfile, AppliedProfileIsRecordedByName) {
    sandbox::run([] {
        start_up_with_library();
        // Named like a built-in mode, so that the repeat test shows the record.
        sandbox::write_file(kProfileDirectory + "high", "2>min_cpus\n");
        // The name is stored in the same record as the built-in modes, so a later request for mode
        // "high" counts as a repeat and writes nothing. The property, in contrast, only says
        // "custom".
        EXPECT_EQ(platform_set_cpu_custprofile("high"), 0);
        EXPECT_EQ(perf_journal(), std::vector<std::string>{acquire(0, 0, 1794, 1)});
        EXPECT_EQ(sandbox::read_file(kMinCpus), "2");
        EXPECT_EQ(sandbox::property("persist.sys.oxbow.power_profile"), "custom");
        // Drops the records of the applied profile, so that the check below sees only what the
        // mode request logs.
        sandbox::android_log();
        EXPECT_EQ(platform_set_cpu_powermode("high"), 0);
        EXPECT_TRUE(sandbox::android_log().empty());
        EXPECT_EQ(sandbox::read_file(kMaxGpuClk), "");  // no mode was written
        // Applied again on every call.
        EXPECT_EQ(platform_set_cpu_custprofile("high"), 0);
        // Unlike a mode, a profile has no repeat test, so the second call sends a second request.
        EXPECT_EQ(perf_journal().size(), 2u);
    });
}

// An empty file holds no line to apply, yet the call succeeds and the property is set as for any
// other profile.
TEST(CustomProfile, ProfileWithNothingToDoCountsAsApplied) {
    sandbox::run([] {
        start_up_with_library();
        sandbox::write_file(kProfileDirectory + "quiet", "");
        EXPECT_EQ(platform_set_cpu_custprofile("quiet"), 0);
        EXPECT_EQ(sandbox::property("persist.sys.oxbow.power_profile"), "custom");
    });
}

TEST(CustomProfile, NamesLongerThanTheRecordAreRefused) {
    const std::string longest(91, 'p');
    const std::string too_long(92, 'p');
    sandbox::run([&] {
        start_up_with_library();
        // Files exist under both names, so the refusal below can only come from the length and not
        // from a failed open. The limit lies between 91 and 92 characters.
        sandbox::write_file(kProfileDirectory + longest, "1>min_cpus\n");
        sandbox::write_file(kProfileDirectory + too_long, "1>min_cpus\n");
        EXPECT_EQ(platform_set_cpu_custprofile(too_long.c_str()), -1);
        EXPECT_EQ(platform_set_cpu_custprofile(std::string(5000, 'p').c_str()), -1);
        EXPECT_TRUE(perf_journal().empty());
        // No record at all, not even of a failed open, shows that the name was refused before any
        // path was tried.
        EXPECT_TRUE(sandbox::android_log().empty());
        EXPECT_EQ(platform_set_cpu_custprofile(longest.c_str()), 0);
        EXPECT_EQ(perf_journal().size(), 1u);
        sandbox::android_log();
        // The repeat is silent only if the stored name equals all 91 characters. A shortened
        // record would not match, and the call would go on to treat the name as a mode.
        EXPECT_EQ(platform_set_cpu_powermode(longest.c_str()), 0);  // recorded whole
        EXPECT_TRUE(sandbox::android_log().empty());
    });
}

// The last value is an unprivileged caller on the panel model, which applies profiles in its own
// process instead of forwarding them. It needs the name test just as root does.
enum class Caller { kRoot, kUnprivileged, kUnprivilegedPanel };

TEST(CustomProfile, OnlyPlainFileNamesForEveryCaller) {
    for (const Caller caller : {Caller::kRoot, Caller::kUnprivileged, Caller::kUnprivilegedPanel}) {
        sandbox::run([&] {
            start_up_with_library();
            // These files are real targets for "../x", "/data/system/x" and "a/b". Without the
            // name test a caller able to read them would apply them, so -1 cannot be explained by
            // a missing file.
            sandbox::write_file("/data/system/x", "1>min_cpus\n");
            sandbox::write_file(kProfileDirectory + "a/b", "1>min_cpus\n");
            if (caller == Caller::kUnprivilegedPanel) std::strcpy(gModel, "QX PANEL 7S");
            // Privileges are dropped only after all files are laid out, and the model is set
            // before the first call that depends on it.
            if (caller != Caller::kRoot) sandbox::become_unprivileged();
            for (const char *name : {"../x", "a/b", "", ".", "..", "/data/system/x"}) {
                EXPECT_EQ(platform_set_cpu_custprofile(name), -1) << name;
            }
            // A refused name must not reach tqd_init either, so for unprivileged callers the test
            // has to come before the request is sent.
            EXPECT_TRUE(sandbox::service_requests().empty());
            EXPECT_TRUE(sandbox::android_log().empty());
            EXPECT_TRUE(perf_journal().empty());
        });
    }
}

TEST(CustomProfile, UnprivilegedNamesAreForwardedAsOneWholeArgument) {
    // The text before the name, "tqd_init:powermode custom_profile ", has 34 characters, so 57
    // more make a request of 91. One character more is refused rather than cut, as a shortened
    // name would mean another profile.
    const std::string longest(57, 'n');
    const std::string too_long(58, 'n');
    sandbox::run([&] {
        start_up_with_library();
        sandbox::write_file(kProfileDirectory + "mine", "1>min_cpus\n");
        sandbox::become_unprivileged();
        EXPECT_EQ(platform_set_cpu_custprofile("mine"), 0);
        // No file of this name exists, yet the call returns 0: a forwarding caller does not look
        // for the profile, and 0 means only that the request was sent.
        EXPECT_EQ(platform_set_cpu_custprofile(longest.c_str()), 0);
        // A blank inside the name would make it read as two arguments of the request. Names with a
        // space, a tab or another control character are therefore refused before anything is sent.
        for (const std::string &name : {std::string("a b"), std::string("a\tb"), std::string("a\r"),
                                        std::string("a\x1b"), too_long}) {
            EXPECT_EQ(platform_set_cpu_custprofile(name.c_str()), -1) << name;
        }
        EXPECT_EQ(sandbox::service_requests(),
                  (std::vector<std::string>{"tqd_init:powermode custom_profile mine",
                                            "tqd_init:powermode custom_profile " + longest}));
        // Nothing is opened or recorded in the caller's process.
        EXPECT_TRUE(perf_journal().empty());
        EXPECT_TRUE(sandbox::android_log().empty());
        EXPECT_FALSE(sandbox::property("persist.sys.oxbow.power_profile").has_value());
        // "middle" is still recorded, so forwarding left this process's record alone and the call
        // is a silent repeat.
        EXPECT_EQ(platform_set_cpu_powermode("middle"), 0);
        EXPECT_TRUE(sandbox::android_log().empty());
    });
}

// gModel is the host's: the test executable writes it (through a copy
// relocation) and the library must see that copy.
TEST(CustomProfile, UnprivilegedHostOnThePanelModelAppliesItself) {
    sandbox::run([] {
        start_up_with_library();
        // A name with a space would be refused if it had to be forwarded. Its success here shows
        // that this limit belongs to the request and not to profile names as such.
        sandbox::write_file(kProfileDirectory + "a b", "3>max_cpus\n");
        std::strcpy(gModel, "QX PANEL 7S");
        sandbox::become_unprivileged();
        EXPECT_EQ(platform_set_cpu_custprofile("a b"), 0);  // applied here, not forwarded
        EXPECT_TRUE(sandbox::service_requests().empty());
        // The word is 2303 - 3 = 2300.
        EXPECT_EQ(perf_journal(), std::vector<std::string>{acquire(0, 0, 2300, 1)});
        EXPECT_EQ(sandbox::read_file(kMaxCpus), "3");
        EXPECT_EQ(sandbox::property("persist.sys.oxbow.power_profile"), "custom");
    });
}

TEST(CustomProfile, OtherModelsForwardEvenWhenTheNameIsClose) {
    // One model is a character short, one is in lower case and one has a trailing space. All of
    // them must forward, so the comparison has to be exact, with no prefix match, case folding or
    // trimming.
    for (const char *model : {"QX PANEL 7", "qx panel 7s", "QX PANEL 7S "}) {
        sandbox::run([&] {
            start_up_with_library();
            std::strcpy(gModel, model);
            sandbox::become_unprivileged();
            // There is no profile "p" in this sandbox. A caller wrongly taken for the panel model
            // would fail to open it and return -1 instead of 0.
            EXPECT_EQ(platform_set_cpu_custprofile("p"), 0);
            EXPECT_EQ(sandbox::service_requests(), std::vector<std::string>{"tqd_init:powermode custom_profile p"});
        });
    }
}

}  // namespace
