// Host stand-in for the vendor memsw_state kernel driver: one model of the
// driver (its two thresholds, the four requests, its events) for the tests
// and the device simulator.
//
// start(path, how) makes a FIFO at path (or takes the one there) and holds
// its write end, so that a read-only open of the node never blocks, poll()
// and read() behave as on a character device, and raise_event() makes every
// reader's descriptor readable; hang_up() drops the write end (readers then
// see POLLHUP, and a new blocking open would wait, so hang up last). The
// driver's requests 0xAE11..0xAE14 (get/set memory, get/set swap threshold;
// the argument is the address of an int64_t) are answered on descriptors of
// that node only:
//
//   kInterposed  this library defines ioctl(); linked into (or LD_PRELOADed
//                into) the process, it serves the requests in-process and
//                hands every other call to the kernel. Works everywhere,
//                qemu user emulation included.
//   kSeccomp     the requests reach the kernel and a seccomp user-notification
//                filter (installed on the calling thread and inherited by the
//                threads it starts afterwards) passes them to a supervisor
//                process, which copies the value with process_vm_readv/writev
//                and answers; other descriptors get CONTINUE. It shows what
//                the interposed way cannot: that the requests are system
//                calls as the kernel sees them. The filter stays for the life
//                of the process (after stop() the four requests fail with
//                ENOSYS). Unavailable where seccomp(2) is (qemu user
//                emulation answers ENOSYS): start() says why.
//
// Given the levels the driver sees (set_levels), a set request that puts a
// threshold above its level raises one event of that kind, as the device's
// driver does when memory runs short (in-process only): five int64_t values,
// kind (1 memory, 2 swap), level, threshold, sequence (from 1), 0; each is
// also a line in the event journal, when one is given.
//
// The state lives in a shared mapping, so both ways read alike from the test.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace memsw_state_driver {

inline constexpr unsigned long kGetMemThreshold = 0xAE11;
inline constexpr unsigned long kSetMemThreshold = 0xAE12;
inline constexpr unsigned long kGetSwapThreshold = 0xAE13;
inline constexpr unsigned long kSetSwapThreshold = 0xAE14;
inline constexpr size_t kEventSize = 40;

enum class Emulation { kInterposed, kSeccomp };

struct Request {
    unsigned long number;
    int64_t value;  // the threshold handed out or taken in (0 when refused)
    int result;     // the request's result, or -errno
    bool operator==(const Request &) const = default;
};

// False, with reason(), when the emulation cannot run on this machine or the
// node cannot be made (a file other than a FIFO stands at path). One driver
// per process.
bool start(const std::string &path, Emulation how);
const std::string &reason();
void stop();

void set_thresholds(int64_t mem, int64_t swap);
// Memory available and swap free, in MiB.
void set_levels(int64_t available_mb, int64_t swap_free_mb);
// Appends a line per event raised at a level to fd, which the caller keeps open.
void journal_events_to(int fd);
int64_t mem_threshold();
int64_t swap_threshold();

// From now on request `number` answers `result` when it is >= 0, and fails
// with errno -result when it is negative. Every request answers 0 at start.
void answer(unsigned long number, int result);

// The requests served so far, oldest first (at most 256 are kept).
std::vector<Request> requests();

// Writes bytes (a whole event is kEventSize bytes) for readers of the node.
bool raise_event(const void *bytes, size_t size);
void hang_up();

}  // namespace memsw_state_driver
