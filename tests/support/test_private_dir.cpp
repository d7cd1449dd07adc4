// The private-directory rule, in the sandbox: a directory someone else
// could have planted, swapped or can still change, or one beneath such an
// ancestor, is refused with one line naming it; a sticky ancestor of
// root's (as /tmp) is fine. "The other user" is a uid with no account.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

#include "sandbox.h"
#include "support/private_dir.h"

namespace {

// Lays out directories with chosen owners, modes and links, then asks open_private_dir for a
// descriptor or a refusal. The table rows run once with each Create value, each in its own sandbox
// below a sound top directory, so the planted flaw is the only cause for refusal. The later tests
// cover missing directories, the umask, relative paths and the printed report. Refusals are
// compared as whole strings, so they also pin which directory in the path gets the blame.
constexpr uid_t kOther = 4242;

// In why, @ stands for the top directory, whose path is known only once the sandbox runs; with_top
// fills it in.
struct DirCase {
    const char *what;
    std::function<void(const std::string &top)> make;  // lays out top/parent/state
    std::string why;                                  // the refusal after "refusing ", "" when accepted
};

// The chmod sets the exact mode, which the umask could have cut down when the directory was made.
// The owner's number serves as the group too. A failed ASSERT returns from this helper only, so
// the caller would carry on.
void make_dir(const std::string &path, mode_t mode, uid_t owner = 0) {
    sandbox::make_dirs(path, 0700);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    ASSERT_EQ(::chown(path.c_str(), owner, owner), 0);
}

std::string refused(const std::string &shown, const std::string &why) { return "refusing " + shown + ": " + why; }

// The rows are built on the first call and kept, so both Create passes walk the same table.
const std::vector<DirCase> &dir_cases() {
    static const std::vector<DirCase> rows = {
        {"the caller's own", [](const std::string &t) { make_dir(t + "/parent/state", 0700); }, ""},
        {"readable by all, written by the caller alone",
         [](const std::string &t) { make_dir(t + "/parent/state", 0755); }, ""},
        {"a symbolic link",
         [](const std::string &t) {
             // The link leads to a directory that would pass by itself, so the refusal is about
             // the link.
             make_dir(t + "/parent/real", 0700);
             sandbox::make_symlink(t + "/parent/real", t + "/parent/state");
         },
         "@/parent/state: it is a symbolic link"},
        {"the other user's",
         [](const std::string &t) { make_dir(t + "/parent/state", 0700, kOther); },
         "@/parent/state: it belongs to uid 4242, not to uid 0"},
        {"group-writable", [](const std::string &t) { make_dir(t + "/parent/state", 0770); },
         "@/parent/state: group or others can write it (mode 0770)"},
        {"not a directory",
         [](const std::string &t) {
             // The parent is made sound first, which leaves the plain file below it as the only
             // flaw.
             make_dir(t + "/parent", 0755);
             sandbox::write_file(t + "/parent/state", "");
         },
         "@/parent/state: it is not a directory"},
        {"beneath an ancestor others can write",
         [](const std::string &t) {
             make_dir(t + "/parent/state", 0700);
             // Loosened after the child is made. The child is still private, but whoever can write
             // its parent could rename it and put another in its place.
             ASSERT_EQ(::chmod((t + "/parent").c_str(), 0777), 0);
         },
         "@/parent (above @/parent/state): group or others can write it (mode 0777)"},
        {"beneath an ancestor of the other user's",
         [](const std::string &t) {
             make_dir(t + "/parent/state", 0700);
             ASSERT_EQ(::chown((t + "/parent").c_str(), kOther, kOther), 0);
         },
         "@/parent (above @/parent/state): it belongs to uid 4242, not to uid 0"},
        {"beneath a sticky ancestor of root's",
         [](const std::string &t) {
             make_dir(t + "/parent/state", 0700);
             // With the sticky bit, only root or the owner of the entry or of the directory may
             // rename or remove an entry, so other users cannot swap the child although the mode
             // lets them write.
             ASSERT_EQ(::chmod((t + "/parent").c_str(), 01777), 0);
         },
         ""},
        {"beneath a sticky ancestor of the other user's",
         [](const std::string &t) {
             make_dir(t + "/parent/state", 0700);
             // The sticky bit does not hold back the directory's own owner, who could still swap
             // the child. So the row is refused for its owner, not its mode.
             ASSERT_EQ(::chown((t + "/parent").c_str(), kOther, kOther), 0);
             ASSERT_EQ(::chmod((t + "/parent").c_str(), 01777), 0);
         },
         "@/parent (above @/parent/state): it belongs to uid 4242, not to uid 0"},
        {"beneath an ancestor that is a link",
         [](const std::string &t) {
             // Here the real directory and its child are both sound, and only the name parent is a
             // link.
             make_dir(t + "/real/state", 0700);
             sandbox::make_symlink(t + "/real", t + "/parent");
         },
         "@/parent (above @/parent/state): it is a symbolic link"},

    };
    return rows;
}

std::string with_top(std::string text, const std::string &top) {
    // The search goes on behind the inserted text, so an @ within the top path is not replaced
    // again. With top "/t", "@/parent (above @/parent/state)" becomes "/t/parent (above
    // /t/parent/state)".
    for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + top.size())) {
        text.replace(at, 1, top);
    }
    return text;
}

