// The bench runs on one CPU, the least busy one it may use when it starts,
// so that a benchmark and its baseline are not moved between CPUs of
// different load halfway through. Benchmarks of several threads spread over
// every allowed CPU while they run.
#pragma once

#include <benchmark/benchmark.h>

namespace bench {

// Pins the calling thread (and the threads it starts) to the CPU with the
// most idle time over a short look at /proc/stat; returns it, or -1.
int pin_to_quietest_cpu();

// Setup and Teardown of multi-threaded benchmarks.
void allow_every_cpu(const benchmark::State &state);
void back_to_pinned_cpu(const benchmark::State &state);

}  // namespace bench
