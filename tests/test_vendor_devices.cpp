// Discovery of the two vendor device nodes in a fixture /dev: where the scan
// looks, which path it keeps, the system owner and mode it gives the node,
// and how the resolvers behind wsevent_device_open and the threshold
// operations meet it.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ardun_drv.h"
#include "sandbox.h"
#include "watch.h"

namespace {

// One row per vendor device and the parameter of the Discovery suite. The message builders
// assemble the exact kernel log text a scan must produce, with its <6> (info) or <3> (error)
// level, so that a test can compare the whole log and catch a missing or extra record as well as a
// changed one.
struct Device {
    const char *word;  // as the messages name the device
    // Returns 0 when a path was kept, -2 when the scan found nothing, and -1 when /dev could not
    // be listed or the owner or mode could not be changed.
    int (*init)();
    std::string flat_name;
    std::string nested_name;
    // Permission bits the node has after discovery has changed its owner; a node that is already
    // 1000:1000 keeps its own bits.
    mode_t mode;
    // Makes the library resolve the device's path (discovery not involved).
    void (*resolve)();

    std::string flat_path() const { return "/dev/" + flat_name; }
    std::string nested_path() const { return "/dev/pradix/" + nested_name; }
    std::string start() const { return std::string("<6>ardun: try ") + word + " device...\n"; }
    std::string found(const std::string &path) const {
        return std::string("<6>ardun: ") + word + " device path:" + path + "\n";
    }
    std::string not_found() const {
        return std::string("<3>ardun: ") + word + " device not found, kernel not support the feature.\n";
    }
};

// Only the path the library keeps as a side effect matters here, so the descriptor is closed at
// once and a failed open is not reported.
void resolve_wsevents() {
    const int fd = wsevent_device_open(O_RDONLY | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
}

// Counterpart of resolve_wsevents for the other device: the threshold operation has to resolve its
// path first, and the values it reads and its result are dropped.
void resolve_memsw_state() {
    int64_t mem = 0, swap = 0;
    memsw_state_get_threshold(&mem, &swap);
}

// The flat name carries the pradix_ prefix and the nested one does not, so the candidates here are
// /dev/pradix_wsevents and /dev/pradix/wsevents.
const Device kWsevents{"wsevents", wsevent_device_init, "pradix_wsevents", "wsevents", 0660, resolve_wsevents};
const Device kMemswState{"memsw_state", memsw_state_device_init, "pradix_memsw_state", "memsw_state", 0440,
                         resolve_memsw_state};

// GoogleTest accepts only letters, digits and underscores in a parameter's name, so a new device's
// word must keep to those.
std::string name_of(const ::testing::TestParamInfo<Device> &info) { return info.param.word; }
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Device;
// without it a failure would print the parameter as raw bytes.
void PrintTo(const Device &device, std::ostream *out) { *out << device.word; }

// Follows symbolic links. When stat fails, the test is marked failed but the caller goes on with
// an all-zero status, whose owner reads as root.
struct stat status_of(const std::string &path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status;
}

// The defaults give a root-owned 0600 node, the state from which discovery must change both owner
// and mode. A failed assertion leaves only this helper, not the test that called it.
void make_node(const std::string &path, uid_t uid = 0, gid_t gid = 0, mode_t mode = 0600) {
    sandbox::make_char_device(path, 240, 0, mode);
    ASSERT_EQ(::chown(path.c_str(), uid, gid), 0);
}

// The entries of dir in the order the listing yields them.
std::vector<std::string> listing(const std::string &dir) {
    std::vector<std::string> names;
    DIR *stream = ::opendir(dir.c_str());
    // A directory that cannot be opened makes entry null at the first pass, so the result is an
    // empty list and readdir never sees a null stream.
    while (const dirent *entry = stream != nullptr ? ::readdir(stream) : nullptr) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            // The name is copied because a later readdir on the same stream may overwrite the
            // entry.
            names.emplace_back(entry->d_name);
        }
    }
    if (stream != nullptr) ::closedir(stream);
    return names;
}

// An empty fixture /dev with the kernel log captured.
void fresh_dev(const std::string &options = "mode=0755") {
    // The mount comes before the capture because the log is reached through /dev; a tmpfs mounted
    // over it afterwards would hide it.
    sandbox::mount_tmpfs("/dev", options);
    sandbox::capture_kernel_log();
}

