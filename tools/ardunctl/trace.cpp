/*
 * Runs one trace command on one recording and turns the outcome into an exit status. command()
 * passes the words to run(), which checks them, loads the recording into a Trace and hands it to
 * show, run_check or run_export. Nothing is kept between calls. Failures are told on stderr with
 * status 1 or 2; the problems that check finds go to stdout, since they are its result.
 */
#include "trace.h"

#include <cstdio>
#include <new>

#include "trace_export.h"
#include "trace_reader.h"
#include "trace_show.h"
#include "trace_timeline.h"

namespace trace {
namespace {

constexpr int kOk = 0, kFailed = 1, kUsage = 2;

constexpr const char *kUsageText =
    "usage: ardunctl [--json] trace show TRACE\n"
    "       ardunctl trace check TRACE\n"
    "       ardunctl trace export TRACE OUT [--format perfetto|json]\n";

int usage(const char *why) {
    std::fprintf(stderr, "ardunctl: trace: %s\n%s", why, kUsageText);
    return kUsage;
}

bool load(const std::string &path, Trace &trace) {
    std::string error;
    if (read_file(path, trace, error)) return true;
    std::fprintf(stderr, "ardunctl: %s\n", error.c_str());
    return false;
}

int run_check(const Trace &trace) {
    const std::vector<std::string> problems = check(trace);
    for (const std::string &problem : problems) std::printf("%s\n", problem.c_str());
    if (!trace.first_call()) {
        // The note leaves the status alone: a recording begun midway can still pass the check.
        std::printf("note: the process called the library before the recording began; its state then is unknown\n");
    }
    if (!problems.empty()) return kFailed;
    std::printf("ok: %zu events\n", trace.events.size());
    return kOk;
}

int run_export(const Trace &trace, const std::vector<std::string> &words) {
    bool json = false;
    // A format takes five words, the default three: export TRACE OUT --format json sets json,
    // while four words, or five with another format, end in the usage error.
    if (words.size() == 5 && words[3] == "--format" && (words[4] == "json" || words[4] == "perfetto")) {
        json = words[4] == "json";
    } else if (words.size() != 3) {
        return usage("export takes TRACE OUT and at most --format perfetto|json");
    }
    const Timeline timeline = build_timeline(trace);
    std::string error;
    if (!write_replacing(words[2], json ? chrome_json(timeline) : perfetto_trace(timeline), error)) {
        std::fprintf(stderr, "ardunctl: %s\n", error.c_str());
        return kFailed;
    }
    return kOk;
}

int run(const std::vector<std::string> &words, bool json) {
    if (words.empty()) return usage("missing command");
    const std::string &what = words[0];
    if (what != "show" && what != "check" && what != "export") return usage(("unknown command '" + what + "'").c_str());
    if (words.size() < 2) return usage("missing argument TRACE");
    // The word count of export is left to run_export, which looks at it after the load.
    if (what != "export" && words.size() != 2) return usage("unexpected argument");
    Trace trace;
    if (!load(words[1], trace)) return kFailed;
    if (what == "show") {
        show(trace, json, stdout);
        return kOk;
    }
    if (what == "check") return run_check(trace);
    return run_export(trace, words);
}

}  // namespace

int command(const std::vector<std::string> &words, bool json) {
    // No exception from run() gets past this function; whatever is thrown ends as status 1.
    try {
        return run(words, json);
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "ardunctl: trace: out of memory\n");
    } catch (...) {
        std::fprintf(stderr, "ardunctl: trace: failed\n");
    }
    return kFailed;
}

}  // namespace trace
