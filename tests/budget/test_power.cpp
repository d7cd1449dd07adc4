// What the CPU power operations cost: a built-in mode switch makes three
// system calls per node (open, write, close), an auto-adjust call opens at
// most eleven small files, three calls each, and neither allocates.
#include <gtest/gtest.h>
#include <sys/syscall.h>

#include <string>
#include <vector>

#include "ardun_drv.h"
#include "expect_syscalls.h"
#include "heap_counter.h"
#include "power_fixture.h"
#include "sandbox.h"

namespace {

using namespace power_fixture;

std::vector<long> repeated(const std::vector<long> &calls, size_t times) {
    std::vector<long> all;
    for (size_t i = 0; i < times; ++i) all.insert(all.end(), calls.begin(), calls.end());
    return all;
}

std::vector<long> without(std::vector<long> calls, long number) {
    std::erase(calls, number);
    return calls;
}

const std::vector<long> kNodeWrite = {SYS_openat, SYS_write, SYS_close};
const std::vector<long> kNodeRead = {SYS_openat, SYS_read, SYS_close};

TEST(PowerBudget, ModeSwitchMakesThreeCallsPerNode) {
    sandbox::run([] {
        lay_out_sys("old");
        EXPECT_SYSCALLS([] { set_cpu_powermode_exp("high"); }, [](const budget::SyscallTrace &trace) {
            // getuid: once, for the walk and its two hooks.
            EXPECT_EQ(trace.count(SYS_getuid), 1u) << trace.describe();
            EXPECT_LE(without(trace.calls, SYS_getuid).size(), 3 * mode_nodes().size()) << trace.describe();
            EXPECT_EQ(trace.count(SYS_openat), trace.count(SYS_close)) << trace.describe();
        });
        for (const std::string &node : mode_nodes()) EXPECT_NE(sandbox::read_file(node), "old") << node;
    });
}

// A device after start-up, the mode "middle" recorded.
void start_up() {
    sandbox::use_data_root();
    sandbox::use_properties();
    lay_out_sys("old");
    sandbox::capture_android_log();
    sandbox::capture_standard_error();
    ASSERT_EQ(init_device_powerstate(), 0);
}

// Switching to another mode asks for the caller's user id once, whether it
// writes the nodes itself (root) or hands the mode to the service.
TEST(PowerBudget, PlatformModeSwitchAsksForTheUserIdOnce) {
    for (const bool privileged : {true, false}) {
        SCOPED_TRACE(privileged ? "root" : "unprivileged");
        sandbox::run([&] {
            start_up();
            if (!privileged) sandbox::become_unprivileged();
            EXPECT_SYSCALLS([] { platform_set_cpu_powermode("high"); }, [](const budget::SyscallTrace &trace) {
                EXPECT_EQ(trace.count(SYS_getuid), 1u) << trace.describe();
            });
            EXPECT_EQ(sandbox::read_file(kMinCpus), privileged ? "4" : "old");
        });
    }
}

TEST(PowerBudget, ModeSwitchAllocatesNothing) {
    sandbox::run([] {
        lay_out_sys("old");
        size_t allocations = 0;
        {
            budget::HeapScope heap;
            set_cpu_powermode_exp("low");
            allocations = heap.allocations();
        }
        EXPECT_EQ(allocations, 0u);
        EXPECT_EQ(sandbox::read_file(kMinCpus), "0");
    });
}

void lay_out_cluster(const char *const online[4], const char *frequency, const char *min_cpus) {
    for (int cpu = 4; cpu <= 7; ++cpu) {
        sandbox::write_file(online_file(cpu), online[cpu - 4]);
        sandbox::write_file(frequency_file(cpu), frequency);
    }
    sandbox::write_file(kMinCpus, min_cpus);
    sandbox::write_file(kMaxCpus, "4");
}

struct AdjustCost {
    const char *name;
    const char *online[4];
    const char *frequency;
    std::vector<int> states;
    size_t files;   // files the library reads
    bool request;   // whether the vendor library is asked
};

TEST(PowerBudget, AutoAdjustReadsEachFileInThreeCalls) {
    const AdjustCost rows[] = {
        {"fast, nothing to do", {"1", "1", "1", "1"}, "1248000", {0, 0, 0, 0, 0}, 8, false},
        {"no core online, F not read", {"0", "0", "0", "0"}, "300000", {0, 0, 0, 0, 1}, 6, false},
        {"only cpu7 online", {"0", "0", "0", "1"}, "300000", {0, 0, 0, 0, 2}, 11, false},
        {"slow, min request", {"1", "1", "1", "1"}, "300000", {0, 0, 0, 0, 0}, 8, true},
    };
    for (const AdjustCost &row : rows) {
        SCOPED_TRACE(row.name);
        sandbox::run([&] {
            sandbox::use_properties();
            lay_out_sys();
            use_perf_library(ARDUN_PERF_PATH);
            lay_out_cluster(row.online, "300000", "4");
            int states[5] = {};
            cpu_autosave_handle(0, states, 5);  // loads the vendor library
            lay_out_cluster(row.online, row.frequency, "4");
            std::vector<int> report = row.states;
            const std::vector<long> reads = repeated(kNodeRead, row.files);
            // The library's reads come first; the vendor library's work (its
            // journal and the new limit) follows only where it is asked.
            EXPECT_SYSCALLS([&] { cpu_autosave_handle(0, report.data(), static_cast<int>(report.size())); },
                            [&](const budget::SyscallTrace &trace) {
                                ASSERT_GE(trace.calls.size(), reads.size()) << trace.describe();
                                EXPECT_EQ(std::vector<long>(trace.calls.begin(), trace.calls.begin() + reads.size()),
                                          reads)
                                    << trace.describe();
                                EXPECT_EQ(trace.calls.size() > reads.size(), row.request) << trace.describe();
                            });
        });
    }
}

TEST(PowerBudget, AutoAdjustAllocatesNothing) {
    sandbox::run([] {
        sandbox::use_properties();
        lay_out_sys();
        use_perf_library(ARDUN_PERF_PATH);
        const char *const online[4] = {"1", "1", "1", "1"};
        lay_out_cluster(online, "300000", "4");
        int states[8] = {};
        cpu_autosave_handle(0, states, 8);  // loads the vendor library
        sandbox::write_file(kMinCpus, "4");
        size_t allocations = 0;
        {
            budget::HeapScope heap;
            cpu_autosave_handle(0, states, 8);
            allocations = heap.allocations();
        }
        EXPECT_EQ(allocations, 0u);
        EXPECT_EQ(perf_journal().size(), 2u);
    });
}

// Profile lines are read into a fixed buffer on the stack: a profile costs
// no heap block, whatever its lines. (The lines name no parameter: the log
// records of applied lines are the log library's to allocate.)
TEST(PowerBudget, ProfileAllocatesNothing) {
    sandbox::run([] {
        sandbox::use_properties();
        lay_out_sys();
        use_perf_library(ARDUN_PERF_PATH);
        const std::string path = sandbox::scratch() + "/profile";
        sandbox::write_file(path, "");
        set_cpu_with_userprofile(path.c_str());  // loads the vendor library
        sandbox::write_file(path, "# first\n\n" + std::string(200, '#') + "\n" + std::string(10000, '#') + "\nlast");
        budget::HeapCounts counts;
        {
            budget::HeapScope heap;
            set_cpu_with_userprofile(path.c_str());
            counts = heap.counts();
        }
        EXPECT_EQ(counts.allocations, 0u);
        EXPECT_EQ(counts.releases, 0u);
    });
}

}  // namespace
