/*
 * Matches the enter and leave events of each thread in one pass and gathers what does not fit as
 * text instead of stopping. pair_calls keeps at most one open call for a thread; result_of and
 * failed then read a single paired call. Calls points into trace.events, so the Trace must outlive
 * it and its events must not move.
 */
#include "trace_calls.h"

#include <algorithm>
#include <map>

namespace trace {
namespace {

std::string seq(const Event &e) { return std::to_string(e.sequence); }

}  // namespace

Calls pair_calls(const Trace &trace) {
    Calls out;
    std::map<int64_t, size_t> open;  // thread -> index in out.calls
    uint64_t last_sequence = 0;
    for (const Event &e : trace.events) {
        if (e.sequence <= last_sequence) {
            out.problems.push_back("sequence " + seq(e) + " (line " + std::to_string(e.line) +
                                   ") does not follow " + std::to_string(last_sequence));
        }
        // The highest number so far is kept, so after 5 both 3 and 4 are reported. A first event
        // numbered 0 is reported too.
        last_sequence = std::max(last_sequence, e.sequence);
        if (e.kind == '=') {
            out.changes.push_back(&e);
            continue;
        }
        const auto it = open.find(e.thread);
        if (e.kind == '>') {
            if (it != open.end()) {
                const Call &earlier = out.calls[it->second];
                out.problems.push_back("sequence " + seq(e) + ": thread " + std::to_string(e.thread) + " enters " +
                                       e.name + " while " + earlier.name() + " (sequence " + seq(*earlier.enter) +
                                       ") has not returned");
            }
            out.calls.push_back(Call{&e, nullptr});
            // The new call takes the thread's place. The one it displaced keeps a null leave and
            // is reported again below as never returned.
            open[e.thread] = out.calls.size() - 1;
            continue;
        }
        if (it == open.end() || out.calls[it->second].name() != e.name) {
            out.problems.push_back("sequence " + seq(e) + ": thread " + std::to_string(e.thread) + " leaves " +
                                   e.name + ", which it did not enter");
            // The thread's open call, if there is one, stays open and can still meet its own
            // leave.
            out.calls.push_back(Call{nullptr, &e});
            continue;
        }
        out.calls[it->second].leave = &e;
        open.erase(it);
    }
    for (const Call &call : out.calls) {
        if (call.enter != nullptr && call.leave == nullptr) {
            out.problems.push_back("sequence " + seq(*call.enter) + ": " + call.name() + " on thread " +
                                   std::to_string(call.enter->thread) + " never returned");
        }
    }
    return out;
}

std::optional<int64_t> result_of(const Call &call) {
    if (call.leave == nullptr) return std::nullopt;
    const std::string *value = call.leave->field("result");
    if (value == nullptr) return std::nullopt;
    return number(*value);
}

// A call without a numeric result, or one that never returned, does not count as failed.
bool failed(const Call &call) {
    const std::optional<int64_t> result = result_of(call);
    return result && *result < 0;
}

}  // namespace trace
