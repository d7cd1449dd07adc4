// Memory and swap thresholds and pressure events against the memsw_state
// driver stand-in (platform/memsw_state), met at the ioctl boundary
// in-process; one case through the seccomp supervisor shows the requests
// are the kernel's system calls.
#include <android/log.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ardun_drv.h"
#include "memsw_state_driver.h"
#include "sandbox.h"
#include "watch.h"

namespace {

namespace driver = memsw_state_driver;
using driver::Emulation;
using driver::Request;
using Records = std::vector<sandbox::AndroidRecord>;

// The library looks for the nested node first and takes the flat one when the nested is absent.
// Both lie in the /dev that each test mounts afresh.
constexpr char kNested[] = "/dev/pradix/memsw_state";
constexpr char kFlat[] = "/dev/pradix_memsw_state";

using sandbox::error;
using sandbox::info;

// A fixture /dev with the driver's node at path, Android log captured.
bool start_driver(const char *path = kNested, Emulation how = Emulation::kInterposed) {
    // The mount comes first, as it hides whatever /dev held before. /dev/pradix is made even when
    // the node is the flat one, so the nested path then lacks only its last part.
    sandbox::mount_tmpfs("/dev");
    sandbox::make_dirs("/dev/pradix");
    sandbox::capture_android_log();
    return driver::start(path, how);
}

// Gives each byte of the event its own value, counting up from seed, so that a shifted, repeated
// or missing byte shows in a comparison.
std::string event_bytes(char seed) {
    std::string bytes(driver::kEventSize, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(seed + static_cast<char>(i));
    return bytes;
}

// Whether poll_memsw_state_event waits at all: it is given a descriptor that
// is readable at once (a 40-byte file), so it answers 1 unless it refuses.
bool polling_allowed() {
    const std::string path = sandbox::scratch() + "/ready-event";
    sandbox::write_file(path, event_bytes('e'));
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    char event[driver::kEventSize];
    // A regular file always polls as readable, so this never waits. It shows the state of the two
    // cached thresholds, which cannot be read directly: the call refuses when both are zero.
    const int result = poll_memsw_state_event(fd, event);
    ::close(fd);
    // Reading the log also empties it, so the record of this probe does not turn up in the
    // caller's later checks. A test must therefore check its own records before it calls
    // polling_allowed.
    const Records records = sandbox::android_log();
    if (result == -1) {
        EXPECT_EQ(records, Records{error("error: memory and swap threshold all zero.\n")});
    }
    return result == 1;
}

TEST(MemswState, EventInitArmsBothThresholdsOnANonBlockingReadOnlyDescriptor) {
    sandbox::run([] {
        ASSERT_TRUE(start_driver()) << driver::reason();
        int64_t mem = 300, swap = 500;
        const int fd = memsw_state_event_init(&mem, &swap);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::fcntl(fd, F_GETFL) & (O_ACCMODE | O_NONBLOCK), O_RDONLY | O_NONBLOCK);
        // The descriptor is inherited across exec, as close-on-exec is not set.
        EXPECT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
        EXPECT_EQ(driver::mem_threshold(), 300);
        EXPECT_EQ(driver::swap_threshold(), 500);
        // Each entry is the request, its value and the driver's answer. Memory is armed before
        // swap, and the order counts in the comparison.
        EXPECT_EQ(driver::requests(), (std::vector<Request>{{driver::kSetMemThreshold, 300, 0},
                                                            {driver::kSetSwapThreshold, 500, 0}}));
        EXPECT_TRUE(sandbox::android_log().empty());

        const std::string event = event_bytes('a');
        ASSERT_TRUE(driver::raise_event(event.data(), event.size()));
        char record[driver::kEventSize] = {};
        // The descriptor returned by the arming call is also the one the events are read from.
        EXPECT_EQ(poll_memsw_state_event(fd, record), 1);
        EXPECT_EQ(std::string(record, sizeof record), event);
        EXPECT_EQ(sandbox::android_log(), Records{info("get memsw state event success.\n")});
        ::close(fd);
    });
}

TEST(MemswState, GetThresholdReadsBothAndAnswersTheSwapRequestsResult) {
    sandbox::run([] {
        ASSERT_TRUE(start_driver()) << driver::reason();
        driver::set_thresholds(11, 22);
        // A positive answer, which tells the swap request's result apart from a plain 0 for
        // success.
        driver::answer(driver::kGetSwapThreshold, 7);
        int64_t mem = 0, swap = 0;
        EXPECT_EQ(memsw_state_get_threshold(&mem, &swap), 7);
        EXPECT_EQ(mem, 11);
        EXPECT_EQ(swap, 22);
        EXPECT_EQ(driver::requests(), (std::vector<Request>{{driver::kGetMemThreshold, 11, 0},
                                                            {driver::kGetSwapThreshold, 22, 7}}));
        EXPECT_EQ(sandbox::descriptors_on(kNested).size(), 1u);  // its own descriptor is closed again
        EXPECT_TRUE(sandbox::android_log().empty());
        EXPECT_FALSE(polling_allowed());  // reading leaves the caches alone
    });
}

TEST(MemswState, SetThresholdSetsBothAndCachesThem) {
    sandbox::run([] {
        ASSERT_TRUE(start_driver()) << driver::reason();
        // Only a negative answer is a failure: with 3 the call hands back 3, and both thresholds
        // are still set and cached.
        driver::answer(driver::kSetSwapThreshold, 3);
        int64_t mem = 5, swap = 6;
        EXPECT_EQ(memsw_state_set_threshold(&mem, &swap), 3);
        EXPECT_EQ(driver::mem_threshold(), 5);
        EXPECT_EQ(driver::swap_threshold(), 6);
        EXPECT_EQ(sandbox::descriptors_on(kNested).size(), 1u);
        EXPECT_TRUE(sandbox::android_log().empty());
        EXPECT_TRUE(polling_allowed());
    });
}

// A driver request that fails, by operation.
struct RequestFailure {
    const char *what;
    int (*operation)(int64_t *mem, int64_t *swap);
    unsigned long failing;
    // A refused request is recorded with the value 0. An accepted read is recorded with the value
    // it handed out, such as 11 for memory.
    std::vector<Request> requests;  // what the driver sees
    const char *message;
    // These differ from the 5 and 6 passed in only where a read had already stored the memory
    // value before the swap request failed.
    int64_t mem_after, swap_after;  // the caller's values afterwards
    // Which caches are non-zero afterwards. Setting caches the memory threshold before it asks for
    // swap, so a swap failure leaves it cached; arming caches neither unless both requests
    // succeed.
    bool mem_cached, swap_cached;
};

// Gives the arming call the same shape as the other two operations: 0 for success instead of a
// descriptor, which is closed here so that the descriptor count below holds for each row.
int event_init_and_close(int64_t *mem, int64_t *swap) {
    const int fd = memsw_state_event_init(mem, swap);
    if (fd >= 0) ::close(fd);
    return fd < 0 ? fd : 0;
}

TEST(MemswState, FailedRequestIsReportedOnceAndNothingIsUndone) {
    constexpr int kFailure = -EIO;
    const RequestFailure rows[] = {
        {"event init, memory", event_init_and_close, driver::kSetMemThreshold,
         {{driver::kSetMemThreshold, 0, kFailure}}, "set mem threshold failed\n", 5, 6, false, false},
        {"event init, swap", event_init_and_close, driver::kSetSwapThreshold,
         {{driver::kSetMemThreshold, 5, 0}, {driver::kSetSwapThreshold, 0, kFailure}}, "set mem threshold failed\n",
         5, 6, false, false},
        {"get, memory", memsw_state_get_threshold, driver::kGetMemThreshold,
         {{driver::kGetMemThreshold, 0, kFailure}}, "get mem threshold failed\n", 5, 6, false, false},
        {"get, swap", memsw_state_get_threshold, driver::kGetSwapThreshold,
         {{driver::kGetMemThreshold, 11, 0}, {driver::kGetSwapThreshold, 0, kFailure}}, "get mem threshold failed\n",
         11, 6, false, false},
        {"set, memory", memsw_state_set_threshold, driver::kSetMemThreshold,
         {{driver::kSetMemThreshold, 0, kFailure}}, "set mem threshold failed\n", 5, 6, false, false},
        {"set, swap", memsw_state_set_threshold, driver::kSetSwapThreshold,
         {{driver::kSetMemThreshold, 5, 0}, {driver::kSetSwapThreshold, 0, kFailure}}, "set mem threshold failed\n",
         5, 6, true, false},
    };
    for (const RequestFailure &row : rows) {
        SCOPED_TRACE(row.what);
        sandbox::run([&] {
            ASSERT_TRUE(start_driver()) << driver::reason();
            // Differ from the caller's 5 and 6, so each value found later tells which side it came
            // from.
            driver::set_thresholds(11, 22);
            driver::answer(row.failing, kFailure);
            int64_t mem = 5, swap = 6;
            EXPECT_EQ(row.operation(&mem, &swap), -1);
            EXPECT_EQ(mem, row.mem_after);
            EXPECT_EQ(swap, row.swap_after);
            EXPECT_EQ(driver::requests(), row.requests);
            EXPECT_EQ(sandbox::android_log(), Records{error(row.message)});
            EXPECT_EQ(sandbox::descriptors_on(kNested).size(), 1u);
            // A memory threshold the driver accepted stays accepted.
            const bool mem_accepted = row.requests[0].number == driver::kSetMemThreshold && row.requests.size() == 2;
            // A first request that sets memory and is followed by a second one must have been
            // accepted. "set, swap" has two such requests and leaves 5 in the driver; "get, swap"
            // has two as well but starts with a read, so 11 stays.
            EXPECT_EQ(driver::mem_threshold(), mem_accepted ? 5 : 11);
            // The gate opens when either cache is non-zero, so this alone does not tell which one
            // was filled.
            EXPECT_EQ(polling_allowed(), row.mem_cached || row.swap_cached);
            // The failure has to be lifted first, or the rows that fail on the memory request
            // would refuse this update too.
            driver::answer(row.failing, 0);  // zero the memory cache: the gate then shows the swap cache
            const int fd = ::open(kNested, O_RDONLY | O_CLOEXEC);
            int64_t zero = 0;
            ASSERT_EQ(memsw_state_update_threshold(fd, &zero), 0);
            ::close(fd);
            // With memory at zero only swap can hold the gate open. For "set, swap" the gate was
            // open above and is closed here.
            EXPECT_EQ(polling_allowed(), row.swap_cached);
        });
    }
}

TEST(MemswState, UpdateThresholdSetsTheMemoryThresholdOnTheCallersDescriptor) {
    sandbox::run([] {
        ASSERT_TRUE(start_driver()) << driver::reason();
        int64_t mem = 0, swap = 0;
        const int fd = memsw_state_event_init(&mem, &swap);
        ASSERT_GE(fd, 0);
        EXPECT_FALSE(polling_allowed());  // both armed at zero
        // As with the other operations, a positive answer is handed back and the value is cached.
        driver::answer(driver::kSetMemThreshold, 2);
        int64_t update = 42;
        EXPECT_EQ(memsw_state_update_threshold(fd, &update), 2);
        EXPECT_EQ(driver::mem_threshold(), 42);
        EXPECT_TRUE(polling_allowed());
        EXPECT_GE(::fcntl(fd, F_GETFD), 0);  // still the caller's, still open

        driver::answer(driver::kSetMemThreshold, -EPERM);
        // Zero is chosen on purpose: swap is cached as 0, so if the refused value had reached the
        // memory cache, the gate would be closed below.
        int64_t refused = 0;
        EXPECT_EQ(memsw_state_update_threshold(fd, &refused), -1);
        EXPECT_EQ(sandbox::android_log(), Records{error("set mem threshold failed\n")});
        EXPECT_TRUE(polling_allowed());  // the cache kept 42
        ::close(fd);
    });
}

TEST(MemswState, UpdateThresholdWithANegativeDescriptorMakesNoRequest) {
    sandbox::run([] {
        ASSERT_TRUE(start_driver()) << driver::reason();
        int64_t mem = 1;
        // The message ends with the text of the errno found at the call. A value set here shows
        // that the library reports it and makes none of its own.
        errno = EACCES;
        EXPECT_EQ(memsw_state_update_threshold(-1, &mem), -1);
        EXPECT_EQ(sandbox::android_log(),
                  Records{error(std::string("open ") + kNested + " failed, Permission denied\n")});
        EXPECT_TRUE(driver::requests().empty());
    });
}

TEST(MemswStateDevice, NegativeDescriptorIsReportedWithTheCallersErrno) {
    sandbox::run([] {
        // Resolving the flat node first probes the nested path, which fails.
        ASSERT_TRUE(start_driver(kFlat)) << driver::reason();
        int64_t mem = 1;
        // The failed probe of the nested path sets errno to ENOENT. The message must still give
        // the text for EMFILE, so the caller's value has to be kept across the lookup.
        errno = EMFILE;
        EXPECT_EQ(memsw_state_update_threshold(-1, &mem), -1);
        EXPECT_EQ(sandbox::android_log(),
                  Records{error(std::string("open ") + kFlat + " failed, Too many open files\n")});
    });
}

TEST(MemswState, ZeroThresholdsGatePolling) {
    sandbox::run([] {
        ASSERT_TRUE(start_driver()) << driver::reason();
        char record[driver::kEventSize];
        // A pattern unlikely to be left by the library: a refused poll must neither fill nor clear
        // the record.
        std::memset(record, 0xab, sizeof record);
        // Needs both caches still at zero. The number is not an open descriptor, so a poll that
        // got past the gate would report a bad descriptor instead.
        EXPECT_EQ(poll_memsw_state_event(12345, record), -1);  // not even looked at
        EXPECT_EQ(sandbox::android_log(), Records{error("error: memory and swap threshold all zero.\n")});
        EXPECT_EQ(std::string(record, sizeof record), std::string(sizeof record, '\xab'));

        // One non-zero threshold is enough, here swap alone; setting both to zero closes the gate
        // again.
        int64_t mem = 0, swap = 9;
        const int fd = memsw_state_event_init(&mem, &swap);
        ASSERT_GE(fd, 0);
        EXPECT_TRUE(polling_allowed());
        swap = 0;
        EXPECT_EQ(memsw_state_set_threshold(&mem, &swap), 0);
        EXPECT_FALSE(polling_allowed());
        ::close(fd);
    });
}

// What the driver does before the poll, and what the poll then answers.
struct PollCase {
    const char *what;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*driver_side)();
    // 1 for a whole event, 0 for a wake-up without data, -1 for an error.
    int result;
    std::string record;  // the caller's record afterwards
    Records log;
};