class Discovery : public ::testing::TestWithParam<Device> {};

TEST_P(Discovery, FlatNodeIsFoundAndHandedToTheSystemUser) {
    const Device device = GetParam();
    sandbox::run([&] {
        fresh_dev();
        make_node(device.flat_path());
        EXPECT_EQ(device.init(), 0);
        EXPECT_EQ(sandbox::kernel_log(), device.start() + device.found(device.flat_path()));
        const struct stat status = status_of(device.flat_path());
        EXPECT_EQ(status.st_uid, 1000u);
        EXPECT_EQ(status.st_gid, 1000u);
        // The mask drops the file type bits: a character device with st_mode 020660 compares as
        // 0660.
        EXPECT_EQ(status.st_mode & 07777, device.mode);
        EXPECT_TRUE(S_ISCHR(status.st_mode));
    });
}

TEST_P(Discovery, NestedNodeIsFoundWhateverItsType) {
    const Device device = GetParam();
    sandbox::run([&] {
        fresh_dev();
        sandbox::make_dirs("/dev/pradix");
        // The scan goes by name and place, so the empty file is reported, and given its new mode,
        // just as a device node would be.
        sandbox::write_file(device.nested_path(), "");  // a regular file counts too
        EXPECT_EQ(device.init(), 0);
        EXPECT_EQ(sandbox::kernel_log(), device.start() + device.found(device.nested_path()));
        EXPECT_EQ(status_of(device.nested_path()).st_mode & 07777, device.mode);
    });
}

TEST_P(Discovery, NothingFoundIsMinusTwo) {
    const Device device = GetParam();
    sandbox::run([&] {
        fresh_dev();
        sandbox::make_dirs("/dev/pradix");
        EXPECT_EQ(device.init(), -2);
        // The second call must scan and log afresh, which shows that a failed discovery is not
        // remembered.
        EXPECT_EQ(device.init(), -2);
        EXPECT_EQ(sandbox::kernel_log(), device.start() + device.not_found() + device.start() + device.not_found());
    });
}

// Layouts of /dev in which the scan must not find the device.
struct Layout {
    // Each row fills an empty /dev so that init returns -2. The device is passed in because the
    // near-miss names are built from its own names.
    const char *what;
    void (*lay_out)(const Device &device);
    bool resolver_finds_it;  // the resolver goes by path, not by listing
};

const Layout kUnfoundLayouts[] = {
    {"names that fail the prefix or match nothing",
     [](const Device &device) {
         // Names that are too short, begin with another letter or differ in case: the prefix is
         // matched from the first character and case counts.
         for (const std::string name : {"pradi", "xpradix", "Pradix", "PRADIX_wsevents", "prad"}) {
             sandbox::write_file("/dev/" + name, "");
         }
         sandbox::write_file("/dev/x" + device.flat_name, "");
         // Having the right prefix is not enough: a single extra character, as in
         // pradix_wsevents0, must stop the match.
         sandbox::write_file("/dev/" + device.flat_name + "0", "");
         sandbox::write_file("/dev/pradix_", "");
         // 7 + 240 = 247 characters, a very long name that still fits the usual limit of 255 for
         // one entry.
         sandbox::write_file("/dev/pradix_" + std::string(240, 'a'), "");
         // Only a directory called exactly pradix is entered, so the correctly named file inside
         // pradix0 stays unseen.
         sandbox::make_dirs("/dev/pradix0");
         sandbox::write_file("/dev/pradix0/" + device.nested_name, "");
     },
     false},
    {"the other device's nodes",
     [](const Device &device) {
         // Picks whichever device is not under test, so that both of its nodes are present while
         // those of the tested device are missing.
         const Device &other = device.flat_name == kWsevents.flat_name ? kMemswState : kWsevents;
         sandbox::write_file(other.flat_path(), "");
         sandbox::make_dirs("/dev/pradix");
         sandbox::write_file(other.nested_path(), "");
         // The two name forms are not interchangeable: inside /dev/pradix the flat name does not
         // count, nor does the nested name with a letter before it.
         sandbox::write_file("/dev/pradix/" + device.flat_name, "");
         sandbox::write_file("/dev/pradix/x" + device.nested_name, "");
     },
     false},
    {"pradix as a regular file",
     [](const Device &) { sandbox::write_file("/dev/pradix", ""); },
     false},
    {"pradix as a symbolic link to a directory holding the node",
     [](const Device &device) {
         sandbox::make_dirs("/dev/vendor");
         sandbox::write_file("/dev/vendor/" + device.nested_name, "");
         // The relative target resolves within /dev. A directory listing reports this entry as a
         // link and not as a directory, while opening /dev/pradix/wsevents by path goes through
         // it; hence the scan misses the node and the resolver finds it.
         sandbox::make_symlink("vendor", "/dev/pradix");
     },
     true},
};

