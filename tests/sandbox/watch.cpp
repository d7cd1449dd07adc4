/*
 * Lets a process look at itself: /proc/self shows where its threads block and what its descriptors
 * are open on, and a handler counts the signals it gets. wait_until is the polling loop under the
 * FIFO writer, the wait_in_ functions and SignalCounter::wait_beyond, so each of them gives up
 * after its time-out. Deliveries reach SignalCounter through one process-wide array, which its
 * constructor resets.
 */
#include "watch.h"

#include <android/log.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>

#include "sandbox.h"

namespace sandbox {
namespace {

// A handler is told nothing but the signal number, so the counts live here rather than in
// SignalCounter; atomics let it count on one thread while a test reads on another.
std::array<std::atomic<int>, NSIG> g_deliveries{};  // by signal number

void count_delivery(int signal_number) { g_deliveries[static_cast<size_t>(signal_number)].fetch_add(1); }

// The file begins with the call's number while the thread is blocked in one, and reads "running"
// otherwise; that, or a thread that is gone, gives -1.
long syscall_of(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    // A failed extraction stores 0, which is itself a call number, so the stream's state decides.
    return (in >> number) ? number : -1;
}

bool in_poll(long number) {
#ifdef SYS_poll
    // Newer architectures such as arm64 have no poll call, and poll(2) goes through ppoll there.
    if (number == SYS_poll) return true;
#endif
    return number == SYS_ppoll;
}

}  // namespace

std::string case_name(const std::string &words) {
    std::string name;
    bool word_start = true;
    for (const char c : words) {
        // The cast matters: isalnum and toupper are undefined for a negative char.
        if (std::isalnum(static_cast<unsigned char>(c)) == 0) {
            word_start = true;
            continue;
        }
        name += word_start ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
        word_start = false;
    }
    return name;
}

// The condition is tested before the clock, so it runs at least once even with a time-out of 0.
bool wait_until(const std::function<bool()> &condition, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        ::usleep(1000);
    }
    return true;
}

std::thread trickle(const std::string &path, const std::string &content, int timeout_ms) {
    // Copies are captured because the thread may outlive the caller's strings.
    return std::thread([path, content, timeout_ms] {
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        ::pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
        int fd = -1;  // a non-blocking open succeeds once a reader is there
        if (!wait_until([&] { return (fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; },
                        timeout_ms)) {
            ADD_FAILURE() << "nobody opened " << path << " for reading within " << timeout_ms << " ms";
            return;
        }
        ::fcntl(fd, F_SETFL, 0);
        // Seven bytes go out as 3, 3 and 1. Writes this small are atomic on a pipe, so a fixed
        // step skips nothing.
        for (size_t at = 0; at < content.size(); at += 3) {
            if (::write(fd, content.data() + at, std::min<size_t>(3, content.size() - at)) <= 0) break;
            ::usleep(100);
        }
        ::close(fd);
    });
}

std::string kinfo(const std::string &message) { return "<6>ardun: " + message; }
std::string kerror(const std::string &message) { return "<3>ardun: " + message; }

std::vector<int> descriptors_on(const std::string &path) {
    std::vector<int> fds;
    for (int fd = 0; fd < 1024; ++fd) {
        char link[64], target[256];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        const ssize_t n = ::readlink(link, target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<size_t>(n)) == path) fds.push_back(fd);
    }
    return fds;
}

bool can_see_blocked_threads(std::string *why_not) {
    if (const char *name = emulator()) {
        *why_not = std::string("runs under ") + name + ", where a thread's /proc syscall file shows the emulator's own calls";
        return false;
    }
    if (::access("/proc/thread-self/syscall", R_OK) != 0) {
        *why_not = "no /proc/<tid>/syscall here to see a thread block";
        return false;
    }
    return true;
}

bool wait_in_writev(const std::atomic<pid_t> &tid, int timeout_ms) {
    // A tid of 0 means that the watched thread has not published its id yet.
    return wait_until([&] { return tid.load() != 0 && syscall_of(tid.load()) == SYS_writev; }, timeout_ms);
}

bool wait_in_poll(const std::atomic<pid_t> &tid, int timeout_ms) {
    return wait_until([&] { return tid.load() != 0 && in_poll(syscall_of(tid.load())); }, timeout_ms);
}

SignalCounter::SignalCounter(int signal_number) : signal_number_(signal_number) {
    // Reset before the handler is installed, so that no delivery to it is wiped out.
    g_deliveries[static_cast<size_t>(signal_number)].store(0);
    struct sigaction action {};
    action.sa_handler = count_delivery;  // no SA_RESTART
    EXPECT_EQ(::sigaction(signal_number, &action, nullptr), 0) << std::strerror(errno);
}

int SignalCounter::count() const { return g_deliveries[static_cast<size_t>(signal_number_)].load(); }

// Take `seen` from count() before causing the signal, or a delivery may already be in it.
bool SignalCounter::wait_beyond(int seen, int timeout_ms) const {
    return wait_until([&] { return count() > seen; }, timeout_ms);
}

void withhold_capabilities(std::initializer_list<int> capabilities) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    ASSERT_EQ(::syscall(SYS_capget, &header, data), 0) << std::strerror(errno);
    // Starting from the permitted set gives back what an earlier call withheld, unless it is
    // listed again.
    data[0].effective = data[0].permitted;
    data[1].effective = data[1].permitted;
    // Version 3 splits the set into two 32-bit words: capability 34 is bit 2 of data[1].
    for (const int capability : capabilities) data[capability / 32].effective &= ~(1u << (capability % 32));
    ASSERT_EQ(::syscall(SYS_capset, &header, data), 0) << std::strerror(errno);
}

void quiet_android_log() {
    __android_log_set_logger([](const __android_logger_data *, const char *) {});
}

}  // namespace sandbox
