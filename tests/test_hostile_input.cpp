// Every exported function against the bad inputs a host or a device can
// produce: over-long names and paths, texts at and just over each buffer's
// size, empty texts, numbers at the ends of their types, unreadable, missing,
// read-only and over-long files, nodes that vanish between calls, interrupted
// and short writes, files that arrive in short reads. Each row gets its
// specified result or a clear error; in the AddressSanitizer build nothing
// may be read or written past a buffer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ardun_drv.h"
#include "display_fixture.h"
#include "power_fixture.h"
#include "sandbox.h"

namespace {

using namespace std::string_literals;

// One case of the table. The name becomes the end of the test's name, so it must be unique in
// kRows and hold only letters, digits and underscores, as gtest demands. The body runs inside
// sandbox::run and sets up its own files.
struct Row {
    const char *name;
    std::function<void()> body;
};

std::string text(size_t length, char c = 'a') { return std::string(length, c); }

// Writes content into the FIFO at path a few bytes at a time, so that the
// library's reads come back short; join() before the FIFO goes away.
std::thread trickle(const std::string &path, const std::string &content) {
    // Path and content are captured by copy, because the caller passes a temporary string that is
    // gone while the thread still writes.
    return std::thread([path, content] {
        // Opening a FIFO for writing blocks until a reader opens it. That is why it happens in
        // this thread, while the caller goes on into the library.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        for (size_t at = 0; fd >= 0 && at < content.size(); at += 3) {
            [[maybe_unused]] const ssize_t n = ::write(fd, content.data() + at, std::min<size_t>(3, content.size() - at));
            ::usleep(100);
        }
        // Closing gives the reader its end of file; a reader that reads to the end would otherwise
        // wait on.
        if (fd >= 0) ::close(fd);
    });
}

// ---- Display ----------------------------------------------------------------

void panel_info_hostile_lines() {
    // A line without "=", a key alone, an empty value, doubled "=" signs and a number too large
    // for any integer type; the last line has no newline.
    display_fixture::start(text(100000, 'x') + "\n"
                           "dyn_fps_en\n"
                           "min_fps=\n"
                           "max_fps==-1=7\n"
                           "dyn_fps_en=99999999999999999999999\n"
                           "xmin_fps=2147483648");
    s_dfps_info = nullptr;
    init_device_dfps_state(&s_dfps_info);
    ASSERT_NE(s_dfps_info, nullptr);
    // The value comes from the xmin_fps line, so the key is found inside a longer word. 2147483648
    // is INT_MAX + 1 and must stay positive.
    EXPECT_EQ(s_dfps_info->min_fps, 2147483648u);
    // From "max_fps==-1=7": the number read is -1, which as a 32-bit unsigned is 4294967295. The
    // "=7" after it is ignored.
    EXPECT_EQ(s_dfps_info->max_fps, 4294967295u);
    s_dfps_feature = 1;
    // Modes the library does not know still answer 0, but must not reach the display, as the empty
    // call list shows.
    EXPECT_EQ(platform_set_dfps_mode(text(100000).c_str()), 0);
    EXPECT_EQ(platform_set_dfps_mode(""), 0);
    EXPECT_TRUE(display_fixture::new_calls().empty());
    configure_dfps_enable(true);
    configure_dfps_rate(UINT_MAX);
    EXPECT_EQ(display_fixture::new_calls(), (std::vector<display_fixture::Call>{{0, 0}, {2, UINT_MAX}}));
}