TEST_P(Discovery, OnlyTheFlatNameOrAReportedPradixDirectoryCount) {
    const Device device = GetParam();
    for (const Layout &layout : kUnfoundLayouts) {
        SCOPED_TRACE(layout.what);
        sandbox::run([&] {
            fresh_dev();
            layout.lay_out(device);
            EXPECT_EQ(device.init(), -2);
            EXPECT_EQ(sandbox::kernel_log(), device.start() + device.not_found());
            // Only wsevents has a call that returns a descriptor to check. It runs after init has
            // returned -2, so it also shows that a failed scan does not keep the resolver from
            // finding the node.
            if (layout.resolver_finds_it && device.flat_name == kWsevents.flat_name) {
                const int fd = wsevent_device_open(O_RDONLY);
                EXPECT_GE(fd, 0);
                if (fd >= 0) ::close(fd);
            }
        });
    }
}

// Ownership before and after discovery, by row.
struct Ownership {
    uid_t uid;
    gid_t gid;
    mode_t mode;
    // False only when user and group are both 1000 already; one of the two matching is not enough,
    // as the rows 1000:0 and 0:1000 show.
    bool changed;
};

TEST_P(Discovery, AnyOtherOwnerOrGroupIsChangedButTheSystemUsersNodeKeepsItsMode) {
    const Device device = GetParam();
    const Ownership rows[] = {
        {0, 0, 0600, true},
        {1000, 0, 0600, true},
        {0, 1000, 0644, true},
        {1001, 1000, 0666, true},
        {1000, 1000, 0604, false},
        {1000, 1000, 0777, false},
    };
    for (const Ownership &row : rows) {
        // std::oct follows the two ids so that they print in decimal and only the mode in octal,
        // as in "1000:0 mode 600".
        SCOPED_TRACE(::testing::Message() << row.uid << ":" << row.gid << " mode " << std::oct << row.mode);
        sandbox::run([&] {
            fresh_dev();
            make_node(device.flat_path(), row.uid, row.gid, row.mode);
            // Sets the exact bits whatever the umask did at creation: under a umask of 0022, a
            // node made with 0666 would end up as 0644.
            ASSERT_EQ(::chmod(device.flat_path().c_str(), row.mode), 0);
            EXPECT_EQ(device.init(), 0);
            const struct stat status = status_of(device.flat_path());
            EXPECT_EQ(status.st_uid, 1000u);
            EXPECT_EQ(status.st_gid, 1000u);
            // For wsevents, the row 0:1000 with 0644 ends as 0660, while 1000:1000 with 0604 stays
            // 0604.
            EXPECT_EQ(status.st_mode & 07777, row.changed ? device.mode : row.mode);
        });
    }
}

TEST_P(Discovery, FailedChangeOfOwnerIsMinusOne) {
    const Device device = GetParam();
    sandbox::run([&] {
        fresh_dev();
        make_node(device.flat_path());
        // Must follow make_node, whose own chown would otherwise fail with the same read-only
        // error.
        sandbox::make_read_only(device.flat_path());
        EXPECT_EQ(device.init(), -1);
        // The path is reported as found before the chown is tried, so the log holds both messages
        // although init fails.
        EXPECT_EQ(sandbox::kernel_log(), device.start() + device.found(device.flat_path()) + "<3>ardun: chown " +
                                             device.flat_path() + " failed: Read-only file system\n");
        EXPECT_EQ(status_of(device.flat_path()).st_uid, 0u);
    });
}

