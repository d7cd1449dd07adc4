/*
 * Turns a recorded trace into tracks of slices, instants and counter points, ready for export.
 * Paired calls first become slices on their thread's track; the calls that returned are then
 * walked in return order to derive counters, failures, power profiles, swaps and events. Both
 * passes append to one item list without regard to time, and a stable sort at the end orders it.
 * Open slices carry over from call to call, so they can be closed only after that walk.
 */
#include "trace_timeline.h"

#include <algorithm>
#include <map>
#include <optional>

#include "trace_calls.h"

namespace trace {
namespace {

constexpr uint64_t kProcessTrack = 1;
constexpr uint64_t kFirstTrack = 2;

// The counters the arguments and results give: which call, which
// argument, and when it counts.
enum class When { Always, ResultZero, ResultNonNegative };
// Ties one argument of one call to a counter track. Rows are tried independently:
// memsw_state_event_init matches two and can add a point to both threshold tracks.
struct CounterSource {
    const char *call;
    const char *argument;
    const char *track;
    When when;
};
constexpr CounterSource kCounters[] = {
    {"configure_dfps_rate", "rate", "dfps rate", When::Always},
    {"zram_swap_set_global_swappiness", "swappiness", "swappiness", When::ResultZero},
    {"zram_swap_extra_sysctl", "swappiness", "swappiness", When::ResultZero},
    {"zram_try_config_devices", "size_mb", "zram size (MiB)", When::ResultZero},
    {"memsw_state_event_init", "mem_threshold", "memsw memory threshold", When::ResultNonNegative},
    {"memsw_state_event_init", "swap_threshold", "memsw swap threshold", When::ResultNonNegative},
    {"memsw_state_set_threshold", "mem_threshold", "memsw memory threshold", When::ResultNonNegative},
    {"memsw_state_set_threshold", "swap_threshold", "memsw swap threshold", When::ResultNonNegative},
    {"memsw_state_update_threshold", "mem_threshold", "memsw memory threshold", When::ResultZero},
};

// platform_set_lcd_mode's hints and the CABC values they select (any other text 1).
struct CabcHint {
    const char *hint;
    int64_t value;
};
constexpr CabcHint kCabcHints[] = {{"ui", 1}, {"still", 2}, {"movie", 3}};

// An empty value becomes the text "true". A value led by '&', the recorder's mark for something
// read through a pointer, stays text without trying number(), so "&60" is shown as written.
Annotation annotation(const std::string &name, const std::string &value) {
    Annotation a;
    a.name = name;
    const std::optional<int64_t> n = value.empty() || value[0] == '&' ? std::nullopt : number(value);
    if (n) {
        a.is_number = true;
        a.number = *n;
    } else {
        a.text = value.empty() ? "true" : value;
    }
    return a;
}

// Good for one build(), which moves the timeline out. The trace is held by reference and must
// outlive the builder.
class Builder {
public:
    explicit Builder(const Trace &trace) : trace_(trace) {
        timeline_.pid = trace.pid;
        timeline_.process = trace.process.empty() ? "host" : trace.process;
        timeline_.process_track = kProcessTrack;
        // The latest event time serves as the end of calls that never returned and of slices still
        // open; it stays 0 for a trace without events.
        for (const Event &e : trace.events) end_ = std::max(end_, e.time_ns);
    }

    Timeline build() {
        const Calls calls = pair_calls(trace_);
        for (const Call &call : calls.calls) thread_slice(call);
        // The derived tracks follow the calls in the order they returned.
        std::vector<const Call *> returned;
        for (const Call &call : calls.calls) {
            if (call.leave != nullptr) returned.push_back(&call);
        }
        std::stable_sort(returned.begin(), returned.end(),
                         [](const Call *a, const Call *b) { return a->leave->time_ns < b->leave->time_ns; });
        for (const Call *call : returned) derived(*call);
        close_open_slices();
        // Stability matters for equal times: an End added before the next Begin must stay before
        // it, and an empty slice's Begin before its End, or the slices would no longer balance.
        std::stable_sort(timeline_.items.begin(), timeline_.items.end(),
                         [](const Item &a, const Item &b) { return a.time_ns < b.time_ns; });
        return std::move(timeline_);
    }

private:
    // Finds or creates a track. The kind is part of the key, so a counter and a slice track may
    // share a name. Ids come from the number of tracks so far (2, then 3), so tracks may only be
    // appended.
    uint64_t track(Track::Kind kind, const std::string &name, int64_t thread = 0) {
        const std::string key = std::to_string(static_cast<int>(kind)) + "\t" + name + "\t" + std::to_string(thread);
        const auto it = tracks_.find(key);
        if (it != tracks_.end()) return it->second;
        Track t;
        t.uuid = kFirstTrack + timeline_.tracks.size();
        t.kind = kind;
        t.name = name;
        t.thread = thread;
        timeline_.tracks.push_back(t);
        tracks_[key] = t.uuid;
        return t.uuid;
    }

    void add(uint64_t time, uint64_t track_uuid, Item::Type type, std::string name = {},
             std::vector<Annotation> annotations = {}, int64_t value = 0) {
        timeline_.items.push_back(Item{time, track_uuid, type, std::move(name), std::move(annotations), value});
    }