// At namespace scope so that the captureless lambdas below can use it.
const std::string kEvent = event_bytes('A');

TEST(MemswState, PollAnswersByWhatTheDriverDid) {
    const PollCase rows[] = {
        {"whole event", [] { driver::raise_event(kEvent.data(), kEvent.size()); }, 1, kEvent,
         {info("get memsw state event success.\n")}},
        {"short event", [] { driver::raise_event(kEvent.data(), 39); }, -1, kEvent.substr(0, 39) + '\0',
         {error("read memsw state event unexpect, ret 39\n")}},
        {"hang-up without data", [] { driver::hang_up(); }, 0, std::string(driver::kEventSize, '\0'), {}},
        {"hang-up after an event",
         [] {
             // Data that arrived before the hang-up must still be delivered: the answer is 1, not
             // the 0 of a bare hang-up.
             driver::raise_event(kEvent.data(), kEvent.size());
             driver::hang_up();
         },
         1, kEvent, {info("get memsw state event success.\n")}},
    };
    for (const PollCase &row : rows) {
        SCOPED_TRACE(row.what);
        sandbox::run([&] {
            ASSERT_TRUE(start_driver()) << driver::reason();
            int64_t mem = 1, swap = 1;
            const int fd = memsw_state_event_init(&mem, &swap);
            ASSERT_GE(fd, 0);
            // Acts before the poll, so the descriptor is ready at once and no row waits for the
            // time-out.
            row.driver_side();
            char record[driver::kEventSize];
            // The fill shows that the record is cleared before the read: after 39 bytes the last
            // one is 0 and not 0x5a, and a hang-up without data leaves zeros throughout.
            std::memset(record, 0x5a, sizeof record);
            EXPECT_EQ(poll_memsw_state_event(fd, record), row.result);
            EXPECT_EQ(std::string(record, sizeof record), row.record);
            EXPECT_EQ(sandbox::android_log(), row.log);
        });
    }
}

