// The recording file: a preallocated, shared mapping that every thread
// writes into at an offset it reserved with one atomic addition. Lines never
// interleave, the file's order is the order of the sequence numbers, and
// whatever was written survives a crash of the host (the recording then
// ends at its first NUL byte). At a clean exit the file is cut to its
// length. When the next line would pass the limit, "! truncated" ends the
// file and nothing more is written: the start of a run is what explains it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "keys.h"
#include "line.h"

namespace record {

inline constexpr size_t kDefaultLimit = size_t{16} << 20;

// Opens the recording named by the environment (or, on a device, by the
// property), writes its header and reports whether recording is on. Runs
// once, inside the start-up of the first call; failures go to the Android
// log and leave recording off.
struct Header {
    const char *library;   // the real library's path
    const char *build_id;  // its build id in hex, or ""
    bool first_call;       // no earlier user of the real library in this process
};
bool open_recording(const Header &header);

// True once a recording is open (and not stopped by a fork or the limit).
// Asked several times a call, so read here, not through a call.
extern constinit std::atomic<bool> g_recording;
inline bool recording() { return g_recording.load(std::memory_order_relaxed); }

// What every line of a thread repeats, kept by the thread: its id (asked
// of the kernel once) with its digits, and the digits of the time above
// its last eight, which change ten times a second.
struct ThreadText {
    int id;
    size_t length;
    char digits[12];
    uint64_t time_high;
    size_t time_high_length;
    char time_high_digits[12];
};
ThreadText &this_thread();

// A line in the making: its kind (> < = !), the place of its sequence
// number, its time, thread and name already written. write() reserves,
// numbers and copies it.
class Event {
public:
    Event(char kind, const char *name) : Event(kind, name, std::strlen(name), this_thread()) {}
    // A call's line: the name is the keys' first segment.
    Event(char kind, const KeyList &keys, ThreadText &thread)
        : Event(kind, keys.text, keys.start[1], thread) {}
    Event(char kind, const char *name, size_t name_length, ThreadText &thread);
    Line &line() { return line_; }
    void write();

private:
    char buffer_[kLineCapacity];
    Line line_;
};

}  // namespace record
