// The trace reader and everything ardunctl builds from what it accepts, over
// hostile recordings: it refuses with one line or accepts, never throws;
// what it accepts is within its limits, every export's timeline is in
// time order with each track's slices balanced, and each JSON it writes
// (trace show's JSON Lines, Chrome's trace events) is JSON a strict
// parser accepts.
#include <fcntl.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "jail.h"
#include "json_check.h"
#include "trace_calls.h"
#include "trace_export.h"
#include "trace_reader.h"
#include "trace_show.h"
#include "trace_timeline.h"

namespace {

std::FILE *g_null = nullptr;

void check_timeline(const trace::Timeline &timeline) {
    std::map<uint64_t, long> depth;
    uint64_t last = 0;
    for (const trace::Item &item : timeline.items) {
        if (item.time_ns < last) __builtin_trap();
        last = item.time_ns;
        if (item.type == trace::Item::Type::Begin) ++depth[item.track];
        if (item.type == trace::Item::Type::End && --depth[item.track] < 0) __builtin_trap();
    }
    for (const auto &[track, open] : depth) {
        if (open != 0) __builtin_trap();
    }
}

// Each line of trace show --json is one JSON value.
void check_json_lines(const trace::Trace &trace) {
    char *text = nullptr;
    size_t size = 0;
    std::FILE *out = ::open_memstream(&text, &size);
    if (out == nullptr) return;  // no memory for the stream: nothing to check
    trace::show(trace, true, out);
    std::fclose(out);
    std::string_view rest(text, size);
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        if (end == std::string_view::npos || !fuzz::is_json(rest.substr(0, end))) __builtin_trap();
        rest.remove_prefix(end + 1);
    }
    std::free(text);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    fuzz::enter(argc, argv);
    // The jail's own null device, opened without following a link there.
    const int fd = ::open("/dev/null", O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    g_null = fd >= 0 ? ::fdopen(fd, "w") : nullptr;
    if (g_null == nullptr) __builtin_trap();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    trace::Trace trace;
    std::string error;
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    if (!trace::parse(text, trace, error)) {
        if (error.empty() || error.find('\n') != std::string::npos) __builtin_trap();
        return 0;
    }
    for (const trace::Event &e : trace.events) {
        if (e.fields.size() > trace::kMaxFields) __builtin_trap();
    }
    (void)trace::check(trace);
    trace::show(trace, false, g_null);
    check_json_lines(trace);
    const trace::Timeline timeline = trace::build_timeline(trace);
    check_timeline(timeline);
    (void)trace::perfetto_trace(timeline);
    if (!fuzz::is_json(trace::chrome_json(timeline))) __builtin_trap();
    return 0;
}