// ---- Without the driver's requests -----------------------------------------

// A poll that is allowed to wait: the caches are armed through the stand-in.
void arm_caches() {
    // gtest's ASSERT macros return without a value, so this helper has to be void. With both
    // caches at 1 the gate is open, and a poll's result then depends on its descriptor.
    ASSERT_TRUE(start_driver()) << driver::reason();
    int64_t mem = 1, swap = 1;
    ASSERT_EQ(memsw_state_set_threshold(&mem, &swap), 0);
}

// poll answers at once here; what counts is the time-out it was asked for.
TEST(MemswStatePoll, WaitsFiveSecondsAndATimeOutLeavesTheRecordAlone) {
    sandbox::run([] {
        arm_caches();
        int64_t mem = 1, swap = 1;
        const int fd = memsw_state_event_init(&mem, &swap);
        ASSERT_GE(fd, 0);
        char record[driver::kEventSize];
        std::memset(record, 0x11, sizeof record);
        sandbox::answer_polls_at_once();
        EXPECT_EQ(poll_memsw_state_event(fd, record), 0);
        // Exactly one poll, asked to wait 5000 milliseconds.
        EXPECT_EQ(sandbox::poll_timeouts(), std::vector<int>{5000});
        // A time-out differs from a wake-up without data only here: both answer 0, but the wake-up
        // clears the record.
        EXPECT_EQ(std::string(record, sizeof record), std::string(sizeof record, '\x11'));
        EXPECT_TRUE(sandbox::android_log().empty());
    });
}