TEST(SupportPrivateDir, RefusesWhatSomeoneElseCouldChange) {
    // What already exists must be judged alike in both modes; being allowed to create does not
    // soften the rule.
    for (const support::Create create : {support::Create::No, support::Create::Yes}) {
        for (const DirCase &c : dir_cases()) {
            SCOPED_TRACE(std::string(c.what) + (create == support::Create::Yes ? ", made when missing" : ""));
            sandbox::run([&] {
                const std::string top = sandbox::scratch() + "/top";
                // Owned by root and closed to other writers, so that the walk down to parent finds
                // nothing to refuse here.
                make_dir(top, 0755);
                c.make(top);
                support::Refusal refusal;
                const int fd = support::open_private_dir((top + "/parent/state").c_str(), create, refusal);
                EXPECT_EQ(refusal.text, c.why.empty() ? "" : "refusing " + with_top(c.why, top));
                EXPECT_EQ(fd >= 0, c.why.empty());
                if (fd >= 0) {
                    struct stat status;
                    ASSERT_EQ(::fstat(fd, &status), 0);
                    EXPECT_TRUE(S_ISDIR(status.st_mode));
                    EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
                } else {
                    EXPECT_NE(refusal.error, 0);
                    // The caller may read the reason from either place, so errno has to survive
                    // whatever clean-up the refusal does.
                    EXPECT_EQ(errno, refusal.error);
                }
                EXPECT_FALSE(sandbox::exists(top + "/parent") && !sandbox::exists(top + "/parent/state"))
                    << "a missing parent was made";
            });
        }
    }
}

// Create::Yes covers the last directory of the path only. With its parent missing the call fails
// with ENOENT, names the parent as the cause and makes nothing.
TEST(SupportPrivateDir, AMissingParentIsNotMade) {
    sandbox::run([] {
        const std::string dir = sandbox::scratch() + "/parent/state";
        support::Refusal refusal;
        EXPECT_EQ(support::open_private_dir(dir.c_str(), support::Create::Yes, refusal), -1);
        EXPECT_EQ(errno, ENOENT);
        EXPECT_EQ(refusal.text, "refusing " + sandbox::scratch() + "/parent (above " + dir + "): it does not exist");
        EXPECT_FALSE(sandbox::exists(sandbox::scratch() + "/parent"));
    });
}

TEST(SupportPrivateDir, MakesAMissingDirectoryPrivateWhateverTheUmask) {
    // The mask 0777 is the hard one: it takes every permission bit from a new directory, so a mode
    // given to mkdir alone would end as 0000, not 0700.
    for (const mode_t mask : {0000, 0022, 0777}) {
        SCOPED_TRACE(mask);
        sandbox::run([&] {
            const std::string dir = sandbox::scratch() + "/state";
            ::umask(mask);
            support::Refusal refusal;
            const int fd = support::open_private_dir(dir.c_str(), support::Create::Yes, refusal);
            EXPECT_GE(fd, 0);
            EXPECT_EQ(refusal.text, std::string());
            EXPECT_EQ(sandbox::owner_of(dir), (sandbox::Owner{0700, 0, 0}));
        });
    }
}

// Under Create::No a missing directory or parent is an ordinary answer: -1 and ENOENT with an
// empty text. A caller can thus tell "not there yet" from a refusal, which has a text.
TEST(SupportPrivateDir, AMissingDirectoryIsNoRefusalWhenNotMade) {
    for (const char *missing : {"/state", "/parent/state"}) {
        SCOPED_TRACE(missing);
        sandbox::run([&] {
            support::Refusal refusal;
            const std::string dir = sandbox::scratch() + missing;
            EXPECT_EQ(support::open_private_dir(dir.c_str(), support::Create::No, refusal), -1);
            EXPECT_EQ(errno, ENOENT);
            EXPECT_EQ(refusal.text, std::string());
            EXPECT_FALSE(sandbox::exists(dir));
        });
    }
}

TEST(SupportPrivateDir, RelativePathsAreJudgedFromTheRoot) {
    sandbox::run([] {
        const std::string top = sandbox::scratch() + "/top";
        make_dir(top + "/work", 0755);
        make_dir(top + "/state", 0700);
        ASSERT_EQ(::chdir((top + "/work").c_str()), 0);
        support::Refusal refusal;
        // From top/work this spelling leads to top/state, so the dot, the step up and the trailing
        // slash must all be resolved.
        EXPECT_GE(support::open_private_dir("./../state/", support::Create::No, refusal), 0);
        EXPECT_EQ(refusal.text, std::string());
        // Opens up a directory that the relative path below does not name. It must be refused all
        // the same, and the message gives the absolute path.
        ASSERT_EQ(::chmod(top.c_str(), 0777), 0);
        EXPECT_EQ(support::open_private_dir("../state", support::Create::No, refusal), -1);
        EXPECT_EQ(refusal.text, refused(top + " (above " + top + "/state)", "group or others can write it (mode 0777)"));
    });
}

TEST(SupportPrivateDir, ReportIsOneLineWithTheProgramsName) {
    sandbox::run([] {
        const std::string dir = sandbox::scratch() + "/state";
        make_dir(dir, 0700, kOther);
        // Capturing starts before the open, so a line printed by open_private_dir itself would
        // break the comparison; only report may write.
        sandbox::capture_standard_error();
        support::Refusal refusal;
        ASSERT_EQ(support::open_private_dir(dir.c_str(), support::Create::Yes, refusal), -1);
        support::report("ardun stand-in", refusal);
        // Compares all of the output, so a second line or a missing newline fails as well.
        EXPECT_EQ(sandbox::standard_error(), "ardun stand-in: refusing " + dir + ": it belongs to uid 4242, not to uid 0\n");
    });
}

}  // namespace
