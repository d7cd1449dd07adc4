#include "trace_out_values.h"

#include <cstdint>
#include <optional>

#include "support/escape.h"

namespace trace {
namespace {

using ardunctl::Value;

// The recording library's cuts: a text keeps its first 1024 bytes and says
// how long it was, a list its first 64 entries and how many there were.
constexpr size_t kKeptTextBytes = 1024;
constexpr size_t kListedEntries = 64;

// An out-value the replay compares: the "<" line's field and the key the
// replayed call reports it under (the same), how the recording writes it,
// and the least recorded result for which the call gave it (none for a
// call without a result).
struct OutValue {
    const char *call;
    const char *key;
    Shape shape;
    int64_t least_result;
};

constexpr OutValue kOutValues[] = {
    {"memsw_state_get_threshold", "mem_threshold", Shape::ByAddress, 0},
    {"memsw_state_get_threshold", "swap_threshold", Shape::ByAddress, 0},
    {"poll_memsw_state_event", "event", Shape::Hex, 1},  // 0 is a wait with no event
    {"init_device_dfps_state", "range", Shape::Range, 0},
    {"get_available_frequencies", "values", Shape::List, 0},
    {"get_available_governors", "names", Shape::List, 0},
};

void append_quoted(const std::string &text, std::string &out) {
    const bool cut = text.size() > kKeptTextBytes;
    out += '"';
    support::escape_onto(std::string_view(text.data(), cut ? kKeptTextBytes : text.size()), support::Escaping::Value,
                         out);
    out += '"';
    if (cut) out.append("~").append(std::to_string(text.size()));
}

void append_entry(const Value &entry, std::string &out) {
    switch (entry.kind) {
        case Value::Kind::Number: out += std::to_string(entry.number); return;
        case Value::Kind::Text: append_quoted(entry.text, out); return;
        default: out += "null"; return;
    }
}

std::string list_form(const std::vector<Value> &entries) {
    std::string out = "[";
    for (size_t i = 0; i < entries.size() && i < kListedEntries; ++i) {
        if (i > 0) out += ',';
        append_entry(entries[i], out);
    }
    if (entries.size() > kListedEntries) out.append(",...~").append(std::to_string(entries.size()));
    out += ']';
    return out;
}

std::string range_form(const std::vector<Value> &bounds) {
    if (bounds.size() != 2) return list_form(bounds);
    std::string out = "{";
    out.append(std::to_string(bounds[0].number)).append(",").append(std::to_string(bounds[1].number)).append("}");
    return out;
}

// The recorded value with what only the recorded process knew left out:
// a range's address ("&0x7f.. {30,90}" is "{30,90}", "&null" is "null").
std::string comparable(Shape shape, const std::string &recorded) {
    if (shape != Shape::Range || recorded.empty() || recorded[0] != '&') return recorded;
    const size_t blank = recorded.find(' ');
    return blank == std::string::npos ? recorded.substr(1) : recorded.substr(blank + 1);
}

const Value *reported(const Replayed &replayed, const std::string &key) {
    for (const auto &[name, value] : replayed) {
        if (name == key) return &value;
    }
    return nullptr;
}

// Whether the recorded call gave its out-values: a result at least the least one.
bool gave_values(const Call &call, const OutValue &out) {
    if (call.leave->field("result") == nullptr) return true;
    const std::optional<int64_t> result = result_of(call);
    return result && *result >= out.least_result;
}

}  // namespace

std::string recorded_form(Shape shape, const Value &value) {
    if (value.kind == Value::Kind::Void || value.kind == Value::Kind::Null) return "null";
    switch (shape) {
        case Shape::ByAddress: {
            std::string out = "&";  // an append: g++ 12 at -O3 sees a false overlap in "&" + text
            return out.append(std::to_string(value.number));
        }
        case Shape::Hex: return value.text;
        case Shape::Range: return range_form(value.list);
        case Shape::List: return list_form(value.list);
        case Shape::Text: {
            std::string out;
            append_quoted(value.text, out);
            return out;
        }
    }
    return {};
}

std::vector<std::string> out_value_differences(const Call &call, const Replayed &replayed) {
    std::vector<std::string> differences;
    if (call.leave == nullptr) return differences;
    for (const OutValue &out : kOutValues) {
        const std::string *recorded = call.leave->field(out.key);
        if (call.name() != out.call || recorded == nullptr || !gave_values(call, out)) continue;
        const Value *value = reported(replayed, out.key);
        const std::string expected = comparable(out.shape, *recorded);
        const std::string got = value != nullptr ? recorded_form(out.shape, *value) : "null";
        if (expected == got) continue;
        std::string line = out.key;
        line.append(" recorded ").append(expected).append(", replayed ").append(got);
        differences.push_back(std::move(line));
    }
    return differences;
}

}  // namespace trace
