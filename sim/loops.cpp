#include "loops.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/swap.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "support/descriptor.h"
#include "support/number.h"

namespace sim {
namespace {

constexpr unsigned kLoopMajor = 7;

std::string loop_path(int number) { return "/dev/loop" + std::to_string(number); }
std::string loop_name(int number) { return "loop" + std::to_string(number); }

int g_host_dev = -1;  // the machine's /dev, whatever root the process has since

int host_dev() {
    if (g_host_dev < 0) g_host_dev = ::open("/dev", O_PATH | O_DIRECTORY | O_CLOEXEC);
    return g_host_dev;
}

int open_loop(int number, int flags) { return ::openat(host_dev(), loop_name(number).c_str(), flags | O_CLOEXEC); }

// A loop device's path for the calls that take one, valid under any root.
std::string loop_call_path(int number) {
    return "/proc/self/fd/" + std::to_string(host_dev()) + "/" + loop_name(number);
}

// /dev/block/zramN of the device as a block node of that number, found
// with no link followed.
bool replace_zram_node(const State &state, int zram, dev_t number) {
    const support::Descriptor block(state.open_in_device("/dev/block", O_PATH | O_DIRECTORY));
    const std::string name = "zram" + std::to_string(zram);
    if (!block.is_open()) return false;
    ::unlinkat(block.get(), name.c_str(), 0);
    return ::mknodat(block.get(), name.c_str(), S_IFBLK | 0600, number) == 0;
}

// The node of a zram device that has no size: a block device no driver
// answers, so opening it fails as an unconfigured device does, and never
// a loop device somebody else may have attached.
bool lay_unsized_node(const State &state, int zram) {
    return replace_zram_node(state, zram, makedev(0, static_cast<unsigned>(zram)));
}

bool save_loops(const State &state, const std::vector<Loop> &loops) {
    std::string text;
    for (const Loop &l : loops) {
        text += std::to_string(l.zram) + " " + std::to_string(l.number) + " " + std::to_string(l.size) + " " +
                l.backing + "\n";
    }
    return write_text(state.loops(), text, 0600);
}

// A field of the loops file: a number from 0 to high.
template <typename Number>
bool number(const std::string &word, int64_t high, Number &value) {
    int64_t parsed = 0;
    if (!support::is_number(word, {0, high}, parsed)) return false;
    value = static_cast<Number>(parsed);
    return true;
}

// The backing file's name for zram device N: a name in DIR/backing.
std::string backing_name(int zram) { return "zram" + std::to_string(zram) + ".img"; }

// The loop device still serves our backing file (and not somebody else's):
// the file the kernel holds is the one in DIR/backing, by device and inode.
bool still_ours(const State &state, const Loop &loop) {
    const support::Descriptor device(open_loop(loop.number, O_RDONLY | O_NONBLOCK));
    struct loop_info64 info {};
    struct stat backing;
    const support::Descriptor dir(::open(state.backing().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    return device.is_open() && dir.is_open() && ::ioctl(device.get(), LOOP_GET_STATUS64, &info) == 0 &&
           ::fstatat(dir.get(), loop.backing.c_str(), &backing, AT_SYMLINK_NOFOLLOW) == 0 &&
           info.lo_device == backing.st_dev && info.lo_inode == backing.st_ino;
}

// Unlinks a backing file, which the loops file names: only a name of
// DIR/backing, nothing the file could point at elsewhere.
void remove_backing(const State &state, const std::string &name) {
    const support::Descriptor dir(::open(state.backing().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.is_open() && is_backing_name(name)) ::unlinkat(dir.get(), name.c_str(), 0);
}

bool attach(const State &state, int zram, int64_t size, Loop &loop, std::string &error) {
    loop.zram = zram;
    loop.size = size;
    loop.backing = backing_name(zram);
    const std::string file_path = state.backing() + "/" + loop.backing;
    const support::Descriptor file(
        ::open(file_path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!file.is_open() || ::ftruncate(file.get(), static_cast<off_t>(size)) != 0) {
        error = "cannot make " + state.shown + "/backing/" + loop.backing + ": " + std::strerror(errno);
        return false;
    }
    const support::Descriptor control(::openat(host_dev(), "loop-control", O_RDWR | O_CLOEXEC));
    if (!control.is_open()) {
        error = std::string("no loop devices on this machine (/dev/loop-control: ") + std::strerror(errno) + ")";
        return false;
    }
    bool attached = false;
    for (int attempt = 0; attempt < 8 && !attached; ++attempt) {  // another user may take the free one first
        loop.number = ::ioctl(control.get(), LOOP_CTL_GET_FREE);
        if (loop.number < 0) break;
        const support::Descriptor device(open_loop(loop.number, O_RDWR));
        if (!device.is_open()) {
            // No node for a fresh loop device yet (no udev here): make it.
            ::mknodat(host_dev(), loop_name(loop.number).c_str(), S_IFBLK | 0660, makedev(kLoopMajor, loop.number));
            continue;
        }
        attached = ::ioctl(device.get(), LOOP_SET_FD, file.get()) == 0;
    }
    if (!attached) {
        error = std::string("cannot attach a loop device: ") + std::strerror(errno);
        remove_backing(state, loop.backing);
        return false;
    }
    if (!replace_zram_node(state, zram, makedev(kLoopMajor, static_cast<unsigned>(loop.number)))) {
        error = "cannot make /dev/block/zram" + std::to_string(zram) + ": " + std::strerror(errno);
    }
    return true;
}

void detach(const State &state, const Loop &loop, std::vector<std::string> &notes) {
    const std::string device = loop_path(loop.number);
    const std::string name = "/dev/block/zram" + std::to_string(loop.zram);
    if (still_ours(state, loop)) {
        if (::swapoff(loop_call_path(loop.number).c_str()) == 0) {
            notes.push_back("switched swap off on " + name + " (" + device + ")");
        }
        const support::Descriptor fd(open_loop(loop.number, O_RDWR));
        if (fd.is_open() && ::ioctl(fd.get(), LOOP_CLR_FD, 0) == 0) {
            notes.push_back("detached " + device + " from " + name);
        } else {
            notes.push_back("could not detach " + device + ": " + std::strerror(errno));
        }
    }
    remove_backing(state, loop.backing);
    lay_unsized_node(state, loop.zram);
}

}  // namespace

void keep_host_dev() { host_dev(); }

std::string attached_note(const Loop &loop) {
    return "/dev/block/zram" + std::to_string(loop.zram) + " is " + loop_path(loop.number) + " (" +
           std::to_string(loop.size >> 20) + " MiB)";
}

void note_attached(const std::vector<Loop> &before, const std::vector<Loop> &now, std::vector<std::string> &notes) {
    for (const Loop &l : now) {
        bool known = false;
        for (const Loop &b : before) known = known || b == l;
        if (!known) notes.push_back(attached_note(l));
    }
}

bool lay_unsized_nodes(const State &state, const Device &device) {
    for (int zram : device.zram_numbers()) {
        if (!lay_unsized_node(state, zram)) return false;
    }
    return true;
}

bool is_backing_name(const std::string &name) {
    const size_t digits = name.size() > 8 ? name.size() - 8 : 0;
    return digits > 0 && name.compare(0, 4, "zram") == 0 && name.compare(name.size() - 4, 4, ".img") == 0 &&
           name.find_first_not_of("0123456789", 4) == 4 + digits;
}

std::vector<Loop> recorded_loops(const State &state, std::vector<std::string> *refused) {
    std::vector<Loop> loops;
    std::string text;
    if (!read_text(state.loops(), text)) return loops;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const std::vector<std::string> words = words_of(line);
        Loop l;
        const bool read = words.size() == 4 && number(words[0], INT32_MAX, l.zram) &&
                          number(words[1], INT32_MAX, l.number) && number(words[2], INT64_MAX, l.size);
        if (read) l.backing = words[3];
        // A state recorded before the names were bare has the whole path of its own file.
        const std::string own = state.shown + "/backing/" + backing_name(l.zram);
        if (read && l.backing == own) l.backing = backing_name(l.zram);
        if (read && is_backing_name(l.backing) && l.backing == backing_name(l.zram)) {
            loops.push_back(l);
        } else if (refused != nullptr) {
            refused->push_back("refusing the line \"" + escaped(line) + "\" of " + state.shown +
                               "/loops: not a loop device over a file of " + state.shown + "/backing");
        }
    }
    return loops;
}

bool swapping_on(const Loop &loop) {
    // The kernel holds a swap device exclusively.
    const support::Descriptor fd(open_loop(loop.number, O_RDONLY | O_EXCL));
    return !fd.is_open() && errno == EBUSY;
}

void follow_zram_sizes(const State &state, const Device &device, std::vector<std::string> &notes) {
    std::vector<Loop> loops = recorded_loops(state, &notes);
    std::vector<Loop> kept;
    bool changed = false;
    for (int zram : device.zram_numbers()) {
        std::string text;
        read_text(state.on_host("/sys/block/zram" + std::to_string(zram) + "/disksize"), text);
        const std::vector<std::string> words = words_of(text);
        int64_t size = 0;  // what is no size, as zram reads it, is none
        if (words.size() != 1 || !support::is_number(words[0], {0, INT64_MAX}, size)) size = 0;
        const Loop *current = nullptr;
        for (const Loop &l : loops) {
            if (l.zram == zram) current = &l;
        }
        if (current != nullptr && (current->size == size || swapping_on(*current))) {
            kept.push_back(*current);  // a device in use keeps its size, as zram refuses a new one
            continue;
        }
        if (current != nullptr) {
            detach(state, *current, notes);
            changed = true;
        }
        if (size == 0) continue;
        Loop loop;
        std::string error;
        if (attach(state, zram, size, loop, error)) {
            notes.push_back(attached_note(loop));
            kept.push_back(loop);
        } else {
            notes.push_back("/dev/block/zram" + std::to_string(zram) + " has no block device: " + error);
        }
        changed = true;
    }
    if (changed) save_loops(state, kept);
}

void tear_down_loops(const State &state, std::vector<std::string> &notes) {
    for (const Loop &l : recorded_loops(state, &notes)) detach(state, l, notes);
    ::unlink(state.loops().c_str());
}

}  // namespace sim