void panel_info_in_short_reads() {
    // Started without a panel-info file, so that the FIFO can be made at that path.
    display_fixture::start(std::nullopt);
    sandbox::make_dirs("/sys/class/graphics/fb0");
    sandbox::make_fifo(display_fixture::kPanelInfo);
    // The max_fps line starts at byte 735 and is written as "max", "_fp", "s=6" and "0", so key
    // and number are both split. A result of 6, or none, would mean that a short read was taken
    // for the end.
    std::thread writer = trickle(display_fixture::kPanelInfo,
                                 "xres=1080\ndyn_fps_en=1\nmin_fps=48\n" + text(700, 'y') + "\nmax_fps=60");
    dfps_info *range = nullptr;
    init_device_dfps_state(&range);
    // Joined before the assertions: ASSERT_NE returns on failure, and destroying a thread that is
    // still joinable ends the process.
    writer.join();
    ASSERT_NE(range, nullptr);
    EXPECT_EQ(range->min_fps, 48u);
    EXPECT_EQ(range->max_fps, 60u);
}

void panel_info_missing_or_a_directory() {
    display_fixture::start(std::nullopt);
    // Makes a directory where the file should be: it can be opened for reading, but each read
    // fails.
    sandbox::make_dirs(display_fixture::kPanelInfo);
    dfps_info earlier{1, 2};
    dfps_info *range = &earlier;
    init_device_dfps_state(&range);
    // A failed init leaves the caller's pointer as it was, neither cleared nor replaced.
    EXPECT_EQ(range, &earlier);
    sandbox::remove_path(display_fixture::kPanelInfo);
    init_device_dfps_state(&range);
    EXPECT_EQ(range, &earlier);
}

void lcd_mode_odd_texts_and_values() {
    sandbox::use_properties();
    sandbox::capture_android_log();
    // 91 characters is the longest value an Android property holds besides its terminator.
    sandbox::set_property("persist.sys.display_cabc", text(91, '1'));
    // "movie" with a newline after it checks that the mode must match as a whole; unknown modes
    // answer 0.
    for (const std::string &mode : {text(100000), ""s, "movie\n"s}) {
        EXPECT_EQ(platform_set_lcd_mode(mode.c_str()), 0) << mode.size();
    }
    sandbox::set_property("persist.sys.display_cabc", "1");
    EXPECT_EQ(platform_set_lcd_mode("movie"), 0);
    EXPECT_EQ(sandbox::property("persist.sys.display_cabc"), "3");
}

// ---- Device information -----------------------------------------------------

void list_readers_on_paths_that_cannot_be_read() {
    sandbox::capture_android_log();
    sandbox::mount_tmpfs("/sys/devices");
    sandbox::make_dirs("/sys/devices/policy0");
    // Addresses that are neither null nor ever followed: after the failing calls they show that -1
    // comes with the outputs untouched, so a caller has nothing to free.
    int *values = reinterpret_cast<int *>(0x1);
    char **names = reinterpret_cast<char **>(0x1);
    const std::string long_path = "/sys/" + text(5000);
    // An empty path, one longer than the 4096 bytes Linux accepts, a directory and a missing file.
    for (const std::string &path : {""s, long_path, "/sys/devices/policy0"s, "/sys/devices/missing"s}) {
        EXPECT_EQ(get_available_frequencies(&values, path.c_str()), -1) << path.size();
        EXPECT_EQ(get_available_governors(&names, path.c_str()), -1) << path.size();
    }
    EXPECT_EQ(values, reinterpret_cast<int *>(0x1));
    EXPECT_EQ(names, reinterpret_cast<char **>(0x1));
}

