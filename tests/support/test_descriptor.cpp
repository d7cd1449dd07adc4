// The host programs' descriptor owner: what it held is closed when it goes,
// or at once through close_descriptor, and errno is the one before.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

#include "support/descriptor.h"

namespace {

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(SupportDescriptor, ClosesWhatItHoldsAndKeepsErrno) {
    const struct {
        const char *what;
        void (*close_it)(int &fd);
        bool leaves_minus_one;
    } cases[] = {
        {"the owner going", [](int &fd) { const support::Descriptor owner(fd); }, false},
        {"close_descriptor", [](int &fd) { support::close_descriptor(fd); }, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const int held = fd;
        errno = ENOSPC;
        c.close_it(fd);
        EXPECT_EQ(errno, ENOSPC);
        EXPECT_FALSE(is_open(held));
        EXPECT_EQ(fd, c.leaves_minus_one ? -1 : held);
    }
}

TEST(SupportDescriptor, AReleasedDescriptorStaysOpen) {
    int fd = -1;
    {
        support::Descriptor owner(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(owner.is_open());
        fd = owner.release();
        EXPECT_FALSE(owner.is_open());
    }
    EXPECT_TRUE(is_open(fd));
    support::close_descriptor(fd);
    errno = ENOSPC;
    support::close_descriptor(fd);  // nothing left to close
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(errno, ENOSPC);
}

}  // namespace
