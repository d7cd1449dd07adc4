// The counters themselves: they see what they should and nothing else.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "expect_syscalls.h"
#include "heap_counter.h"
#include "sandbox.h"

namespace {

// Keeps the compiler from folding an allocation and its release away.
template <typename T>
void keep(T *pointer) {
    // The empty assembly emits no instruction, but as far as the compiler knows it uses the
    // pointer and touches memory, so the block must really exist.
    asm volatile("" : : "r"(pointer) : "memory");
}

TEST(SyscallCounter, SeesEachCallBetweenTheMarkersInOrder) {
    sandbox::run([] {
        const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_SYSCALLS(
            [fd] {
                [[maybe_unused]] ssize_t n = ::write(fd, "a", 1);
                ::syscall(SYS_getpid);
                n = ::write(fd, "b", 1);
            },
            [](const budget::SyscallTrace &trace) {
                EXPECT_EQ(trace.calls, (std::vector<long>{SYS_write, SYS_getpid, SYS_write})) << trace.describe();
                EXPECT_EQ(trace.count(SYS_write), 2u);
                EXPECT_EQ(trace.describe(), "write, getpid, write");
            });
    });
}

// Also shows that the child's own work, its markers, stop and flushes, stays out of the count.
TEST(SyscallCounter, EmptyStretchMakesNoCall) {
    sandbox::run([] {
        EXPECT_SYSCALLS([] {}, {});
    });
}

TEST(SyscallCounter, MeasuredCodeSeesTheSandboxFixtures) {
    sandbox::run([] {
        sandbox::mount_tmpfs("/sys/block");
        sandbox::write_file("/sys/block/probe", "7");
        EXPECT_SYSCALLS([] { EXPECT_EQ(sandbox::read_file("/sys/block/probe"), "7"); },
                        [](const budget::SyscallTrace &trace) {
                            // Only the open and the close are pinned; the number of reads is left
                            // to read_file.
                            EXPECT_EQ(trace.count(SYS_openat), 1u) << trace.describe();
                            EXPECT_EQ(trace.count(SYS_close), 1u) << trace.describe();
                        });
    });
}

TEST(HeapCounter, CountsEachAllocatorEntryPoint) {
    budget::HeapScope heap;
    void *a = std::malloc(10);
    keep(a);
    void *b = std::calloc(2, 8);
    keep(b);
    // Counted as one allocation of the full new size, 100 and not the 90 added, and not as a
    // release of the old block.
    a = std::realloc(a, 100);
    keep(a);
    void *c = nullptr;
    ASSERT_EQ(::posix_memalign(&c, 64, 32), 0);
    keep(c);
    void *d = std::aligned_alloc(64, 64);
    keep(d);
    std::free(a);
    std::free(b);
    std::free(c);
    std::free(d);
    // Freeing null is not counted, so five calls of free give four releases.
    std::free(nullptr);
    const budget::HeapCounts counts = heap.counts();
    EXPECT_EQ(counts.allocations, 5u);
    EXPECT_EQ(counts.releases, 4u);
    // 222 bytes in all: calloc counts 2 times 8, and posix_memalign the 32 asked for, not its
    // alignment of 64.
    EXPECT_EQ(counts.bytes, 10u + 16u + 100u + 32u + 64u);
}

TEST(HeapCounter, CountsOperatorNewAndStandardContainers) {
    budget::HeapScope heap;
    auto *number = new int(5);
    keep(number);
    delete number;
    // Two blocks: 100 characters do not fit inside the string object, so they get a block of their
    // own; reset releases both.
    auto text = std::make_unique<std::string>(100, 'x');
    keep(text.get());
    text.reset();
    EXPECT_EQ(heap.allocations(), 3u);  // the int, the string object, its characters
    EXPECT_EQ(heap.releases(), 3u);
}

TEST(HeapCounter, CountsOnlyInsideTheScopeAndOnlyItsThread) {
    // Allocated before the scope opens and freed after it closes, so neither call is counted.
    void *before = std::malloc(8);
    keep(before);
    budget::HeapCounts inner;
    {
        budget::HeapScope heap;
        std::thread other([] {
            void *elsewhere = std::malloc(8);
            keep(elsewhere);
            std::free(elsewhere);
        });
        // Starting a thread may allocate on this thread, so the count so far is the baseline, not
        // zero.
        const size_t after_start = heap.allocations();  // the thread's own start-up
        other.join();
        const size_t after_join = heap.allocations();
        EXPECT_EQ(after_join, after_start) << "the other thread's malloc was counted here";
        {
            budget::HeapScope nested;
            void *one = std::malloc(1);
            keep(one);
            std::free(one);
            // Copied out while the nested scope still exists, to be checked after both have
            // closed.
            inner = nested.counts();
        }
        EXPECT_EQ(heap.allocations(), after_join) << "the nested scope's allocation leaked outwards";
    }
    EXPECT_EQ(inner.allocations, 1u);
    std::free(before);
}

}  // namespace
