// The allocator entry points of the budget executable. Each forwards to the
// C library's own allocator (glibc exports it under __libc_*), so that the
// counting needs no dlsym, which would allocate itself.
#include "heap_counter.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <new>

extern "C" {
// The definitions below take the public names malloc, free and so on, so forwarding to those names
// would recurse. These declarations reach the C library's allocator directly.
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *pointer, size_t size);
void __libc_free(void *pointer);
void *__libc_memalign(size_t alignment, size_t size);
void *__libc_valloc(size_t size);
void *__libc_pvalloc(size_t size);
}

namespace budget {
namespace {

// Null means no scope is open on this thread, and then nothing is counted or refused. Being
// thread-local, a scope sees only its own thread's calls. constinit rules out run-time
// initialisation, so an allocation made before any static constructor has run already finds valid
// nulls.
constinit thread_local HeapCounts *t_counts = nullptr;
constinit thread_local RefuseAllocations *t_refusal = nullptr;

// Runs before the request is forwarded, so the counts hold requests and requested bytes, even
// where the C library then returns null.
void note_allocation(size_t size) {
    if (HeapCounts *counts = t_counts) {
        counts->allocations++;
        counts->bytes += size;
    }
}

// Freeing null releases nothing and is not counted.
void note_release(void *pointer) {
    if (HeapCounts *counts = t_counts; counts != nullptr && pointer != nullptr) counts->releases++;
}

// Accepts what posix_memalign must: a power of two that is a multiple of the pointer size. With
// 8-byte pointers 16 passes, 24 fails the bit test (24 & 23 is 16), and 4 fails the remainder
// test.
bool valid_alignment(size_t alignment) {
    return alignment != 0 && (alignment & (alignment - 1)) == 0 && alignment % sizeof(void *) == 0;
}

}  // namespace

// Scopes nest as a stack: outer_ saves the previous pointer before the body replaces it, and the
// destructor puts it back. While an inner scope lives, the outer one counts nothing. Scopes must
// end in reverse order, on the thread that opened them.
HeapScope::HeapScope() : outer_(t_counts) { t_counts = &counts_; }
HeapScope::~HeapScope() { t_counts = outer_; }

RefuseAllocations::RefuseAllocations(size_t size) : size_(size), outer_(t_refusal) { t_refusal = this; }
RefuseAllocations::~RefuseAllocations() { t_refusal = outer_; }

// Only the innermost refusal is asked, and only an exact size matches: with 64 set, 63 and 65
// pass. errno is set as a failing malloc would set it.
bool refuses(size_t size) {
    RefuseAllocations *refusal = t_refusal;
    if (refusal == nullptr || refusal->size_ != size) return false;
    refusal->refused_++;
    errno = ENOMEM;
    return true;
}

}  // namespace budget

using budget::note_allocation;
using budget::note_release;
using budget::refuses;

extern "C" {

void *malloc(size_t size) {
    // Refusal comes before counting, so a refused request appears in refused_ but not in the
    // allocation counts.
    if (refuses(size)) return nullptr;
    note_allocation(size);
    return __libc_malloc(size);
}

void *calloc(size_t count, size_t size) {
    if (refuses(count * size)) return nullptr;
    note_allocation(count * size);
    return __libc_calloc(count, size);
}

// Counts as one allocation of the whole new size, with no release for the old block. When refused,
// the old block stays valid and still belongs to the caller.
void *realloc(void *pointer, size_t size) {
    if (refuses(size)) return nullptr;
    note_allocation(size);
    return __libc_realloc(pointer, size);
}

void *reallocarray(void *pointer, size_t count, size_t size) {
    size_t total = 0;
    if (__builtin_mul_overflow(count, size, &total)) {
        errno = ENOMEM;
        return nullptr;
    }
    // Goes through the realloc above, which does the refusing and counting, so the call is counted
    // once.
    return realloc(pointer, total);
}

void free(void *pointer) {
    note_release(pointer);
    __libc_free(pointer);
}

// Refusals are not consulted here, so an aligned request is counted whatever its size.
void *memalign(size_t alignment, size_t size) {
    note_allocation(size);
    return __libc_memalign(alignment, size);
}

void *aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }

