// Laying the simulated device out from its description. A description may
// come from anyone (a capture of somebody's phone, a file in /tmp), and
// the layout runs as root, so nothing it says reaches outside the state
// directory's device/ tree: every path is resolved beneath that tree with
// no link followed, owner and mode go to the entry just made by its
// descriptor, and no setuid, setgid or sticky bit is laid out.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "beneath.h"
#include "support/descriptor.h"
#include "extension_library.h"
#include "loops.h"
#include "state.h"
#include "support/property_key.h"
#include "support/tree.h"

namespace sim {
namespace {

constexpr mode_t kSpecialBits = S_ISUID | S_ISGID | S_ISVTX;

struct DevNode {
    const char *name;
    unsigned major, minor;
};
// What a program expects to find in /dev besides the device's own nodes.
constexpr DevNode kBasicNodes[] = {{"null", 1, 3}, {"zero", 1, 5}, {"full", 1, 7},
                                    {"random", 1, 8}, {"urandom", 1, 9}, {"tty", 5, 0}};
constexpr std::pair<const char *, const char *> kBasicLinks[] = {
    {"fd", "/proc/self/fd"}, {"stdin", "/proc/self/fd/0"}, {"stdout", "/proc/self/fd/1"}, {"stderr", "/proc/self/fd/2"}};

// The directories of a fresh state beside device/, and whether only the
// caller may enter them.
struct StateDir {
    const char *name;
    bool private_to_caller;
};
constexpr StateDir kStateDirs[] = {{"properties", true}, {"standins", true}, {"journal", false},
                                   {"drivers", false},   {"backing", false}};

using support::Descriptor;

struct Layout {
    const State &state;
    std::string &error;
    int device = -1;      // DIR/device
    int properties = -1;  // DIR/properties
};

bool failed(Layout &layout, const std::string &path, const std::string &why) {
    layout.error = "cannot lay out " + path + ": " + why;
    return false;
}

bool failed_errno(Layout &layout, const std::string &path) { return failed(layout, path, beneath::reason(errno)); }

// The mode, unless it has a bit that would make a file of the state a way
// to root (the description's reader refuses those already).
bool plain_mode(Layout &layout, const Entry &e, mode_t mode) {
    if ((mode & kSpecialBits) == 0) return true;
    char text[16];
    (void)std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));  // fits
    return failed(layout, e.path, std::string("mode ").append(text).append(" has setuid, setgid or sticky bits"));
}

// A regular file at path holding content, open for its owner and mode.
int lay_file(Layout &layout, const std::string &path, const std::string &content) {
    std::string name;
    const Descriptor parent(support::make_parent_beneath(layout.device, path, name));
    if (!parent.is_open()) return failed_errno(layout, path), -1;
    Descriptor fd(beneath::open(parent.get(), name, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOCTTY, 0644));
    if (!fd.is_open()) return failed_errno(layout, path), -1;
    struct stat st;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return failed(layout, path, "something other than a file is there already"), -1;
    }
    if (::write(fd.get(), content.data(), content.size()) != static_cast<ssize_t>(content.size())) {
        return failed(layout, path, std::strerror(errno)), -1;
    }
    return fd.release();
}

