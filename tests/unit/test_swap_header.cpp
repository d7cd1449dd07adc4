// The swap-header writer on a regular file (the exported operations accept
// only block devices; the same header on loop devices is in the kernel
// tests): its byte layout and its ten-page limit.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "memory/swap_header.h"
#include "sandbox.h"
#include "swap_layout.h"
#include "watch.h"

namespace {

// Nonzero, so a byte the writer skipped cannot be mistaken for a zero it wrote.
constexpr unsigned char kFill = 0xa5;
const size_t kPage = static_cast<size_t>(::sysconf(_SC_PAGESIZE));

std::string area() { return sandbox::scratch() + "/area"; }

struct SizeCase {
    const char *name;
    size_t bytes;
    // Index of the last whole page, bytes / kPage - 1: ten pages and 512 bytes still end at page
    // 9.
    uint32_t last_page;
};

TEST(SwapHeader, WritesVersionLastPageAndMagicAndLeavesTheRest) {
    const SizeCase cases[] = {
        {"exactly ten pages", 10 * kPage, 9},
        {"ten pages and a bit", 10 * kPage + 512, 9},
        {"eleven pages", 11 * kPage, 10},
        {"64 pages", 64 * kPage, 63},
    };
    for (const SizeCase &c : cases) {
        SCOPED_TRACE(c.name);
        sandbox::run([&] {
            sandbox::capture_kernel_log();
            sandbox::write_file(area(), std::string(c.bytes, static_cast<char>(kFill)));
            EXPECT_EQ(ardun::zram_swap_write_header(area().c_str()), 0);
            // A file that cannot be read becomes an empty string, which then fails the size check
            // below.
            const std::string bytes = sandbox::read_file(area()).value_or("");
            // The header goes inside the area: the file must neither grow nor shrink.
            EXPECT_EQ(bytes.size(), c.bytes);
            sandbox::expect_swap_header(bytes, c.last_page, kPage, kFill);
            EXPECT_EQ(sandbox::kernel_log(), "");
        });
    }
}

TEST(SwapHeader, AnythingUnderTenPagesIsRefusedUntouched) {
    // One byte under the limit leaves nine whole pages; zero covers the empty file.
    for (const size_t bytes : {10 * kPage - 1, 9 * kPage, size_t{0}}) {
        SCOPED_TRACE(bytes);
        sandbox::run([&] {
            sandbox::capture_kernel_log();
            const std::string before(bytes, static_cast<char>(kFill));
            sandbox::write_file(area(), before);
            // Cleared first, so that an ENOSPC left by an earlier call cannot satisfy the check
            // below.
            errno = 0;
            EXPECT_EQ(ardun::zram_swap_write_header(area().c_str()), -ENOSPC);
            EXPECT_EQ(errno, ENOSPC) << "the make-swap record carries errno's text";
            EXPECT_EQ(sandbox::read_file(area()), before);
            // The limit is printed in KiB: with 4096-byte pages, 40960 >> 10 gives 40.
            EXPECT_EQ(sandbox::kernel_log(),
                      sandbox::kerror("Swap file needs to be at least " + std::to_string((10 * kPage) >> 10) + "kB\n"));
        });
    }
}

TEST(SwapHeader, UnopenablePathIsItsErrno) {
    sandbox::run([] {
        sandbox::capture_kernel_log();
        const std::string missing = sandbox::scratch() + "/missing";
        errno = 0;
        // An open failure comes back as a positive errno, the size refusal above as a negative
        // one, so callers have to test for nonzero, not for a sign.
        EXPECT_EQ(ardun::zram_swap_write_header(missing.c_str()), ENOENT);
        EXPECT_EQ(errno, ENOENT);
        EXPECT_EQ(sandbox::kernel_log(), sandbox::kerror("Cannot open " + missing + "\n"));
    });
}

}  // namespace