// A descriptor number that is surely not open.
int closed_descriptor() {
    // The number stays unused only until something else is opened, since the system hands out the
    // lowest free one. The caller must use it straight away.
    const int fd = ::open("/dev/pradix", O_RDONLY | O_CLOEXEC);
    ::close(fd);
    return fd;
}

struct NotOpenCase {
    const char *name;
    // A function and not a number, because the closed descriptor has to be made after arm_caches,
    // which creates the directory it opens.
    int (*descriptor)();
};

// A descriptor that is not open is an error, answered at once, not a
// non-event: a negative one (the -1 of a failed arming) is never polled,
// since poll would ignore it and wait out the time-out, for ever.
TEST(MemswStatePoll, DescriptorThatIsNotOpenIsAnErrorAtOnce) {
    const NotOpenCase cases[] = {
        {"closed", closed_descriptor},
        {"-1", [] { return -1; }},
        {"INT_MIN", [] { return INT_MIN; }},
    };
    for (const NotOpenCase &c : cases) {
        SCOPED_TRACE(c.name);
        sandbox::run([&] {
            arm_caches();
            const int fd = c.descriptor();
            char record[driver::kEventSize];
            std::memset(record, 0x5a, sizeof record);
            // A closed descriptor is polled (the kernel answers POLLNVAL at
            // once); a negative one must not be: a poll would wait.
            if (fd < 0) sandbox::answer_polls_at_once();
            // Cleared so that the EBADF below can only come from the call, also for negative
            // numbers that never reach the kernel.
            errno = 0;
            EXPECT_EQ(poll_memsw_state_event(fd, record), -1);
            EXPECT_EQ(errno, EBADF);
            // Unlike a refusal at the gate or a time-out, this error leaves the record cleared.
            EXPECT_EQ(std::string(record, sizeof record), std::string(sizeof record, '\0'));
            EXPECT_EQ(sandbox::android_log(), Records{error("poll memsw_state event error: Bad file descriptor\n")});
            if (fd < 0) {
                EXPECT_TRUE(sandbox::poll_timeouts().empty());
            }
        });
    }
}

