/*
 * Prints a recording as readable lines or JSON Lines, and lists what is wrong with it. Both show
 * and check rely on pair_calls for matched enter and leave events; show merges those calls with
 * the data-object changes by sequence number, while check adds the reader's two flags and the
 * result of find_overlaps, which goes over the raw events itself. Either half of a call may be
 * absent, and the printing code tests for that before it reads one.
 */
#include "trace_show.h"

#include <map>
#include <optional>

#include "report.h"

namespace trace {
namespace {

// The header's boot time at the start of the recording, else the first event's.
uint64_t start_time(const Trace &trace) {
    const auto it = trace.header.find("clocks");
    if (it != trace.header.end()) {
        const std::string &clocks = it->second;
        const std::string key = "boottime ";
        if (clocks.compare(0, key.size(), key) == 0) {
            const size_t end = clocks.find(' ', key.size());
            // "boottime 5000 x" gives 5000; where the number ends the line, end is npos and substr
            // takes the rest. A number that cannot be read falls through to the first event's
            // time.
            if (const auto n = number(clocks.substr(key.size(), end == std::string::npos ? end : end - key.size()))) {
                return static_cast<uint64_t>(*n);
            }
        }
    }
    return trace.events.empty() ? 0 : trace.events.front().time_ns;
}

std::string relative(uint64_t time, uint64_t start) {
    const bool before = time < start;
    // The smaller time is taken from the larger because the types are unsigned: start 5000000000
    // and time 3500000000 give "-1.500000000".
    const uint64_t ns = before ? start - time : time - start;
    char text[48];
    (void)std::snprintf(text, sizeof text, "%s%llu.%09llu", before ? "-" : "+",
                        static_cast<unsigned long long>(ns / 1000000000u),
                        static_cast<unsigned long long>(ns % 1000000000u));
    return text;
}

std::string fields_text(const Event &e) {
    std::string out;
    for (const Field &f : e.fields) {
        if (!out.empty()) out += ' ';
        out += f.value.empty() ? f.key : f.key + "=" + f.value;
    }
    return out;
}

// A recorded value that reads as a JSON integer: a decimal of at most 18
// digits with no leading zero. Others (a list, a text, "007") are JSON
// texts as recorded.
std::optional<int64_t> json_integer(const std::string &value) {
    // A value of 18 digits fits int64_t, whose largest value has 19. "-12" passes; "&5" fails on
    // its first character and so keeps its by-address mark as a text.
    const size_t sign = !value.empty() && value[0] == '-' ? 1 : 0;
    const size_t digits = value.size() - sign;
    if (digits == 0 || digits > 18 || (digits > 1 && value[sign] == '0')) return std::nullopt;
    for (size_t i = sign; i < value.size(); ++i) {
        if (value[i] < '0' || value[i] > '9') return std::nullopt;
    }
    return number(value);
}

void write_fields(ardunctl::JsonWriter &w, const Event &e) {
    w.begin_object();
    for (const Field &f : e.fields) {
        w.key(f.key);
        if (f.value.empty()) {
            w.boolean(true);  // a mark without a value ("host-declared")
        } else if (const std::optional<int64_t> n = json_integer(f.value)) {
            w.number(*n);
        } else {
            w.text(f.value);
        }
    }
    w.end_object();
}

// Adds keys to an object the caller has begun and must end.
void write_event_head(ardunctl::JsonWriter &w, const Event &e) {
    w.key("sequence").unsigned_number(e.sequence).key("time_ns").unsigned_number(e.time_ns);
    w.key("thread").number(e.thread);
}

// One JSON Lines record.
void print_record(const ardunctl::JsonWriter &w, std::FILE *out) { std::fprintf(out, "%s\n", w.str().c_str()); }

void show_call(const Call &call, uint64_t start, bool json, std::FILE *out) {
    const Event &first = call.first();
    if (json) {
        ardunctl::JsonWriter w;
        w.begin_object();
        write_event_head(w, first);
        w.key("call").text(call.name());
        // key returns the writer, so the object that write_fields begins becomes the value of that
        // key. JSON leaves out the half a call lacks, where the readable form prints a note in its
        // place.
        if (call.enter != nullptr) write_fields(w.key("arguments"), *call.enter);
        if (call.leave != nullptr) {
            w.key("left").begin_object();
            write_event_head(w, *call.leave);
            write_fields(w.key("values"), *call.leave);
            w.end_object();
        }
        print_record(w.end_object(), out);
        return;
    }
    const std::string arguments = call.enter != nullptr ? fields_text(*call.enter) : "(entered before the recording)";
    const std::string left = call.leave != nullptr ? fields_text(*call.leave) : "(never returned)";
    std::fprintf(out, "%09llu %s thread %lld %s%s%s -> %s\n", static_cast<unsigned long long>(first.sequence),
                 relative(first.time_ns, start).c_str(), static_cast<long long>(first.thread), call.name().c_str(),
                 arguments.empty() ? "" : " ", arguments.c_str(), left.c_str());
}

void show_change(const Event &e, uint64_t start, bool json, std::FILE *out) {
    const std::string *value = e.field("value");
    if (json) {
        ardunctl::JsonWriter w;
        w.begin_object();
        write_event_head(w, e);
        // A change's value stays a text even if it is a number, unlike a call's fields; a change
        // without one gives "".
        w.key("object").text(e.name).key("value").text(value != nullptr ? *value : "");
        print_record(w.end_object(), out);
        return;
    }
    std::fprintf(out, "%09llu %s thread %lld %s = %s\n", static_cast<unsigned long long>(e.sequence),
                 relative(e.time_ns, start).c_str(), static_cast<long long>(e.thread), e.name.c_str(),
                 value != nullptr ? value->c_str() : "");
}

// Calls of one exclusive group that were open at once on two threads.
void find_overlaps(const Trace &trace, std::vector<std::string> &problems) {
    struct Open {
        std::string name;
        uint64_t sequence;
    };
    std::map<std::string, std::map<int64_t, Open>> open;  // group -> thread -> its open call
    // If thread 1 enters at sequence 4 and thread 2 enters a call of the same group at 6 before
    // thread 1 leaves, the problem is reported at 6 and names 4. One problem is added for each
    // other thread with an open call.
    for (const Event &e : trace.events) {
        const auto group = trace.exclusive.find(e.name);
        if (e.kind == '=' || group == trace.exclusive.end()) continue;
        auto &threads = open[group->second];
        if (e.kind == '<') {
            threads.erase(e.thread);
            continue;
        }
        for (const auto &[thread, other] : threads) {
            if (thread == e.thread) continue;
            problems.push_back("sequence " + std::to_string(e.sequence) + ": " + e.name + " on thread " +
                               std::to_string(e.thread) + " runs beside " + other.name + " (sequence " +
                               std::to_string(other.sequence) + ", thread " + std::to_string(thread) +
                               "); calls of the group " + group->second + " must not run concurrently");
        }
        threads[e.thread] = Open{e.name, e.sequence};
    }
}

}  // namespace

void show(const Trace &trace, bool json, std::FILE *out) {
    const Calls calls = pair_calls(trace);
    const uint64_t start = start_time(trace);
    // Calls and changes together, in sequence order.
    size_t change = 0;
    for (const Call &call : calls.calls) {
        // Relies on the changes being in sequence order: those below the call's first event go out
        // before it, and the loop at the end prints the ones past the last call.
        while (change < calls.changes.size() && calls.changes[change]->sequence < call.first().sequence) {
            show_change(*calls.changes[change++], start, json, out);
        }
        show_call(call, start, json, out);
    }
    while (change < calls.changes.size()) show_change(*calls.changes[change++], start, json, out);
    // Left out of the JSON form, where a line is an object for a call or change.
    if (!json && trace.truncated) std::fprintf(out, "! truncated: the recording reached its size limit\n");
}

std::vector<std::string> check(const Trace &trace) {
    // The pairing problems come first, then the flags, then the overlaps; an empty list means
    // nothing was found.
    std::vector<std::string> problems = pair_calls(trace).problems;
    if (trace.truncated) problems.push_back("the recording was truncated at its size limit");
    if (trace.cut_inside_line) problems.push_back("the recording ends inside a line (the host stopped while writing)");
    find_overlaps(trace, problems);
    return problems;
}

}  // namespace trace