TEST_P(Discovery, FailedChangeOfModeIsMinusOneAndKeepsTheNewOwner) {
    const Device device = GetParam();
    sandbox::run([&] {
        fresh_dev();
        make_node(device.flat_path());
        // Root may still hand the node away but no longer change a mode it does not own.
        sandbox::withhold_capabilities({CAP_FOWNER});
        // This outcome depends on the order chown, then chmod: while root still owned the node,
        // chmod would need no capability and would succeed. The change of owner is not undone.
        EXPECT_EQ(device.init(), -1);
        EXPECT_EQ(sandbox::kernel_log(), device.start() + device.found(device.flat_path()) + "<3>ardun: chmod " +
                                             device.flat_path() + " failed: Operation not permitted\n");
        const struct stat status = status_of(device.flat_path());
        EXPECT_EQ(status.st_uid, 1000u);
        EXPECT_EQ(status.st_mode & 07777, 0600u);
    });
}

TEST_P(Discovery, NodeWhoseStatusCannotBeReadStillCounts) {
    const Device device = GetParam();
    sandbox::run([&] {
        fresh_dev();
        // A dangling link: the listing yields its name, so the scan matches it, but stat follows
        // it and fails. Discovery logs that and still returns 0.
        sandbox::make_symlink("gone", device.flat_path());
        EXPECT_EQ(device.init(), 0);
        EXPECT_EQ(sandbox::kernel_log(), device.start() + device.found(device.flat_path()) + "<3>ardun: stat on " +
                                             device.flat_path() + " failed, No such file or directory\n");
    });
}

TEST_P(Discovery, UnreadableDevIsMinusOne) {
    const Device device = GetParam();
    sandbox::run([&] {
        fresh_dev("mode=0311");  // searchable (the kernel log is reached) but not readable
        make_node(device.flat_path());
        // Either capability alone would let root list the directory despite its mode, so both have
        // to go.
        sandbox::withhold_capabilities({CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH});
        // -1 and not -2: the scan could not look at all, which is different from looking and
        // finding nothing.
        EXPECT_EQ(device.init(), -1);
        EXPECT_EQ(sandbox::kernel_log(), device.start() + "<3>ardun: Cannot access /dev dir for read.\n");
    });
}

// Lays out two entries of /dev so that the listing yields `first` before
// `second`: in creation order or in its reverse, as the file system lists them.
void lay_out_listed_in_order(const std::string &first, const std::function<void()> &make_first,
                             const std::string &second, const std::function<void()> &make_second,
                             const std::function<void()> &remove_both) {
    // Lists /dev anew at each call, because it is asked again after the entries are remade.
    // std::find gives end() for a missing name, so a missing `first` is never in order; `second`
    // must exist, or it would count as coming later.
    auto listed_in_order = [&] {
        const std::vector<std::string> order = listing("/dev");
        return std::find(order.begin(), order.end(), first) < std::find(order.begin(), order.end(), second);
    };
    make_first();
    make_second();
    if (listed_in_order()) return;
    // Both entries must go before the second attempt, since one left in place would keep its old
    // position in the listing.
    remove_both();
    make_second();
    make_first();
    // On failure this returns only from the helper; the calling test runs on with the test already
    // marked failed.
    ASSERT_TRUE(listed_in_order()) << "the listing of /dev keeps no order of creation";
}

// The library resolves (and keeps) the nested path; the node and its
// directory then go.
void resolve_nested_path_then_remove_it(const Device &device) {
    // Needs a /dev without the flat node, which the resolver would prefer. Afterwards the library
    // holds a path to nothing, the starting point for the tests of what a later scan does with an
    // old path.
    sandbox::make_dirs("/dev/pradix");
    sandbox::write_file(device.nested_path(), "");
    device.resolve();
    sandbox::remove_path(device.nested_path());
    sandbox::remove_path("/dev/pradix");
}

// /dev/pradix (searchable, not readable) holding the nested node, listed
// before the flat node; both nodes are root's.
void lay_out_unreadable_pradix_before_flat_node(const Device &device) {
    lay_out_listed_in_order(
        "pradix",
        [&] {
            // 0311 gives the owner write and search permission but no read: the node inside can be
            // created and reached by path, while listing the directory needs a capability that the
            // tests withhold later.
            sandbox::make_dirs("/dev/pradix", 0311);
            make_node(device.nested_path());
        },
        device.flat_name, [&] { make_node(device.flat_path()); },
        [&] {
            // The node goes before its directory, so that the directory is empty when it is
            // removed.
            sandbox::remove_path(device.nested_path());
            sandbox::remove_path("/dev/pradix");
            sandbox::remove_path(device.flat_path());
        });
}

