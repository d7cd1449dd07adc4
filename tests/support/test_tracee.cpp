// Reading another process as a supervisor does, tried on this process: the
// count copied stops where the memory does, an unmapped address is EFAULT,
// and a descriptor's status is that of the file it opens.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "sandbox.h"
#include "support/descriptor.h"
#include "support/tracee.h"

namespace {

// Tries the tracee helpers with the test's own pid in place of another process, so that their
// results can be compared with local memory and a local fstat. The memory test takes its addresses
// from PageEnd, where one mapped page is followed by a hole, and address_of turns those pointers
// into the integers the helpers take. The descriptor test looks at one open file two ways and
// compares device and inode.
uint64_t address_of(const void *p) { return reinterpret_cast<uintptr_t>(p); }

// Two pages, the second unmapped again: a range across the end is cut short.
struct PageEnd {
    // Must stay declared before first: members are initialised in declaration order, and the mmap
    // length uses page.
    size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    char *first = static_cast<char *>(::mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    PageEnd() {
        if (first != MAP_FAILED) ::munmap(first + page, page);
    }
    ~PageEnd() {
        if (first != MAP_FAILED) ::munmap(first, page);
    }
    PageEnd(const PageEnd &) = delete;
    PageEnd &operator=(const PageEnd &) = delete;
    // With a 4096-byte page, last(8) is first + 4088, so a ninth byte would fall in the hole.
    char *last(size_t bytes) const { return first + page - bytes; }
};

TEST(SupportTracee, MemoryIsCopiedBothWaysAndStopsWhereTheMappingEnds) {
    SANDBOX_SKIP_UNDER_EMULATION("the emulated process's addresses are not the host's");
    const PageEnd memory;
    ASSERT_NE(memory.first, MAP_FAILED) << std::strerror(errno);
    const pid_t self = ::getpid();
    char *tail = memory.last(8);
    EXPECT_EQ(support::write_tracee_memory(self, address_of(tail), "abcdefghijkl", 12), 8);
    EXPECT_EQ(std::string(tail, 8), "abcdefgh");

    char copy[16] = {};
    // The twelve bytes past the count must keep the zeros they started with.
    EXPECT_EQ(support::read_tracee_memory(self, address_of(memory.last(4)), copy, sizeof copy), 4);
    EXPECT_EQ(std::string(copy, sizeof copy), std::string("efgh") + std::string(12, '\0'));

    const uint64_t unmapped = address_of(memory.first + memory.page);
    for (const bool writing : {false, true}) {
        SCOPED_TRACE(writing ? "write" : "read");
        errno = 0;
        const ssize_t copied = writing ? support::write_tracee_memory(self, unmapped, "abcd", 4)
                                       : support::read_tracee_memory(self, unmapped, copy, 4);
        EXPECT_EQ(copied, -1);
        EXPECT_EQ(errno, EFAULT);
    }
}

TEST(SupportTracee, ADescriptorsStatusIsThatOfTheFileItOpens) {
    const support::Descriptor fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd.is_open()) << std::strerror(errno);
    struct stat direct, through_proc;
    ASSERT_EQ(::fstat(fd.get(), &direct), 0);
    ASSERT_TRUE(support::stat_tracee_descriptor(::getpid(), fd.get(), through_proc)) << std::strerror(errno);
    EXPECT_EQ(through_proc.st_dev, direct.st_dev);
    EXPECT_EQ(through_proc.st_ino, direct.st_ino);
    EXPECT_EQ(through_proc.st_rdev, direct.st_rdev);

    errno = 0;
    // A number taken not to be open here; the error is that of a missing path, not fstat's EBADF.
    EXPECT_FALSE(support::stat_tracee_descriptor(::getpid(), 987654, through_proc));
    EXPECT_EQ(errno, ENOENT);
}

}  // namespace