    // A thread's calls follow each other; a recording whose times say
    // otherwise (it was edited, or is hostile) still gives slices that nest.
    void thread_slice(const Call &call) {
        const Event &first = call.first();
        // Starts at 0 for a new thread, so its first slice is not moved. If one call ran from 100
        // to 200 and the next claims 150 to 180, begin becomes 200 and end is raised to 200: an
        // empty slice instead of an overlap.
        uint64_t &free_from = thread_free_from_[first.thread];
        const uint64_t begin = std::max(first.time_ns, free_from);
        const uint64_t end = std::max(call.leave != nullptr ? call.leave->time_ns : end_, begin);
        free_from = end;
        const uint64_t uuid = track(Track::Kind::Thread, "thread " + std::to_string(first.thread), first.thread);
        std::vector<Annotation> annotations;
        if (call.enter != nullptr) {
            for (const Field &f : call.enter->fields) annotations.push_back(annotation(f.key, f.value));
        }
        if (call.leave != nullptr) {
            for (const Field &f : call.leave->fields) annotations.push_back(annotation("out." + f.key, f.value));
        } else {
            annotations.push_back(annotation("never_returned", "1"));
        }
        add(begin, uuid, Item::Type::Begin, call.name(), std::move(annotations));
        add(end, uuid, Item::Type::End);
    }

    void counter(const std::string &name, uint64_t time, int64_t value) {
        add(time, track(Track::Kind::Counter, name), Item::Type::Counter, name, {}, value);
    }

    // A slice on a named track that lasts until the next one (or the end).
    void switch_slice(const std::string &track_name, uint64_t time, const std::string &name) {
        const uint64_t uuid = track(Track::Kind::Slices, track_name);
        if (open_.count(uuid) != 0) add(time, uuid, Item::Type::End);
        add(time, uuid, Item::Type::Begin, name);
        open_[uuid] = true;
    }

    void end_slice(const std::string &track_name, uint64_t time) {
        const uint64_t uuid = track(Track::Kind::Slices, track_name);
        // Nothing is added when no slice is open, as when the swap was activated before the
        // recording began; a lone End would unbalance the track.
        if (open_.erase(uuid) != 0) add(time, uuid, Item::Type::End);
    }

    void close_open_slices() {
        for (const auto &[uuid, open] : open_) add(end_, uuid, Item::Type::End);
        open_.clear();
    }

    // Needs a call that returned: call.leave is read unchecked, and build() passes no others. The
    // enter line may be missing, and then the arguments read as absent.
    void derived(const Call &call) {
        const uint64_t time = call.leave->time_ns;
        const std::optional<int64_t> result = result_of(call);
        const std::string &name = call.name();
        auto argument = [&](const char *key) -> const std::string * {
            return call.enter != nullptr ? call.enter->field(key) : nullptr;
        };
        if (failed(call)) {
            add(time, track(Track::Kind::Slices, "failures"), Item::Type::Instant, name,
                {annotation("result", std::to_string(*result)),
                 annotation("errno", call.leave->field("errno") ? *call.leave->field("errno") : "")});
        }
        for (const CounterSource &source : kCounters) {
            if (name != source.call) continue;
            // A result of 0 satisfies all three conditions, a result of 3 only Always and
            // ResultNonNegative, and a missing or negative result only Always.
            const bool counts = source.when == When::Always || (result && *result == 0) ||
                                (source.when == When::ResultNonNegative && result && *result >= 0);
            // The return line is asked first, so a threshold the call wrote back is counted as it
            // was after the call, not as passed in.
            const std::string *value = call.leave->field(source.argument);
            if (value == nullptr) value = argument(source.argument);
            const std::optional<int64_t> n = value != nullptr ? number(*value) : std::nullopt;
            if (counts && n) counter(source.track, time, *n);
        }
        const std::string *mode = argument(name == "platform_set_cpu_custprofile" ? "name" : "mode");
        const std::optional<std::string> mode_text = mode != nullptr ? text(*mode) : std::nullopt;
        if (name == "platform_set_lcd_mode" && mode_text) {
            int64_t value = 1;
            for (const CabcHint &hint : kCabcHints) {
                if (*mode_text == hint.hint) value = hint.value;
            }
            counter("CABC", time, value);
        }
        if (result && *result == 0 && mode_text) {
            // Both calls switch the same track, so a custom profile ends the slice of a mode and
            // the other way round.
            if (name == "platform_set_cpu_powermode") switch_slice("power profile", time, *mode_text);
            if (name == "platform_set_cpu_custprofile") switch_slice("power profile", time, "custom " + *mode_text);
        }
        const std::string *path = argument("path");
        const std::optional<std::string> path_text = path != nullptr ? text(*path) : std::nullopt;
        if (result && *result == 0 && path_text) {
            // Each path has its own track, so several swaps can be active side by side. A failed
            // call changes nothing here: an earlier slice runs on.
            if (name == "zram_swap_activate") switch_slice("swap " + *path_text, time, "active");
            if (name == "zram_swap_deactivate") end_slice("swap " + *path_text, time);
        }
        if (name == "poll_memsw_state_event" && result && *result == 1) {
            const std::string *event = call.leave->field("event");
            add(time, track(Track::Kind::Slices, "memsw events"), Item::Type::Instant, "memsw event",
                {annotation("event", event != nullptr ? *event : "")});
        }
    }

    const Trace &trace_;
    Timeline timeline_;
    uint64_t end_ = 0;
    std::map<std::string, uint64_t> tracks_;
    std::map<uint64_t, bool> open_;
    std::map<int64_t, uint64_t> thread_free_from_;
};

}  // namespace

Timeline build_timeline(const Trace &trace) { return Builder(trace).build(); }

}  // namespace trace