// The vendor directory comes first in the listing and cannot be opened: the
// failure is logged and the flat node after it is still found.
TEST_P(Discovery, UnreadablePradixDirectoryIsReportedAndTheScanGoesOn) {
    const Device device = GetParam();
    sandbox::run([&] {
        fresh_dev();
        lay_out_unreadable_pradix_before_flat_node(device);
        // Withheld only after the layout is done, because until then root's mode bits are
        // bypassed. /dev itself is 0755 and stays readable, so the failure happens at /dev/pradix
        // alone.
        sandbox::withhold_capabilities({CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH});
        EXPECT_EQ(device.init(), 0);
        EXPECT_EQ(sandbox::kernel_log(), device.start() +
                                             "<3>ardun: open /dev/pradix for read failed, Permission denied\n" +
                                             device.found(device.flat_path()));
    });
}

// With a path already known, an unopenable /dev/pradix listed first does not
// end the scan: stopping there would keep the old path, going on finds the
// flat node after it.
TEST_P(Discovery, PathAlreadyResolvedAndUnreadablePradixDirectoryTheScanGoesOn) {
    const Device device = GetParam();
    sandbox::run([&] {
        fresh_dev();
        resolve_nested_path_then_remove_it(device);
        lay_out_unreadable_pradix_before_flat_node(device);
        // Reading the log also empties it, so the comparison below sees only what init writes.
        sandbox::kernel_log();
        sandbox::withhold_capabilities({CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH});
        EXPECT_EQ(device.init(), 0);
        EXPECT_EQ(sandbox::kernel_log(), device.start() +
                                             "<3>ardun: open /dev/pradix for read failed, Permission denied\n" +
                                             device.found(device.flat_path()));
        EXPECT_EQ(status_of(device.flat_path()).st_uid, 1000u);
        // The nested node exists again at the very path the library had kept. That it still
        // belongs to root shows the scan moved on to the flat node and did not fall back on the
        // old path.
        EXPECT_EQ(status_of(device.nested_path()).st_uid, 0u);
    });
}

TEST_P(Discovery, BothNodesPresentTheListingDecides) {
    const Device device = GetParam();
    sandbox::run([&] {
        fresh_dev();
        make_node(device.flat_path());
        sandbox::make_dirs("/dev/pradix");
        make_node(device.nested_path());
        std::string first;
        // The expected winner is taken from the listing itself, because the order of entries
        // depends on the file system and neither node has a fixed priority.
        for (const std::string &name : listing("/dev")) {
            if (name == "pradix" || name == device.flat_name) {
                first = name == "pradix" ? device.nested_path() : device.flat_path();
                break;
            }
        }
        EXPECT_EQ(device.init(), 0);
        EXPECT_EQ(sandbox::kernel_log(), device.start() + device.found(first));
        EXPECT_EQ(status_of(first).st_uid, 1000u);
        const std::string other = first == device.flat_path() ? device.nested_path() : device.flat_path();
        // The node that lost is left alone: discovery changes the owner of the reported path only.
        EXPECT_EQ(status_of(other).st_uid, 0u);
    });
}

TEST_P(Discovery, PathAlreadyResolvedStopsTheScanAtTheFirstPrefixedEntry) {
    const Device device = GetParam();
    sandbox::run([&] {
        fresh_dev();
        resolve_nested_path_then_remove_it(device);
        // This name has the prefix but matches no device. With no path known, such entries lead to
        // -2; with one already kept, the scan ends here and reports the old path, although its
        // node is gone and stat fails.
        sandbox::write_file("/dev/pradix_unrelated", "");
        sandbox::kernel_log();
        EXPECT_EQ(device.init(), 0);
        EXPECT_EQ(sandbox::kernel_log(), device.start() + device.found(device.nested_path()) + "<3>ardun: stat on " +
                                             device.nested_path() + " failed, No such file or directory\n");
    });
}

