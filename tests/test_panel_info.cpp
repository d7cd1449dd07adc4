// The panel-info file as init_device_dfps_state reads it: the info line it
// logs and the range it publishes, one row per kind of file.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>

#include "ardun_drv.h"
#include "display_fixture.h"
#include "sandbox.h"
#include "watch.h"

namespace {

using display_fixture::info;

// Unsigned, so a negative rate from the file is compared by its bit pattern: -48 is expected as
// 4294967248.
struct Range {
    uint32_t min_fps;
    uint32_t max_fps;
};

// One row of the table: the text placed in the panel-info file, the single info line that must be
// logged, and the range that must be published. In the rows below, range is empty exactly where
// the logged dyn_fps_support is 0, and otherwise repeats the logged min and max as unsigned
// values.
struct PanelCase {
    const char *name;
    std::optional<std::string> panel;  // none: no panel-info file
    const char *logged;
    // When empty, the test requires the caller's pointer to stay on the range it had before the
    // call, not to become null.
    std::optional<Range> range;        // none: nothing published
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PanelCase. With it a failing row is reported by its name instead of a dump of the struct's
// bytes.
void PrintTo(const PanelCase &row, std::ostream *out) { *out << row.name; }

// Must be defined above kPanelCases: both are initialised at run time, in the order they stand in
// this file, and the VeryLongLines row is built from this string.
const std::string kLong(100000, 'x');

// Lines of every length around the reader's first buffer, the keys among them.
std::string lines_around_the_first_buffer() {
    // Filler lines of 240 to 280 characters, each one longer than the last, so that the line ends
    // drift across a range of offsets. A key line follows where i is a multiple of 13: max_fps
    // after length 240, dyn_fps_en after 253, min_fps after 266, and max_fps again after 279. The
    // filler is all 'o', so it can match no key.
    std::string text;
    const char *keys[] = {"max_fps=60\n", "dyn_fps_en=1\n", "min_fps=48\n"};
    for (size_t length = 240, i = 0; length <= 280; ++length, ++i) {
        text += std::string(length, 'o') + "\n";
        if (i % 13 == 0) text += keys[(i / 13) % 3];
    }
    return text;
}

// Rows differ in one property of the file and mostly settle on 48 and 60, so a wrong parse shows
// in both the log and the range. In SupportBeforeMinBeforeMax, "dyn_fps_en=1,min_fps=30" counts as
// a support line and leaves the minimum at 48; "max_fps_or_min_fps=50" then counts as a minimum
// line and makes it 50, with the maximum still 60. In ValuesPastTheIntRange, 2147483648 is logged
// as -2147483648 but published as 2147483648u, the same bits read as unsigned.
const PanelCase kPanelCases[] = {
    {"InOrder", "dyn_fps_en=1\nmin_fps=48\nmax_fps=60\n", "dyn_fps_support = 1, min_fps = 48, max_fps = 60",
     Range{48, 60}},
    {"AnyOrderAmongOtherLines",
     "pu_en=1\nmax_fps=60\npanel_name=qx 6.1 cmd\n\nxres=1080\nmin_fps=48\ndyn_fps_en=1\nyres=2400\n",
     "dyn_fps_support = 1, min_fps = 48, max_fps = 60", Range{48, 60}},
    {"LastLineWithoutNewline", "min_fps=48\nmax_fps=60\ndyn_fps_en=1",
     "dyn_fps_support = 1, min_fps = 48, max_fps = 60", Range{48, 60}},
    {"SupportTwoReadsAsOne", "dyn_fps_en=2\nmin_fps=48\nmax_fps=60\n",
     "dyn_fps_support = 1, min_fps = 48, max_fps = 60", Range{48, 60}},
    {"SupportZeroPublishesNothing", "dyn_fps_en=0\nmin_fps=48\nmax_fps=60\n",
     "dyn_fps_support = 0, min_fps = 48, max_fps = 60", std::nullopt},
    {"NoSupportLinePublishesNothing", "min_fps=48\nmax_fps=60\n", "dyn_fps_support = 0, min_fps = 48, max_fps = 60",
     std::nullopt},
    {"MissingFile", std::nullopt, "dyn_fps_support = 0, min_fps = 0, max_fps = 0", std::nullopt},
    {"EmptyFile", "", "dyn_fps_support = 0, min_fps = 0, max_fps = 0", std::nullopt},
    {"KeyAnywhereInTheLine", "dyn_fps_en=1\nxmin_fps=30\npanel_max_fps_hz=60\n",
     "dyn_fps_support = 1, min_fps = 30, max_fps = 60", Range{30, 60}},
    {"LaterLineWins", "dyn_fps_en=1\nmin_fps=30\nmax_fps=60\nmin_fps=48\ndyn_fps_en=0\ndyn_fps_en=3\n",
     "dyn_fps_support = 1, min_fps = 48, max_fps = 60", Range{48, 60}},
    {"LaterZeroSupportWins", "dyn_fps_en=1\nmin_fps=48\nmax_fps=60\ndyn_fps_en=0\n",
     "dyn_fps_support = 0, min_fps = 48, max_fps = 60", std::nullopt},
    {"RunsOfEqualsSeparateNothing", "dyn_fps_en=1\nmin_fps==48=5\n==max_fps===60\n",
     "dyn_fps_support = 1, min_fps = 48, max_fps = 60", Range{48, 60}},
    // The earlier key of the table takes a line that names two.
    {"SupportBeforeMinBeforeMax", "min_fps=48\nmax_fps=60\ndyn_fps_en=1,min_fps=30\nmax_fps_or_min_fps=50\n",
     "dyn_fps_support = 1, min_fps = 50, max_fps = 60", Range{50, 60}},
    {"KeyWithoutValueReadsZero", "dyn_fps_en=1\nmin_fps=48\nmax_fps=60\nmin_fps\nmax_fps=\n",
     "dyn_fps_support = 1, min_fps = 0, max_fps = 0", Range{0, 0}},
    {"SupportKeyWithoutValueReadsZero", "dyn_fps_en=1\ndyn_fps_en===\nmin_fps=48\nmax_fps=60\n",
     "dyn_fps_support = 0, min_fps = 48, max_fps = 60", std::nullopt},
    {"ValuesReadLikeAtoi", "dyn_fps_en= -1 \nmin_fps=\t+48fps\nmax_fps=60.5\n",
     "dyn_fps_support = 1, min_fps = 48, max_fps = 60", Range{48, 60}},
    {"NoDigitsReadZero", "dyn_fps_en=1\nmin_fps=fast\nmax_fps=60\n", "dyn_fps_support = 1, min_fps = 0, max_fps = 60",
     Range{0, 60}},
    {"NegativeRateIsStoredAsItsBits", "dyn_fps_en=1\nmin_fps=-48\nmax_fps=60\n",
     "dyn_fps_support = 1, min_fps = -48, max_fps = 60", Range{static_cast<uint32_t>(-48), 60}},
    {"CarriageReturnEndsTheDigits", "dyn_fps_en=1\r\nmin_fps=48\r\nmax_fps=60\r\n",
     "dyn_fps_support = 1, min_fps = 48, max_fps = 60", Range{48, 60}},
    {"ValuesPastTheIntRange", "dyn_fps_en=99999999999999999999999\nxmin_fps=2147483648\nmax_fps==-1=7\n",
     "dyn_fps_support = 1, min_fps = -2147483648, max_fps = -1", Range{2147483648u, 4294967295u}},
    {"LinesAroundTheFirstBuffer", lines_around_the_first_buffer(), "dyn_fps_support = 1, min_fps = 48, max_fps = 60",
     Range{48, 60}},
    {"VeryLongLines",
     "panel_name=" + kLong + "\n" + kLong + "min_fps=48\n" + "max_fps=" + std::string(5000, '0') + "60" +
         std::string(70000, ' ') + "\n" + std::string(300000, ' ') + "dyn_fps_en=1",
     "dyn_fps_support = 1, min_fps = 48, max_fps = 60", Range{48, 60}},
};

// Adds no state of its own; the suite exists so that each table row runs as a separately named
// test.
class PanelInfo : public ::testing::TestWithParam<PanelCase> {};

TEST_P(PanelInfo, LogsWhatItReadAndPublishesTheRange) {
    sandbox::run([] {
        const PanelCase &row = GetParam();
        display_fixture::start(row.panel);
        // A marker range that no row expects. It shows whether the call replaced the caller's
        // pointer, left it alone, or wrote through it.
        dfps_info earlier{1, 2};
        dfps_info *range = &earlier;
        init_device_dfps_state(&range);
        // Compares the whole list of records, so an extra warning, for instance about a missing
        // file, fails the row as much as a wrong line does.
        EXPECT_EQ(display_fixture::library_records(), (std::vector<sandbox::AndroidRecord>{info(row.logged)}));
        if (row.range) {
            // These two are ASSERTs because the lines after them dereference range; the first also
            // proves that the new range is a separate object.
            ASSERT_NE(range, &earlier);
            ASSERT_NE(range, nullptr);
            EXPECT_EQ(range->min_fps, row.range->min_fps);
            EXPECT_EQ(range->max_fps, row.range->max_fps);
        } else {
            // Without support the pointer itself must be untouched, so a caller keeps whatever
            // range it already had.
            EXPECT_EQ(range, &earlier);
        }
        // Checked in both cases: publishing means swapping the pointer, and the old range must not
        // be overwritten in place.
        EXPECT_EQ(earlier.min_fps, 1u);
        EXPECT_TRUE(display_fixture::new_calls().empty()) << "reading the range calls the display library";
    });
}

// The row name becomes part of the test name, so it has to be unique in the table and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Files, PanelInfo, ::testing::ValuesIn(kPanelCases),
                         [](const ::testing::TestParamInfo<PanelCase> &info) { return info.param.name; });

// The file arriving a few bytes per read reads as it does in one.
TEST(PanelInfoFile, ShortReadsReadAsOne) {
    sandbox::run([] {
        // Starts with no panel-info file, which leaves the path free for the FIFO made below.
        display_fixture::start(std::nullopt);
        sandbox::make_dirs("/sys/class/graphics/fb0");
        sandbox::make_fifo(display_fixture::kPanelInfo);
        // The writer needs its own thread, because opening a FIFO for reading blocks until the
        // other end is opened, and the reader runs on this thread. The text ends without a
        // newline, so the closing of the pipe has to finish the max_fps line.
        std::thread writer = sandbox::trickle(display_fixture::kPanelInfo,
                                              "xres=1080\ndyn_fps_en=1\nmin_fps=48\n" + std::string(700, 'y') + "\nmax_fps=60");
        dfps_info *range = nullptr;
        init_device_dfps_state(&range);
        // Joined before the first ASSERT: a failing ASSERT returns from the lambda, and destroying
        // a thread that is still joinable terminates the process.
        writer.join();
        ASSERT_NE(range, nullptr);
        EXPECT_EQ(range->min_fps, 48u);
        EXPECT_EQ(range->max_fps, 60u);
        EXPECT_EQ(display_fixture::library_records(),
                  (std::vector<sandbox::AndroidRecord>{info("dyn_fps_support = 1, min_fps = 48, max_fps = 60")}));
    });
}

// A read error ends the reading as the end of the file does.
TEST(PanelInfoFile, UnreadableFileReadsAsEmpty) {
    sandbox::run([] {
        display_fixture::start(std::nullopt);
        sandbox::make_dirs(display_fixture::kPanelInfo);  // opens, but read fails with EISDIR
        dfps_info *range = nullptr;
        init_device_dfps_state(&range);
        EXPECT_EQ(display_fixture::library_records(),
                  (std::vector<sandbox::AndroidRecord>{info("dyn_fps_support = 0, min_fps = 0, max_fps = 0")}));
        // All values stay 0, so support is off and the null pointer passed in comes back
        // unchanged.
        EXPECT_EQ(range, nullptr);
    });
}

// Every call that finds support publishes a range of its own; the earlier
// one stays where it was.
TEST(PanelInfoFile, EachReadWithSupportPublishesANewRange) {
    sandbox::run([] {
        display_fixture::start("dyn_fps_en=1\nmin_fps=48\nmax_fps=60\n");
        dfps_info *range = nullptr;
        init_device_dfps_state(&range);
        // Kept to check after the second call that the first range was neither moved nor
        // rewritten.
        dfps_info *first = range;
        ASSERT_NE(first, nullptr);
        sandbox::write_file(display_fixture::kPanelInfo, "dyn_fps_en=1\nmin_fps=30\nmax_fps=120\n");
        init_device_dfps_state(&range);
        ASSERT_NE(range, first);
        EXPECT_EQ(range->min_fps, 30u);
        EXPECT_EQ(range->max_fps, 120u);
        // Holders of the earlier pointer may still read it: the second call put 30 and 120 in a
        // new object and left 48 and 60 here.
        EXPECT_EQ(first->min_fps, 48u);
        EXPECT_EQ(first->max_fps, 60u);
        sandbox::remove_path(display_fixture::kPanelInfo);
        // With the file gone the support flag reads as 0, so this call publishes nothing and range
        // stays on the second object, still holding 120.
        init_device_dfps_state(&range);
        EXPECT_EQ(range->max_fps, 120u);
    });
}

}  // namespace
