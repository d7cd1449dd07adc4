// Everything libardun_drv.so depends on, in one table: the kernel nodes,
// devices and directories it reads, writes, creates or mounts, the
// properties it reads, the display and vendor libraries, and the caller's
// privilege as the library sees it. "ardunctl doctor" checks each entry,
// "ardunctl capture" writes the present ones as a device description, and
// the simulator lays such a description out.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace ardunctl::dependencies {

// How a missing entry counts.
enum class Need {
    Required,  // a function cannot do its job without it
    OneOf,     // alternatives (the flat and the nested vendor node): ok when one of the group is there
    Created,   // the library makes it: ok when absent if its parent exists
    Optional,  // reported, never failing
};

enum class Thing {
    Node,           // a sysfs, procfs or /data file
    Directory,
    ListedDirectory,  // a directory the library finds in its parent's listing: a link there is no directory
    Device,         // a device node (the simulator's stand-in is a FIFO); never a regular file
    LogDevice,      // the kernel log: a device, or the simulator's record file
    BlockDevice,
    Property,       // path: the key
    ServiceRequest, // path: the control property; the companion service's state is shown
    DriverLibrary,  // the library itself (the path ardunctl loads)
    Library,        // path: the library's name, as the driver library's loader finds it
    VendorLibrary,  // path: the property that names it
    Privilege,
};

// What the library does with it; doctor checks the matching access.
// Owner: the library changes its owner and mode (root's right, unless the
// entry already has the owner the library wants); the device rows add it to
// the read or write their channel needs.
enum class Access { Read, Write, ReadWrite, Exists, Owner, Mount, ReadOwner, WriteOwner };

// The numbers a path's "<N>" stands for ("<NAME>": each file of a directory).
enum class Numbers {
    None,
    BigCores,     // CPUs 4 to 7, the library's big cluster
    FirstOnlineBigCore,  // the first of CPUs 4 to 7 whose online file reads 1 (none: the library reads nothing)
    OtherCpus,    // every CPU present but 4 to 7
    OtherThanFirstOnlineBig,  // every CPU present but the first online big core
    EveryCpu,     // every CPU present (/sys/devices/system/cpu/cpuN)
    ZramDevices,  // indices 0 to n-1, n the library's count in /sys/block (zram and one character)
    Files,        // each plain file of the directory before "<NAME>"
};

// How a device description (sim/default.device) holds the entry.
enum class Described {
    No,        // not described: the simulator or the real kernel provides it
    Contents,  // "node" or "text" with what the file holds
    Empty,     // "text" without lines (task lists: their content is the machine's processes)
    Dir,       // "dir" with its mode
    Kmsg,      // "kmsg", "wsevents" and "memsw" with owner and mode
    Wsevents,
    Memsw,
    Zram,      // "zram N"
    PropertyValue,  // "property KEY VALUE"
};

// A "one of" member: which functions take it, and in which order the
// resolver tries the members (discovery takes them in /dev's listing order).
struct Member {
    const char *group;               // the group's name
    int resolver_rank;               // 0: the resolver tries it first
    const char *discovery;           // the discovery function
    const char *resolved_by;         // the functions that go through the resolver, separated by ", "
};

struct Dependency {
    const char *subsystem;
    const char *what;         // "GPU clock cap"
    const char *path;         // see Thing; "<N>" and "<NAME>" as Numbers says
    Thing thing;
    Need need;
    Access access;
    const char *functions;    // the exported functions that use it, separated by ", "
    // What a missing piece means, in the library's terms: each clause names
    // the functions it belongs to.
    const char *consequence;
    Numbers numbers = Numbers::None;
    Described described = Described::No;
    const char *group = nullptr;         // the "one of" group
    const char *entry_points = nullptr;  // libraries: the symbols looked up, separated by " "
    const Member *member = nullptr;      // "one of" rows
};

std::span<const Dependency> table();

// The subsystems in the order doctor prints them.
std::span<const char *const> subsystems();

// The names of a ", "-separated function list (none for "").
std::vector<std::string> function_names(const char *functions);

}  // namespace ardunctl::dependencies
