// The cpufreq frequency and governor lists, read from list files laid over
// /sys/devices/system/cpu as the kernel writes them (and as it does not).
#include <android/log.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ardun_drv.h"
#include "sandbox.h"
#include "watch.h"

namespace {

// The tests mount a tmpfs over the cpu directory above this path, so the device's real policy
// files are not touched. The constant also serves on its own as a path that is a directory, and as
// the parent of a file that does not exist.
constexpr const char *kPolicy = "/sys/devices/system/cpu/cpufreq/policy0";
const std::string kFrequencies = std::string(kPolicy) + "/scaling_available_frequencies";
const std::string kGovernors = std::string(kPolicy) + "/scaling_available_governors";
// Stands for a null pointer in lists of expected names, because a std::string cannot hold null. It
// keeps a null entry distinct from an empty string.
constexpr const char *kNull = "<null>";

// The mount must come first, since it hides whatever lay under the path before. Capture starts
// last, so the log a test compares begins with the reader's own records.
void lay_list(const std::string &path, const std::string &content) {
    sandbox::mount_tmpfs("/sys/devices/system/cpu");
    sandbox::write_file(path, content, 0444);
    sandbox::capture_android_log();
}

std::string repeated(const std::string &piece, size_t times) {
    std::string text;
    for (size_t i = 0; i < times; ++i) text += piece;
    return text;
}

// count is the reader's return value, which is the last index and not the number of elements:
// count 3 reads names[0] to names[3], and count 0 still reads one.
std::vector<std::string> governor_texts(char **names, int count) {
    std::vector<std::string> texts;
    for (int i = 0; i <= count; ++i) texts.push_back(names[i] != nullptr ? names[i] : kNull);
    return texts;
}

// The Android log library formats a record into 1024 bytes: longer
// messages arrive as their first 1023.
constexpr size_t kLoggedMessage = 1023;

// The one record a list reader logs: the label and the file's first line
// (at most 2047 bytes), newline included, as the log library keeps it.
std::vector<sandbox::AndroidRecord> list_record(const std::string &label, const std::string &content) {
    // Without a newline find gives npos, so the limit of 2047 applies and substr stops at the end
    // of shorter text. For "300 600 900 \n" the newline is at 12, so the trailing space is kept.
    const std::string line = content.substr(0, std::min(content.find('\n'), size_t{2047}));
    // The newline is added even if the file has none: an empty file still expects "available
    // frequency: " and a newline.
    const std::string message = label + ": " + line + "\n";
    // A line cut at 2047 bytes makes a message of more than 2048, so the record keeps its first
    // 1023 and loses the newline.
    return {{ANDROID_LOG_INFO, "ardun_drv", message.substr(0, kLoggedMessage)}};
}

// Each name is its own allocation beside the array, and count + 1 entries are released. Null
// entries need no test, as free ignores null.
void free_governors(char **names, int count) {
    for (int i = 0; i <= count; ++i) std::free(names[i]);
    std::free(names);
}

// expected is the return value, so values must list expected + 1 elements.
struct FrequencyCase {
    const char *name;
    std::string content;
    int expected;
    std::vector<int> values;
};

// The result is the number of spaces in the first line, and the array has one element more. "300
// 600 900 \n" has three spaces, giving 3 and a closing 0. Empty pieces between spaces are not
// stored in place: "300  600 \n" gives 300, 600 and then two zeros.
TEST(CpufreqLists, FrequenciesFillOneElementPerSpacePlusOne) {
    // Each "12345 " takes 6 bytes, so 341 entries fill 2046 and byte 2047 is the "1" of the next
    // one.
    std::vector<int> cut(341, 12345);
    cut.push_back(1);  // byte 2047 falls just after the first digit of entry 342
    // Values outside int keep their low 32 bits: 4294967596 - 4294967296 = 300, and 2147483648
    // becomes INT_MIN. The 20-digit number first saturates at the largest long, whose low 32 bits
    // are all ones, hence -1.
    const std::vector<FrequencyCase> cases = {
        {"the kernel's form", "300 600 900 \n", 3, {300, 600, 900, 0}},
        {"no trailing space", "300 600 900\n", 2, {300, 600, 900}},
        {"no newline", "300 600 900", 2, {300, 600, 900}},
        {"runs of spaces", "300  600 \n", 3, {300, 600, 0, 0}},
        {"leading space", " 300 \n", 2, {300, 0, 0}},
        {"empty file", "", 0, {0}},
        {"first line only", "300 600 \n1200 1500 1800 \n", 2, {300, 600, 0}},
        {"not numbers", "abc 600 x7 7x \n", 4, {0, 600, 0, 7, 0}},
        {"signs and overflow as atoi", "-5 +7 4294967596 \n", 3, {-5, 7, 300, 0}},
        {"the int limits and beyond as atoi", "2147483648 -2147483649 99999999999999999999 x \nnext line", 4,
         {INT_MIN, INT_MAX, -1, 0, 0}},
        {"cut after 2047 bytes", repeated("12345 ", 500), 341, cut},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sandbox::run([&] {
            lay_list(kFrequencies, c.content);
            int *values = nullptr;
            // A wrong count must end the case here, because the comparison below reads expected +
            // 1 elements and could run past the array.
            ASSERT_EQ(get_available_frequencies(&values, kFrequencies.c_str()), c.expected);
            ASSERT_NE(values, nullptr);
            EXPECT_EQ(std::vector<int>(values, values + c.expected + 1), c.values);
            std::free(values);
            EXPECT_EQ(sandbox::android_log(), list_record("available frequency", c.content));
        });
    }
}

// A list that arrives a few bytes per read (here through a FIFO) reads as it
// does in one: on to its first newline, the writer's end or 2047 bytes.
TEST(CpufreqLists, ListArrivingInPiecesIsReadToItsFirstNewline) {
    std::vector<int> cut(341, 12345);
    cut.push_back(1);
    const std::vector<FrequencyCase> cases = {
        {"the kernel's form, then more", "300 600 900 \n1200 1500 \n", 3, {300, 600, 900, 0}},
        {"no newline before the writer's end", "300 600 900", 2, {300, 600, 900}},
        {"longer than 2047 bytes", repeated("12345 ", 500), 341, cut},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sandbox::run([&] {
            sandbox::mount_tmpfs("/sys/devices/system/cpu");
            // The fresh tmpfs is empty, so the policy directory has to exist before the FIFO can
            // be made in it.
            sandbox::make_dirs(kPolicy);
            sandbox::make_fifo(kFrequencies);
            sandbox::capture_android_log();
            // The writer needs its own thread: opening a FIFO normally waits for the other end, so
            // one thread could not serve both.
            std::thread writer = sandbox::trickle(kFrequencies, c.content);
            int *values = nullptr;
            const int result = get_available_frequencies(&values, kFrequencies.c_str());
            // Join before any ASSERT, since a failed one returns from the lambda and destroying a
            // thread that is still joinable ends the process.
            writer.join();
            ASSERT_EQ(result, c.expected);
            ASSERT_NE(values, nullptr);
            EXPECT_EQ(std::vector<int>(values, values + c.expected + 1), c.values);
            std::free(values);
            EXPECT_EQ(sandbox::android_log(), list_record("available frequency", c.content));
        });
    }
}

// names lists expected + 1 entries, with kNull wherever the array must hold a null pointer.
struct GovernorCase {
    const char *name;
    std::string content;
    int expected;
    std::vector<std::string> names;
};

// Counting works as for frequencies, but elements left over are null instead of 0. A line of 2047
// spaces therefore gives 2047 and 2048 null entries.
TEST(CpufreqLists, GovernorsAreSeparateCopiesInFileOrder) {
    std::vector<std::string> cut(341, "abcde");
    cut.push_back("a");
    const std::vector<GovernorCase> cases = {
        {"the kernel's form", "interactive powersave performance \n", 3,
         {"interactive", "powersave", "performance", kNull}},
        {"no trailing space", "interactive powersave performance\n", 2, {"interactive", "powersave", "performance"}},
        {"runs of spaces", "interactive  powersave \n", 3, {"interactive", "powersave", kNull, kNull}},
        {"empty file", "", 0, {kNull}},
        {"first line only", "schedutil \nperformance \n", 1, {"schedutil", kNull}},
        {"only spaces", std::string(2047, ' '), 2047, std::vector<std::string>(2048, kNull)},
        {"cut after 2047 bytes", repeated("abcde ", 500), 341, cut},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sandbox::run([&] {
            lay_list(kGovernors, c.content);
            char **names = nullptr;
            ASSERT_EQ(get_available_governors(&names, kGovernors.c_str()), c.expected);
            ASSERT_NE(names, nullptr);
            EXPECT_EQ(governor_texts(names, c.expected), c.names);
            // The set orders pointers by address, not by text, so two entries sharing one string
            // would collapse into one. In the cut case 341 equal names must have 341 addresses.
            std::set<const char *> copies;
            for (int i = 0; i <= c.expected; ++i) {
                if (names[i] != nullptr) copies.insert(names[i]);
            }
            EXPECT_EQ(copies.size(), static_cast<size_t>(std::count_if(c.names.begin(), c.names.end(),
                                                                       [](const std::string &n) { return n != kNull; })));
            free_governors(names, c.expected);
            EXPECT_EQ(sandbox::android_log(), list_record("available governors", c.content));
        });
    }
}

// ---- Files that cannot be read ------------------------------------------------

struct Reader {
    const char *name;
    int (*read)(const char *path);  // stores into a sentinel, checks it stays
};

// Neither null nor a real allocation, and never dereferenced. A reader that stored anything on
// failure, even null, would change it.
int *const kUntouchedValues = reinterpret_cast<int *>(0x1);
char **const kUntouchedNames = reinterpret_cast<char **>(0x1);

// The lambdas capture nothing, so they convert to plain function pointers. They use EXPECT because
// ASSERT cannot return from a function with a result.
const Reader kReaders[] = {
    {"frequencies",
     [](const char *path) {
         int *values = kUntouchedValues;
         const int result = get_available_frequencies(&values, path);
         EXPECT_EQ(values, kUntouchedValues);
         return result;
     }},
    {"governors",
     [](const char *path) {
         char **names = kUntouchedNames;
         const int result = get_available_governors(&names, path);
         EXPECT_EQ(names, kUntouchedNames);
         return result;
     }},
};

TEST(CpufreqLists, UnreadableFilesGiveMinusOneAndOneRecord) {
    for (const auto &reader : kReaders) {
        SCOPED_TRACE(reader.name);
        sandbox::run([&] {
            // This also creates the policy directory, which the directory case below needs.
            lay_list(kFrequencies, "300 \n");
            const std::string missing = std::string(kPolicy) + "/missing";
            EXPECT_EQ(reader.read(missing.c_str()), -1);
            EXPECT_EQ(reader.read(kPolicy), -1);  // a directory opens, but does not read
            // Longer than the 4096 bytes Linux allows for a path, so the open fails with "File
            // name too long". That text falls beyond the 1023 bytes kept in the record.
            const std::string long_path = "/sys/" + std::string(5000, 's');
            EXPECT_EQ(reader.read(long_path.c_str()), -1);
            EXPECT_EQ(reader.read(""), -1);
            // One record per failing call, in call order. The empty path leaves two spaces in its
            // message.
            const std::vector<sandbox::AndroidRecord> expected = {
                {ANDROID_LOG_ERROR, "ardun_drv",
                 "open sysfile " + missing + " for read error, No such file or directory\n"},
                {ANDROID_LOG_ERROR, "ardun_drv", "fread sysfile " + std::string(kPolicy) + " error, Is a directory\n"},
                {ANDROID_LOG_ERROR, "ardun_drv",
                 ("open sysfile " + long_path + " for read error, File name too long\n").substr(0, kLoggedMessage)},
                {ANDROID_LOG_ERROR, "ardun_drv", "open sysfile  for read error, No such file or directory\n"},
            };
            EXPECT_EQ(sandbox::android_log(), expected);
        });
    }
}

// ---- Allocation failures ------------------------------------------------------

size_t address_space_in_use() {
    const std::string status = sandbox::read_file("/proc/self/status").value_or("");
    const size_t at = status.find("VmSize:");
    // Skips the 7 characters of "VmSize:"; strtoull passes over the blanks, and the kernel's
    // figure is in kB. A missing field gives 0, which with_heap_exhausted reports.
    return at == std::string::npos ? 0 : std::strtoull(status.c_str() + at + 7, nullptr, 10) * 1024;
}

// Runs call with the heap full: the address space may not grow past what the
// process maps now, and every block still free is taken, down to single bytes.
int with_heap_exhausted(const std::function<int()> &call) {
    std::vector<void *> taken;
    // Reserved before the limit drops, because push_back could not grow the vector once the heap
    // is full.
    taken.reserve(1 << 20);
    rlimit saved;
    EXPECT_EQ(::getrlimit(RLIMIT_AS, &saved), 0);
    // Only the soft limit is lowered, so the process may raise it again without privilege.
    rlimit tight = saved;
    tight.rlim_cur = address_space_in_use();
    EXPECT_GT(tight.rlim_cur, 0u);
    EXPECT_EQ(::setrlimit(RLIMIT_AS, &tight), 0);
    // Halving from 1 MiB to 1 byte fills ever smaller gaps; the loop ends when 1 / 2 gives 0.
    for (size_t size = size_t{1} << 20; size > 0; size /= 2) {
        while (taken.size() < taken.capacity()) {
            void *block = std::malloc(size);
            if (block == nullptr) break;
            taken.push_back(block);
        }
    }
    // True if malloc refused the last block, false if the list filled up first. It is checked only
    // after the blocks are freed, since reporting a failure needs memory.
    const bool exhausted = taken.size() < taken.capacity();
    const int result = call();
    for (void *block : taken) std::free(block);
    EXPECT_EQ(::setrlimit(RLIMIT_AS, &saved), 0);
    EXPECT_TRUE(exhausted);
    return result;
}

TEST(CpufreqLists, ArrayThatCannotBeAllocatedGivesMinusOne) {
    SANDBOX_SKIP_UNDER_EMULATION("the emulator allocates within the same address-space limit");
#ifdef ARDUN_SANITIZED
    GTEST_SKIP() << "a sanitizer's allocator ends the process on exhaustion instead of returning null";
#endif
    for (const auto &reader : kReaders) {
        SCOPED_TRACE(reader.name);
        sandbox::run([&] {
            lay_list(kFrequencies, "300 600 900 \n");
            sandbox::quiet_android_log();
            // The reader's own check also runs here, so a failed allocation must leave the
            // caller's pointer as it was.
            EXPECT_EQ(with_heap_exhausted([&] { return reader.read(kFrequencies.c_str()); }), -1);
        });
    }
}

}  // namespace
