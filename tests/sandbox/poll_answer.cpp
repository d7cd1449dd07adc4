// A poll(2) of the test program's own, which stands before the C library's
// for the library under test as well. Until answer_polls_at_once() it is the
// C library's poll; this object is linked only into programs that call it.
#include <dlfcn.h>
#include <poll.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "watch.h"

namespace {

using Poll = int (*)(pollfd *, nfds_t, int);

std::atomic<bool> g_answer_at_once{false};
std::mutex g_timeouts_lock;
std::vector<int> g_timeouts;

Poll c_library_poll() {
    static const Poll next = reinterpret_cast<Poll>(::dlsym(RTLD_NEXT, "poll"));
    return next;
}

}  // namespace

namespace sandbox {

void answer_polls_at_once() { g_answer_at_once.store(true); }

std::vector<int> poll_timeouts() {
    const std::lock_guard<std::mutex> hold(g_timeouts_lock);
    return g_timeouts;
}

}  // namespace sandbox

extern "C" int poll(pollfd *fds, nfds_t count, int timeout_ms) {
    if (!g_answer_at_once.load()) return c_library_poll()(fds, count, timeout_ms);
    const std::lock_guard<std::mutex> hold(g_timeouts_lock);
    g_timeouts.push_back(timeout_ms);
    return 0;
}