TEST_P(Discovery, LaterDiscoveryReplacesTheResolvedPath) {
    const Device device = GetParam();
    sandbox::run([&] {
        fresh_dev();
        resolve_nested_path_then_remove_it(device);
        make_node(device.flat_path());
        sandbox::kernel_log();
        EXPECT_EQ(device.init(), 0);
        EXPECT_EQ(sandbox::kernel_log(), device.start() + device.found(device.flat_path()));
        EXPECT_EQ(device.init(), 0);  // and meets it again
        // One pair of messages, not two, as the previous check emptied the log. The node is
        // already 1000:1000 by now, so nothing is left to change.
        EXPECT_EQ(sandbox::kernel_log(), device.start() + device.found(device.flat_path()));
    });
}

// Runs every Discovery test once per device, under names such as
// BothDevices/Discovery.NothingFoundIsMinusTwo/wsevents.
INSTANTIATE_TEST_SUITE_P(BothDevices, Discovery, ::testing::Values(kWsevents, kMemswState), name_of);

// ---- wsevent_device_open and the wsevents resolver --------------------------

ino_t inode_of(int fd) {
    // Zeroed first, so a failed fstat yields inode 0 and not a stray value.
    struct stat status {};
    ::fstat(fd, &status);
    return status.st_ino;
}

// Which node wsevent_device_open opens: the flat path first, else the nested
// one, and whichever it resolved first for good. The record written through
// the descriptor shows which file it reached.
struct Resolution {
    const char *name;
    void (*lay_out)();
    void (*after_first_open)();  // null: no earlier open
    // nullopt means the file must not exist at the end, which also shows that the open did not
    // create it.
    std::optional<std::string> flat;    // what each node reads afterwards
    std::optional<std::string> nested;
};

void flat_node() { sandbox::write_file("/dev/pradix_wsevents", "flat"); }
void nested_node() {
    sandbox::make_dirs("/dev/pradix");
    sandbox::write_file("/dev/pradix/wsevents", "nested");
}

// The "+" marks the node that was opened: "flat+" with "nested" means the flat path was used and
// the other file was not touched. In the last row the flat node appears only after the nested path
// was resolved, and gets no mark.
const Resolution kResolutions[] = {
    {"the flat path is preferred",
     [] {
         flat_node();
         nested_node();
     },
     nullptr, "flat+", "nested"},
    {"the nested path serves when there is no flat one", nested_node, nullptr, std::nullopt, "nested+"},
    {"the first resolved path is kept", nested_node, flat_node, "flat", "nested+"},
};

