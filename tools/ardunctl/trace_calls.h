// The calls of a recording: each ">" paired with the "<" of the same call
// on the same thread (a thread is in at most one call of the library at a
// time), in the order they were entered.
#pragma once

#include <string>
#include <vector>

#include "trace_reader.h"

namespace trace {

struct Call {
    const Event *enter = nullptr;  // null: a "<" without its ">"
    const Event *leave = nullptr;  // null: the call never returned (or the recording ended first)
    const Event &first() const { return enter != nullptr ? *enter : *leave; }
    const std::string &name() const { return first().name; }
};

struct Calls {
    std::vector<Call> calls;            // by first event's sequence number
    std::vector<const Event *> changes;  // the "=" lines
    std::vector<std::string> problems;  // pairing and order, one line each
};

Calls pair_calls(const Trace &trace);

// The recorded result as a number (none for void and text results).
std::optional<int64_t> result_of(const Call &call);
bool failed(const Call &call);

}  // namespace trace
