// One statement for a system-call budget: trace a call, skip where tracing
// is unavailable, and judge the trace.
//
//   EXPECT_SYSCALLS([] { klogging(6, "ardun", "next\n"); }, {SYS_write});
//   EXPECT_SYSCALLS(record, [](const budget::SyscallTrace &trace) {
//       EXPECT_EQ(trace.count(SYS_openat), 1u) << trace.describe();
//   });
//
// The expectation is either the whole record of calls, in order, or a check
// that gets the trace (for budgets that bound counts or fix only a part of
// the record). Where ptrace cannot be used, the calling test is skipped with
// the reason and nothing after the statement runs, so a statement after it
// may rely on the measured call having been traced. A failure names the
// line of the statement.
#pragma once

#include <gtest/gtest.h>

#include <concepts>
#include <utility>
#include <vector>

#include "syscall_counter.h"

namespace budget {

// The whole record: every call, in order, and no other.
inline void expect_trace(const SyscallTrace &trace, const std::vector<long> &calls) {
    EXPECT_EQ(trace.calls, calls) << trace.describe();
}

template <typename Check>
    requires std::invocable<Check, const SyscallTrace &>
void expect_trace(const SyscallTrace &trace, Check &&check) {
    std::forward<Check>(check)(trace);
}

}  // namespace budget

// A macro, not a function: GTEST_SKIP must return from the calling body.
// The expectation is the variadic part, so that a braced record's commas
// need no parentheses.
#define EXPECT_SYSCALLS(measured, ...)                                                   \
    do {                                                                                 \
        const ::budget::SyscallTrace budget_trace_ = ::budget::trace_syscalls(measured); \
        if (!budget_trace_.traced) GTEST_SKIP() << budget_trace_.why_not;                \
        const ::testing::ScopedTrace budget_scope_(__FILE__, __LINE__, "system calls traced here"); \
        ::budget::expect_trace(budget_trace_, __VA_ARGS__);                              \
    } while (false)
