// The device description: a text file that says what the simulated phone
// has (sysfs and procfs nodes, vendor devices, zram devices, /data files,
// system properties). One line per entry:
//
//   dir      PATH [MODE]            a directory (mode in octal, default 0755)
//   node     PATH VALUE...          a node holding VALUE and a newline
//   text     PATH                   a file whose lines follow, up to a line "end"
//   property KEY VALUE              a system property at start
//   zram     N                      a zram device: /sys/block/zramN and, once sized, /dev/block/zramN
//   kmsg     PATH [DEVICE]          the kernel log
//   wsevents PATH [DEVICE]          the wsevents log device
//   memsw    PATH AVAILABLE_MB SWAP_FREE_MB [DEVICE]   the memsw_state device and the levels its driver sees
//
// DEVICE is owner=UID:GID and mode=OCTAL, either or both, as the phone's
// device node has them (default root and 0644 for the kernel log, 0600 for
// the others).
//
// "#" starts a comment line. {A..B} in a path or a zram number stands for
// each number from A to B. In values, \n and \t are escapes, and a
// backslash before any other character stands for that character ("\\",
// or "\ " for a leading blank, which a value would otherwise lose).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

struct Entry {
    enum class Kind { Dir, Node, Property, Zram, Kmsg, Wsevents, Memsw };
    Kind kind = Kind::Node;
    std::string path;   // device path, property key, or zram number
    std::string value;  // file content or property value
    mode_t mode = 0644;
    // A device's owner and mode from the description; unset, the layout's own.
    bool owner_given = false, mode_given = false;
    uid_t uid = 0;
    gid_t gid = 0;
};

struct Device {
    std::vector<Entry> entries;
    int64_t memsw_available_mb = 0;
    int64_t memsw_swap_free_mb = 0;

    const Entry *find(Entry::Kind kind) const;
    std::vector<int> zram_numbers() const;
};

// Reads a description; false with error ("file:line: what") when it is not valid.
bool load_description(const std::string &file, Device &device, std::string &error);

}  // namespace sim
