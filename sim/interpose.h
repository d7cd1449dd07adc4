// What the simulated kernel does at the system-call boundary, inside the
// invocation's process. The executable defines open() and write() and
// exports them, so the driver library and the stand-ins reach them first:
//
// - sysfs and procfs nodes take each write as a store of the whole value,
//   as the kernel's attributes do, not as bytes at the file offset (a plain
//   file read as "0\n" and then written "268435456" would hold both);
// - every write to the kernel-log node is one record in journal/kmsg. The
//   library writes its records with the system call itself, past any
//   write() of ours, so a descriptor opened for writing on the node is
//   made one on a packet pipe instead (each write one packet, each read
//   one record), whose read end the caller follows (kmsg_records());
//   reading the node still reads the node;
// - /proc/swaps reads without another phone's swap areas that bear the
//   names of this phone's devices (swaps_view.h);
// - a store to /sys/block/zramN/disksize gives the device its block device
//   at once (Setup::zram_sized), so sizing and then swapping on works in
//   one call.
//
// Anything else goes straight to the kernel. The memsw_state driver is the
// platform stand-in's (memsw_driver.h).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace sim::interpose {

struct Setup {
    dev_t device_fs = 0;  // file system of the device trees
    dev_t kmsg_dev = 0;
    ino_t kmsg_ino = 0;
    // Called after a store to a zram device's disksize, so that its block
    // device follows the size within the call, as the kernel's would.
    void (*zram_sized)() = nullptr;
};

// Returns false when the kernel log's pipe cannot be made.
bool arm(const Setup &setup);

// A descriptor of the kernel log's records (non-blocking, one record a
// read) for the caller, who closes it; -1 before arm().
int kmsg_records();

// The journal line of one record: a record per line, escaped.
std::string journal_line(const char *record, size_t size);

// Nobody reads the records any more: from now on a write that would wait
// for room fails instead, so that no writer blocks for good.
void stop_kmsg_records();

}  // namespace sim::interpose
