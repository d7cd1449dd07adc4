#include "costs.h"

#include "instructions.h"
#include "support/descriptor.h"

#include <dlfcn.h>
#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#ifdef ARDUN_BENCH_HEAP
#include "heap_counter.h"
#endif

namespace bench {
namespace {

using ClockGettime = int (*)(clockid_t, timespec *);

constinit std::atomic<ClockGettime> g_real_clock_gettime{nullptr};
// The counter whose run is being counted, and the thread running it.
constinit std::atomic<CostCounter *> g_counting{nullptr};
constinit thread_local bool t_counted_thread = false;

// The tracepoint's id, from tracefs (mounted here, in the bench's own mount
// namespace, where the host has not mounted it); -1 when there is none.
long sys_enter_id() {
    for (const char *root : {"/sys/kernel/tracing", "/sys/kernel/debug/tracing"}) {
        char path[128];
        std::snprintf(path, sizeof path, "%s/events/raw_syscalls/sys_enter/id", root);
        FILE *file = std::fopen(path, "r");
        if (file == nullptr && ::mount("nodev", root, "tracefs", 0, nullptr) == 0) file = std::fopen(path, "r");
        if (file == nullptr) continue;
        long id = -1;
        if (std::fscanf(file, "%ld", &id) != 1) id = -1;
        std::fclose(file);
        if (id >= 0) return id;
    }
    return -1;
}

#ifdef ARDUN_BENCH_HEAP
std::optional<budget::HeapScope> &heap_scope() {
    static std::optional<budget::HeapScope> scope;
    return scope;
}
#endif

}  // namespace

CostCounter::CostCounter() {
    g_real_clock_gettime.store(reinterpret_cast<ClockGettime>(::dlsym(RTLD_NEXT, "clock_gettime")));
    tracepoint_id_ = sys_enter_id();
    if (tracepoint_id_ < 0) {
        why_not_ = "no raw_syscalls tracepoint (tracefs)";
        return;
    }
    // Proves the event can be had; it is opened again for each counted run.
    open_counter();
    if (perf_fd_ < 0) why_not_ = "perf_event_open refused";
    close_counter();
}

CostCounter::~CostCounter() { close_counter(); }

// While a perf event on the system-call tracepoint exists, every system
// call of the machine takes the kernel's tracing path, baselines included,
// which would flatter every ratio. So the event lives only within a counted
// run (Start to Stop) and never while a round is timed.
void CostCounter::open_counter() {
    if (tracepoint_id_ < 0) return;
    perf_event_attr attr{};
    attr.type = PERF_TYPE_TRACEPOINT;
    attr.size = sizeof attr;
    attr.config = static_cast<unsigned long long>(tracepoint_id_);
    attr.disabled = 1;
    perf_fd_ = static_cast<int>(::syscall(SYS_perf_event_open, &attr, 0, -1, -1, PERF_FLAG_FD_CLOEXEC));
}

void CostCounter::close_counter() {
    support::close_descriptor(perf_fd_);
}

void CostCounter::Start() {
    run_ = Costs{};
    if (why_not_ == nullptr) open_counter();
    if (perf_fd_ >= 0) run_.syscalls = 0;
#ifdef ARDUN_BENCH_HEAP
    run_.allocations = 0;
#endif
    timed_ = false;
    stretches_ = 0;
    t_counted_thread = true;
    g_counting.store(this);
}

void CostCounter::Stop(Result &result) {
    g_counting.store(nullptr);
    t_counted_thread = false;
    if (perf_fd_ >= 0) {
        long long count = 0;
        const bool read = ::read(perf_fd_, &count, sizeof count) == static_cast<ssize_t>(sizeof count);
        run_.syscalls = read && count >= stretches_ ? count - stretches_ : -1;
    }
    close_counter();
    runs_.push_back(run_);
    result.num_allocs = static_cast<int64_t>(runs_.size());
    instructions::run_ends(result.num_allocs);
}

// The timer reads the clock right after a stretch starts and right before
// it ends; the counters run in between.
void CostCounter::timer_read_begins() {
    if (!timed_) return;
    instructions::stretch_ends();
    if (perf_fd_ >= 0) {
        ::ioctl(perf_fd_, PERF_EVENT_IOC_DISABLE, 0);
        ++stretches_;  // the counter sees this ioctl's own entry
    }
#ifdef ARDUN_BENCH_HEAP
    run_.allocations += static_cast<long long>(heap_scope()->allocations());
    heap_scope().reset();
#endif
}

void CostCounter::timer_read_ends() {
    timed_ = !timed_;
    if (!timed_) return;
#ifdef ARDUN_BENCH_HEAP
    heap_scope().emplace();
#endif
    if (perf_fd_ >= 0) ::ioctl(perf_fd_, PERF_EVENT_IOC_ENABLE, 0);
    instructions::stretch_begins();
}

std::optional<Costs> CostCounter::costs(long long stamp) const {
    if (stamp < 1 || stamp > static_cast<long long>(runs_.size())) return std::nullopt;
    return runs_[static_cast<size_t>(stamp - 1)];
}

}  // namespace bench

// Google Benchmark's timer reads the thread's CPU time through this entry
// point when a timed stretch starts and when it stops.
extern "C" int clock_gettime(clockid_t clock, timespec *time) {
    bench::CostCounter *counter = clock == CLOCK_THREAD_CPUTIME_ID && bench::t_counted_thread
                                      ? bench::g_counting.load()
                                      : nullptr;
    if (counter != nullptr) counter->timer_read_begins();
    const bench::ClockGettime real = bench::g_real_clock_gettime.load();
    const int result = real != nullptr ? real(clock, time) : static_cast<int>(::syscall(SYS_clock_gettime, clock, time));
    if (counter != nullptr) counter->timer_read_ends();
    return result;
}
