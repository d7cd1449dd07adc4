// Big-core auto-adjust, row by row: what the report and the cluster's nodes
// decide, which request reaches the vendor library, and which files are read.
#include <android/log.h>
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <optional>
#include <string>
#include <vector>

#include "ardun_drv.h"
#include "power_fixture.h"
#include "sandbox.h"

namespace {

using namespace power_fixture;

// Runs the two autosave calls against a laid-out sysfs tree and checks the requests that reach the
// vendor library. A Cluster gives cpu4 to cpu7 their online and frequency files and sets the two
// limits; a list of states then goes into the call, and the journal shows what was requested. The
// decision table also compares the files opened, in order, and the text on standard error. Each
// case runs in its own sandbox, with the layout in place before the call. A request changes
// min_cpus on disk, so a test that wants a second request writes the old value back first.
struct Cluster {
    std::array<const char *, 4> online;     // cpu4..7/online; null: no file
    std::array<const char *, 4> frequency;  // cpu4..7 scaling_cur_freq; null: no file
    const char *min_cpus;
    const char *max_cpus;
};

// A null online or frequency entry only skips the write, while a null limit also removes a node
// that is already there. Call it after lay_out_sys, so that the row's values are the ones that
// stay.
void lay_out_cluster(const Cluster &cluster) {
    for (int i = 0; i < 4; ++i) {
        if (cluster.online[i] != nullptr) sandbox::write_file(online_file(4 + i), cluster.online[i]);
        if (cluster.frequency[i] != nullptr) sandbox::write_file(frequency_file(4 + i), cluster.frequency[i]);
    }
    sandbox::make_dirs(kCoreCtl);
    for (const auto &[node, value] : {std::pair{kMinCpus, cluster.min_cpus}, std::pair{kMaxCpus, cluster.max_cpus}}) {
        if (value != nullptr) {
            sandbox::write_file(node, value);
        } else if (sandbox::exists(node)) {
            // Null has to mean that the file is absent. If a node from an earlier layout step
            // stayed, the unreadable min_cpus row would find a value and make a request.
            sandbox::remove_path(node);
        }
    }
}

// The online file and the frequency file of a CPU sit in different directories, so each CPU needs
// two watches; the limits share one directory.
void watch_cluster(FileEvents &events) {
    for (int cpu = 4; cpu <= 7; ++cpu) {
        events.watch(kCpu + "/cpu" + std::to_string(cpu));
        events.watch(kCpu + "/cpu" + std::to_string(cpu) + "/cpufreq");
    }
    events.watch(kCoreCtl);
}

// Not the same as kFNotRead: here the search for an online core runs through cpu4 to cpu7 and
// finds none, which costs four more opens. With kFNotRead the search does not start, and only the
// first six files are expected.
constexpr int kNoneOnline = 0;
constexpr int kFNotRead = -1;

// The files one call opens to read, in order: the four online files and the
// two limits; then, where F is read, the online files up to the first online
// core and its frequency. A missing file is never opened.
std::vector<std::string> reads(int f_core) {
    std::vector<std::string> paths = {online_file(4), online_file(5), online_file(6), online_file(7), kMinCpus,
                                      kMaxCpus};
    if (f_core == kFNotRead) return paths;
    // With f_core 5 this adds the online files of cpu4 and cpu5, since the search stops at the
    // first online core. With no core online it goes on to cpu7.
    for (int cpu = 4; cpu <= (f_core == kNoneOnline ? 7 : f_core); ++cpu) paths.push_back(online_file(cpu));
    if (f_core != kNoneOnline) paths.push_back(frequency_file(f_core));
    // Looks at the current tree, so it has to run in the sandbox of the call being checked. For
    // the row without a cpu4 frequency file, eight paths shrink to seven.
    std::erase_if(paths, [](const std::string &path) { return !sandbox::exists(path); });
    return paths;
}

// The two values are neighbours, so the rows pin the exact step between slow and fast: 1247999
// still counts as slow, 1248000 already as fast.
const char *const kLow = "1247999";
const char *const kHigh = "1248000";
const Cluster kAllOnlineLow{{"1", "1", "1", "1"}, {kLow, kLow, kLow, kLow}, "4", "4"};
const Cluster kAllOnlineHigh{{"1", "1", "1", "1"}, {kHigh, kHigh, kHigh, kHigh}, "4", "4"};

// One call and all its visible effects. An absent word demands an empty journal, and the default
// stderr_text demands that nothing is printed.
struct Row {
    const char *name;
    std::vector<int> states;
    Cluster cluster;
    std::optional<int> word;  // the request, if any
    int f_core;               // whose frequency is read: a CPU, kNoneOnline or kFNotRead
    std::string stderr_text = "";
};

TEST(BigCoreAdjust, DecisionTable) {
    // Only cpu5 is fast, and it is the first online core. Taking the frequency from cpu4, which is
    // offline, or from cpu6 or cpu7 would make the cluster slow and the expected request would not
    // come.
    const Cluster three_online_high{{"0", "1", "1", "1"}, {kLow, kHigh, kLow, kLow}, "4", "4"};
    const Cluster two_online_high{{"0", "0", "1", "1"}, {nullptr, nullptr, kHigh, kHigh}, "4", "4"};
    const Cluster only_cpu7_high{{"0", "0", "0", "1"}, {nullptr, nullptr, nullptr, kHigh}, "4", "4"};
    // The frequencies are high although no core is online, so a lookup that ignored the online
    // files would see a fast cluster in the rows with twos.
    const Cluster none_online{{"0", "0", "0", "0"}, {kHigh, kHigh, kHigh, kHigh}, "4", "4"};
    Cluster min_three = kAllOnlineLow;
    min_three.min_cpus = "3";
    Cluster no_frequency = kAllOnlineLow;
    no_frequency.frequency = {nullptr, kLow, kLow, kLow};
    Cluster no_min = kAllOnlineLow;
    no_min.min_cpus = nullptr;
    Cluster empty_max = kAllOnlineHigh;
    empty_max.max_cpus = "";
    // Neither junk nor an empty file counts as online. That leaves cpu4 and cpu7, so the slow
    // cluster asks for at least 2 - 1 = 1 core.
    const Cluster mixed_online{{"1", "junk", "", "1"}, {kLow, kLow, kLow, kLow}, "4", "4"};
    // 2^32 + 1: its low 32 bits would read as 1, online.
    const Cluster low_bits_one{{"1", "4294967297", "4294967297", "1"}, {kLow, kLow, kLow, kLow}, "4", "4"};
    // Too large even for 64 bits, while the limits below lie just one step outside the int range
    // on either side. No core counts as online, so the frequency is not read.
    const char *const past_int = "99999999999999999999";
    const Cluster past_int_range{{past_int, past_int, past_int, past_int}, {kLow, kLow, kLow, kLow}, "-2147483649",
                                 "2147483648"};

    // The words are written as sums to show the core count: 1792 + n asks for at least n, 2303 - n
    // for at most n. Two twos with three cores online give 3 - 2 = 1, so 2303 - 1; three twos with
    // two online stop at 0, so 2303. Five ones against four cores would give a negative count, and
    // that row expects 1928. A slow cluster makes a request only while min_cpus is above n: with 3
    // in the node and n = 3 nothing is sent.
    const Row rows[] = {
        // no ones, no twos: at least online - 1 while slow
        {"fast cluster", {0, 0, 0, 0, 0, 0, 0, 0}, kAllOnlineHigh, std::nullopt, 4},
        {"slow cluster", {0, 0, 0, 0, 0, 0, 0, 0}, kAllOnlineLow, 1792 + 3, 4},
        {"not below min_cpus", {0, 0, 0, 0, 0, 0, 0, 0}, min_three, std::nullopt, 4},
        {"count of 4 ignores all", {1, 1, 2, 2}, kAllOnlineLow, 1795, 4},
        {"entries 0 to 3 ignored", {2, 2, 2, 2, 0, 0, 0, 0}, kAllOnlineLow, 1795, 4},
        {"other values ignored", {0, 0, 0, 0, 3, -1, 7, 0}, kAllOnlineLow, 1795, 4},
        {"states at the int limits ignored", {INT_MIN, INT_MAX, 2, 1, INT_MIN, INT_MAX, -1, 0}, kAllOnlineLow, 1795,
         4},
        {"online files and limits past the int range", {0, 0, 0, 0, 0}, past_int_range, std::nullopt, kFNotRead},
        {"no core online, row 1", {0, 0, 0, 0, 0}, none_online, std::nullopt, kFNotRead},
        {"only 1 reads as online", {0, 0, 0, 0}, mixed_online, 1792 + 1, 4},
        {"a number past int is not 1", {0, 0, 0, 0}, low_bits_one, 1792 + 1, 4},
        {"unreadable F is low", {0, 0, 0, 0}, no_frequency, 1795, 4,
         "open sys file " + frequency_file(4) + " for read error, No such file or directory\n"},
        {"unreadable min_cpus", {0, 0, 0, 0}, no_min, std::nullopt, 4,
         "open sys file " + kMinCpus + " for read error, No such file or directory\n"},
        // ones, no twos: at least online - ones while slow
        {"two ones", {0, 0, 0, 0, 1, 1, 0, 0}, kAllOnlineLow, 1792 + 2, 4},
        {"more ones than online", {0, 0, 0, 0, 1, 1, 1, 1, 1}, kAllOnlineLow, 1928, 4},
        {"ones, fast cluster", {0, 0, 0, 0, 1, 0, 0, 0}, kAllOnlineHigh, std::nullopt, 4},
        {"no core online, row 2", {0, 0, 0, 0, 1}, none_online, std::nullopt, kFNotRead},
        // twos, no ones: at most online - twos while fast
        {"two twos, three online", {0, 0, 0, 0, 2, 2, 0, 0}, three_online_high, 2303 - 1, 5},
        {"three twos, two online", {0, 0, 0, 0, 2, 2, 2, 0}, two_online_high, 2303, 6},
        {"twos, slow cluster", {0, 0, 0, 0, 2, 0, 0, 0}, kAllOnlineLow, std::nullopt, 4},
        {"no core online, row 3", {0, 0, 0, 0, 2}, none_online, std::nullopt, kNoneOnline},
        {"eleven opens", {0, 0, 0, 0, 2}, only_cpu7_high, 2303, 7},
        {"empty max_cpus", {0, 0, 0, 0, 2}, empty_max, std::nullopt, 4},
        // ones and twos: at most online - 1 while fast
        {"one one, one two", {0, 0, 0, 0, 1, 2, 0, 0}, kAllOnlineHigh, 2303 - 3, 4},
        {"twos not below online", {0, 0, 0, 0, 1, 2, 2, 2, 2}, kAllOnlineHigh, 2303, 4},
        {"no core online, row 4", {0, 0, 0, 0, 1, 2}, none_online, std::nullopt, kNoneOnline},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        sandbox::run([&] {
            sandbox::use_properties();
            lay_out_sys();
            lay_out_cluster(row.cluster);
            use_perf_library(ARDUN_PERF_PATH);
            sandbox::capture_standard_error();
            FileEvents events;
            // Watching begins after the layout, so that only opens from the call onwards are
            // recorded.
            watch_cluster(events);
            std::vector<int> states = row.states;
            // The result is 0 with or without a request, so only the journal tells the rows apart.
            EXPECT_EQ(cpu_autosave_handle(500, states.data(), static_cast<int>(states.size())), 0);
            const std::vector<std::string> expected =
                row.word ? std::vector<std::string>{acquire(0, 500, *row.word, 1)} : std::vector<std::string>{};
            EXPECT_EQ(perf_journal(), expected);
            const std::vector<std::string> opened = events.reads();
            EXPECT_EQ(opened, reads(row.f_core));
            // Eleven is the longest path: four online files, two limits, four online files again
            // and the frequency of cpu7.
            EXPECT_LE(opened.size(), 11u);
            EXPECT_EQ(sandbox::standard_error(), row.stderr_text);
        });
    }
}

// A count of at most 4 leaves the states unread; the duration goes to the
// vendor library as it is.
TEST(BigCoreAdjust, CountsAndDurationsAtTheIntLimits) {
    // None of these counts reaches past entry 3. The twos in the array would select a row that
    // makes no request on a slow cluster, so the expected 1795 shows that they had no influence.
    for (const int count : {INT_MIN, -1, 0, 4}) {
        SCOPED_TRACE(count);
        sandbox::run([&] {
            sandbox::use_properties();
            lay_out_sys();
            lay_out_cluster(kAllOnlineLow);
            use_perf_library(ARDUN_PERF_PATH);
            int states[4] = {2, 2, 2, 2};
            EXPECT_EQ(cpu_autosave_handle(INT_MIN, states, count), 0);
            // The first request left 3 in min_cpus. Without this write n = 3 would no longer be
            // below the limit, and the second call would request nothing.
            sandbox::write_file(kMinCpus, "4");
            EXPECT_EQ(platform_autosave_handle(INT_MAX, states, count), 0);
            // The second entry begins with the 1 that ended the first, although the calls use
            // different entry points: both share the state kept between requests.
            EXPECT_EQ(perf_journal(), (std::vector<std::string>{acquire(0, INT_MIN, 1795, 1), acquire(1, INT_MAX, 1795, 2)}));
        });
    }
}

TEST(BigCoreAdjust, NextCallReadsTheLimitsTheVendorLibrarySet) {
    sandbox::run([] {
        sandbox::use_properties();
        lay_out_sys();
        lay_out_cluster(kAllOnlineLow);
        use_perf_library(ARDUN_PERF_PATH);
        int states[8] = {};
        EXPECT_EQ(cpu_autosave_handle(0, states, 8), 0);
        // Four cores online give n = 3, and the request itself has moved the node from 4 to 3. The
        // next call reads that new value.
        EXPECT_EQ(sandbox::read_file(kMinCpus), "3");
        EXPECT_EQ(platform_autosave_handle(0, states, 8), 0);  // n = 3 is no longer below min_cpus
        EXPECT_EQ(perf_journal(), std::vector<std::string>{acquire(0, 0, 1795, 1)});
        sandbox::write_file(kMinCpus, "4");
        EXPECT_EQ(platform_autosave_handle(9, states, 8), 0);
        EXPECT_EQ(perf_journal(), (std::vector<std::string>{acquire(0, 0, 1795, 1), acquire(1, 9, 1795, 2)}));
    });
}

TEST(BigCoreAdjust, WithoutTheVendorLibraryNothingIsRequested) {
    sandbox::run([] {
        sandbox::use_properties();
        lay_out_sys();
        lay_out_cluster(kAllOnlineLow);
        use_perf_library("");
        sandbox::capture_android_log();
        int states[8] = {};
        EXPECT_EQ(cpu_autosave_handle(0, states, 8), 0);
        // Called twice to show that the error is logged on each call, not just the first.
        EXPECT_EQ(cpu_autosave_handle(0, states, 8), 0);
        EXPECT_EQ(sandbox::android_log(),
                  (std::vector<sandbox::AndroidRecord>{{ANDROID_LOG_ERROR, "ardun_drv", "no vendor lib support"},
                                                       {ANDROID_LOG_ERROR, "ardun_drv", "no vendor lib support"}}));
        // With no request made the limit keeps its laid-out value, unlike in the test above.
        EXPECT_EQ(sandbox::read_file(kMinCpus), "4");
        EXPECT_TRUE(perf_journal().empty());
    });
}

}  // namespace
