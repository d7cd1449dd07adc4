// The memsw_state driver stand-in itself, as the device simulator uses it:
// on a node that is already there, with the levels the driver sees, it
// raises one event of a kind when a threshold is set above its level.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "memsw_state_driver.h"
#include "sandbox.h"

namespace {

namespace driver = memsw_state_driver;

constexpr char kMemswNode[] = "/dev/pradix/memsw_state";

void lay_out_dev() {
    sandbox::mount_tmpfs("/dev");
    sandbox::make_dirs("/dev/pradix");
}

using EventRecord = std::vector<int64_t>;

// The events waiting on the node, five values each.
std::vector<EventRecord> events_on(int fd) {
    const std::string bytes = sandbox::drain(fd);
    EXPECT_EQ(bytes.size() % driver::kEventSize, 0u);
    std::vector<EventRecord> records;
    for (size_t at = 0; at + driver::kEventSize <= bytes.size(); at += driver::kEventSize) {
        EventRecord record(driver::kEventSize / sizeof(int64_t));
        std::memcpy(record.data(), bytes.data() + at, driver::kEventSize);
        records.push_back(record);
    }
    return records;
}

int set(int fd, unsigned long request, int64_t value) { return ::ioctl(fd, request, &value); }

TEST(MemswStateStandIn, ThresholdAboveTheLevelRaisesOneEventOfItsKind) {
    sandbox::run([] {
        lay_out_dev();
        sandbox::make_fifo(kMemswNode, 0600);  // as the simulator lays it out
        ASSERT_TRUE(driver::start(kMemswNode, driver::Emulation::kInterposed)) << driver::reason();
        driver::set_levels(1800, 700);
        const std::string journal = sandbox::scratch() + "/events";
        const int journal_fd = ::open(journal.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        driver::journal_events_to(journal_fd);
        const int fd = ::open(kMemswNode, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(fd, 0);

        EXPECT_EQ(set(fd, driver::kSetMemThreshold, 1800), 0);  // at the level: nothing yet
        EXPECT_EQ(set(fd, driver::kSetSwapThreshold, 0), 0);     // zero: never
        EXPECT_EQ(events_on(fd), std::vector<EventRecord>{});
        EXPECT_EQ(set(fd, driver::kSetMemThreshold, 2048), 0);
        EXPECT_EQ(set(fd, driver::kSetMemThreshold, 4096), 0);  // one event of a kind
        EXPECT_EQ(set(fd, driver::kSetSwapThreshold, 701), 0);
        EXPECT_EQ(events_on(fd), (std::vector<EventRecord>{{1, 1800, 2048, 1, 0}, {2, 700, 701, 2, 0}}));
        EXPECT_EQ(sandbox::read_file(journal),
                  "memsw_state raised a memory event: 1800 MiB available, threshold 2048\n"
                  "memsw_state raised a swap event: 700 MiB swap free, threshold 701\n");
        EXPECT_EQ(driver::mem_threshold(), 4096);
        EXPECT_EQ(driver::swap_threshold(), 701);
        ::close(fd);
    });
}

TEST(MemswStateStandIn, NoLevelsNoEventsAndOtherDescriptorsReachTheKernel) {
    sandbox::run([] {
        lay_out_dev();
        ASSERT_TRUE(driver::start(kMemswNode, driver::Emulation::kInterposed)) << driver::reason();
        const int fd = ::open(kMemswNode, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        EXPECT_EQ(set(fd, driver::kSetMemThreshold, 1 << 30), 0);
        EXPECT_EQ(events_on(fd), std::vector<EventRecord>{});
        const int other = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
        errno = 0;
        EXPECT_EQ(set(other, driver::kSetMemThreshold, 5), -1);
        EXPECT_EQ(errno, sandbox::emulator() != nullptr ? ENOSYS : ENOTTY);  // an emulator knows no such request
        EXPECT_EQ(driver::requests(), (std::vector<driver::Request>{{driver::kSetMemThreshold, 1 << 30, 0}}));
        ::close(other);
        ::close(fd);
    });
}

TEST(MemswStateStandIn, RefusesANodeThatIsNoFifo) {
    sandbox::run([] {
        lay_out_dev();
        sandbox::write_file(kMemswNode, "");
        EXPECT_FALSE(driver::start(kMemswNode, driver::Emulation::kInterposed));
        EXPECT_EQ(driver::reason(), std::string("mkfifo ").append(kMemswNode).append(": File exists"));
    });
}

}  // namespace