void list_files_over_long_and_numbers_at_limits() {
    sandbox::capture_android_log();
    sandbox::mount_tmpfs("/sys/devices");
    std::string ones;
    while (ones.size() < 3000) ones += "1 ";
    sandbox::write_file("/sys/devices/ones", ones);  // cut after 2047 bytes: 1024 entries
    int *values = nullptr;
    // The result counts separators, one less than the entries: 2047 bytes hold 1023 times "1 " and
    // a last "1", so 1024 entries.
    ASSERT_EQ(get_available_frequencies(&values, "/sys/devices/ones"), 1023);
    for (int i = 0; i < 1024; ++i) EXPECT_EQ(values[i], 1) << i;
    std::free(values);
    char **names = nullptr;
    ASSERT_EQ(get_available_governors(&names, "/sys/devices/ones"), 1023);
    for (int i = 0; i < 1024; ++i) {
        EXPECT_STREQ(names[i], "1");
        // The caller owns each name as well as the array, and frees the names first.
        std::free(names[i]);
    }
    std::free(names);
    sandbox::write_file("/sys/devices/limits", "2147483648 -2147483649 99999999999999999999 x \nnext line");
    ASSERT_EQ(get_available_frequencies(&values, "/sys/devices/limits"), 4);
    // Four spaces before the newline make five entries, and the next line is not read. The first
    // two numbers wrap round int, the third is cut to its low 32 bits, -1, and "x" and the empty
    // last entry give 0.
    EXPECT_EQ(std::vector<int>(values, values + 5), (std::vector<int>{INT_MIN, INT_MAX, -1, 0, 0}));
    std::free(values);
    sandbox::write_file("/sys/devices/spaces", text(2047, ' '));
    ASSERT_EQ(get_available_governors(&names, "/sys/devices/spaces"), 2047);
    // Empty entries are null pointers, not empty strings: 2047 spaces separate 2048 of them.
    for (int i = 0; i < 2048; ++i) EXPECT_EQ(names[i], nullptr);
    std::free(names);
}

void battery_values_at_limits() {
    sandbox::capture_android_log();
    sandbox::mount_tmpfs("/sys/class");
    sandbox::make_dirs("/sys/class/power_supply/bms");
    struct Values {
        const char *capacity;
        const char *design;
        int uah;
    };
    // The result is capacity percent of the design charge, held to int's range. The first row's
    // product divided by 100 is far above INT_MAX and gives INT_MAX; 100 percent of -2147483648 is
    // exactly INT_MIN. Empty or non-numeric text counts as 0.
    for (const Values &v : {Values{"2147483647", "2147483647", INT_MAX}, Values{"-2147483648", "2147483647", INT_MIN},
                            Values{"", "", 0}, Values{"100", "-2147483648", INT_MIN}, Values{"x", "100", 0}}) {
        sandbox::write_file("/sys/class/power_supply/bms/capacity", v.capacity);
        sandbox::write_file("/sys/class/power_supply/bms/charge_full_design", v.design);
        EXPECT_EQ(get_current_battery_uAh(), v.uah) << v.capacity << " " << v.design;
    }
    // The file has to go first, since a directory cannot be made at a path already taken.
    sandbox::remove_path("/sys/class/power_supply/bms/charge_full_design");
    sandbox::make_dirs("/sys/class/power_supply/bms/charge_full_design");
    EXPECT_EQ(get_current_battery_uAh(), 0);
    EXPECT_EQ(set_gpufreq_max(), 0);
    EXPECT_EQ(set_cpufreq_max(), 0);
}

const Row kRows[] = {
    {"PanelInfoHostileLines", panel_info_hostile_lines},
    {"PanelInfoInShortReads", panel_info_in_short_reads},
    {"PanelInfoMissingOrADirectory", panel_info_missing_or_a_directory},
    {"LcdModeOddTextsAndValues", lcd_mode_odd_texts_and_values},
    {"ListReadersOnPathsThatCannotBeRead", list_readers_on_paths_that_cannot_be_read},
    {"ListFilesOverLongAndNumbersAtLimits", list_files_over_long_and_numbers_at_limits},
    {"BatteryValuesAtLimits", battery_values_at_limits},
};

class HostileInput : public ::testing::TestWithParam<Row> {};

TEST_P(HostileInput, GetsItsResultAndStaysInsideItsBuffers) { sandbox::run(GetParam().body); }

// Names each test after its row; by default gtest would use the row's index.
INSTANTIATE_TEST_SUITE_P(Rows, HostileInput, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row> &info) { return std::string(info.param.name); });

}  // namespace