// Reports errors through its result, and writes *out only on success. A bad alignment returns
// before anything is counted.
int posix_memalign(void **out, size_t alignment, size_t size) {
    if (!budget::valid_alignment(alignment)) return EINVAL;
    void *pointer = memalign(alignment, size);
    if (pointer == nullptr) return ENOMEM;
    *out = pointer;
    return 0;
}

void *valloc(size_t size) {
    note_allocation(size);
    return __libc_valloc(size);
}

void *pvalloc(size_t size) {
    note_allocation(size);
    return __libc_pvalloc(size);
}

}  // extern "C"

namespace {

// operator new must return a non-null pointer even for size 0, so one byte is requested, and
// counted as one. The malloc called is the one above.
void *allocate(size_t size) {
    void *pointer = malloc(size != 0 ? size : 1);
    if (pointer == nullptr) throw std::bad_alloc();
    return pointer;
}

void *allocate_aligned(size_t size, std::align_val_t alignment) {
    // posix_memalign rejects alignments below the pointer size, so smaller ones are raised: 4
    // becomes 8 where pointers have 8 bytes.
    const size_t align = static_cast<size_t>(alignment) < sizeof(void *) ? sizeof(void *)
                                                                          : static_cast<size_t>(alignment);
    void *pointer = nullptr;
    if (posix_memalign(&pointer, align, size != 0 ? size : 1) != 0) throw std::bad_alloc();
    return pointer;
}

}  // namespace

void *operator new(size_t size) { return allocate(size); }
void *operator new[](size_t size) { return allocate(size); }
void *operator new(size_t size, const std::nothrow_t &) noexcept { return malloc(size != 0 ? size : 1); }
void *operator new[](size_t size, const std::nothrow_t &) noexcept { return malloc(size != 0 ? size : 1); }
void *operator new(size_t size, std::align_val_t alignment) { return allocate_aligned(size, alignment); }
void *operator new[](size_t size, std::align_val_t alignment) { return allocate_aligned(size, alignment); }
void *operator new(size_t size, std::align_val_t alignment, const std::nothrow_t &) noexcept {
    // An exception leaving a noexcept function would end the program, so bad_alloc becomes null
    // here.
    try {
        return allocate_aligned(size, alignment);
    } catch (...) {
        return nullptr;
    }
}
void *operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t &tag) noexcept {
    return operator new(size, alignment, tag);
}

// Every form of delete ends in the free above and counts one release for a non-null pointer. Size
// and alignment can be ignored because the C library's free takes aligned blocks as well as plain
// ones.
void operator delete(void *pointer) noexcept { free(pointer); }
void operator delete[](void *pointer) noexcept { free(pointer); }
void operator delete(void *pointer, size_t) noexcept { free(pointer); }
void operator delete[](void *pointer, size_t) noexcept { free(pointer); }
void operator delete(void *pointer, const std::nothrow_t &) noexcept { free(pointer); }
void operator delete[](void *pointer, const std::nothrow_t &) noexcept { free(pointer); }
void operator delete(void *pointer, std::align_val_t) noexcept { free(pointer); }
void operator delete[](void *pointer, std::align_val_t) noexcept { free(pointer); }
void operator delete(void *pointer, size_t, std::align_val_t) noexcept { free(pointer); }
void operator delete[](void *pointer, size_t, std::align_val_t) noexcept { free(pointer); }
void operator delete(void *pointer, std::align_val_t, const std::nothrow_t &) noexcept { free(pointer); }
void operator delete[](void *pointer, std::align_val_t, const std::nothrow_t &) noexcept { free(pointer); }