TEST(MemswStatePoll, FailedReadIsMinusOne) {
    sandbox::run([] {
        arm_caches();
        const int fd = ::open("/dev/pradix", O_RDONLY | O_DIRECTORY | O_CLOEXEC);  // always readable, never read
        char record[driver::kEventSize];
        std::memset(record, 0x5a, sizeof record);
        EXPECT_EQ(poll_memsw_state_event(fd, record), -1);
        EXPECT_EQ(std::string(record, sizeof record), std::string(sizeof record, '\0'));
        EXPECT_EQ(sandbox::android_log(), Records{error("read memsw_state event error: Is a directory\n")});
        ::close(fd);
    });
}

TEST(MemswStatePoll, InterruptedPollIsAWakeUpWithoutData) {
    sandbox::run([] {
        std::string why_not;
        if (!sandbox::can_see_blocked_threads(&why_not)) GTEST_SKIP() << why_not;
        arm_caches();
        int64_t mem = 1, swap = 1;
        const int fd = memsw_state_event_init(&mem, &swap);
        ASSERT_GE(fd, 0);
        // Must be in place before the signal is sent: by default SIGUSR1 ends the process. With a
        // handler, poll returns EINTR and is not restarted.
        const sandbox::SignalCounter signals(SIGUSR1);
        // The poller publishes its thread id here; it stays 0 until the thread has started.
        std::atomic<pid_t> tid{0};
        // A value that the call does not return, so the 0 checked below must have been stored by
        // the poller.
        int result = 7;
        char record[driver::kEventSize];
        std::memset(record, 0x5a, sizeof record);
        std::thread poller([&] {
            tid.store(static_cast<pid_t>(::syscall(SYS_gettid)));
            result = poll_memsw_state_event(fd, record);
        });
        // The signal must find the thread already blocked. Sent earlier, it would be handled
        // before the poll, which would then run to its time-out and leave the record at 0x5a.
        if (!sandbox::wait_in_poll(tid)) {
            ADD_FAILURE() << "the event was never waited for in poll";
            // A thread that is still joinable when it is destroyed ends the process, and joining
            // here could block.
            poller.detach();
            return;
        }
        ::pthread_kill(poller.native_handle(), SIGUSR1);
        // The result and the record are plain variables, so they may be read only after the join.
        poller.join();
        EXPECT_EQ(signals.count(), 1);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(std::string(record, sizeof record), std::string(sizeof record, '\0'));
        EXPECT_TRUE(sandbox::android_log().empty());
    });
}

