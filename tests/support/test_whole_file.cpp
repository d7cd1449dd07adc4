// Whole-file reads and writes: a link at the last component is refused
// unless followed, errno survives the close, a read stops at its limit
// whatever the chunking, and a write lands whole or says why.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include "sandbox.h"
#include "support/descriptor.h"
#include "support/whole_file.h"

namespace {

// Checks the whole-file helpers by planting a file, link, directory or device at one path, calling
// the helper with errno zeroed, and comparing result, errno and content. Both forms of read, into
// a string and into a caller's buffer, go through the same rows and must agree. The large-file
// test gets its bytes from pattern, whose letters shift with every 4096 bytes: byte 0 is 'a' and
// byte 4096 is 'v', so a chunk dropped or read twice shows up as a mismatch.
std::string pattern(size_t size) {
    std::string text(size, '\0');
    for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
    return text;
}

struct ReadCase {
    const char *what;
    std::function<void(const std::string &path)> plant;
    support::Links links;
    int error;  // 0: read, and the content is "kept"
};

TEST(SupportWholeFile, ReadRefusesALinkUnlessAskedAndKeepsErrno) {
    // A function and not a string, so the scratch path is asked for when a plant runs inside the
    // sandbox, not while the table is built.
    const auto target = [] { return sandbox::scratch() + "/target"; };
    const ReadCase cases[] = {
        {"a regular file", [](const std::string &p) { sandbox::write_file(p, "kept"); }, support::Links::Refused, 0},
        {"a link, refused",
         [&](const std::string &p) {
             sandbox::write_file(target(), "kept");
             sandbox::make_symlink(target(), p);
         },
         support::Links::Refused, ELOOP},
        {"a link, followed",
         [&](const std::string &p) {
             sandbox::write_file(target(), "kept");
             sandbox::make_symlink(target(), p);
         },
         support::Links::Followed, 0},
        // Opened, then the read fails: the close after it keeps the read's errno.
        {"a directory", [](const std::string &p) { sandbox::make_dirs(p); }, support::Links::Refused, EISDIR},
        {"nothing", [](const std::string &) {}, support::Links::Refused, ENOENT},
    };
    for (const ReadCase &c : cases) {
        SCOPED_TRACE(c.what);
        sandbox::run([&] {
            const std::string path = sandbox::scratch() + "/file";
            c.plant(path);
            // Old text that a successful read must replace, not append to; what the string holds
            // after a failure is left unchecked.
            std::string content = "before";
            errno = 0;
            EXPECT_EQ(support::read_file(AT_FDCWD, path.c_str(), content, 100, c.links), c.error == 0);
            EXPECT_EQ(errno, c.error == 0 ? 0 : c.error) << std::strerror(errno);
            if (c.error == 0) {
                EXPECT_EQ(content, "kept");
            }
            char buffer[16];
            errno = 0;
            // This form returns the byte count, 4 for "kept", or -1. The comparison below gives
            // the length explicitly and so needs no terminating zero.
            const ssize_t n = support::read_file(AT_FDCWD, path.c_str(), buffer, sizeof buffer, c.links);
            EXPECT_EQ(n, c.error == 0 ? 4 : -1);
            EXPECT_EQ(errno, c.error == 0 ? 0 : c.error) << std::strerror(errno);
            if (c.error == 0) {
                EXPECT_EQ(std::string(buffer, 4), "kept");
            }
        });
    }
}

// Limits below, at and across the reader's chunks and the file's end.
TEST(SupportWholeFile, AReadOfALargeFileStopsAtItsLimit) {
    constexpr size_t kFileSize = 100000;
    const size_t limits[] = {0, 1, 4095, 4096, 4097, 70000, kFileSize - 1, kFileSize, kFileSize + 1, 3 * kFileSize};
    sandbox::run([&] {
        const std::string path = sandbox::scratch() + "/large";
        const std::string whole = pattern(kFileSize);
        sandbox::write_file(path, whole);
        for (const size_t limit : limits) {
            SCOPED_TRACE(limit);
            const std::string expected = whole.substr(0, std::min(limit, kFileSize));
            std::string content;
            // Stopping at the limit counts as success: with a limit of 70000 the call returns true
            // with 70000 of the 100000 bytes. A caller cannot learn from the result that the file
            // was longer.
            ASSERT_TRUE(support::read_file(AT_FDCWD, path.c_str(), content, limit));
            EXPECT_EQ(content, expected);
            // Exactly as long as the limit, so there is no room for an extra byte or a terminator;
            // at three times the file's size the count is still 100000.
            std::string buffer(limit, '\0');
            const ssize_t n = support::read_file(AT_FDCWD, path.c_str(), buffer.data(), limit);
            ASSERT_EQ(n, static_cast<ssize_t>(expected.size()));
            EXPECT_EQ(buffer.substr(0, expected.size()), expected);
        }
    });
}

struct WriteCase {
    const char *what;
    std::function<void(const std::string &path)> plant;
    // Passed as they are, and creation has to be asked for: with 0 a missing file is ENOENT, and
    // O_APPEND alone turns "old " into "old written".
    int flags;
    int error;              // of the write, 0 when it succeeds
    std::string after;      // the file's content afterwards ("" and missing: nothing there)
    std::string target_after;  // the link target's, where one was planted
};

TEST(SupportWholeFile, AWriteLandsWholeOrSaysWhy) {
    const auto target = [] { return sandbox::scratch() + "/target"; };
    const auto link_to_target = [&](const std::string &p) {
        // Known text in the target shows that the refused write neither truncated nor changed it.
        sandbox::write_file(target(), "theirs");
        sandbox::make_symlink(target(), p);
    };
    const WriteCase cases[] = {
        {"nothing there", [](const std::string &) {}, support::kCreateOrTruncate, 0, "written", ""},
        {"a longer file", [](const std::string &p) { sandbox::write_file(p, "a much longer old text"); },
         support::kCreateOrTruncate, 0, "written", ""},
        {"appended", [](const std::string &p) { sandbox::write_file(p, "old "); }, O_APPEND, 0, "old written", ""},
        {"a node that must exist, missing", [](const std::string &) {}, 0, ENOENT, "missing", ""},
        {"a link at the target", link_to_target, support::kCreateOrTruncate, ELOOP, "theirs", "theirs"},
        // The write fails with ENOSPC, then the owner closes: errno is the write's.
        {"a full device", [](const std::string &p) { sandbox::make_char_device(p, 1, 7, 0666); }, 0, ENOSPC, "", ""},
    };
    for (const WriteCase &c : cases) {
        SCOPED_TRACE(c.what);
        sandbox::run([&] {
            const std::string path = sandbox::scratch() + "/file";
            c.plant(path);
            errno = 0;
            EXPECT_EQ(support::write_file(AT_FDCWD, path.c_str(), std::string("written"), c.flags), c.error == 0);
            EXPECT_EQ(errno, c.error == 0 ? 0 : c.error) << std::strerror(errno);
            // "missing" is a marker, not content: the path must not exist. An empty string skips
            // the check, as for the device, so no row can expect an empty file this way.
            if (c.after == "missing") {
                EXPECT_FALSE(sandbox::exists(path));
            } else if (!c.after.empty()) {
                // The longer file held 22 characters and must now hold just the 7 of "written",
                // with no old tail. In the link row the path is still a link, and "theirs" is read
                // through it.
                EXPECT_EQ(sandbox::read_file(path).value_or("(unreadable)"), c.after);
            }
            if (!c.target_after.empty()) {
                EXPECT_EQ(sandbox::read_file(target()).value_or("(gone)"), c.target_after);
            }
        });
    }
}

TEST(SupportWholeFile, FilesAreOpenedCloseOnExec) {
    sandbox::run([] {
        const std::string path = sandbox::scratch() + "/file";
        sandbox::write_file(path, "x");
        // Only O_RDONLY is passed, so the close-on-exec flag found below must have been added by
        // open_file.
        const support::Descriptor fd(support::open_file(AT_FDCWD, path.c_str(), O_RDONLY));
        ASSERT_TRUE(fd.is_open());
        EXPECT_NE(::fcntl(fd.get(), F_GETFD) & FD_CLOEXEC, 0);
    });
}

}  // namespace
