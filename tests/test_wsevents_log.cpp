// Wsevents records byte for byte, through a regular file or a FIFO standing
// at the device node.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <climits>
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

using namespace std::string_literals;

constexpr char kNode[] = "/dev/pradix_wsevents";

std::string record(unsigned char priority, const std::string &tag, const std::string &message) {
    return std::string(1, static_cast<char>(priority)) + tag + '\0' + message + '\0';
}

// A fixture /dev whose wsevents node is a regular file, read back whole.
void regular_node() {
    sandbox::mount_tmpfs("/dev");
    sandbox::write_file(kNode, "");
}

std::string node_bytes() { return sandbox::read_file(kNode).value_or("<no node>"); }

// A FIFO node; the returned descriptor reads what the library writes.
int fifo_node() {
    sandbox::mount_tmpfs("/dev");
    sandbox::make_fifo(kNode);
    // Read-write, so that the library's write-only open never waits for a reader.
    return ::open(kNode, O_RDWR | O_NONBLOCK | O_CLOEXEC);
}

struct RecordCase {
    const char *what;
    int prio;
    const char *tag;  // null stays null
    std::string msg;
    std::string bytes;
};

TEST(WseventsLog, RecordsAreThePriorityByteTagAndMessageWithTheirNuls) {
    const std::string long_tag(300, 't'), long_msg(2000, 'm');
    const std::string huge_tag(5000, 'g'), huge_msg(100000, 'm');
    const RecordCase cases[] = {
        {"null tag, one character", 3, nullptr, "m", "\x03\0m\0"s},
        {"priority 262 is its low byte", 262, "t", "x", record(6, "t", "x")},
        {"priority -1", -1, "t", "x", record(255, "t", "x")},
        {"priority 0", 0, "tag", "message", record(0, "tag", "message")},
        {"empty tag and message", 4, "", "", "\x04\0\0"s},
        {"a typical record", 6, "ardun_drv", "memory pressure 3\n", record(6, "ardun_drv", "memory pressure 3\n")},
        {"long texts go whole", 5, long_tag.c_str(), long_msg, record(5, long_tag, long_msg)},
        {"the lowest priority, 100,000 characters", INT_MIN, huge_tag.c_str(), huge_msg, record(0, huge_tag, huge_msg)},
        {"the highest priority", INT_MAX, "", "", record(255, "", "")},
    };
    sandbox::run([&] {
        regular_node();
        std::string expected;
        for (const RecordCase &c : cases) {
            SCOPED_TRACE(c.what);
            EXPECT_EQ(wsevent_log_buf_write(c.prio, c.tag, c.msg.c_str()), static_cast<int>(c.bytes.size()));
            expected += c.bytes;
            EXPECT_EQ(node_bytes(), expected);
        }
    });
}

TEST(WseventsLog, PrintFormatsThenWritesTheSameRecord) {
    sandbox::run([] {
        regular_node();
        EXPECT_EQ(wsevent_log_buf_print(4, "ardun", "level %d of %s", 3, "memory"), 25);
        EXPECT_EQ(wsevent_log_buf_print(6, nullptr, "%s", ""), 3);
        EXPECT_EQ(node_bytes(), record(4, "ardun", "level 3 of memory") + "\x06\0\0"s);
    });
}

TEST(WseventsLog, PrintCutsTheMessageAt1023Bytes) {
    sandbox::run([] {
        regular_node();
        const std::string fits(1023, 'f');
        EXPECT_EQ(wsevent_log_buf_print(1, "t", "%s", fits.c_str()), 1 + 2 + 1024);
        const std::string one_over(1024, 'o');
        EXPECT_EQ(wsevent_log_buf_print(2, "t", "%s", one_over.c_str()), 1 + 2 + 1024);
        const std::string too_long(100000, 'x');
        EXPECT_EQ(wsevent_log_buf_print(3, "t", "%s-%d", too_long.c_str(), 7), 1 + 2 + 1024);
        EXPECT_EQ(node_bytes(), record(1, "t", fits) + record(2, "t", std::string(1023, 'o')) +
                                    record(3, "t", std::string(1023, 'x')));
    });
}

