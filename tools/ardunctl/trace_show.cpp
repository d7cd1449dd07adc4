#include "trace_show.h"

#include <map>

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
            if (const auto n = number(clocks.substr(key.size(), end == std::string::npos ? end : end - key.size()))) {
                return static_cast<uint64_t>(*n);
            }
        }
    }
    return trace.events.empty() ? 0 : trace.events.front().time_ns;
}

std::string relative(uint64_t time, uint64_t start) {
    const bool before = time < start;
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

bool is_plain_number(const std::string &value) {
    size_t i = !value.empty() && value[0] == '-' ? 1 : 0;
    if (i == value.size() || value.size() - i > 18) return false;
    for (; i < value.size(); ++i) {
        if (value[i] < '0' || value[i] > '9') return false;
    }
    return true;
}

std::string json_value(const std::string &value) {
    return is_plain_number(value) ? value : ardunctl::json_text(value);
}

std::string json_fields(const Event &e) {
    std::string out = "{";
    bool first = true;
    for (const Field &f : e.fields) {
        if (!first) out += ",";
        out.append(ardunctl::json_text(f.key)).append(":").append(f.value.empty() ? "true" : json_value(f.value));
        first = false;
    }
    return out + "}";
}

std::string json_event_head(const Event &e) {
    std::string out = "{\"sequence\":";
    out.append(std::to_string(e.sequence)).append(",\"time_ns\":").append(std::to_string(e.time_ns));
    out.append(",\"thread\":").append(std::to_string(e.thread));
    return out;
}

void show_call(const Call &call, uint64_t start, bool json, std::FILE *out) {
    const Event &first = call.first();
    if (json) {
        std::string line = json_event_head(first);
        line.append(",\"call\":").append(ardunctl::json_text(call.name()));
        if (call.enter != nullptr) line.append(",\"arguments\":").append(json_fields(*call.enter));
        if (call.leave != nullptr) {
            line.append(",\"left\":").append(json_event_head(*call.leave));
            line.append(",\"values\":").append(json_fields(*call.leave)).append("}");
        }
        std::fprintf(out, "%s}\n", line.c_str());
        return;
    }
    const std::string arguments = call.enter != nullptr ? fields_text(*call.enter) : "(entered before the recording)";
    const std::string left = call.leave != nullptr ? fields_text(*call.leave) : "(never returned)";
    std::fprintf(out, "%09llu %s thread %lld %s%s%s -> %s\n", static_cast<unsigned long long>(first.sequence),
                 relative(first.time_ns, start).c_str(), static_cast<long long>(first.thread), call.name().c_str(),
                 arguments.empty() ? "" : " ", arguments.c_str(), left.c_str());
}

void show_change(const Event &e, uint64_t start, bool json, std::FILE *out) {
    if (json) {
        const std::string *value = e.field("value");
        std::fprintf(out, "%s,\"object\":%s,\"value\":%s}\n", json_event_head(e).c_str(),
                     ardunctl::json_text(e.name).c_str(), ardunctl::json_text(value ? *value : "").c_str());
        return;
    }
    const std::string *value = e.field("value");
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
        while (change < calls.changes.size() && calls.changes[change]->sequence < call.first().sequence) {
            show_change(*calls.changes[change++], start, json, out);
        }
        show_call(call, start, json, out);
    }
    while (change < calls.changes.size()) show_change(*calls.changes[change++], start, json, out);
    if (!json && trace.truncated) std::fprintf(out, "! truncated: the recording reached its size limit\n");
}

std::vector<std::string> check(const Trace &trace) {
    std::vector<std::string> problems = pair_calls(trace).problems;
    if (trace.truncated) problems.push_back("the recording was truncated at its size limit");
    if (trace.cut_inside_line) problems.push_back("the recording ends inside a line (the host stopped while writing)");
    find_overlaps(trace, problems);
    return problems;
}

}  // namespace trace
