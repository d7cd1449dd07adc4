// The device description: a text file that says what the simulated phone
// has (sysfs and procfs nodes, vendor devices, zram devices, /data files,
// system properties). Its reader and its writer live here side by side, so
// that what ardunctl capture writes is what the simulator reads. One line
// per entry:
//
//   dir      PATH [MODE]            a directory (mode in octal, default 0755)
//   node     PATH VALUE...          a node holding VALUE and a newline
//   text     PATH                   a file whose lines follow, up to a line "end"
//   property KEY VALUE              a system property at start
//   zram     N [comp_algorithm=A,[B],C]   a zram device: /sys/block/zramN and, once sized, /dev/block/zramN;
//                                   the compression choices, the selected one in brackets (value: "A [B] C")
//   kmsg     PATH [DEVICE]          the kernel log
//   wsevents PATH [DEVICE]          the wsevents log device
//   memsw    PATH AVAILABLE_MB SWAP_FREE_MB [DEVICE]   the memsw_state device and the levels its driver sees
//
// Every entry with a PATH may carry label=CONTEXT as the word right after
// the path: the entry's SELinux context on the phone.
//
// DEVICE is owner=UID:GID and mode=OCTAL, either or both, as the phone's
// device node has them (default root and 0644 for the kernel log, 0600 for
// the others). No mode may carry setuid, setgid or sticky bits.
//
// "#" starts a comment line. {A..B} in a path or a zram number stands for
// each number from A to B (at most 4096 names a line, and 4096 entries a
// description). Paths, keys and
// values take the escapes of support/escape.h ("\ " for a blank in a path,
// "\{" for a brace, "\xNN" for any byte, "\n", "\t", "\\"). A path is
// absolute, with no empty, "." or ".." component; a property key is one
// the property service takes (support/property_key.h). Every error names
// the file and the line.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace support {

struct Entry {
    enum class Kind { Dir, Node, Property, Zram, Kmsg, Wsevents, Memsw };
    Kind kind = Kind::Node;
    std::string path;   // device path, property key, or zram number
    std::string value;  // file content or property value
    mode_t mode = 0644;
    // "label=CONTEXT" right after a path: the SELinux context the phone's
    // entry has (a capture records it; the simulator keeps it). Empty: none.
    std::string label;
    // A device's owner and mode from the description; unset, the layout's own.
    bool owner_given = false, mode_given = false;
    uid_t uid = 0;
    gid_t gid = 0;

    bool operator==(const Entry &) const = default;
};

struct Device {
    std::vector<Entry> entries;
    int64_t memsw_available_mb = 0;
    int64_t memsw_swap_free_mb = 0;

    const Entry *find(Entry::Kind kind) const;
    std::vector<int> zram_numbers() const;
    bool operator==(const Device &) const = default;
};

// The levels of sim/default.device's memsw_state driver, which a capture
// cannot read from a phone (a test holds them to that file).
inline constexpr int64_t kDefaultMemswAvailableMb = 1800;
inline constexpr int64_t kDefaultMemswSwapFreeMb = 700;

// The largest description read (a phone's is a few KiB).
inline constexpr size_t kDescriptionMax = size_t{16} << 20;

// Parses a description held in memory; name is how errors call it (the
// user's file): false with error "name:line: what" when it is not valid.
bool parse_description(std::string_view text, const std::string &name, Device &device, std::string &error);

// Reads the regular file whole (at most kDescriptionMax bytes), then parses it.
bool read_description(const std::string &file, std::string &text, std::string &error);
bool load_description(const std::string &file, Device &device, std::string &error);

// ---- The writer ------------------------------------------------------------
// One entry as description lines, each ending in a newline. Device levels
// come from device (memsw); a node's value that is not line-terminated is
// written with the newline a node stands for. A path no description can
// hold (see above) gives "" and why in skipped.
std::string write_entry(const Entry &entry, const Device &device, std::string *skipped = nullptr);

// Every entry, in order: parse_description gives the same entries back.
std::string write_description(const Device &device);

// Why path cannot be a description's path, or nullptr.
const char *unfit_path(std::string_view path);

}  // namespace support
