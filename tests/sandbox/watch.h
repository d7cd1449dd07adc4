// What tests watch the library do from inside the sandboxed child: its
// kernel-log records, its descriptors, its threads blocked in a system call,
// the signals that reached them. Also the credentials and quiet channels
// such tests set up.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

namespace sandbox {

// A kernel-log record of the library's: level 6 (progress) or 3 (failure), tag "ardun".
std::string kinfo(const std::string &message);
std::string kerror(const std::string &message);

// Descriptors of this process open on path (as /proc/self/fd shows them).
std::vector<int> descriptors_on(const std::string &path);

// Polls condition every millisecond until it holds (true) or timeout_ms pass (false).
bool wait_until(const std::function<bool()> &condition, int timeout_ms = 5000);

// Whether /proc/<tid>/syscall can show where a thread blocks; the reason in
// why_not when it cannot (under emulation it shows the emulator's own calls).
bool can_see_blocked_threads(std::string *why_not);

// Waits until thread tid of this process sits in writev(2) (or poll(2),
// ppoll(2)); false when it is not there within timeout_ms: the caller
// reports what the library did instead of waiting for the sandbox's kill.
bool wait_in_writev(const std::atomic<pid_t> &tid, int timeout_ms = 5000);
bool wait_in_poll(const std::atomic<pid_t> &tid, int timeout_ms = 5000);

// Counts deliveries of one signal, handled without SA_RESTART (so that a
// blocked call returns EINTR). One counter per signal number at a time.
class SignalCounter {
public:
    explicit SignalCounter(int signal_number);
    int count() const;
    // Waits (bounded) until more than `seen` deliveries have been counted.
    bool wait_beyond(int seen, int timeout_ms = 5000) const;

private:
    int signal_number_;
};

// Writes content into the FIFO at path a few bytes at a time, so that the
// reader's reads come back short. The writer waits at most timeout_ms for a
// reader, stops when the reader goes away (SIGPIPE is blocked in its thread,
// so an early close ends only the writer), and closes its end when done.
// Join it before the FIFO goes.
std::thread trickle(const std::string &path, const std::string &content, int timeout_ms = 5000);

// Takes capabilities out of the effective set (the permitted ones stay), so
// that permission bits and ownership apply to this root process.
void withhold_capabilities(std::initializer_list<int> capabilities);

// Drops every Android-log record of this process (tests that look at other things).
void quiet_android_log();

// From now on, poll(2) calls of this process answer 0 at once (a time-out)
// without waiting, and each call's time-out is kept for poll_timeouts().
void answer_polls_at_once();
std::vector<int> poll_timeouts();

// A table row's description as a test name: "a prefix of 512 bytes" gives
// "APrefixOf512Bytes".
std::string case_name(const std::string &words);

}  // namespace sandbox
