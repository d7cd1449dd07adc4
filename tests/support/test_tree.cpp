// Making and removing a tree never goes through a link: a link planted in
// the way stops the making, and the removal takes the link away but leaves
// what it names, as it leaves a file system mounted beneath the tree.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "sandbox.h"
#include "support/descriptor.h"
#include "support/listing.h"
#include "support/tree.h"

namespace {

// Exercises making, emptying and removing directory trees against links, mounts, files and odd
// paths. The table-driven tests run a row at a time in a sandbox: they plant the obstacle, zero
// errno, make the one call under test, then compare its result, errno and what is on disk. Paths
// are built with in_scratch, and outside/ serves as the witness that nothing was reached through a
// link. is_directory uses lstat, so a link to a directory does not pass for one.
bool is_directory(const std::string &path) {
    struct stat status;
    return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Below the scratch directory: tree/, and outside/ holding a file a link may name.
std::string in_scratch(const std::string &name) { return sandbox::scratch() + "/" + name; }

// Rows use tree/a as a directory, a link and a file in turn, so a row depends on a scratch
// directory without the previous row's leavings.
TEST(SupportTree, MakingStopsAtALinkOrAFile) {
    const struct {
        const char *what;
        std::function<void()> plant;
        std::string path;  // beneath the scratch directory
        // Zero also means that make_tree must return true and leave errno alone: where the whole
        // path exists already, an EEXIST met on the way must not show through.
        int error;
        // Set for some failures too, because what was made before the refusal stays:
        // "tree/a/../../escaped" leaves tree/a behind, and a last name of 300 characters still
        // leaves tree.
        std::string made;  // a directory there afterwards ("" when none is checked)
        std::string not_made;
    } cases[] = {
        {"nothing there", [] {}, "tree/a/b/c", 0, "tree/a/b/c", ""},
        {"all there", [] { sandbox::make_dirs(in_scratch("tree/a/b/c")); }, "tree/a/b/c", 0, "tree/a/b/c", ""},
        {"slashes doubled and trailing", [] {}, "tree//a///b/", 0, "tree/a/b", ""},
        {"a link half-way",
         [] {
             // The target exists and is writable ground, so following the link would succeed and
             // create outside/b; the row tells a refusal from a mere failure by checking that b is
             // absent.
             sandbox::make_dirs(in_scratch("outside"));
             sandbox::make_dirs(in_scratch("tree"));
             sandbox::make_symlink(in_scratch("outside"), in_scratch("tree/a"));
         },
         "tree/a/b", ELOOP, "", "outside/b"},
        {"a link at the end",
         [] {
             // Here the link already leads to a directory, so a check that followed it would
             // report the path as made. The last component has to be a directory itself.
             sandbox::make_dirs(in_scratch("outside"));
             sandbox::make_dirs(in_scratch("tree"));
             sandbox::make_symlink(in_scratch("outside"), in_scratch("tree/a"));
         },
         "tree/a", ELOOP, "", ""},
        {"a file half-way", [] { sandbox::write_file(in_scratch("tree/a"), "x"); }, "tree/a/b", ENOTDIR, "", ""},
        {"a climb out", [] {}, "tree/a/../../escaped", EXDEV, "tree/a", "escaped"},
        {"a name too long", [] {}, "tree/" + std::string(300, 'n'), ENAMETOOLONG, "tree", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        sandbox::run([&] {
            c.plant();
            errno = 0;
            EXPECT_EQ(support::make_tree(AT_FDCWD, in_scratch(c.path).c_str()), c.error == 0);
            EXPECT_EQ(errno, c.error) << std::strerror(errno);
            if (!c.made.empty()) {
                EXPECT_TRUE(is_directory(in_scratch(c.made)));
            }
            if (!c.not_made.empty()) {
                EXPECT_FALSE(sandbox::exists(in_scratch(c.not_made)));
            }
        });
    }
}

TEST(SupportTree, AMadeTreeIsBeneathTheGivenDirectoryWithTheGivenMode) {
    sandbox::run([] {
        ::umask(022);
        sandbox::make_dirs(in_scratch("base"));
        const support::Descriptor base(::open(in_scratch("base").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(base.is_open());
        // The umask of 022 clears no bit of 0750, so the mode can be compared exactly. It is
        // checked on x as well as y, since the intermediate directory gets the given mode too.
        ASSERT_TRUE(support::make_tree(base.get(), "x/y", 0750));
        EXPECT_TRUE(is_directory(in_scratch("base/x/y")));
        EXPECT_EQ(sandbox::owner_of(in_scratch("base/x")).mode, 0750u);
        EXPECT_EQ(sandbox::owner_of(in_scratch("base/x/y")).mode, 0750u);
        errno = 0;
        // An empty path is an error here, whereas make_tree_beneath takes it for the base
        // directory itself.
        EXPECT_FALSE(support::make_tree(base.get(), ""));
        EXPECT_EQ(errno, ENOENT);
    });
}

// Device and inode together identify a file. The path is examined with lstat, so a link standing
// there would not match the file it names.
bool same_file(int fd, const std::string &path) {
    struct stat opened, named;
    return ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
           opened.st_ino == named.st_ino;
}

// Beneath a descriptor, "/" is the descriptor's directory, and nothing
// leads out of it: not a "..", not a link.
TEST(SupportTree, MakingBeneathADirectoryStaysInIt) {
    const struct {
        const char *path;
        int error;
        const char *made;  // beneath base/ ("" for base itself), when error is 0
    } cases[] = {
        {"/x/y", 0, "x/y"},
        {"x//y/", 0, "x/y"},
        {"/", 0, ""},
        {"", 0, ""},
        {"..", EXDEV, nullptr},
        {"/x/../../outside", EXDEV, nullptr},
        {"/link/inside", ELOOP, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        sandbox::run([&] {
            sandbox::make_dirs(in_scratch("base"));
            sandbox::make_dirs(in_scratch("outside"));
            // Planted for the whole table, though one row walks into it; the two checks on
            // outside/ at the end therefore hold for successes and failures alike.
            sandbox::make_symlink(in_scratch("outside"), in_scratch("base/link"));
            const support::Descriptor base(::open(in_scratch("base").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
            ASSERT_TRUE(base.is_open());
            errno = 0;
            const support::Descriptor made(support::make_tree_beneath(base.get(), c.path, 0700));
            EXPECT_EQ(errno, c.error) << std::strerror(errno);
            if (c.error == 0) {
                ASSERT_TRUE(made.is_open());
                EXPECT_TRUE(same_file(made.get(), in_scratch("base/").append(c.made)));
                // fchmod on an O_PATH descriptor fails with EBADF, so this requires the returned
                // descriptor to be a fully opened one, even though base itself is O_PATH.
                EXPECT_EQ(::fchmod(made.get(), 0750), 0) << "the descriptor is one a caller can change";
            } else {
                EXPECT_FALSE(made.is_open());
            }
            EXPECT_FALSE(sandbox::exists(in_scratch("outside/inside")));
            EXPECT_FALSE(sandbox::exists(in_scratch("outside/x")));
        });
    }
}

// The function makes the directories above the last name, returns a descriptor for the deepest of
// them and hands the name back through its last argument. Trailing slashes don't count, so "a/b/"
// gives parent a and name b, while "/" has no last name and is EINVAL. "/a/.." would lead no
// further than base, yet a last name of ".." is still refused.
TEST(SupportTree, MakingAParentSplitsOffTheLastName) {
    const struct {
        const char *path;
        int error;
        const char *parent;  // beneath base/, made, when error is 0
        const char *name;
    } cases[] = {
        {"/a/b/leaf", 0, "a/b", "leaf"},
        {"a/b/", 0, "a", "b"},
        {"leaf", 0, "", "leaf"},
        {"/", EINVAL, nullptr, nullptr},
        {"/a/..", EXDEV, nullptr, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        sandbox::run([&] {
            sandbox::make_dirs(in_scratch("base"));
            const support::Descriptor base(::open(in_scratch("base").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
            ASSERT_TRUE(base.is_open());
            std::string name;
            errno = 0;
            const support::Descriptor parent(support::make_parent_beneath(base.get(), c.path, name));
            EXPECT_EQ(errno, c.error) << std::strerror(errno);
            if (c.error == 0) {
                // For "leaf" the parent is the empty string, so the path compared is base/ and the
                // descriptor must be for base itself.
                EXPECT_TRUE(same_file(parent.get(), in_scratch("base/").append(c.parent)));
                EXPECT_EQ(name, c.name);
                // The last name is left for the caller to create, as whatever kind of node it
                // wants.
                EXPECT_FALSE(sandbox::exists(in_scratch("base/").append(c.parent).append("/").append(c.name)));
            } else {
                EXPECT_FALSE(parent.is_open());
            }
        });
    }
}

TEST(SupportTree, RemovalTakesLinksAwayAndLeavesWhatTheyName) {
    const struct {
        const char *what;
        std::function<void()> plant;
        std::string removed;  // beneath the scratch directory
        int error;
        // On EXDEV this is a sibling of the mount, not the top: tree/a/b must be gone though
        // tree/a has to stay. Directory order is not fixed, so the removal must carry on past the
        // mount when it meets that first.
        std::string gone;  // afterwards
        std::string kept;  // its content still "theirs"
    } cases[] = {
        {"a link to a directory outside",
         [] { sandbox::make_symlink(in_scratch("outside"), in_scratch("tree/a/out")); }, "tree", 0, "tree",
         "outside/file"},
        {"a link to a file outside",
         [] { sandbox::make_symlink(in_scratch("outside/file"), in_scratch("tree/a/file")); }, "tree", 0, "tree",
         "outside/file"},
        {"the top itself a link", [] { sandbox::make_symlink(in_scratch("outside"), in_scratch("top")); }, "top", 0,
         "top", "outside/file"},
        {"a file system mounted beneath",
         [] {
             sandbox::make_dirs(in_scratch("tree/a/mounted"));
             sandbox::mount_tmpfs(in_scratch("tree/a/mounted"));
             sandbox::write_file(in_scratch("tree/a/mounted/file"), "theirs");
         },
         "tree", EXDEV, "tree/a/b", "tree/a/mounted/file"},
        {"nothing there", [] {}, "missing", ENOENT, "missing", "outside/file"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        sandbox::run([&] {
            // The common tree comes before the row's own plant, because the planted links and the
            // mount point go inside tree/a.
            sandbox::write_file(in_scratch("outside/file"), "theirs");
            sandbox::write_file(in_scratch("tree/a/b/deep"), "ours");
            // Opening a fifo for reading blocks until a writer appears, so the removal has to
            // unlink it without such an open.
            sandbox::make_fifo(in_scratch("tree/fifo"));
            sandbox::write_file(in_scratch("tree/top-level"), "ours");
            c.plant();
            errno = 0;
            EXPECT_EQ(support::remove_tree(AT_FDCWD, in_scratch(c.removed).c_str()), c.error == 0);
            EXPECT_EQ(errno, c.error) << std::strerror(errno);
            struct stat status;
            // lstat sees the link itself, so a link left dangling would still count as present.
            EXPECT_NE(::lstat(in_scratch(c.gone).c_str(), &status), 0);
            EXPECT_EQ(sandbox::read_file(in_scratch(c.kept)).value_or("(gone)"), "theirs");
            EXPECT_TRUE(is_directory(in_scratch("outside")));
        });
    }
}

TEST(SupportTree, EmptyingLeavesTheDirectoryAndWhatLinksName) {
    sandbox::run([] {
        sandbox::write_file(in_scratch("outside/file"), "theirs");
        sandbox::write_file(in_scratch("tree/a/b/deep"), "ours");
        sandbox::make_symlink(in_scratch("outside"), in_scratch("tree/out"));
        // Opened for reading, not with O_PATH, because the directory's entries are listed through
        // this descriptor.
        const support::Descriptor tree(::open(in_scratch("tree").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(tree.is_open());
        errno = 0;
        EXPECT_TRUE(support::empty_tree(tree.get()));
        EXPECT_EQ(errno, 0) << std::strerror(errno);
        std::vector<std::string> left;
        EXPECT_TRUE(support::list_names(tree.get(), ".", left));
        EXPECT_EQ(left, std::vector<std::string>{});
        EXPECT_TRUE(is_directory(in_scratch("tree")));
        EXPECT_EQ(sandbox::read_file(in_scratch("outside/file")).value_or("(gone)"), "theirs");
        sandbox::make_dirs(in_scratch("tree/mounted"));
        sandbox::mount_tmpfs(in_scratch("tree/mounted"));
        sandbox::write_file(in_scratch("tree/mounted/file"), "theirs");
        // The same descriptor is emptied a second time, so the call must list the directory
        // afresh: going on from where an earlier listing ended, it would find nothing and report
        // success.
        EXPECT_FALSE(support::empty_tree(tree.get()));
        EXPECT_EQ(errno, EXDEV) << std::strerror(errno);
        EXPECT_EQ(sandbox::read_file(in_scratch("tree/mounted/file")).value_or("(gone)"), "theirs");
    });
}

// A tree deeper than any fixture is refused part-way, not followed to the
// end of the stack; what lies outside it is untouched.
TEST(SupportTree, RemovalOfATooDeepTreeStops) {
    sandbox::run([] {
        sandbox::write_file(in_scratch("outside/file"), "theirs");
        std::string deep = in_scratch("tree");
        // This adds 400 characters, well short of Linux's 4096-byte path limit, and the names are
        // one character long. The ENAMETOOLONG below is therefore the removal's own limit on
        // depth, not the kernel's on names.
        for (int level = 0; level < 200; ++level) deep += "/d";
        ASSERT_TRUE(support::make_tree(AT_FDCWD, deep.c_str()));
        errno = 0;
        EXPECT_FALSE(support::remove_tree(AT_FDCWD, in_scratch("tree").c_str()));
        EXPECT_EQ(errno, ENAMETOOLONG) << std::strerror(errno);
        // The refusal comes part-way down, so the top is still there and the caller has a tree
        // left to deal with.
        EXPECT_TRUE(is_directory(in_scratch("tree")));
        EXPECT_EQ(sandbox::read_file(in_scratch("outside/file")).value_or("(gone)"), "theirs");
    });
}

}  // namespace
