/*
 * Turns a recording back into script lines, runs them through the script engine and reports where
 * results differ. run_replay reads the file and pairs its events; plan then lays out one line per
 * playable call, puts the data objects written between calls ahead of the next call, and fills
 * Replay, whose lines and call_of_line share one index. Through that index the observer finds the
 * recorded call for an outcome while script::run is going. Differences gather in one list, which
 * starts with the calls that could not be replayed, and judge turns it into output and exit status
 * after the run.
 */
#include "trace_replay.h"

#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "report.h"
#include "script.h"
#include "trace_calls.h"
#include "trace_out_values.h"
#include "trace_reader.h"

namespace ardunctl {
namespace {

// A recorded call as script words: "call NAME ARGS...", descriptors from
// earlier calls as @LINE. Empty, with why, when the engine cannot make it.
struct Planned {
    const trace::Call *call = nullptr;
    std::vector<std::string> words;
    std::string why_not;
};

// The calls whose result is a descriptor: replayed ones get their own.
bool returns_descriptor(const std::string &name) {
    return name == "memsw_state_event_init" || name == "wsevent_device_open";
}
// The parameters that take a descriptor an earlier call returned.
bool takes_descriptor(const std::string &key) { return key == "fd"; }

// Pointers a call only writes through: their recorded content before the
// call is whatever the caller's memory held, and the command passes its own.
struct OutOnly {
    const char *call;
    const char *key;
};
constexpr OutOnly kOutOnly[] = {
    {"memsw_state_get_threshold", "mem_threshold"},
    {"memsw_state_get_threshold", "swap_threshold"},
};

bool out_only(const std::string &call, const std::string &key) {
    for (const OutOnly &o : kOutOnly) {
        if (call == o.call && key == o.key) return true;
    }
    return false;
}

// Appends the words for one recorded argument. True with nothing appended means the argument needs
// no word; false sets why_not, and the call is then dropped whole. Arguments are told apart by key
// first, then by the form of the value, with a text tried before a number.
bool word_of(const std::string &call, const trace::Field &field, bool autosave,
             const std::map<int64_t, size_t> &descriptors, std::vector<std::string> &words, std::string &why_not) {
    const std::string &value = field.value;
    if (field.key == "host-declared" || field.key == "range") return true;  // no argument the engine passes
    if (out_only(call, field.key)) return true;
    if (field.key == "states") {
        // [a,b,...]: the states, one word each (their count goes with them).
        if (value.size() < 2 || value.front() != '[' || value.back() != ']') {
            why_not = "states " + value;
            return false;
        }
        std::string item;
        // Starts past the opening bracket and lets the closing one end the last item: "[70,80]"
        // gives the words 70 and 80, "[]" gives none.
        for (size_t i = 1; i < value.size(); ++i) {
            if (value[i] == ',' || value[i] == ']') {
                if (!item.empty()) words.push_back(item);
                item.clear();
            } else {
                item += value[i];
            }
        }
        return true;
    }
    if (field.key == "count" && autosave) return true;  // as many as the states given
    if (takes_descriptor(field.key)) {
        const std::optional<int64_t> fd = trace::number(value);
        const auto it = fd ? descriptors.find(*fd) : descriptors.end();
        if (it == descriptors.end()) {
            why_not = "descriptor " + value + " is no earlier call's";
            return false;
        }
        // An append, not "@" + text: g++ 12 at -O3 sees a false overlap in that.
        std::string reference = "@";
        words.push_back(reference.append(std::to_string(it->second)));
        return true;
    }
    if (const std::optional<std::string> text = trace::text(value)) {
        // A cut text carries "~ where its quote closes; a call with the shortened argument would
        // not be the recorded call, so it is refused.
        if (value.find("\"~") != std::string::npos) {
            why_not = field.key + " was recorded cut";
            return false;
        }
        words.push_back(*text);
        return true;
    }
    if (const std::optional<int64_t> n = trace::number(value)) {
        // A number passed by address loses its mark here: "&5" becomes the word 5.
        words.push_back(std::to_string(*n));
        return true;
    }
    why_not = field.key + "=" + value;
    return false;
}

// A host's write of a data object, as a "data" line; none for the pointer
// slots, whose values are addresses in the recorded process.
std::optional<std::vector<std::string>> data_line(const trace::Event &change) {
    const std::string *value = change.field("value");
    if (value == nullptr) return std::nullopt;
    std::vector<std::string> words = {"data", change.name};
    // The quoted form of gModel is undone before it becomes a word; the three objects below go
    // through exactly as recorded.
    if (change.name == "gModel") {
        const std::optional<std::string> text = trace::text(*value);
        if (!text) return std::nullopt;
        words.push_back(*text);
        return words;
    }
    if (change.name == "gTotalMemoryKB" || change.name == "has_accuracy_battery_counter" ||
        change.name == "s_dfps_feature") {
        words.push_back(*value);
        return words;
    }
    return std::nullopt;
}

struct Replay {
    std::vector<script::Line> lines;
    std::vector<const trace::Call *> call_of_line;  // null for data lines
    std::vector<std::string> unplayable;
};

// Host writes: changes seen while no call of their thread was open.
std::vector<std::pair<uint64_t, const trace::Event *>> host_writes(const trace::Trace &trace) {
    // A thread's count of open calls rises at '>' and falls at '<'. A change seen while its thread
    // has a call open is taken as that call's own effect and left out. The sequence number is kept
    // so that plan can put the write between the right calls.
    std::vector<std::pair<uint64_t, const trace::Event *>> writes;
    std::map<int64_t, int> open;
    for (const trace::Event &e : trace.events) {
        if (e.kind == '>') ++open[e.thread];
        if (e.kind == '<') --open[e.thread];
        if (e.kind == '=' && open[e.thread] <= 0) writes.push_back({e.sequence, &e});
    }
    return writes;
}

// The line's number is its place in replay.lines counted from 1, and call_of_line must grow in
// step with it: run_replay's observer subtracts 1 to find the call. Nothing is added when the
// words do not parse.
bool add_line(Replay &replay, const std::vector<std::string> &words, const trace::Call *call, std::string &error) {
    script::Line line;
    if (!script::parse_line(words, line, error)) return false;
    line.number = replay.lines.size() + 1;
    line.text = joined(words);
    replay.lines.push_back(std::move(line));
    replay.call_of_line.push_back(call);
    return true;
}

// Walks the calls in their given order while next_write steps once through the host writes. A call
// that cannot be made is listed in unplayable and planning goes on, but a data line the script
// parser refuses ends it with error set.
bool plan(const trace::Trace &trace, const trace::Calls &calls, Replay &replay, std::string &error) {
    const auto writes = host_writes(trace);
    size_t next_write = 0;
    std::map<int64_t, size_t> descriptors;  // recorded descriptor -> the line that returned it
    for (const trace::Call &call : calls.calls) {
        // Without an enter event there are no arguments to call with.
        if (call.enter == nullptr) continue;
        // With writes at sequences 4 and 9 and a call entered at 6, the write at 4 becomes a data
        // line ahead of that call and the one at 9 waits. Writes after the last entered call get
        // no line, as no replayed call follows them.
        while (next_write < writes.size() && writes[next_write].first < call.enter->sequence) {
            if (auto words = data_line(*writes[next_write].second)) {
                if (!add_line(replay, *words, nullptr, error)) return false;
            }
            ++next_write;
        }
        std::vector<std::string> words = {"call", call.name()};
        std::string why_not;
        bool playable = call.leave != nullptr;
        if (!playable) why_not = "it never returned";
        for (const trace::Field &field : call.enter->fields) {
            if (playable) {
                playable = word_of(call.name(), field, call.enter->field("states") != nullptr, descriptors, words,
                                   why_not);
            }
        }
        if (!playable) {
            replay.unplayable.push_back("sequence " + std::to_string(call.enter->sequence) + ": " + call.name() +
                                        " not replayed: " + why_not);
            continue;
        }
        std::string line_error;
        if (!add_line(replay, words, &call, line_error)) {
            replay.unplayable.push_back("sequence " + std::to_string(call.enter->sequence) + ": " + call.name() +
                                        " not replayed: " + line_error);
            continue;
        }
        const std::optional<int64_t> result = trace::result_of(call);
        if (returns_descriptor(call.name()) && result && *result >= 0) descriptors[*result] = replay.lines.size();
    }
    return true;
}

std::string shown(const Value &v) {
    switch (v.kind) {
        case Value::Kind::Number: return std::to_string(v.number);
        case Value::Kind::Text: return trace::recorded_form(trace::Shape::Text, v);  // a newline would split the line
        case Value::Kind::Null: return "null";
        default: return "?";
    }
}

// The difference between a recorded call and its replay, or "".
std::string difference(const trace::Trace &trace, const trace::Call &call, const Call *replayed) {
    if (replayed == nullptr) return "not called";
    // call.leave is set here, because plan gives a line only to calls that returned.
    const std::string *recorded = call.leave->field("result");
    if (recorded == nullptr) return "";  // a void call
    std::string recorded_shown = *recorded;
    bool same = false;
    if (const std::optional<int64_t> n = trace::number(*recorded)) {
        recorded_shown = std::to_string(*n);
        const bool number = replayed->result.kind == Value::Kind::Number;
        // A replayed descriptor may get another number, so only success or failure counts:
        // recorded 7 matches replayed 4 but not -1. Other numeric results must be equal.
        same = number && (returns_descriptor(call.name()) ? (*n >= 0) == (replayed->result.number >= 0)
                                                           : *n == replayed->result.number);
        if (same && trace.errno_result.count(call.name()) && *n < 0) {
            const std::optional<int64_t> error = trace::number(*call.leave->field("errno"));
            same = error && *error == replayed->error;
        }
    } else if (const std::optional<std::string> text = trace::text(*recorded)) {
        same = replayed->result.kind == Value::Kind::Text && replayed->result.text == *text;
    } else {
        same = replayed->result.kind == Value::Kind::Null && *recorded == "null";
    }
    return same ? "" : "recorded " + recorded_shown + ", replayed " + shown(replayed->result);
}

// "U euid E" of the header's uid line.
std::optional<int64_t> recorded_uid(const trace::Trace &trace) {
    const auto it = trace.header.find("uid");
    if (it == trace.header.end()) return std::nullopt;
    return trace::number(it->second.substr(0, it->second.find(' ')));
}

// The verdict, readable or as one JSON object.
int judge(const std::vector<std::string> &differences, size_t lines, bool json, std::FILE *out) {
    // The JSON object is written even when there is nothing to report, while the readable form
    // prints its summary only when the list is empty. The status depends on the list alone.
    if (json) {
        JsonWriter w;
        w.begin_object().key("replay").begin_object().key("lines").unsigned_number(lines);
        w.key("matched").boolean(differences.empty()).key("differences").begin_array();
        for (const std::string &d : differences) w.text(d);
        w.end_array().end_object().end_object();
        std::fprintf(out, "%s\n", w.str().c_str());
    } else {
        for (const std::string &d : differences) std::fprintf(out, "%s\n", d.c_str());
        if (differences.empty()) std::fprintf(out, "replay: %zu lines, every result as recorded\n", lines);
    }
    return differences.empty() ? kOk : kFailed;
}

bool guarded(const CommandLine &line) {
    return !line.options.sim && !line.options.this_machine && ::access("/system/build.prop", F_OK) != 0;
}

}  // namespace

int run_replay(const CommandLine &line) {
    if (line.words.size() != 2) {
        std::fprintf(stderr, "ardunctl: replay: %s\nusage: ardunctl [--sim DIR] replay TRACE\n",
                     line.words.size() < 2 ? "missing argument TRACE" : "unexpected argument");
        return kUsage;
    }
    if (guarded(line)) {
        std::fprintf(stderr,
                     "ardunctl: 'replay' would change this machine, which is not an Android device (no "
                     "/system/build.prop)\n"
                     "ardunctl: run it on the simulated phone with --sim, or on this machine with --this-machine\n");
        return kUsage;
    }
    trace::Trace trace;
    std::string error;
    if (!trace::read_file(line.words[1], trace, error)) {
        std::fprintf(stderr, "ardunctl: %s\n", error.c_str());
        return kFailed;
    }
    const trace::Calls calls = trace::pair_calls(trace);
    Replay replay;
    if (!plan(trace, calls, replay, error)) {
        std::fprintf(stderr, "ardunctl: replay: %s\n", error.c_str());
        return kFailed;
    }
    std::vector<std::string> differences = replay.unplayable;
    script::Run how{.library = line.options.library, .json = line.options.json, .keep_going = true,
                    .before = line.options.call, .name = "replay"};
    // The recorded caller's real user id, unless the command line names one.
    if (!how.before.as_user) {
        const std::optional<int64_t> uid = recorded_uid(trace);
        // A uid of 0, or one beyond INT32_MAX, leaves as_user unset.
        if (uid && *uid > 0 && *uid <= INT32_MAX) how.before.as_user = static_cast<unsigned>(*uid);
    }
    // Called during script::run with references to replay, trace and differences, which must
    // therefore outlive the run. Data lines have no recorded call and are passed over.
    how.observe = [&](const script::Outcome &outcome) {
        const trace::Call *call = replay.call_of_line[outcome.line.number - 1];
        if (call == nullptr) return;
        const Call *replayed = nullptr;
        // There is no break: when the report holds several calls of this name, the last one is
        // compared.
        for (const Call &c : outcome.report.calls()) {
            if (c.function == call->name()) replayed = &c;
        }
        const std::string heading = "sequence " + std::to_string(call->enter->sequence) + ": " + call->name() + ": ";
        const std::string why = difference(trace, *call, replayed);
        if (!why.empty()) {
            differences.push_back(heading + why);
            return;
        }
        // Out-values only beside a matching result: after a different one they differ as a matter of course.
        for (const std::string &out : trace::out_value_differences(*call, outcome.report.values())) {
            differences.push_back(heading + out);
        }
    };
    // Under the simulator the calls run in its child: the verdict is made there too.
    const auto replay_and_judge = [&](std::FILE *out, const simulator::Checkpoint *checkpoint) {
        // The run has to come before judge, since the observer fills differences meanwhile. The
        // first_call warning goes to stderr, which keeps it out of the JSON on out.
        script::run(replay.lines, how, out, checkpoint);
        if (!trace.first_call()) {
            std::fprintf(stderr, "ardunctl: replay: the process called the library before the recording began; its "
                                 "state then is unknown\n");
        }
        return judge(differences, replay.lines.size(), line.options.json, out);
    };
    if (!line.options.sim) return replay_and_judge(stdout, nullptr);
    return simulator::run_steps(invocation_of(line), [&](std::FILE *out, const simulator::Checkpoint &checkpoint) {
        return replay_and_judge(out, &checkpoint);
    });
}

}  // namespace ardunctl
