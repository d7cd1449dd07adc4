// Heap calls of the calling thread, counted while a HeapScope is open.
//
//   TEST(KloggingBudget, AllocatesNothing) {
//       sandbox::run([] {
//           sandbox::capture_kernel_log();
//           budget::HeapScope heap;
//           klogging(6, "ardun", "config %s to %d success\n", "x", 5);
//           EXPECT_EQ(heap.allocations(), 0u);
//       });
//   }
//
// The budget executable replaces malloc, calloc, realloc, reallocarray, free,
// posix_memalign, aligned_alloc, memalign, valloc, pvalloc and every form of
// operator new and delete; they hand the work to the C library's allocator
// and count for the thread that calls them, only while a scope of that thread
// is open (other threads and the code outside the scope are not counted).
// Open the scope after the test's own set-up and read it before gtest
// assertions that allocate. Scopes nest; the inner one counts alone until it
// closes. Not built with sanitizers, which replace the allocator themselves.
#pragma once

#include <cstddef>

namespace budget {

struct HeapCounts {
    size_t allocations = 0;  // calls that return new memory (realloc included)
    size_t releases = 0;     // free or delete of a non-null pointer
    size_t bytes = 0;        // bytes requested by those allocations
};

class HeapScope {
public:
    HeapScope();
    ~HeapScope();
    HeapScope(const HeapScope &) = delete;
    HeapScope &operator=(const HeapScope &) = delete;

    HeapCounts counts() const { return counts_; }
    size_t allocations() const { return counts_.allocations; }
    size_t releases() const { return counts_.releases; }

private:
    HeapCounts counts_;
    HeapCounts *outer_;
};

// While one is open, the C heap (malloc, calloc, realloc) refuses this
// thread's requests of exactly `size` bytes with ENOMEM, as an exhausted heap
// would; every other request is served. For the cases where the library must
// cope with a refused allocation.
class RefuseAllocations {
public:
    explicit RefuseAllocations(size_t size);
    ~RefuseAllocations();
    RefuseAllocations(const RefuseAllocations &) = delete;
    RefuseAllocations &operator=(const RefuseAllocations &) = delete;

    size_t refused() const { return refused_; }

private:
    friend bool refuses(size_t size);
    size_t size_;
    size_t refused_ = 0;
    RefuseAllocations *outer_;
};

}  // namespace budget
