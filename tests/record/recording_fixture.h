// What the recording tests share: loading the real library or the
// recording library in a sandboxed child, pointing the recording at a file,
// and reading back what was recorded.
#pragma once

#include <dlfcn.h>

#include <functional>
#include <string>
#include <vector>

#include "trace_reader.h"

namespace recording {

// Loads path into this process (a sandboxed child); fails the test when it cannot.
void *load(const std::string &path, int flags = RTLD_NOW | RTLD_LOCAL);

template <class Function>
Function *symbol(void *handle, const char *name) {
    return reinterpret_cast<Function *>(dlsym(handle, name));
}

// Records into scratch()/name through the recording library, which forwards
// to the built library. Returns the file's path.
std::string record_to(const std::string &name = "calls.trace");

// The recording's bytes up to the first NUL (a host that has not exited
// leaves the rest of the mapped file zero).
std::string recorded(const std::string &path);

// Its event lines with the sequence number, time and thread taken out:
// "> klogging\tlevel=6\t...".
std::vector<std::string> event_lines(const std::string &path);

// The recording as the trace reader reads it; fails the test when it refuses.
trace::Trace parsed(const std::string &path);

// Runs body in a sandboxed child and returns what it returned.
std::string in_sandbox(const std::function<std::string()> &body, int timeout_ms = 20000);

// The fixture every call case runs in: empty trees over /sys, /dev,
// /proc/sys/vm and /data, the properties and stand-ins of the sandbox, and
// the kernel log, the Android log and standard error captured.
void empty_phone();

// What the captured channels got since the last call, as text.
std::string channels();

}  // namespace recording