// ---- The device path ------------------------------------------------------

TEST(MemswStateDevice, NoDeviceFailsEveryThresholdOperation) {
    sandbox::run([] {
        sandbox::mount_tmpfs("/dev");
        sandbox::capture_android_log();
        int64_t mem = 1, swap = 1;
        EXPECT_EQ(memsw_state_event_init(&mem, &swap), -1);
        EXPECT_EQ(memsw_state_get_threshold(&mem, &swap), -1);
        EXPECT_EQ(memsw_state_set_threshold(&mem, &swap), -1);
        EXPECT_EQ(memsw_state_update_threshold(-1, &mem), -1);  // the path is looked for first
        const auto not_found = error("memsw_state device not find or no permission.\n");
        // One record for each of the four calls, each stopping at the lookup before it touches the
        // caller's values.
        EXPECT_EQ(sandbox::android_log(), (Records{not_found, not_found, not_found, not_found}));
        EXPECT_EQ(mem, 1);
        EXPECT_EQ(swap, 1);
    });
}

TEST(MemswStateDevice, UnopenableNodeIsReportedWithItsPath) {
    sandbox::run([] {
        sandbox::mount_tmpfs("/dev");
        sandbox::make_dirs("/dev/pradix");
        sandbox::make_char_device(kNested, 240, 0);  // no driver serves this number
        sandbox::capture_android_log();
        int64_t mem = 1, swap = 1;
        // Only the three operations that open the node themselves are tried; the update works on
        // the caller's descriptor.
        EXPECT_EQ(memsw_state_event_init(&mem, &swap), -1);
        EXPECT_EQ(memsw_state_get_threshold(&mem, &swap), -1);
        EXPECT_EQ(memsw_state_set_threshold(&mem, &swap), -1);
        const std::string why = "No such device or address\n";
        EXPECT_EQ(sandbox::android_log(), (Records{error(std::string("open device[") + kNested + "] failed, " + why),
                                                   error(std::string("open device[") + kNested + "] failed, " + why),
                                                   error(std::string("open ") + kNested + " failed, " + why)}));
    });
}

