// State of the memsw_state stand-in, in a shared mapping so that a
// supervisor process and the process it serves see the same values.
#pragma once
#include <sys/types.h>

#include <atomic>
#include <cstdint>

#include "memsw_state_driver.h"

namespace memsw_state_driver {

inline constexpr size_t kRequestLogSize = 256;

struct State {
    Emulation emulation;
    dev_t node_device;
    ino_t node_inode;
    std::atomic<int64_t> thresholds[2];  // memory, swap
    std::atomic<int> answers[4];         // by request number - kGetMemThreshold
    std::atomic<bool> levels_known;
    std::atomic<int64_t> levels[2];      // memory available, swap free (MiB)
    std::atomic<bool> raised[2];         // an event of the kind was raised
    std::atomic<int64_t> events;         // raised so far
    std::atomic<size_t> request_count;
    Request log[kRequestLogSize];
};

inline bool is_driver_request(unsigned long number) {
    const unsigned command = static_cast<unsigned>(number);  // the kernel takes 32 bits
    return command >= kGetMemThreshold && command <= kSetSwapThreshold;
}

// How a request reaches the caller's 64-bit value: directly in-process, or
// across processes for the supervisor. Both return false for a bad address.
struct CallerMemory {
    virtual bool read(uint64_t address, int64_t *value) = 0;
    virtual bool write(uint64_t address, int64_t value) = 0;
};

// Serves one request of the driver on the node: the request's result, or -errno.
int serve(State &state, unsigned long number, uint64_t address, CallerMemory &memory);

// Starts the supervisor and installs the filter on the calling thread; the
// supervisor's pid, or -1 with why.
pid_t start_seccomp_supervisor(State *state, std::string *why);

}  // namespace memsw_state_driver
