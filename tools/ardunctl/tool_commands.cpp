// Doctor and capture (read-only, here or on the simulated phone) and the
// simulator's own commands.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "dispatch.h"
#include "doctor.h"
#include "report.h"
#include "simulator_json.h"
#include "support/descriptor.h"
#include "support/replacement.h"

namespace ardunctl {
namespace {

// Doctor and capture read only; under --sim what they changed is shown,
// which is nothing unless something is wrong. On this machine the call is
// made directly, with no virtual call on the way: where every write is
// watched, a sanitizer's check of a vtable would write to probe memory.
template <class Call>
int run_read_only(const CommandLine &line, const Call &call) {
    if (!line.options.sim) return call(stdout);
    return simulator::run_steps(invocation_of(line), [&](std::FILE *out, const simulator::Checkpoint &checkpoint) {
        const int status = call(out);
        const simulator::Differences d = checkpoint();
        std::FILE *shown_on = line.options.json ? stderr : out;
        if (line.options.json && d.changes.empty() && d.notes.empty()) return status;
        std::fprintf(shown_on, "  what changed:\n");
        if (d.changes.empty() && d.notes.empty()) std::fprintf(shown_on, "    (nothing)\n");
        for (const simulator::Difference &c : d.changes) std::fprintf(shown_on, "    %s\n", c.text.c_str());
        for (const std::string &n : d.notes) std::fprintf(shown_on, "    %s\n", n.c_str());
        return status;
    });
}

int tool_usage(const char *group, const char *why) {
    std::fprintf(stderr, "ardunctl: %s\nusage: ardunctl %s\n", why, usage_of(group));
    return kUsage;
}

}  // namespace

int run_doctor(const CommandLine &line) {
    DoctorOptions options;
    std::string wrong;
    if (!parse_doctor_arguments({line.words.begin() + 1, line.words.end()}, line.options.call.as_user, options,
                                wrong)) {
        hint_misplaced_options(line.words);
        return tool_usage("doctor", wrong.c_str());
    }
    return run_read_only(line, [&](std::FILE *out) {
        return doctor(line.options.library, line.options.json, options, out);
    });
}

int run_capture(const CommandLine &line) {
    if (line.words.size() != 2) {
        hint_misplaced_options(line.words);
        return tool_usage("capture", line.words.size() < 2 ? "missing argument FILE" : "unexpected argument");
    }
    const std::string &name = line.words[1];
    // Capture's FILE is opened here, before the simulator's child enters its
    // namespace (so a relative FILE is the caller's), and renamed into place
    // once the child is done.
    support::Replacement output;
    std::string error;
    std::FILE *file = nullptr;
    if (!output.open(name, error) || (file = ::fdopen(::fcntl(output.fd(), F_DUPFD_CLOEXEC, 0), "w")) == nullptr) {
        std::fprintf(stderr, "ardunctl: %s\n", error.empty() ? std::strerror(errno) : error.c_str());
        return kFailed;
    }
    const int status = run_read_only(line, [&](std::FILE *out) {
        return capture(line.options.library, file, name, line.options.json, out);
    });
    const bool written = std::fclose(file) == 0;
    if (status != kOk) return status;  // the temporary file goes with output
    if (!written || !output.commit(error)) {
        std::fprintf(stderr, "ardunctl: %s\n", error.empty() ? std::strerror(errno) : error.c_str());
        return kFailed;
    }
    return status;
}

// The simulator's commands print their readable lines themselves; with
// --json their whole result is one object instead.
int run_sim(const CommandLine &line) {
    const std::vector<std::string> words(line.words.begin() + 1, line.words.end());
    simulator::Outcome outcome;
    const int status = simulator::command(invocation_of(line), words, outcome);
    if (!line.options.json) return status;
    JsonWriter w;
    write_outcome(w, outcome);
    std::printf("%s\n", w.str().c_str());
    return status;
}

}  // namespace ardunctl
