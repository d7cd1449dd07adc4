// Kernel-log records, byte for byte, through a FIFO standing in for /dev/kmsg.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ardun_drv.h"
#include "sandbox.h"
#include "watch.h"

namespace {

std::string text(size_t length, char c) { return std::string(length, c); }

struct KlogCall {
    const char *what;
    std::function<void()> log;
    std::string record;
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-zero-length"
void empty_format() { klogging(6, "ardun", ""); }
#pragma GCC diagnostic pop

// The prefix "<level>tag: " takes 10 of the record's 511 bytes with level 6 and tag "ardun".
const KlogCall kCalls[] = {
    {"a typical record, 32 bytes", [] { klogging(6, "ardun", "config %s to %d success\n", "x", 5); },
     "<6>ardun: config x to 5 success\n"},
    {"a failure record", [] { klogging(3, "ardun", "config %s to %d success\n", "x", 5); },
     "<3>ardun: config x to 5 success\n"},
    {"a message that just fits", [] { klogging(6, "ardun", "%s", text(501, 'b').c_str()); },
     "<6>ardun: " + text(501, 'b')},
    {"one byte over is cut", [] { klogging(6, "ardun", "%s", text(502, 'b').c_str()); },
     "<6>ardun: " + text(501, 'b')},
    {"a cut adds no newline", [] { klogging(6, "ardun", "%s\n", text(600, 'a').c_str()); },
     "<6>ardun: " + text(501, 'a')},
    {"100,000 characters", [] { klogging(6, "ardun", "%s%s", text(100000, 'a').c_str(), "\n"); },
     "<6>ardun: " + text(501, 'a')},
    {"an empty format is the prefix alone", empty_format, "<6>ardun: "},
    {"host levels and tags pass through", [] { klogging(-12, "host", "%d", 7); }, "<-12>host: 7"},
    {"a seven-digit level", [] { klogging(1234567, "t", "x"); }, "<1234567>t: x"},
    {"the lowest level", [] { klogging(INT_MIN, "ardun", "m"); }, "<-2147483648>ardun: m"},
    {"the highest level, an empty tag, int limits",
     [] { klogging(INT_MAX, "", "%d|%u", INT_MIN, UINT_MAX); }, "<2147483647>: -2147483648|4294967295"},
    {"a width of 100,000", [] { klogging(6, "ardun", "%*d|", 100000, 7); }, "<6>ardun: " + text(501, ' ')},
    {"a negative precision means none", [] { klogging(6, "ardun", "%.*s|", -5, "neg"); }, "<6>ardun: neg|"},
    {"a null tag as the C library prints it", [] { klogging(6, nullptr, "x"); }, "<6>(null): x"},
    {"an embedded NUL ends the record", [] { klogging(6, "ardun", "a%cb", '\0'); }, "<6>ardun: a"},
    // A prefix of 511 bytes leaves no room for the message; one of 512 is cut like a message.
    {"a prefix of 511 bytes", [] { klogging(1, text(506, 't').c_str(), "lost"); }, "<1>" + text(506, 't') + ": "},
    {"a prefix of exactly 512 bytes", [] { klogging(1, text(507, 't').c_str(), "lost"); }, "<1>" + text(507, 't') + ":"},
    {"a tag longer than the record", [] { klogging(6, text(600, 't').c_str(), "lost\n"); }, "<6>" + text(508, 't')},
};

void PrintTo(const KlogCall &call, std::ostream *out) { *out << call.what; }

class KloggingCall : public ::testing::TestWithParam<KlogCall> {};

TEST_P(KloggingCall, WritesExactlyItsRecord) {
    sandbox::run([] {
        sandbox::capture_kernel_log();
        GetParam().log();
        EXPECT_EQ(sandbox::kernel_log(), GetParam().record);
    });
}

INSTANTIATE_TEST_SUITE_P(Calls, KloggingCall, ::testing::ValuesIn(kCalls),
                         [](const ::testing::TestParamInfo<KlogCall> &info) { return sandbox::case_name(info.param.what); });

TEST(Klogging, DropsRecordsUntilTheDeviceOpensThenWrites) {
    sandbox::run([] {
        sandbox::mount_tmpfs("/dev");  // no kmsg node at all
        klogging(6, "ardun", "lost\n");
        klogging(6, "ardun", "lost too\n");
        sandbox::capture_kernel_log();  // the node appears
        klogging(6, "ardun", "kept\n");
        EXPECT_EQ(sandbox::kernel_log(), "<6>ardun: kept\n");
    });
}

// Write-only and nothing else: a descriptor opened on the node with O_WRONLY
// alone shows the same status and descriptor flags (so no close-on-exec).
TEST(Klogging, OpensTheDeviceOnceWriteOnlyWithNoOtherFlag) {
    sandbox::run([] {
        sandbox::capture_kernel_log();
        klogging(6, "ardun", "first\n");
        klogging(6, "ardun", "second\n");
        const std::vector<int> fds = sandbox::descriptors_on("/dev/kmsg");
        ASSERT_EQ(fds.size(), 1u);
        const int plain = ::open("/dev/kmsg", O_WRONLY);
        ASSERT_GE(plain, 0);
        EXPECT_EQ(::fcntl(fds[0], F_GETFL), ::fcntl(plain, F_GETFL));
        EXPECT_EQ(::fcntl(fds[0], F_GETFD), 0);
        ::close(plain);
        EXPECT_EQ(sandbox::kernel_log(), "<6>ardun: first\n<6>ardun: second\n");
    });
}

// errno after a record is what the C library's write would leave: as it
// was when the record is written, the write's error when it fails.
struct ErrnoCase {
    const char *what;
    const char *device;  // bound over /dev/kmsg; nullptr: the captured FIFO
    int errno_after;     // kUntouchedErrno: errno as it was before the call
};
constexpr int kUntouchedErrno = EDOM;

const ErrnoCase kErrnoCases[] = {
    {"a written record leaves errno alone", nullptr, kUntouchedErrno},
    {"a full device gives ENOSPC", "/dev/full", ENOSPC},
};

void PrintTo(const ErrnoCase &c, std::ostream *out) { *out << c.what; }

class KloggingErrno : public ::testing::TestWithParam<ErrnoCase> {};

TEST_P(KloggingErrno, IsLeftAsTheWriteLeavesIt) {
    const ErrnoCase &c = GetParam();
    if (c.device != nullptr && !sandbox::exists(c.device)) GTEST_SKIP() << "this machine has no " << c.device;
    sandbox::run([&c] {
        sandbox::capture_kernel_log();
        if (c.device != nullptr) sandbox::bind_mount(c.device, "/dev/kmsg");
        for (int round = 0; round < 2; ++round) {  // the first record opens the device, the second does not
            errno = kUntouchedErrno;
            klogging(6, "ardun", "config %s to %d success\n", "x", 5);
            EXPECT_EQ(errno, c.errno_after) << "record " << round;
        }
        EXPECT_EQ(sandbox::kernel_log(), c.device != nullptr ? "" : "<6>ardun: config x to 5 success\n"
                                                                    "<6>ardun: config x to 5 success\n");
    });
}

INSTANTIATE_TEST_SUITE_P(Cases, KloggingErrno, ::testing::ValuesIn(kErrnoCases),
                         [](const ::testing::TestParamInfo<ErrnoCase> &info) { return sandbox::case_name(info.param.what); });

TEST(DataObjects, ReadZeroUntilTheHostWritesThem) {
    EXPECT_EQ(gModel[0], '\0');
    EXPECT_EQ(gTotalMemoryKB, 0);
    EXPECT_EQ(gARPowerParams, nullptr);
    EXPECT_EQ(gARMemoryParams, nullptr);
    EXPECT_EQ(has_accuracy_battery_counter, 0);
    EXPECT_EQ(s_dfps_info, nullptr);
    EXPECT_EQ(s_dfps_feature, 0);
}

// ---- Many threads at once ----------------------------------------------------

// Threads that log their first record at the same moment: each record
// arrives whole, and one descriptor stays open on the device.
TEST(KloggingConcurrency, ManyThreadsLoggingTheirFirstRecordAtOnceKeepOneDescriptor) {
    sandbox::run([] {
        sandbox::capture_kernel_log();
        constexpr int kThreads = 32, kRounds = 20;  // well inside the pipe's 64 KiB
        std::atomic<int> ready{0};
        std::vector<std::thread> pool;
        for (int t = 0; t < kThreads; ++t) {
            pool.emplace_back([&, t] {
                ready.fetch_add(1);
                while (ready.load() < kThreads) std::this_thread::yield();  // more threads than cores
                for (int r = 0; r < kRounds; ++r) klogging(6, "ardun", "thread %d round %d\n", t, r);
            });
        }
        for (std::thread &thread : pool) thread.join();
        std::set<std::string> expected;
        for (int t = 0; t < kThreads; ++t) {
            for (int r = 0; r < kRounds; ++r) {
                expected.insert("<6>ardun: thread " + std::to_string(t) + " round " + std::to_string(r));
            }
        }
        const std::string bytes = sandbox::kernel_log();
        std::multiset<std::string> records;
        for (size_t start = 0, end; start < bytes.size(); start = end + 1) {
            end = bytes.find('\n', start);
            if (end == std::string::npos) end = bytes.size();
            records.insert(bytes.substr(start, end - start));
        }
        EXPECT_EQ(records.size(), expected.size());
        EXPECT_EQ(std::set<std::string>(records.begin(), records.end()), expected);
        EXPECT_EQ(sandbox::descriptors_on("/dev/kmsg").size(), 1u);
    });
}

}  // namespace
