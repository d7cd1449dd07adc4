// The memory-pressure operations against the driver stand-in (in-process):
// once the device path is known (its first resolution keeps one heap copy for
// the life of the process), arming, reading, setting and changing thresholds
// and polling for an event allocate nothing, and a poll that finds an event
// costs one poll and one read.
#include <android/log.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ardun_drv.h"
#include "expect_syscalls.h"
#include "heap_counter.h"
#include "memsw_state_driver.h"
#include "sandbox.h"

namespace {

namespace driver = memsw_state_driver;

#ifdef SYS_poll
constexpr long kPoll = SYS_poll;
#else
constexpr long kPoll = SYS_ppoll;  // the C library's poll on architectures without the old call
#endif

void start_driver() {
    sandbox::mount_tmpfs("/dev");
    sandbox::make_dirs("/dev/pradix");
    // The log records are dropped here: a capturing logger would allocate to keep them.
    __android_log_set_logger([](const __android_logger_data *, const char *) {});
    ASSERT_TRUE(driver::start("/dev/pradix/memsw_state", driver::Emulation::kInterposed)) << driver::reason();
}

// A descriptor that is readable at once with a whole 40-byte event.
int ready_event() {
    const std::string path = sandbox::scratch() + "/event";
    sandbox::write_file(path, std::string(driver::kEventSize, 'e'));
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

TEST(MemswStateBudget, FirstResolutionKeepsOneCopyOfThePath) {
    sandbox::run([] {
        start_driver();
        int64_t mem = 0, swap = 0;
        size_t allocations = 0;
        {
            budget::HeapScope heap;
            EXPECT_EQ(memsw_state_get_threshold(&mem, &swap), 0);
            allocations = heap.allocations();
        }
        EXPECT_EQ(allocations, 1u);
    });
}

TEST(MemswStateBudget, ThresholdOperationsAndPollAllocateNothing) {
    sandbox::run([] {
        start_driver();
        int64_t mem = 100, swap = 200;
        const int fd = memsw_state_event_init(&mem, &swap);  // resolves the path
        ASSERT_GE(fd, 0);
        const int event_fd = ready_event();
        ASSERT_GE(event_fd, 0);
        char event[driver::kEventSize];
        budget::HeapCounts counts;
        {
            budget::HeapScope heap;
            const int again = memsw_state_event_init(&mem, &swap);
            EXPECT_EQ(memsw_state_get_threshold(&mem, &swap), 0);
            EXPECT_EQ(memsw_state_set_threshold(&mem, &swap), 0);
            EXPECT_EQ(memsw_state_update_threshold(fd, &mem), 0);
            EXPECT_EQ(poll_memsw_state_event(event_fd, event), 1);
            counts = heap.counts();
            ::close(again);
        }
        EXPECT_EQ(counts.allocations, 0u);
        EXPECT_EQ(counts.releases, 0u);
        ::close(fd);
    });
}

TEST(MemswStateBudget, PollForAReadyEventIsOnePollAndOneRead) {
    sandbox::run([] {
        start_driver();
        int64_t mem = 100, swap = 200;
        const int fd = memsw_state_event_init(&mem, &swap);
        ASSERT_GE(fd, 0);
        const int event_fd = ready_event();
        char event[driver::kEventSize];
        EXPECT_SYSCALLS([&] { EXPECT_EQ(poll_memsw_state_event(event_fd, event), 1); },
                        [](const budget::SyscallTrace &trace) {
                            ASSERT_GE(trace.calls.size(), 2u) << trace.describe();
                            EXPECT_EQ(std::vector<long>(trace.calls.begin(), trace.calls.begin() + 2),
                                      (std::vector<long>{kPoll, SYS_read}))
                                << trace.describe();
                        });
    });
}

}  // namespace
