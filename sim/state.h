// The simulator's state directory:
//
//   device/            the phone's own trees: sys/, proc/sys/vm/, dev/, data/
//                      (each invocation lays them over the real paths)
//   device.desc        the description it was laid out from
//   baseline           the trees and properties right after the layout
//   properties/        the property stand-in's store, init.journal in it
//   standins/          the journals and state of the platform stand-ins
//   journal/           kernel-log, wsevents, Android-log, mount and driver-event records
//   drivers/           state of the simulated vendor drivers
//   loops, backing/    the loop devices that stand for sized zram devices
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support/description.h"
#include "support/escape.h"

namespace sim {

// The description module is the host programs' own (tools/support).
using support::Device;
using support::Entry;
using support::load_description;

struct State {
    // The directory as the caller named it (absolute), for messages only.
    std::string shown;
    // The open directory, checked once; every file of the state is reached
    // through it ("/proc/self/fd/N/..."), so a name swapped for a link
    // after the check leads nowhere else.
    int fd = -1;
    std::string dir;

    std::string device() const { return dir + "/device"; }
    std::string on_host(const std::string &device_path) const { return device() + device_path; }
    std::string description() const { return dir + "/device.desc"; }
    std::string properties() const { return dir + "/properties"; }
    std::string standins() const { return dir + "/standins"; }
    std::string journal(const char *name) const { return dir + "/journal/" + name; }
    // The journal opened for appending (made when missing), never through a
    // link; -1 when it cannot be.
    int open_journal(const char *name) const;
    std::string driver(const char *name) const { return dir + "/drivers/" + name; }
    std::string loops() const { return dir + "/loops"; }
    std::string backing() const { return dir + "/backing"; }

    bool laid_out() const;
    // A file of the device trees by its device path, resolved beneath
    // device/ with no link followed; -1 with errno set.
    int open_in_device(const std::string &device_path, int flags, mode_t mode = 0) const;
};

// The device trees the simulator lays over the real paths.
extern const char *const kDeviceTrees[4];
// True when path lies in one of them (and is not the tree itself).
bool in_device_tree(const std::string &path);

// One file as the snapshot sees it.
struct FileState {
    char type = 'f';  // f d c b p l
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    std::string content;  // files and links; "major:minor" for devices
    bool operator==(const FileState &) const = default;
};

struct Snapshot {
    std::map<std::string, FileState> files;  // by device path
    std::map<std::string, std::string> properties;
    std::map<std::string, std::string> standin_state;  // stand-in files that are not journals
    std::map<std::string, std::string> driver_state;   // the simulated drivers' files
    std::map<std::string, size_t> journals;            // size of each journal file
};

Snapshot take_snapshot(const State &state);
bool save_baseline(const State &state, const Snapshot &snapshot);
bool load_baseline(const State &state, Snapshot &snapshot);

struct Change {
    std::string kind;     // node, mode, new, removed, property, request, display, perf, kmsg, wsevents, log, mount, standin
    std::string subject;  // path, key, or empty for records
    std::string before, after;
};

// What changed from before to now: files and properties that differ, and
// the journal records added since.
std::vector<Change> changes(const State &state, const Snapshot &before, const Snapshot &now);

// Lays the device out afresh from a description's text (after the caller
// has torn the loop devices down); source names it in errors. Lines for
// the transcript go to notes.
bool lay_out(const State &state, const std::string &source, const std::string &text, std::vector<std::string> &notes,
             std::string &error);

// Helpers shared by the simulator's parts.
bool write_text(const std::string &path, const std::string &text, mode_t mode = 0644);
bool read_text(const std::string &path, std::string &text);
// A value or name as the change report and the state's files show it:
// the host programs' one escape, so that every byte survives.
inline std::string escaped(std::string_view text) { return support::escape(text, support::Escaping::Value); }
// The blank-separated words of text.
std::vector<std::string> words_of(const std::string &text);
// The names dir holds (without "." and ".."); false when it cannot be listed.
bool names_in(int dir, std::vector<std::string> &names);

}  // namespace sim
