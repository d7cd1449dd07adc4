// Reading a file someone else may have planted, and replacing a file whole:
// no link is followed, no FIFO waited on, nothing written through what
// stands at the target, and a forked writer leaves the rename to its parent.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "sandbox.h"
#include "support/listing.h"
#include "support/regular_file.h"
#include "support/replacement.h"

namespace {

// Plants different kinds of file at a path, then reads it with read_regular_file or replaces it
// through a Replacement. A replacement goes through open, writes to its descriptor and commit, and
// the target keeps its old content until the commit. The tests look at the target, at a bystander
// file and at the names left in the directory, which this helper collects, so a leftover temporary
// file shows up as an extra name.
std::vector<std::string> names_in(const std::string &dir) {
    std::vector<std::string> names;
    support::list_names(AT_FDCWD, dir.c_str(), names);
    return names;
}

// An error of 0 marks the row whose read must succeed; any other value is the errno the read must
// leave.
struct PlantedFile {
    const char *what;
    std::function<void(const std::string &path)> plant;
    int error;  // of the read
};

TEST(SupportFiles, OnlyARegularFileIsRead) {
    const PlantedFile cases[] = {
        {"a regular file", [](const std::string &p) { sandbox::write_file(p, "12345678"); }, 0},
        {"a link to a root-only file",
         [](const std::string &p) {
             // The target is itself a regular file with content, so ELOOP can only come from
             // refusing the link.
             sandbox::write_file(sandbox::scratch() + "/secret", "secret", 0600);
             sandbox::make_symlink(sandbox::scratch() + "/secret", p);
         },
         ELOOP},
        {"a directory", [](const std::string &p) { sandbox::make_dirs(p); }, EISDIR},
        {"a FIFO no one writes", [](const std::string &p) { sandbox::make_fifo(p); }, EINVAL},
        {"a character device", [](const std::string &p) { sandbox::make_char_device(p, 1, 3, 0644); }, EINVAL},
        {"nothing", [](const std::string &) {}, ENOENT},
    };
    for (const PlantedFile &c : cases) {
        SCOPED_TRACE(c.what);
        sandbox::run([&] {
            const std::string path = sandbox::scratch() + "/profile";
            c.plant(path);
            // The old text must be replaced, not added to: with a limit of 5, "12345678" gives
            // "12345" and no "before" in front.
            std::string content = "before";
            // Cleared so that an errno left by the planting cannot pass for the read's own.
            errno = 0;
            const bool read = support::read_regular_file(AT_FDCWD, path.c_str(), content, 5);
            EXPECT_EQ(read, c.error == 0);
            if (c.error == 0) {
                EXPECT_EQ(content, "12345");  // at most the limit
            } else {
                // Checked before the next call, which fails as well and sets errno anew.
                EXPECT_EQ(errno, c.error) << std::strerror(errno);
                EXPECT_EQ(support::open_regular_file(AT_FDCWD, path.c_str()), -1);
            }
        });
    }
}

// What stands at the target: the text lands in a new file there, or the
// write is refused; the link's target and the other name of a hard link
// keep what they held.
TEST(SupportFiles, AReplacementNeverWritesThroughWhatStandsAtItsTarget) {
    // Each plant gets the target first and the bystander second. Only the rows with a link or a
    // FIFO expect a refusal; a hard link is a regular file, so it is replaced.
    const struct {
        const char *what;
        std::function<void(const std::string &file, const std::string &other)> plant;
        std::string refusal;  // "" when replaced; FILE stands for the target
    } cases[] = {
        {"nothing", [](const std::string &, const std::string &) {}, ""},
        {"a regular file", [](const std::string &f, const std::string &) { sandbox::write_file(f, "old\n"); }, ""},
        {"a hard link", [](const std::string &f, const std::string &o) { ASSERT_EQ(::link(o.c_str(), f.c_str()), 0); },
         ""},
        {"a symbolic link", [](const std::string &f, const std::string &o) { sandbox::make_symlink(o, f); },
         "refusing FILE: it is a symbolic link"},
        {"a dangling symbolic link",
         [](const std::string &f, const std::string &) { sandbox::make_symlink("/nonexistent/file", f); },
         "refusing FILE: it is a symbolic link"},
        {"a FIFO", [](const std::string &f, const std::string &) { sandbox::make_fifo(f); },
         "refusing FILE: it is not a regular file"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        sandbox::run([&] {
            const std::string dir = sandbox::scratch() + "/out";
            sandbox::make_dirs(dir);
            // The bystander lies outside the listed directory, so the listing below should hold
            // the target's name alone.
            const std::string file = dir + "/phone.device", other = sandbox::scratch() + "/other";
            sandbox::write_file(other, "untouched\n");
            c.plant(file, other);
            support::Replacement replacement;
            std::string error;
            const bool opened = replacement.open(file, error);
            // The row is shared and const, and the scratch path is known only in here, so a copy
            // gets FILE swapped for the real path. An empty refusal has no FILE and stays empty,
            // which also demands an empty error after a successful open.
            std::string refusal = c.refusal;
            if (const size_t at = refusal.find("FILE"); at != std::string::npos) refusal.replace(at, 4, file);
            EXPECT_EQ(error, refusal);
            EXPECT_EQ(opened, refusal.empty());
            if (opened) {
                ASSERT_EQ(::write(replacement.fd(), "new\n", 4), 4);
                EXPECT_TRUE(replacement.commit(error)) << error;
                // In the hard link row both names began as one inode. Reading "new" here and
                // "untouched" from the other name shows that the target now names a different
                // file.
                EXPECT_EQ(sandbox::read_file(file), "new\n");
            }
            EXPECT_EQ(sandbox::read_file(other), "untouched\n");
            EXPECT_EQ(names_in(dir), std::vector<std::string>{"phone.device"});  // no temporary file left
        });
    }
}

// Parent and child each hold a copy of the open replacement after the fork. The child's discard
// must neither rename the temporary file nor remove it, or the parent's commit would have nothing
// to put in place.
TEST(SupportFiles, AForkedWriterLeavesTheRenameToItsParent) {
    sandbox::run([] {
        const std::string file = sandbox::scratch() + "/phone.device";
        sandbox::write_file(file, "old\n");
        support::Replacement replacement;
        std::string error;
        ASSERT_TRUE(replacement.open(file, error)) << error;
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child writes and drops its copy, as an exiting child would.
            const bool written = ::write(replacement.fd(), "new\n", 4) == 4;
            replacement.discard();
            std::string ignored;
            // Status 0 needs both a full write and a commit refused after the discard. _exit skips
            // the destructors and exit handlers the child inherited, so the test program's own
            // clean-up does not run twice.
            _exit(written && !replacement.commit(ignored) ? 0 : 1);
        }
        int status = 0;
        // Waiting first makes sure the child's bytes are in the file before the parent renames it.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_EQ(status, 0);
        // The child is done, yet the old text must still stand, as nothing has been committed.
        EXPECT_EQ(sandbox::read_file(file), "old\n");
        ASSERT_TRUE(replacement.commit(error)) << error;
        // The text was written by the child alone, so the parent's commit must publish the very
        // file they share.
        EXPECT_EQ(sandbox::read_file(file), "new\n");
    });
}

TEST(SupportFiles, ADroppedReplacementLeavesNothingBehind) {
    sandbox::run([] {
        const std::string dir = sandbox::scratch() + "/out";
        sandbox::make_dirs(dir);
        {
            // Goes out of scope without commit or discard, so its destructor alone has to clear
            // the half-written file away.
            support::Replacement replacement;
            std::string error;
            ASSERT_TRUE(replacement.open(dir + "/phone.device", error)) << error;
            ASSERT_EQ(::write(replacement.fd(), "half", 4), 4);
        }
        EXPECT_FALSE(sandbox::exists(dir + "/phone.device"));
        EXPECT_EQ(names_in(dir), std::vector<std::string>{});
    });
}

}  // namespace