TEST(WseventsLog, OpensTheNodeOnceWriteOnlyWithCloseOnExec) {
    sandbox::run([] {
        regular_node();
        EXPECT_TRUE(sandbox::descriptors_on(kNode).empty());
        for (int i = 0; i < 3; ++i) EXPECT_EQ(wsevent_log_buf_write(1, "t", "m"), 5);
        const std::vector<int> fds = sandbox::descriptors_on(kNode);
        ASSERT_EQ(fds.size(), 1u);
        EXPECT_EQ(::fcntl(fds[0], F_GETFL) & O_ACCMODE, O_WRONLY);
        EXPECT_EQ(::fcntl(fds[0], F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    });
}

TEST(WseventsLog, NestedNodeServesWhenThereIsNoFlatOne) {
    sandbox::run([] {
        sandbox::mount_tmpfs("/dev");
        sandbox::make_dirs("/dev/pradix");
        sandbox::write_file("/dev/pradix/wsevents", "");
        EXPECT_EQ(wsevent_log_buf_write(1, "t", "m"), 5);
        EXPECT_EQ(sandbox::read_file("/dev/pradix/wsevents"), record(1, "t", "m"));
    });
}

// What the first record finds decides the channel for the life of the
// process: without a device that opens, every later record is -1, even once
// a node stands at the path; the channel says nothing about itself.
struct FirstRecord {
    const char *name;
    void (*lay_out)();
};

const FirstRecord kFirstRecordsWithoutADevice[] = {
    {"no node", [] {}},
    {"a node no driver serves", [] { sandbox::make_char_device(kNode, 240, 0); }},
};

TEST(WseventsLog, NoDeviceAtTheFirstRecordMeansMinusOneForEver) {
    for (const FirstRecord &first : kFirstRecordsWithoutADevice) {
        SCOPED_TRACE(first.name);
        sandbox::run([&] {
            sandbox::mount_tmpfs("/dev");
            first.lay_out();
            sandbox::capture_kernel_log();
            sandbox::capture_android_log();
            EXPECT_EQ(wsevent_log_buf_write(1, "t", "m"), -1);
            if (sandbox::exists(kNode)) sandbox::remove_path(kNode);
            sandbox::write_file(kNode, "");
            EXPECT_EQ(wsevent_log_buf_write(1, "t", "m"), -1);
            EXPECT_EQ(wsevent_log_buf_print(1, "t", "%d", 5), -1);
            EXPECT_EQ(node_bytes(), "");
            EXPECT_TRUE(sandbox::descriptors_on(kNode).empty());
            EXPECT_EQ(sandbox::kernel_log(), "");
            EXPECT_TRUE(sandbox::android_log().empty());
        });
    }
}

TEST(WseventsLog, NullMessageIsMinusOneAndDecidesNothing) {
    sandbox::run([] {
        sandbox::mount_tmpfs("/dev");
        EXPECT_EQ(wsevent_log_buf_write(1, "t", nullptr), -1);  // no device yet: not the first record
        sandbox::write_file(kNode, "");
        EXPECT_EQ(wsevent_log_buf_write(1, "t", nullptr), -1);
        EXPECT_EQ(wsevent_log_buf_write(1, nullptr, "m"), 4);
        EXPECT_EQ(wsevent_log_buf_write(1, "t", nullptr), -1);
        EXPECT_EQ(node_bytes(), "\x01\0m\0"s);
    });
}

TEST(WseventsLog, FailedWriteIsMinusOne) {
    sandbox::run([] {
        sandbox::mount_tmpfs("/dev");
        sandbox::make_char_device(kNode, 1, 7);  // the "full" device: every write fails with ENOSPC
        EXPECT_EQ(wsevent_log_buf_write(1, "t", "m"), -1);
        EXPECT_EQ(errno, ENOSPC);
    });
}

TEST(WseventsLog, ShortWriteIsReturnedAsItIs) {
    sandbox::run([] {
        regular_node();
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{10, 10};
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
        EXPECT_EQ(wsevent_log_buf_write(1, "tag", "a longer message"), 10);
        EXPECT_EQ(node_bytes(), record(1, "tag", "a longer message").substr(0, 10));
        EXPECT_EQ(wsevent_log_buf_write(1, "tag", "full"), -1);  // not a byte fits now
        EXPECT_EQ(node_bytes(), record(1, "tag", "a longer message").substr(0, 10));
    });
}

// The driver goes away after the first record: the open descriptor has
// nobody behind it, and a new node at the path is never opened.
TEST(WseventsLog, DeviceThatGoesAwayIsMinusOneAndANewNodeIsNeverOpened) {
    sandbox::run([] {
        sandbox::mount_tmpfs("/dev");
        sandbox::make_fifo(kNode);
        int reader = ::open(kNode, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        ::signal(SIGPIPE, SIG_IGN);
        EXPECT_EQ(wsevent_log_buf_write(1, "t", "first"), 9);
        ::close(reader);
        sandbox::remove_path(kNode);
        EXPECT_EQ(wsevent_log_buf_write(1, "t", "second"), -1);
        sandbox::write_file(kNode, "");
        EXPECT_EQ(wsevent_log_buf_write(1, "t", "third"), -1);
        EXPECT_EQ(node_bytes(), "");
    });
}

// Fills the FIFO behind the node through a descriptor of its own, so that
// the next record blocks; returns how many bytes went in.
size_t fill_fifo() {
    const int filler = ::open(kNode, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    const std::string chunk(4096, 'z');
    size_t filled = 0;
    for (ssize_t n; (n = ::write(filler, chunk.data(), chunk.size())) > 0;) filled += static_cast<size_t>(n);
    for (ssize_t n; (n = ::write(filler, "z", 1)) > 0;) filled += 1;
    ::close(filler);
    return filled;
}

// A record that waits in writev for room in the FIFO is interrupted by
// signals without SA_RESTART, goes back into writev each time, and arrives
// whole, once. Every wait is bounded: a library that leaves writev for good
// is reported, not waited for.
TEST(WseventsLog, InterruptedGatherWriteIsRepeated) {
    sandbox::run([] {
        std::string why_not;
        if (!sandbox::can_see_blocked_threads(&why_not)) GTEST_SKIP() << why_not;
        const int reader = fifo_node();
        ASSERT_GE(reader, 0);
        ASSERT_EQ(wsevent_log_buf_write(1, "t", "first"), 9);  // the device writer is chosen
        ASSERT_EQ(sandbox::drain(reader), record(1, "t", "first"));
        const size_t filled = fill_fifo();

        const sandbox::SignalCounter interruptions(SIGUSR1);
        std::atomic<pid_t> tid{0};
        std::atomic<bool> done{false};
        const std::string message(3000, 'm');
        int result = 0;
        std::thread writer([&] {
            tid.store(static_cast<pid_t>(::syscall(SYS_gettid)));
            result = wsevent_log_buf_write(2, "t", message.c_str());
            done.store(true);
        });
        std::string drained;
        for (int signals = 0; signals < 3; ++signals) {
            if (!sandbox::wait_in_writev(tid)) {
                ADD_FAILURE() << "the record is not waiting in writev after " << signals << " interruptions";
                break;
            }
            ::pthread_kill(writer.native_handle(), SIGUSR1);
            EXPECT_TRUE(interruptions.wait_beyond(signals)) << "signal " << signals << " never arrived";
        }
        const bool went_out = sandbox::wait_until([&] {
            drained += sandbox::drain(reader);  // makes room
            return done.load();
        });
        if (!went_out) {
            ADD_FAILURE() << "the record never left writev";
            writer.detach();
            return;
        }
        writer.join();
        drained += sandbox::drain(reader);
        EXPECT_EQ(result, static_cast<int>(message.size()) + 4);
        EXPECT_EQ(drained, std::string(filled, 'z') + record(2, "t", message));
        EXPECT_EQ(interruptions.count(), 3);
    });
}

// ---- Many threads at once ----------------------------------------------------

// Splits FIFO bytes back into records; false if any record is malformed.
bool split_records(const std::string &bytes, std::vector<std::string> *messages) {
    size_t pos = 0;
    while (pos < bytes.size()) {
        const size_t tag_end = bytes.find('\0', pos + 1);
        if (tag_end == std::string::npos) return false;
        const size_t msg_end = bytes.find('\0', tag_end + 1);
        if (msg_end == std::string::npos) return false;
        if (bytes[pos] != '\x05' || bytes.substr(pos + 1, tag_end - pos - 1) != "worker") return false;
        messages->push_back(bytes.substr(tag_end + 1, msg_end - tag_end - 1));
        pos = msg_end + 1;
    }
    return true;
}

// Every thread waits at the start line, then sends `rounds` records. The
// late ones start only once wait_for_first() returns: their first record
// then finds the writer decided and takes no lock, so it relies on the
// writer's publication alone to see the descriptor.
std::vector<int> send_from_threads(int early, int late, int rounds, const std::function<void()> &wait_for_first) {
    const int threads = early + late;
    std::atomic<int> ready{0};
    std::atomic<bool> late_go{false};
    std::vector<int> results(static_cast<size_t>(threads * rounds), 0);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            // Yielding spins: with more threads than cores (and under
            // ThreadSanitizer) a bare spin starves the threads still to come.
            ready.fetch_add(1);
            while (ready.load() < threads) std::this_thread::yield();
            if (t >= early) {
                while (!late_go.load()) std::this_thread::yield();
            }
            for (int r = 0; r < rounds; ++r) {
                const std::string message = "thread " + std::to_string(t) + " round " + std::to_string(r);
                results[static_cast<size_t>(t * rounds + r)] = wsevent_log_buf_write(5, "worker", message.c_str());
            }
        });
    }
    wait_for_first();
    late_go.store(true);
    for (auto &thread : pool) thread.join();
    return results;
}

// Sends from early + late threads through a FIFO node and checks that every
// record arrived whole and the node was opened once.
void check_records_from_threads(int early, int late) {
    const int reader = fifo_node();
    ASSERT_GE(reader, 0);
    constexpr int kRounds = 20;  // 32 threads stay well inside the pipe's 64 KiB
    const std::vector<int> results = send_from_threads(early, late, kRounds, [reader] {
        pollfd entry{reader, POLLIN, 0};
        ::poll(&entry, 1, -1);  // a record has gone out
    });
    std::set<std::string> expected;
    for (int t = 0; t < early + late; ++t) {
        for (int r = 0; r < kRounds; ++r) {
            const std::string message = "thread " + std::to_string(t) + " round " + std::to_string(r);
            expected.insert(message);
            EXPECT_EQ(results[static_cast<size_t>(t * kRounds + r)], static_cast<int>(9 + message.size()));
        }
    }
    std::vector<std::string> messages;
    ASSERT_TRUE(split_records(sandbox::drain(reader), &messages)) << "records interleaved";
    EXPECT_EQ(messages.size(), expected.size());
    EXPECT_EQ(std::set<std::string>(messages.begin(), messages.end()), expected);
    EXPECT_EQ(sandbox::descriptors_on(kNode).size(), 2u);  // the test's reader and the library's one
}

TEST(WseventsConcurrency, ManyThreadsSendingTheirFirstRecordAtOnceOpenTheDeviceOnce) {
    sandbox::run([] { check_records_from_threads(32, 0); });
}

TEST(WseventsConcurrency, ThreadsArrivingAfterTheDecisionTakeNoLockAndSeeTheDescriptor) {
    sandbox::run([] { check_records_from_threads(1, 31); });
}

TEST(WseventsConcurrency, ManyThreadsWithoutADeviceAllSeeMinusOne) {
    sandbox::run([] {
        sandbox::mount_tmpfs("/dev");
        for (const int result : send_from_threads(16, 0, 4, [] {})) EXPECT_EQ(result, -1);
    });
}

}  // namespace
