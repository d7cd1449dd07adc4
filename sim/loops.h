// Real block devices for the simulated zram devices: once a zram device is
// given a size, a loop device over a sparse file in the state directory
// stands for it at /dev/block/zramN, so the kernel really swaps on it. The
// state directory records every loop device; teardown switches swap off
// and detaches each of them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "state.h"

namespace sim {

struct Loop {
    int zram = 0;         // N of /dev/block/zramN
    int number = 0;       // N of /dev/loopN
    int64_t size = 0;     // bytes
    std::string backing;  // the backing file's name in DIR/backing
    bool operator==(const Loop &) const = default;
};

// The loop devices the state records. The loops file is state, not
// instructions: a line that is not a loop device over "zramN.img" of
// DIR/backing is left out, with a line for the transcript in refused.
std::vector<Loop> recorded_loops(const State &state, std::vector<std::string> *refused = nullptr);

// True when name is a backing file's name: "zram" digits ".img".
bool is_backing_name(const std::string &name);

// Attaches or detaches loop devices so that each zram device with a
// nonzero disksize has one of that size. Lines for the transcript go to notes.
void follow_zram_sizes(const State &state, const Device &device, std::vector<std::string> &notes);

// Switches swap off on every recorded loop device and detaches it.
void tear_down_loops(const State &state, std::vector<std::string> &notes);

// "/dev/block/zramN is /dev/loopM (S MiB)", for the transcript.
std::string attached_note(const Loop &loop);
// A note for each loop device of now that before did not have.
void note_attached(const std::vector<Loop> &before, const std::vector<Loop> &now, std::vector<std::string> &notes);

// Keeps the machine's /dev open, for a process about to change its root.
void keep_host_dev();

// Gives each zram device its /dev/block node before any size, as a phone
// has it: a block device that answers no open until a size attaches a
// loop device there.
bool lay_unsized_nodes(const State &state, const Device &device);

// True when the kernel swaps on the loop device.
bool swapping_on(const Loop &loop);

}  // namespace sim
