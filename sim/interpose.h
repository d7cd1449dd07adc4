// What the simulated kernel does at the system-call boundary, inside the
// invocation's process. The executable defines write() and ioctl() and
// exports them, so the driver library and the stand-ins reach these first:
//
// - sysfs and procfs nodes take each write as a store of the whole value,
//   as the kernel's attributes do, not as bytes at the file offset (a plain
//   file read as "0\n" and then written "268435456" would hold both);
// - every write to the kernel-log node is one record in journal/kmsg;
// - the memsw_state driver answers the four threshold requests (0xAE11 to
//   0xAE14) from drivers/memsw_state and raises an event on the node when a
//   threshold is set above the level it sees (memory available, swap free,
//   in MiB; the levels come from the description). An event record is five
//   64-bit values: kind (1 memory, 2 swap), level, threshold, sequence, 0.
//
// Anything else goes straight to the kernel.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace sim::interpose {

struct Setup {
    dev_t device_fs = 0;  // file system of the device trees
    dev_t kmsg_dev = 0;
    ino_t kmsg_ino = 0;
    int kmsg_journal = -1;  // append-only
    dev_t memsw_dev = 0;
    ino_t memsw_ino = 0;
    int memsw_events = -1;  // the write side of the node's FIFO
    std::string memsw_state;  // file holding "MEM SWAP"
    int driver_journal = -1;  // one line per event raised
    int64_t available_mb = 0;
    int64_t swap_free_mb = 0;
};

void arm(const Setup &setup);

}  // namespace sim::interpose
