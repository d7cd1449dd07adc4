// Directory listings: only a directory is listed (a link to one is not),
// "." and ".." are left out, and the listing's descriptor is gone however
// the loop over it ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "sandbox.h"
#include "support/listing.h"

namespace {

// Lists directories through list_names and through Listing, and checks the names, the error and
// the descriptors left open. This helper counts the entries of /proc/self/fd, less the one that
// the listing itself holds open meanwhile. The count is taken before and after a Listing's scope,
// so a leaked descriptor shows as a difference of one.
size_t open_descriptors() {
    std::vector<std::string> names;
    support::list_names(AT_FDCWD, "/proc/self/fd", names);
    return names.size() - 1;  // the listing's own
}

TEST(SupportListing, OnlyADirectoryIsListed) {
    // Writes the names out of order and relies on write_file to make the directory they go in.
    const auto populated = [](const std::string &dir) {
        for (const char *name : {"b", "a", "c"}) sandbox::write_file(dir + "/" + name, "");
    };
    const struct {
        const char *what;
        std::function<void(const std::string &path)> plant;
        int error;
        std::vector<std::string> names;
    } cases[] = {
        {"a directory", [&](const std::string &p) { populated(p); }, 0, {"a", "b", "c"}},
        {"an empty directory", [](const std::string &p) { sandbox::make_dirs(p); }, 0, {}},
        {"a link to a directory",
         [&](const std::string &p) {
             // The link leads to a directory that could be listed, so an empty result with ELOOP
             // shows that the link was not followed.
             populated(sandbox::scratch() + "/elsewhere");
             sandbox::make_symlink(sandbox::scratch() + "/elsewhere", p);
         },
         ELOOP, {}},
        {"a file", [](const std::string &p) { sandbox::write_file(p, "x"); }, ENOTDIR, {}},
        {"nothing", [](const std::string &) {}, ENOENT, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        sandbox::run([&] {
            const std::string path = sandbox::scratch() + "/dir";
            c.plant(path);
            // Every row expects this name to be gone, so the list must be emptied even when the
            // directory cannot be opened.
            std::vector<std::string> names{"before"};
            errno = 0;
            EXPECT_EQ(support::list_names(AT_FDCWD, path.c_str(), names), c.error == 0);
            // Also holds for success, where the expected value is 0: the end of the entries must
            // not leave an errno behind.
            EXPECT_EQ(errno, c.error) << std::strerror(errno);
            // Directory order is not fixed, so the names are sorted before comparing.
            std::sort(names.begin(), names.end());
            EXPECT_EQ(names, c.names);
            // Opens the same path again through the class, which must report the same error
            // through its own accessor.
            const support::Listing listing(AT_FDCWD, path.c_str());
            EXPECT_EQ(listing.is_open(), c.error == 0);
            EXPECT_EQ(listing.error(), c.error);
        });
    }
}

// However the loop ends (the first entry, half-way, the end, never opened)
// the descriptor count is back where it was, and the listing's was close-on-exec.
TEST(SupportListing, TheListingClosesWhenItGoes) {
    // entries_read is an upper bound: 100 with ten files means the loop ends on nullptr.
    const struct {
        const char *what;
        const char *dir;
        size_t entries_read;
    } cases[] = {
        {"left after one entry", "/many", 1},
        {"left half-way", "/many", 5},
        {"read to the end", "/many", 100},
        {"never opened", "/missing", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        sandbox::run([&] {
            for (int i = 0; i < 10; ++i) sandbox::write_file(sandbox::scratch() + "/many/" + std::to_string(i), "");
            const size_t before = open_descriptors();
            int listed_fd = -1;
            {
                support::Listing listing(AT_FDCWD, (sandbox::scratch() + c.dir).c_str());
                // Copied out now, because the number is needed after the listing is gone.
                listed_fd = listing.fd();
                if (listing.is_open()) {
                    EXPECT_NE(::fcntl(listed_fd, F_GETFD) & FD_CLOEXEC, 0);
                }
                // The count is tested first, so with 0 next() is not called on the listing that
                // never opened.
                for (size_t read = 0; read < c.entries_read && listing.next() != nullptr; ++read) {
                }
            }
            EXPECT_EQ(open_descriptors(), before);
            if (listed_fd >= 0) {
                errno = 0;
                EXPECT_EQ(::fcntl(listed_fd, F_GETFD), -1);
                // EBADF tells a closed descriptor from another failure of fcntl.
                EXPECT_EQ(errno, EBADF);
            }
        });
    }
}

}  // namespace
