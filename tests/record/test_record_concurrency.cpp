// Threads through the recording library: eight loggers and a poller beside
// a threshold setter. Every ">" has its "<", sequence numbers are unique
// and follow the file's order, and each thread's calls keep their order.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ardun_drv.h"
#include "memsw_state_driver.h"
#include "recording_fixture.h"
#include "sandbox.h"
#include "trace_calls.h"
#include "trace_show.h"

namespace {

constexpr int kLoggers = 8;
constexpr int kRecordsEach = 400;
constexpr int kThresholdChanges = 200;

TEST(RecordConcurrency, KeepsEveryThreadsCallsWholeAndInOrder) {
    sandbox::run([] {
        sandbox::mount_tmpfs("/dev");  // no kernel log: the records are dropped
        sandbox::make_dirs("/dev/pradix");
        ASSERT_TRUE(memsw_state_driver::start("/dev/pradix/memsw_state", memsw_state_driver::Emulation::kInterposed))
            << memsw_state_driver::reason();
        const std::string file = recording::record_to();
        void *handle = recording::load(ARDUN_RECORD_LIBRARY_PATH);
        ASSERT_NE(handle, nullptr);
        auto klogging = recording::symbol<decltype(::klogging)>(handle, "klogging");
        auto init = recording::symbol<decltype(memsw_state_event_init)>(handle, "memsw_state_event_init");
        auto poll = recording::symbol<decltype(poll_memsw_state_event)>(handle, "poll_memsw_state_event");
        auto set = recording::symbol<decltype(memsw_state_set_threshold)>(handle, "memsw_state_set_threshold");
        int64_t mem = 2048, swap = 512;
        const int fd = init(&mem, &swap);
        ASSERT_GE(fd, 0);

        std::atomic<bool> setting{true};
        std::vector<std::thread> threads;
        for (int t = 0; t < kLoggers; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < kRecordsEach; ++i) klogging(6, "ardun", "logger %d record %d", t, i);
            });
        }
        int polls = 0;
        std::thread poller([&] {
            unsigned char event[40];
            // At least one poll: on a busy machine the others may be done
            // before this thread first runs.
            do {
                memsw_state_driver::raise_event(std::string(40, 'e').data(), 40);
                poll(fd, event);
                ++polls;
            } while (setting.load());
        });
        for (int i = 0; i < kThresholdChanges; ++i) {
            int64_t m = 1000 + i, s = 500 + i;
            set(&m, &s);
        }
        for (std::thread &t : threads) t.join();
        setting.store(false);
        memsw_state_driver::raise_event(std::string(40, 'e').data(), 40);
        poller.join();

        const trace::Trace trace = recording::parsed(file);
        EXPECT_TRUE(trace::check(trace).empty()) << ::testing::PrintToString(trace::check(trace));
        const size_t calls = 1 + kLoggers * kRecordsEach + static_cast<size_t>(polls) + kThresholdChanges;
        EXPECT_EQ(trace.events.size(), 2 * calls);
        // Sequence numbers: unique, rising in file order, and one for each line.
        std::set<uint64_t> sequences;
        uint64_t last = 0;
        for (const trace::Event &e : trace.events) {
            EXPECT_GT(e.sequence, last);
            last = e.sequence;
            sequences.insert(e.sequence);
        }
        EXPECT_EQ(sequences.size(), trace.events.size());
        // Each logger's records in the order it made them, each entered then left.
        std::map<int64_t, std::vector<const trace::Event *>> by_thread;
        for (const trace::Event &e : trace.events) by_thread[e.thread].push_back(&e);
        EXPECT_EQ(by_thread.size(), static_cast<size_t>(kLoggers + 2));
        for (const auto &[thread, events] : by_thread) {
            int next = 0;
            for (size_t i = 0; i < events.size(); ++i) {
                EXPECT_EQ(events[i]->kind, i % 2 == 0 ? '>' : '<') << "thread " << thread << " event " << i;
                if (events[i]->name != "klogging" || events[i]->kind != '>') continue;
                const std::string message = *events[i]->field("message");
                const size_t at = message.find(" record ");
                ASSERT_NE(at, std::string::npos) << message;
                EXPECT_EQ(message.substr(at), " record " + std::to_string(next++) + "\"") << message;
            }
        }
    }, {.timeout_ms = 120000});
}

}  // namespace
