// What one benchmark iteration costs besides time: system calls (a perf
// counter on the raw_syscalls:sys_enter tracepoint, this thread only, which
// exists only while a run is counted, never in a timed round) and
// heap allocations (the budget tests' counting allocator, linked into the
// bench). Google Benchmark runs every benchmark once more, for
// min(16, iterations) iterations on one thread, between Start and Stop.
// Within that run only the timed stretches count: the timer reads the
// thread's CPU clock where it starts and where it stops, and the bench's own
// clock_gettime switches the counters on and off there. Set-up before the
// loop and the parts a benchmark pauses are left out.
#pragma once

#include <benchmark/benchmark.h>

#include <optional>
#include <vector>

namespace bench {

struct Costs {
    long long syscalls = -1;     // in the timed stretches; -1 when not counted
    long long allocations = -1;  // likewise
};

class CostCounter : public benchmark::MemoryManager {
public:
    CostCounter();
    ~CostCounter() override;
    CostCounter(const CostCounter &) = delete;
    CostCounter &operator=(const CostCounter &) = delete;
    void Start() override;
    void Stop(Result &result) override;
    void Stop(Result *result) override { Stop(*result); }

    // The costs of the run with this stamp. Stop stamps each run (1, 2, ...)
    // as its allocation count, since a report carries only that, divided by
    // the run's iterations, safely: Google Benchmark may free a result before
    // its report and reuse its address.
    std::optional<Costs> costs(long long stamp) const;
    const char *syscalls_unavailable() const { return why_not_; }

    // Called by the CPU-clock reads of the timer while a run is counted.
    void timer_read_begins();
    void timer_read_ends();

private:
    void open_counter();
    void close_counter();

    long tracepoint_id_ = -1;
    int perf_fd_ = -1;  // open only between Start and Stop
    const char *why_not_ = nullptr;
    bool timed_ = false;  // inside a timed stretch
    long long stretches_ = 0;
    Costs run_;
    std::vector<Costs> runs_;  // by stamp - 1
};

}  // namespace bench
