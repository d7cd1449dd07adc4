// What the simulated kernel does at the system-call boundary, inside the
// invocation's process. The executable defines write() and exports it, so
// the driver library and the stand-ins reach it first:
//
// - sysfs and procfs nodes take each write as a store of the whole value,
//   as the kernel's attributes do, not as bytes at the file offset (a plain
//   file read as "0\n" and then written "268435456" would hold both);
// - every write to the kernel-log node is one record in journal/kmsg;
// - a store to /sys/block/zramN/disksize gives the device its block device
//   at once (Setup::zram_sized), so sizing and then swapping on works in
//   one call.
//
// Anything else goes straight to the kernel. The memsw_state driver is the
// platform stand-in's (memsw_driver.h).
#pragma once

#include <sys/types.h>

namespace sim::interpose {

struct Setup {
    dev_t device_fs = 0;  // file system of the device trees
    dev_t kmsg_dev = 0;
    ino_t kmsg_ino = 0;
    int kmsg_journal = -1;  // append-only
    // Called after a store to a zram device's disksize, so that its block
    // device follows the size within the call, as the kernel's would.
    void (*zram_sized)() = nullptr;
};

void arm(const Setup &setup);

}  // namespace sim::interpose