TEST(WseventDeviceOpen, OpensTheResolvedNode) {
    for (const Resolution &row : kResolutions) {
        SCOPED_TRACE(row.name);
        // The rows hold only if each run starts with no path resolved; a path kept from the row
        // before would decide the next one.
        sandbox::run([&] {
            fresh_dev();
            row.lay_out();
            if (row.after_first_open != nullptr) {
                ::close(wsevent_device_open(O_RDONLY));
                row.after_first_open();
            }
            // O_APPEND puts the mark after the existing text; without it, the write would replace
            // the first byte and give "+lat".
            const int fd = wsevent_device_open(O_WRONLY | O_APPEND | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            EXPECT_EQ(::write(fd, "+", 1), 1);
            ::close(fd);
            EXPECT_EQ(sandbox::read_file("/dev/pradix_wsevents"), row.flat);
            EXPECT_EQ(sandbox::read_file("/dev/pradix/wsevents"), row.nested);
            EXPECT_EQ(sandbox::kernel_log(), "");  // the resolver logs nothing
        });
    }
}

// The caller's flags and no other: a descriptor the test opens on the node
// with the same flags shows the same status and descriptor flags.
TEST(WseventDeviceOpen, OpensWithExactlyTheCallersFlags) {
    sandbox::run([] {
        fresh_dev();
        sandbox::write_file("/dev/pradix_wsevents", "kept");
        for (const int flags : {O_RDONLY, O_WRONLY, O_RDWR, O_RDWR | O_APPEND | O_CLOEXEC, O_RDONLY | O_NONBLOCK,
                                O_WRONLY | O_SYNC | O_NOFOLLOW}) {
            SCOPED_TRACE(flags);
            const int fd = wsevent_device_open(flags);
            const int plain = ::open("/dev/pradix_wsevents", flags);
            ASSERT_GE(fd, 0);
            ASSERT_GE(plain, 0);
            // Compared with a plain open and not with `flags` itself, because the kernel may
            // report bits of its own, such as O_LARGEFILE, and leaves out O_CLOEXEC, which only
            // F_GETFD shows.
            EXPECT_EQ(::fcntl(fd, F_GETFL), ::fcntl(plain, F_GETFL));
            EXPECT_EQ(::fcntl(fd, F_GETFD), ::fcntl(plain, F_GETFD));
            ::close(plain);
            ::close(fd);
        }
        // Unchanged content after the writable opens shows that no O_TRUNC was added.
        EXPECT_EQ(sandbox::read_file("/dev/pradix_wsevents"), "kept");
    });
}

TEST(WseventDeviceOpen, NodeThatVanishesAfterDiscoveryIsMinusOneWithENOENT) {
    sandbox::run([] {
        fresh_dev();
        sandbox::make_char_device("/dev/pradix_wsevents", 1, 3, 0600);
        // Makes the library keep the path, so the open below fails on a known path whose node is
        // gone, not on a search that finds none.
        EXPECT_EQ(wsevent_device_init(), 0);
        sandbox::remove_path("/dev/pradix_wsevents");
        // Cleared so that the ENOENT checked below can only come from this call.
        errno = 0;
        EXPECT_EQ(wsevent_device_open(O_WRONLY | O_CLOEXEC), -1);
        EXPECT_EQ(errno, ENOENT);
    });
}

TEST(WseventDeviceOpen, NoNodeIsMinusOneAndTheNextCallProbesAgain) {
    sandbox::run([] {
        fresh_dev();
        sandbox::capture_android_log();
        EXPECT_EQ(wsevent_device_open(O_RDONLY), -1);
        EXPECT_EQ(wsevent_device_open(O_RDONLY), -1);
        const sandbox::AndroidRecord not_found{6, "ardun_drv", "wsevents device not find or no permission.\n"};
        // Two equal records for two calls: each probes and reports by itself, so a node that turns
        // up later is found without a restart.
        EXPECT_EQ(sandbox::android_log(), (std::vector<sandbox::AndroidRecord>{not_found, not_found}));
        sandbox::write_file("/dev/pradix_wsevents", "");
        const int fd = wsevent_device_open(O_RDONLY);
        EXPECT_GE(fd, 0);
        ::close(fd);
        // The check above emptied the log, so this shows that the successful open adds no message.
        EXPECT_TRUE(sandbox::android_log().empty());
    });
}

TEST(WseventDeviceOpen, FailedOpenIsMinusOneWithErrnoAndNoMessage) {
    sandbox::run([] {
        fresh_dev();
        sandbox::capture_android_log();
        make_node("/dev/pradix_wsevents");  // a device number no driver serves
        errno = 0;
        EXPECT_EQ(wsevent_device_open(O_WRONLY), -1);
        // The node exists, so the path resolves and the error is that of open itself. The caller
        // gets it through errno, without the log record that a missing node produces.
        EXPECT_EQ(errno, ENXIO);
        EXPECT_TRUE(sandbox::android_log().empty());
    });
}

// Sixteen threads make the library's first resolution at the same moment; each must get a usable
// descriptor on the one node.
TEST(VendorDevicesConcurrency, FirstResolutionsAtOnceAgreeOnOnePath) {
    sandbox::run([] {
        fresh_dev();
        sandbox::write_file("/dev/pradix_wsevents", "");
        constexpr int kThreads = 16;
        std::atomic<int> ready{0};
        // Sized before the threads start, so the vector never reallocates and each thread writes
        // only its own element, with no lock needed. The -1 makes a slot that was never filled
        // fail the check.
        std::vector<int> fds(kThreads, -1);
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            // i is captured by value because the loop changes it while the thread may still be
            // starting.
            threads.emplace_back([&, i] {
                // A start barrier: each thread counts itself in and waits for the full count, so
                // that the first calls overlap as closely as possible.
                ready.fetch_add(1);
                while (ready.load() < kThreads) std::this_thread::yield();  // fair with more threads than cores
                fds[i] = wsevent_device_open(O_RDONLY);
            });
        }
        // All threads are joined before fds is read, which makes their writes visible here.
        for (auto &thread : threads) thread.join();
        for (const int fd : fds) {
            EXPECT_GE(fd, 0);
            // Equal inode numbers show that the descriptor reached this very file, which a valid
            // descriptor alone would not prove.
            EXPECT_EQ(inode_of(fd), status_of("/dev/pradix_wsevents").st_ino);
            ::close(fd);
        }
    });
}

}  // namespace