// A node that answers no driver request, then vanishes after the path was
// resolved; the caller's values at the ends of their types stay as they are.
TEST(MemswStateDevice, NodeThatVanishesBetweenCallsFailsAndLeavesTheValuesAlone) {
    sandbox::run([] {
        sandbox::mount_tmpfs("/dev");
        sandbox::capture_android_log();
        // The null device opens without trouble but does not know the driver's requests, so the
        // first call gets past the open and fails at the request.
        sandbox::make_char_device(kFlat, 1, 3, 0600);  // /dev/null
        int64_t mem = INT64_MIN, swap = INT64_MAX;
        EXPECT_EQ(memsw_state_get_threshold(&mem, &swap), -1);
        // The path has been found by now, so the calls below meet a node that is gone.
        sandbox::remove_path(kFlat);
        EXPECT_EQ(memsw_state_set_threshold(&mem, &swap), -1);
        EXPECT_EQ(memsw_state_event_init(&mem, &swap), -1);
        EXPECT_EQ(memsw_state_update_threshold(INT_MAX, &mem), -1);
        EXPECT_EQ(mem, INT64_MIN);
        EXPECT_EQ(swap, INT64_MAX);
    });
}

TEST(MemswStateDevice, NestedNodeIsPreferredAndTheFlatOneServesAlone) {
    sandbox::run([] {
        ASSERT_TRUE(start_driver(kNested)) << driver::reason();
        sandbox::make_char_device(kFlat, 240, 0);  // would fail if it were chosen
        int64_t mem = 1, swap = 2;
        EXPECT_EQ(memsw_state_set_threshold(&mem, &swap), 0);
        EXPECT_EQ(driver::swap_threshold(), 2);
    });
    // A second run with a fresh /dev that holds the flat node alone, where the same calls must
    // succeed.
    sandbox::run([] {
        ASSERT_TRUE(start_driver(kFlat)) << driver::reason();
        int64_t mem = 1, swap = 2;
        EXPECT_EQ(memsw_state_set_threshold(&mem, &swap), 0);
        EXPECT_EQ(driver::swap_threshold(), 2);
    });
}

// ---- At the system-call boundary ---------------------------------------------

