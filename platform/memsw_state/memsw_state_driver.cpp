/*
 * Models the driver around one State in a shared mapping: start makes the FIFO, records its device
 * and inode, optionally forks the supervisor and publishes the State last. The ioctl defined at
 * the end catches the process's calls and passes matching ones to serve, which moves a threshold
 * between the State and the caller through CallerMemory and logs the request. A successful set may
 * then raise an event, written to the FIFO's write end and to the journal. The setters and getters
 * for thresholds, levels and answers work on that State, so they belong between start and stop.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "driver_state.h"
#include "support/descriptor.h"

#define MEMSW_STATE_EXPORT __attribute__((visibility("default")))

namespace memsw_state_driver {
namespace {

// Null while no driver runs; ioctl then hands every call to the kernel.
std::atomic<State *> g_state{nullptr};
int g_writer_fd = -1;
int g_event_journal = -1;
pid_t g_supervisor = -1;
std::string g_reason;

// For requests served in the caller's own process, where the address can be used directly. Address
// 0 is turned away, which serve reports as -EFAULT.
struct OwnMemory final : CallerMemory {
    bool read(uint64_t address, int64_t *value) override {
        if (address == 0) return false;
        std::memcpy(value, reinterpret_cast<const void *>(address), sizeof *value);
        return true;
    }
    bool write(uint64_t address, int64_t value) override {
        if (address == 0) return false;
        std::memcpy(reinterpret_cast<void *>(address), &value, sizeof value);
        return true;
    }
};

void record(State &state, const Request &request) {
    // The counter goes on rising after the log is full, so later requests are counted but not
    // stored and the oldest stay. requests() clamps the count for that reason.
    const size_t index = state.request_count.fetch_add(1);
    if (index < kRequestLogSize) state.log[index] = request;
}

bool is_node(const State &state, int fd) {
    // Compares identity rather than path, so a descriptor matches however the FIFO was opened. A
    // bad descriptor gives false, and the kernel then reports the error.
    struct stat status;
    return ::fstat(fd, &status) == 0 && status.st_dev == state.node_device && status.st_ino == state.node_inode;
}

State *new_state(Emulation how) {
    // MAP_SHARED keeps one State across the fork: what the supervisor stores or logs is seen by
    // the test's process. A private mapping would split into two copies.
    void *memory = ::mmap(nullptr, sizeof(State), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return nullptr;
    State *state = new (memory) State{};
    state->emulation = how;
    return state;
}

bool fail(const std::string &why) {
    g_reason = why + ": " + std::strerror(errno);
    return false;
}

// A FIFO at path, made unless one stands there.
bool make_node(const std::string &path) {
    if (::mkfifo(path.c_str(), 0640) == 0) return true;
    struct stat status;
    // lstat, so a symbolic link at path is refused even when it leads to a FIFO.
    return errno == EEXIST && ::lstat(path.c_str(), &status) == 0 && S_ISFIFO(status.st_mode);
}

void journal_event(int kind, int64_t level, int64_t threshold) {
    if (g_event_journal < 0) return;
    char line[160];
    const int n = std::snprintf(line, sizeof line, "memsw_state raised a %s event: %lld MiB %s, threshold %lld\n",
                                kind == 1 ? "memory" : "swap", static_cast<long long>(level),
                                kind == 1 ? "available" : "swap free", static_cast<long long>(threshold));
    if (n > 0 && ::write(g_event_journal, line, static_cast<size_t>(n)) < 0) {
        // a journal that takes no more loses the line; the event stands
    }
}

// After a set request: the first threshold above the level the driver sees
// raises an event of its kind.
void raise_at_level(State &state, unsigned long number) {
    const unsigned command = static_cast<unsigned>(number);
    if (!state.levels_known.load() || (command != kSetMemThreshold && command != kSetSwapThreshold)) return;
    const int index = command == kSetMemThreshold ? 0 : 1;
    const int64_t threshold = state.thresholds[index].load();
    const int64_t level = state.levels[index].load();
    // The exchange stands last so that the flag is taken only when an event is due. With level
    // 300, threshold 500 raises one and threshold 300 does not. Nothing here clears the flag, so a
    // later set of the same kind stays quiet.
    if (threshold <= 0 || level >= threshold || state.raised[index].exchange(true)) return;
    // 40 / 8 gives the five values. The pre-increment makes the first sequence number 1.
    const int64_t record[kEventSize / sizeof(int64_t)] = {index + 1, level, threshold, ++state.events, 0};
    raise_event(record, sizeof record);
    journal_event(index + 1, level, threshold);
}

}  // namespace

int serve(State &state, unsigned long number, uint64_t address, CallerMemory &memory) {
    // The caller must have checked that number is one of the four. 0xAE13 gives index 2: threshold
    // 2 / 2 = 1 (swap), and even, so a get; 0xAE12 gives 1: threshold 0 (memory), a set.
    const unsigned index = static_cast<unsigned>(number) - kGetMemThreshold;
    const int answer = state.answers[index].load();
    const unsigned long command = static_cast<unsigned>(number);
    // A refusal comes before any copy, so neither the caller's memory nor the threshold changes.
    if (answer < 0) {
        record(state, {command, 0, answer});
        return answer;
    }
    std::atomic<int64_t> &threshold = state.thresholds[index / 2];
    const bool is_get = index % 2 == 0;
    int64_t value = is_get ? threshold.load() : 0;
    const bool copied = is_get ? memory.write(address, value) : memory.read(address, &value);
    if (!copied) {
        record(state, {command, 0, -EFAULT});
        return -EFAULT;
    }
    // Stored only after the copy succeeded; a set with an unreadable address keeps the old
    // threshold.
    if (!is_get) threshold.store(value);
    record(state, {command, value, answer});
    return answer;
}

MEMSW_STATE_EXPORT bool start(const std::string &path, Emulation how) {
    g_reason.clear();
    if (g_state.load() != nullptr) return fail("a driver is already running");
    if (!make_node(path)) return fail("mkfifo " + path);
    // O_RDWR opens a FIFO at once on Linux, where a write-only non-blocking open fails until a
    // reader exists. O_NONBLOCK also makes a write to a full FIFO fail instead of waiting.
    g_writer_fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (g_writer_fd < 0) return fail("open " + path);
    State *state = new_state(how);
    if (state == nullptr) return fail("mmap");
    struct stat status;
    ::fstat(g_writer_fd, &status);
    // Taken from the open descriptor and stored before the supervisor starts, since both
    // emulations recognise the node by this pair.
    state->node_device = status.st_dev;
    state->node_inode = status.st_ino;
    if (how == Emulation::kSeccomp) {
        g_supervisor = start_seccomp_supervisor(state, &g_reason);
        if (g_supervisor < 0) {
            ::munmap(state, sizeof(State));
            return false;
        }
    }
    // Published last, so ioctl never meets a State without its node identity.
    g_state.store(state);
    return true;
}

MEMSW_STATE_EXPORT const std::string &reason() { return g_reason; }

MEMSW_STATE_EXPORT void stop() {
    if (g_supervisor > 0) {
        ::kill(g_supervisor, SIGKILL);
        ::waitpid(g_supervisor, nullptr, 0);
        g_supervisor = -1;
    }
    hang_up();
    g_event_journal = -1;
    // The exchange leaves null behind, so a second stop unmaps nothing.
    if (State *state = g_state.exchange(nullptr)) ::munmap(state, sizeof(State));
}

// Needs a running driver, as g_state is used unchecked. Raises no event by itself; only a set
// request compares threshold and level.
MEMSW_STATE_EXPORT void set_thresholds(int64_t mem, int64_t swap) {
    g_state.load()->thresholds[0].store(mem);
    g_state.load()->thresholds[1].store(swap);
}

MEMSW_STATE_EXPORT void set_levels(int64_t available_mb, int64_t swap_free_mb) {
    g_state.load()->levels[0].store(available_mb);
    g_state.load()->levels[1].store(swap_free_mb);
    // Set after both levels, so that raise_at_level, once it sees the flag, finds both values in
    // place.
    g_state.load()->levels_known.store(true);
}

MEMSW_STATE_EXPORT void journal_events_to(int fd) { g_event_journal = fd; }

MEMSW_STATE_EXPORT int64_t mem_threshold() { return g_state.load()->thresholds[0].load(); }
MEMSW_STATE_EXPORT int64_t swap_threshold() { return g_state.load()->thresholds[1].load(); }

MEMSW_STATE_EXPORT void answer(unsigned long number, int result) {
    // Uses the same index as serve: 0xAE11 is slot 0, 0xAE14 slot 3. Other numbers are ignored.
    if (is_driver_request(number)) g_state.load()->answers[number - kGetMemThreshold].store(result);
}

MEMSW_STATE_EXPORT std::vector<Request> requests() {
    const State &state = *g_state.load();
    const size_t count = std::min(state.request_count.load(), kRequestLogSize);
    return std::vector<Request>(state.log, state.log + count);
}

MEMSW_STATE_EXPORT bool raise_event(const void *bytes, size_t size) {
    // A 40-byte event is below PIPE_BUF, so it enters the FIFO whole or not at all.
    return g_writer_fd >= 0 && ::write(g_writer_fd, bytes, size) == static_cast<ssize_t>(size);
}

MEMSW_STATE_EXPORT void hang_up() {
    support::close_descriptor(g_writer_fd);
}

}  // namespace memsw_state_driver

// Every ioctl of the process passes here; only the driver's requests on the
// node are answered in-process, and only in the interposed emulation.
extern "C" MEMSW_STATE_EXPORT int ioctl(int fd, unsigned long request, ...) noexcept {
    using namespace memsw_state_driver;
    va_list args;
    va_start(args, request);
    void *argument = va_arg(args, void *);
    va_end(args);
    State *state = g_state.load();
    // In the seccomp emulation the call must go on to the kernel, where the filter stops it.
    // is_node comes last, so its fstat is spent only on the driver's request numbers.
    if (state != nullptr && state->emulation == Emulation::kInterposed && is_driver_request(request) &&
        is_node(*state, fd)) {
        OwnMemory memory;
        const int result = serve(*state, request, reinterpret_cast<uint64_t>(argument), memory);
        if (result < 0) {
            // serve answers in the kernel's manner, -errno; callers of ioctl expect -1 with errno
            // set.
            errno = -result;
            return -1;
        }
        raise_at_level(*state, request);
        return result;
    }
    // The raw system call, because calling ioctl by name would come back into this function.
    return static_cast<int>(::syscall(SYS_ioctl, fd, request, argument));
}