// A FIFO at path (a character device on the phone), open for its owner and mode.
int lay_fifo(Layout &layout, const std::string &path) {
    std::string name;
    const Descriptor parent(support::make_parent_beneath(layout.device, path, name));
    if (!parent.is_open()) return failed_errno(layout, path), -1;
    if (::mkfifoat(parent.get(), name.c_str(), 0600) != 0) return failed_errno(layout, path), -1;
    const int fd = beneath::open(parent.get(), name, O_RDWR | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return failed_errno(layout, path), -1;
    return fd;
}

bool give_owner_and_mode(Layout &layout, int fd, const Entry &e) {
    if (e.owner_given && ::fchown(fd, e.uid, e.gid) != 0) return failed_errno(layout, e.path);
    if (e.mode_given && (!plain_mode(layout, e, e.mode) || ::fchmod(fd, e.mode) != 0)) {
        return layout.error.empty() ? failed_errno(layout, e.path) : false;
    }
    return true;
}

bool lay_property(Layout &layout, const Entry &e) {
    if (!support::valid_property_key(e.path.c_str())) return failed(layout, "property " + e.path, "not a property key");
    const Descriptor fd(::openat(layout.properties, e.path.c_str(),
                                 O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd.is_open()) return failed_errno(layout, "property " + e.path);
    if (::write(fd.get(), e.value.data(), e.value.size()) != static_cast<ssize_t>(e.value.size())) {
        return failed_errno(layout, "property " + e.path);
    }
    return true;
}

struct ZramAttribute {
    const char *name;
    const char *value;
};
constexpr ZramAttribute kZramAttributes[] = {
    {"disksize", "0\n"}, {"comp_algorithm", "lzo [lz4] zstd\n"}, {"max_comp_streams", "8\n"}, {"mem_limit", "0\n"}};

bool lay_zram(Layout &layout, const Entry &e) {
    if (e.path.empty() || e.path.find_first_not_of("0123456789") != std::string::npos) {
        return failed(layout, "zram " + e.path, "not a zram device number");
    }
    for (const ZramAttribute &a : kZramAttributes) {
        // The compression choices are the phone's own when the description gives them.
        const bool choices = std::strcmp(a.name, "comp_algorithm") == 0 && !e.value.empty();
        const Descriptor fd(lay_file(layout, "/sys/block/zram" + e.path + "/" + a.name,
                                     choices ? std::string(e.value).append("\n") : a.value));
        if (!fd.is_open()) return false;
    }
    return true;
}

// An entry's SELinux label as the description gives it, in the user
// attribute that doctor reads where no security.selinux is set (setting
// that one takes a kernel with SELinux). A file system without user
// attributes (or a FIFO, which takes none) keeps no label: doctor then
// reports it as not known.
void give_label(int fd, const Entry &e) {
    if (!e.label.empty()) (void)::fsetxattr(fd, "user.selinux", e.label.data(), e.label.size(), 0);
}

bool lay_entry(Layout &layout, const Entry &e) {
    if (e.kind == Entry::Kind::Property) return lay_property(layout, e);
    if (e.kind == Entry::Kind::Zram) return lay_zram(layout, e);
    if (const std::string why = beneath::unfit_path(e.path); !why.empty()) return failed(layout, e.path, why);
    switch (e.kind) {
        case Entry::Kind::Dir: {
            const Descriptor fd(support::make_tree_beneath(layout.device, e.path.c_str()));
            if (!fd.is_open()) return failed_errno(layout, e.path);
            give_label(fd.get(), e);
            if (!plain_mode(layout, e, e.mode)) return false;
            return ::fchmod(fd.get(), e.mode) == 0 || failed_errno(layout, e.path);
        }
        case Entry::Kind::Node: {
            const Descriptor fd(lay_file(layout, e.path, e.value));
            if (fd.is_open()) give_label(fd.get(), e);
            return fd.is_open();
        }
        case Entry::Kind::Kmsg: {
            const Descriptor fd(lay_file(layout, e.path, ""));
            if (fd.is_open()) give_label(fd.get(), e);
            return fd.is_open() && give_owner_and_mode(layout, fd.get(), e);
        }
        case Entry::Kind::Wsevents:
        case Entry::Kind::Memsw: {
            const Descriptor fd(lay_fifo(layout, e.path));
            if (fd.is_open()) give_label(fd.get(), e);
            if (!fd.is_open() || !give_owner_and_mode(layout, fd.get(), e)) return false;
            return e.kind != Entry::Kind::Memsw || write_text(layout.state.driver("memsw_state"), "0 0\n") ||
                   failed_errno(layout, e.path);
        }
        default: break;
    }
    return failed(layout, e.path, "unknown entry");
}

bool lay_basic_dev(Layout &layout) {
    const Descriptor dev(support::make_tree_beneath(layout.device, "/dev"));
    bool ok = dev.is_open();
    for (const DevNode &n : kBasicNodes) {
        ok = ok && ::mknodat(dev.get(), n.name, S_IFCHR | 0666, makedev(n.major, n.minor)) == 0 &&
             ::fchmodat(dev.get(), n.name, 0666, 0) == 0;
    }
    for (const auto &[name, target] : kBasicLinks) ok = ok && ::symlinkat(target, dev.get(), name) == 0;
    ok = ok && ::mkdirat(dev.get(), "block", 0755) == 0;
    if (!ok) {
        layout.error = "cannot make the basic nodes of /dev in " + layout.state.shown + "/device/dev: " +
                       std::strerror(errno) + " (the state directory's file system must allow device nodes)";
    }
    return ok;
}

bool holds_anything(int dir) {
    std::vector<std::string> names;
    return names_in(dir, names) && !names.empty();
}

// Empties the state directory and makes its parts afresh, device/ last.
bool make_fresh_state(Layout &layout, bool &cleared) {
    const State &state = layout.state;
    if (!state.laid_out() && holds_anything(state.fd)) {
        layout.error = state.shown + " holds files but no simulated device; refusing to clear it";
        return false;
    }
    cleared = true;
    if (!support::empty_tree(state.fd)) {
        layout.error = "cannot clear " + state.shown + ": " + std::strerror(errno);
        return false;
    }
    ::umask(022);
    bool ok = ::fchmod(state.fd, 0700) == 0;
    for (const StateDir &d : kStateDirs) {
        const Descriptor fd(support::make_tree_beneath(state.fd, d.name));
        ok = ok && fd.is_open() && (!d.private_to_caller || ::fchmod(fd.get(), 0700) == 0);
    }
    for (const char *tree : kDeviceTrees) {
        const Descriptor fd(support::make_tree_beneath(state.fd, std::string("/device").append(tree).c_str()));
        ok = ok && fd.is_open();
    }
    if (!ok) layout.error = "cannot make the parts of " + state.shown + ": " + std::strerror(errno);
    return ok;
}

bool keep_description(const State &state, const std::string &text) {
    const Descriptor fd(
        ::openat(state.fd, "device.desc", O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    return fd.is_open() && ::write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

}  // namespace

namespace {

bool lay_out_fresh(const State &state, const std::string &source, const std::string &text,
                   std::vector<std::string> &notes, std::string &error, bool &cleared) {
    Device device;
    if (!support::parse_description(text, source, device, error)) return false;
    Layout layout{state, error};
    if (!make_fresh_state(layout, cleared)) return false;
    const Descriptor device_dir(beneath::open(state.fd, "device", O_RDONLY | O_DIRECTORY));
    const Descriptor properties_dir(beneath::open(state.fd, "properties", O_RDONLY | O_DIRECTORY));
    if (!device_dir.is_open() || !properties_dir.is_open()) {
        error = "cannot open the parts of " + state.shown + ": " + std::strerror(errno);
        return false;
    }
    layout.device = device_dir.get();
    layout.properties = properties_dir.get();
    if (!lay_basic_dev(layout)) return false;
    for (const Entry &e : device.entries) {
        if (!lay_entry(layout, e)) return false;
    }
    if (!lay_unsized_nodes(state, device)) {
        error = "cannot make the zram devices' nodes in " + state.shown + "/device/dev/block: " + std::strerror(errno);
        return false;
    }
    if (!confine_extension_library(state, notes)) {
        error = std::string("cannot replace ") + kExtensionLibraryKey + ": " + std::strerror(errno);
        return false;
    }
    if (!keep_description(state, text) || !save_baseline(state, take_snapshot(state))) {
        error = "cannot write " + state.shown + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace

bool lay_out(const State &state, const std::string &source, const std::string &text, std::vector<std::string> &notes,
             std::string &error) {
    bool cleared = false;
    if (lay_out_fresh(state, source, text, notes, error, cleared)) return true;
    // What was made goes again: a state without its description would
    // refuse every later layout as a directory of someone else's files.
    if (cleared) support::empty_tree(state.fd);
    return false;
}

}  // namespace sim