// The cases above meet the library at the C library's ioctl; here the
// requests stop in the kernel, from the calling thread and from one it
// starts: each a system call with the request number and the address of the
// caller's value, its result or errno handed back.
TEST(MemswStateSystemCalls, RequestsReachTheKernelFromEveryThread) {
    sandbox::run([] {
        // Skipped rather than failed where the supervisor cannot be set up, since that depends on
        // the machine.
        if (!start_driver(kNested, Emulation::kSeccomp)) GTEST_SKIP() << "no seccomp supervisor: " << driver::reason();
        driver::answer(driver::kGetSwapThreshold, 7);
        int64_t mem = 300, swap = 500;
        const int fd = memsw_state_event_init(&mem, &swap);
        ASSERT_GE(fd, 0);
        int64_t read_mem = 0, read_swap = 0;
        EXPECT_EQ(memsw_state_get_threshold(&read_mem, &read_swap), 7);
        EXPECT_EQ(read_mem, 300);
        EXPECT_EQ(read_swap, 500);
        int updated = -1;
        // This thread starts after the supervisor is in place, and its request must be caught as
        // well. It uses the descriptor armed by the first thread.
        std::thread other([&] {
            int64_t update = 42;
            updated = memsw_state_update_threshold(fd, &update);
        });
        other.join();
        EXPECT_EQ(updated, 0);
        driver::answer(driver::kSetMemThreshold, -EIO);
        int64_t refused = 1;
        EXPECT_EQ(memsw_state_update_threshold(fd, &refused), -1);
        // The requests of both threads in one sequence. The reads hand back the 300 and 500 that
        // were armed, and the refused update is recorded with the value 0.
        EXPECT_EQ(driver::requests(), (std::vector<Request>{{driver::kSetMemThreshold, 300, 0},
                                                            {driver::kSetSwapThreshold, 500, 0},
                                                            {driver::kGetMemThreshold, 300, 0},
                                                            {driver::kGetSwapThreshold, 500, 7},
                                                            {driver::kSetMemThreshold, 42, 0},
                                                            {driver::kSetMemThreshold, 0, -EIO}}));
        // The value from the second thread stays, as the refused 1 never took effect.
        EXPECT_EQ(driver::mem_threshold(), 42);
        EXPECT_EQ(sandbox::android_log(), Records{error("set mem threshold failed\n")});
        ::close(fd);
    });
}

// ---- Threads ----------------------------------------------------------------

std::atomic<int> g_records{0};
// Only counts. The counter is atomic because a logger runs on whichever thread writes the record.
void count_record(const __android_logger_data *, const char *) { g_records.fetch_add(1); }

TEST(MemswStateConcurrency, PollingThreadSeesThresholdsSetByAnother) {
    sandbox::run([] {
        ASSERT_TRUE(start_driver()) << driver::reason();
        __android_log_set_logger(count_record);
        constexpr int kRounds = 200;
        std::thread setter([] {
            for (int64_t i = 1; i <= kRounds; ++i) {
                // Memory alternates between 1 and 0 while swap stays 0, so the gate is open after
                // odd rounds and closed after even ones.
                int64_t mem = i % 2, swap = 0;  // the gate opens and closes
                memsw_state_set_threshold(&mem, &swap);
            }
            // Round 200 ends with the gate closed; this last call leaves it open for the poll
            // after the join.
            int64_t mem = 1, swap = 1;
            memsw_state_set_threshold(&mem, &swap);
        });
        const std::string path = sandbox::scratch() + "/ready-event";
        // Each successful poll reads one event's worth and moves the file on. Enough for 200
        // rounds and the final poll, so none can meet the end of the file.
        sandbox::write_file(path, std::string(driver::kEventSize * (kRounds + 1), 'e'));
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        char record[driver::kEventSize];
        for (int i = 0; i < kRounds; ++i) {
            const int result = poll_memsw_state_event(fd, record);
            // Which of the two comes depends on timing. Both are right; a 0 would mean a wake-up
            // without data, which this file cannot give.
            EXPECT_TRUE(result == 1 || result == -1) << result;
        }
        // The final poll must come after the join, because only then are both thresholds sure to
        // be 1.
        setter.join();
        EXPECT_EQ(poll_memsw_state_event(fd, record), 1);
        ::close(fd);
        // Each poll logs one record, whether it succeeds or is refused, so 200 rounds leave at
        // least 200.
        EXPECT_GE(g_records.load(), kRounds);
    });
}

}  // namespace
