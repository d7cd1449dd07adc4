// What a call changed in the simulated device, as readable lines (ardunctl
// writes the JSON form).
#include <cstdio>
#include <string>
#include <vector>

#include "simulator_parts.h"

namespace ardunctl::simulator {

// kind is compared with Change::kind. text brings its own punctuation and closing blank, because
// readable() puts the subject or record straight after it.
struct Label {
    const char *kind;
    const char *text;
};
constexpr Label kLabels[] = {
    {"node", ""},
    {"mode", "owner and mode of "},
    {"new", "new "},
    {"removed", "removed "},
    {"property", "property "},
    {"standin", "stand-in state "},
    {"request", "service request: "},
    {"display", "display library: "},
    {"perf", "performance library: "},
    {"kmsg", "kernel log: "},
    {"wsevents", "wsevents: "},
    {"log", "android log: "},
    {"mount", "mounted: "},
    {"driver", "driver: "},
    {"driver-state", "driver state "},
};

// A kind without a row in kLabels keeps its own name as the label. For example, "node" with
// subject "/sys/x", before "0" and after "1" gives "/sys/x: 0 -> 1".
std::string readable(const Change &c) {
    std::string label = c.kind + ": ";
    for (const Label &l : kLabels) {
        if (c.kind == l.kind) label = l.text;
    }
    // With no subject only the new text is shown: "kmsg" with after "hi" gives "kernel log: hi".
    if (c.subject.empty()) return label + c.after;
    if (c.kind == "new") return label + c.subject + ": " + c.after;
    if (c.kind == "removed") return label + c.subject;
    return label + c.subject + ": " + c.before + " -> " + c.after;
}

void print_changes(const char *heading, const std::vector<Change> &changes, const std::vector<std::string> &notes) {
    std::printf("%s\n", heading);
    if (changes.empty() && notes.empty()) std::printf("    (nothing)\n");
    for (const Change &c : changes) std::printf("    %s\n", readable(c).c_str());
    for (const std::string &n : notes) std::printf("    %s\n", n.c_str());
    // Redirected output could otherwise wait in stdio's buffer and come after later text on
    // stderr.
    std::fflush(stdout);
}

}  // namespace ardunctl::simulator
