// What the display operations cost: the refresh-rate and CABC requests
// allocate nothing, a mode request makes no system call of its own, and
// start-up reads the panel-info file with one open, the reads and one close.
// The display library's call is interposed here, so the counts are the
// library's alone; a range the heap refuses is covered here too, where the
// allocator can refuse.
#include <android/log.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>

#include <string>
#include <vector>

#include "ardun_drv.h"
#include "expect_syscalls.h"
#include "heap_counter.h"
#include "sandbox.h"
#include "watch.h"

// This executable's definition comes before the stand-in's for the library.
namespace qdutils {
__attribute__((visibility("default"))) int configureDynRefreshRate(unsigned int op, unsigned int rate);
}

namespace {

struct Call {
    unsigned op;
    unsigned rate;
    bool operator==(const Call &) const = default;
};

constinit Call g_calls[64] = {};
constinit size_t g_call_count = 0;

std::vector<Call> take_calls() {
    std::vector<Call> calls(g_calls, g_calls + g_call_count);
    g_call_count = 0;
    return calls;
}

void PrintTo(const Call &call, std::ostream *out) { *out << "(" << call.op << ", " << call.rate << ")"; }

constexpr const char *kPanelInfo = "/sys/class/graphics/fb0/msm_fb_panel_info";

void lay_out(const char *panel) {
    sandbox::mount_tmpfs("/sys/class");
    sandbox::write_file(kPanelInfo, panel);
    sandbox::use_properties();
    sandbox::quiet_android_log();
}

}  // namespace

int qdutils::configureDynRefreshRate(unsigned int op, unsigned int rate) {
    if (g_call_count < std::size(g_calls)) g_calls[g_call_count++] = {op, rate};
    return 0;
}

namespace {

TEST(DisplayBudget, RequestsAllocateNothing) {
    sandbox::run([] {
        lay_out("dyn_fps_en=1\nmin_fps=48\nmax_fps=60\n");
        init_device_dfps_state(&s_dfps_info);
        budget::HeapCounts refused, accepted, lcd;
        {
            budget::HeapScope heap;
            platform_set_dfps_mode("low");  // s_dfps_feature still 0
            refused = heap.counts();
        }
        s_dfps_feature = 1;
        {
            budget::HeapScope heap;
            for (const char *mode : {"low", "normal", "off", "normal", "bogus", "off"}) platform_set_dfps_mode(mode);
            configure_dfps_enable(true);
            configure_dfps_rate(50);
            configure_dfps_enable(false);
            accepted = heap.counts();
        }
        {
            budget::HeapScope heap;
            for (const char *mode : {"movie", "movie", "ui", "still", "game"}) platform_set_lcd_mode(mode);
            lcd = heap.counts();
        }
        EXPECT_EQ(refused.allocations, 0u);
        EXPECT_EQ(accepted.allocations, 0u);
        EXPECT_EQ(lcd.allocations, 0u);
        EXPECT_EQ(take_calls().size(), 10u);
        EXPECT_EQ(sandbox::property("persist.sys.display_cabc"), "1");
    });
}

// A short file: at most a line buffer and the range, and all but the range
// released before returning.
TEST(DisplayBudget, StartUpAllocatesAtMostTheLineBufferAndTheRange) {
    sandbox::run([] {
        lay_out("dyn_fps_en=1\nmin_fps=48\nmax_fps=60\n");
        budget::HeapCounts counts;
        {
            budget::HeapScope heap;
            init_device_dfps_state(&s_dfps_info);
            counts = heap.counts();
        }
        EXPECT_LE(counts.allocations, 2u);
        EXPECT_EQ(counts.releases + 1, counts.allocations);
        ASSERT_NE(s_dfps_info, nullptr);
    });
}

TEST(DisplayBudget, StartUpOpensReadsAndClosesThePanelInfo) {
    sandbox::run([] {
        lay_out("dyn_fps_en=1\nmin_fps=48\nmax_fps=60\n");
        // A short file: one open and close, at most a read for its bytes and one for its end.
        EXPECT_SYSCALLS([] { init_device_dfps_state(&s_dfps_info); }, [](const budget::SyscallTrace &trace) {
            EXPECT_EQ(trace.count(SYS_openat), 1u) << trace.describe();
            EXPECT_EQ(trace.count(SYS_close), 1u) << trace.describe();
            EXPECT_LE(trace.count(SYS_read), 2u) << trace.describe();
            EXPECT_LE(trace.calls.size(), 4u) << trace.describe();
        });
    });
}

TEST(DisplayBudget, ModeRequestsMakeNoSystemCall) {
    sandbox::run([] {
        lay_out("dyn_fps_en=1\nmin_fps=48\nmax_fps=60\n");
        init_device_dfps_state(&s_dfps_info);
        s_dfps_feature = 1;
        EXPECT_SYSCALLS(
            [] {
                for (const char *mode : {"low", "normal", "off", "Low"}) platform_set_dfps_mode(mode);
                EXPECT_EQ(take_calls(), (std::vector<Call>{{0, 0}, {2, 48}, {2, 60}, {1, 0}}));
            },
            {});
    });
}

TEST(DisplayBudget, RangeTheHeapRefusesLeavesThePointerAsItWas) {
    sandbox::run([] {
        lay_out("dyn_fps_en=1\nmin_fps=48\nmax_fps=60\n");
        dfps_info earlier{30, 120};
        dfps_info *range = &earlier;
        size_t refused = 0;
        {
            budget::RefuseAllocations no_range(sizeof(dfps_info));
            init_device_dfps_state(&range);
            refused = no_range.refused();
        }
        EXPECT_EQ(refused, 1u);
        EXPECT_EQ(range, &earlier);
        // The range published before is still the one requests read.
        s_dfps_info = range;
        s_dfps_feature = 1;
        EXPECT_EQ(platform_set_dfps_mode("normal"), 0);
        EXPECT_EQ(take_calls(), (std::vector<Call>{{0, 0}, {2, 120}}));
    });
}

}  // namespace
