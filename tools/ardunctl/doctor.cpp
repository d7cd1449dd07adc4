/*
 * Turns one survey of the machine into a verdict, printed as text or as a single JSON object. Data
 * goes one way: the survey yields findings and groups, judging marks the findings that fail and
 * counts the failures, and the printers read both without changing them. Findings are known by
 * their index throughout, so the failing flags, the group members and the survey must stay in the
 * same order. The failure count alone decides the exit code, whichever lines the caller asked to
 * see.
 */
#include "doctor.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "report.h"
#include "survey.h"

namespace ardunctl {

namespace {

using dependencies::Need;
using survey::Finding;
using survey::Group;
using survey::Survey;

// These words go out as "kind" in the JSON, so changing one changes the output format.
const char *kind_name(Need need) {
    switch (need) {
        case Need::Required: return "required";
        case Need::OneOf: return "one of";
        case Need::Created: return "created";
        case Need::Optional: return "optional";
    }
    return "";
}

// Linear search for the first group that lists this finding; null when it belongs to none. The
// pointer leads into the survey and is good only while that lives.
const Group *group_of(const Survey &s, size_t index) {
    for (const Group &g : s.groups) {
        for (size_t m : g.members) {
            if (m == index) return &g;
        }
    }
    return nullptr;
}

// Whether a finding fails the check: a required or created entry that is
// not ok, or a member of a failing "one of" group that a function takes
// (every member when the functions take none).
bool fails(const Survey &s, size_t i) {
    const Finding &f = s.findings[i];
    // An entry that was not judged never fails by itself, even when it is not ok; the text then
    // tags it "--".
    if (!f.judged) return false;
    switch (f.entry->need) {
        case Need::Required:
        case Need::Created: return !f.ok;
        case Need::OneOf: {
            const Group *g = group_of(s, i);
            if (g == nullptr || g->ok) return false;
            // Discovery and resolver hold finding indices, or npos when that path takes no member.
            // If discovery takes 3 and resolver 4 in a failing group, both fail even if each is ok
            // alone; member 5, taken by neither, fails only if it is not ok itself.
            const bool taken = g->discovery == i || g->resolver == i;
            const bool none_taken = g->discovery == std::string::npos && g->resolver == std::string::npos;
            return taken || none_taken || !f.ok;
        }
        case Need::Optional: return false;
    }
    return false;
}

// The result of judging, kept apart from the survey. The flags are per finding while the failure
// count takes a group once, so two missing members of one group set two flags but add one failure.
struct Verdicts {
    std::vector<bool> failing;  // per finding
    size_t failures = 0;        // a failing group counts once
    size_t oks = 0;
    std::string failed;         // the failing paths (and groups), for the summary
};

// Keeps the count and the summary's list in step: each call adds one name and one failure.
void add_failed(Verdicts &v, const std::string &what) {
    if (!v.failed.empty()) v.failed += ", ";
    v.failed += what;
    ++v.failures;
}

Verdicts judge(const Survey &s) {
    Verdicts v;
    for (size_t i = 0; i < s.findings.size(); ++i) {
        v.failing.push_back(fails(s, i));
        v.oks += s.findings[i].ok ? 1 : 0;
        // Members of a group are flagged here but not counted; the loop over the groups below adds
        // each failing group once.
        if (v.failing.back() && s.findings[i].entry->need != Need::OneOf) add_failed(v, s.findings[i].path);
    }
    for (const Group &g : s.groups) {
        if (g.ok) continue;
        std::string members;
        for (size_t m : g.members) {
            if (!members.empty()) members += " or ";
            members += s.findings[m].path;
        }
        // For a group "node" with members /a and /b this adds "node (/a or /b)" as one failure.
        add_failed(v, g.name + " (" + members + ")");
    }
    return v;
}

// "platform_set_cpu_powermode ...: the GPU clock cap is not set (/sys/class/kgsl/kgsl-3d0/max_gpuclk missing)"
std::string consequence_line(const Finding &f) {
    std::string line = f.entry->consequence;
    line += " (";
    line += f.path;
    line += " ";
    line += f.found;
    line += ")";
    return line;
}

// Builds, for example, "/sys/class/kgsl/kgsl-3d0/max_gpuclk: missing  (GPU clock cap;
// platform_set_cpu_powermode)". Value, label, group and functions are left out when there are
// none.
std::string entry_line(const Finding &f) {
    std::string line = f.path + ": " + f.found;
    if (!f.value.empty()) line += ", " + quoted(f.value);
    if (!f.label.empty()) line += ", label " + f.label;
    line += "  (";
    line += f.entry->what;
    if (f.entry->group != nullptr) line += std::string(", one of ") + f.entry->group;
    if (*f.entry->functions != '\0') line += std::string("; ") + f.entry->functions;
    line += ")";
    return line;
}

bool last_member(const Group &g, size_t i) { return !g.members.empty() && g.members.back() == i; }

void print_finding(const Survey &s, const Verdicts &v, size_t i, std::FILE *out) {
    const Finding &f = s.findings[i];
    // The order of the tests matters: a member can be ok by itself and still fail with its group,
    // and then FAIL has to win over ok and warn.
    const char *tag = v.failing[i] ? "FAIL" : !f.ok ? "--" : f.warning.empty() ? "ok" : "warn";
    std::fprintf(out, "  %-5s %s\n", tag, entry_line(f).c_str());
    const bool used = *f.entry->functions != '\0';
    // The consequence is told in terms of the functions that use the entry, so an entry without
    // functions gets none. Group members are left out because their consequence is printed once,
    // after the group's last member.
    if (!f.ok && used && (v.failing[i] || f.entry->need == Need::Optional) && f.entry->need != Need::OneOf) {
        std::fprintf(out, "        %s\n", consequence_line(f).c_str());
    }
    if (!f.warning.empty()) std::fprintf(out, "        %s\n", f.warning.c_str());
    for (const std::string &record : f.denials) std::fprintf(out, "        SELinux: %s\n", record.c_str());
    // The privilege row stands for the caller and not for a path, so it also lists the denials
    // logged for the judged identity's context.
    if (f.entry->thing == dependencies::Thing::Privilege) {
        for (const std::string &record : selinux::from_context(s.log, s.identity.context)) {
            std::fprintf(out, "        SELinux: %s\n", record.c_str());
        }
    }
    const Group *g = group_of(s, i);
    // The verdict follows the member stored last in the group, so it closes the group's lines only
    // while members are stored in the order they are printed.
    if (g != nullptr && last_member(*g, i)) {
        std::fprintf(out, "        %s: %s\n", g->name.c_str(), g->verdict.c_str());
        if (!g->ok) std::fprintf(out, "        %s\n", f.entry->consequence);
    }
}

// A group's lines stay together when it fails, so a member that does not
// fail is still shown beside the one that does.
bool shown(const Survey &s, const Verdicts &v, size_t i, bool failing_only) {
    if (!failing_only) return true;
    const Group *g = group_of(s, i);
    return v.failing[i] || (g != nullptr && !g->ok);
}

void print_text(const Survey &s, const Verdicts &v, bool failing_only, std::FILE *out) {
    for (const char *subsystem : dependencies::subsystems()) {
        bool heading = false;
        for (size_t i = 0; i < s.findings.size(); ++i) {
            // Subsystem names are compared as text because equal names need not share a pointer. A
            // finding whose subsystem is not in the list is still judged but gets no line here.
            if (std::strcmp(s.findings[i].entry->subsystem, subsystem) != 0 || !shown(s, v, i, failing_only)) continue;
            // The heading waits for the first line shown, so a subsystem with nothing to show
            // leaves no empty heading.
            if (!heading) std::fprintf(out, "\n%s\n", subsystem);
            heading = true;
            print_finding(s, v, i, out);
        }
    }
}

void write_texts(JsonWriter &w, const std::vector<std::string> &items) {
    w.begin_array();
    for (const std::string &item : items) w.text(item);
    w.end_array();
}

void write_check(JsonWriter &w, const Finding &f, bool failing) {
    w.begin_object();
    w.key("subsystem").text(f.entry->subsystem);
    w.key("what").text(f.entry->what);
    w.key("path").text(f.path);
    w.key("ok").boolean(f.ok);
    w.key("failing").boolean(failing);
    w.key("kind").text(kind_name(f.entry->need));
    if (f.entry->group != nullptr) w.key("group").text(f.entry->group);
    write_texts(w.key("functions"), dependencies::function_names(f.entry->functions));
    w.key("found").text(f.found);
    w.key("consequence").text(f.entry->consequence);
    if (!f.value.empty()) w.key("value").text(f.value);
    if (!f.warning.empty()) w.key("warning").text(f.warning);
    // Only something present at an absolute path gets a "label" key, null when no label was found;
    // for property keys and bare library names the key is absent.
    if (f.present && !f.path.empty() && f.path[0] == '/') {
        w.key("label");
        if (f.label.empty()) {
            w.null();
        } else {
            w.text(f.label);
        }
    }
    if (!f.denials.empty()) write_texts(w.key("denials"), f.denials);
    w.end_object();
}

void write_group(JsonWriter &w, const Survey &s, const Group &g) {
    // Writes the path of the member taken, or null for npos, which must not be used as an index.
    const auto member = [&](const char *name, size_t i) {
        w.key(name);
        if (i == std::string::npos) {
            w.null();
        } else {
            w.text(s.findings[i].path);
        }
    };
    w.begin_object();
    w.key("name").text(g.name);
    w.key("ok").boolean(g.ok);
    member("discovery", g.discovery);
    member("resolver", g.resolver);
    w.key("verdict").text(g.verdict);
    w.end_object();
}

void write_identity(JsonWriter &w, const identity::Identity &as) {
    w.begin_object();
    w.key("source").text(as.source);
    // "uid" and "gid" are the filesystem ids, the ones Linux checks file access with; the real uid
    // is given separately.
    w.key("uid").number(as.fs_uid);
    w.key("real_uid").number(as.real_uid);
    w.key("gid").number(as.fs_gid);
    w.key("groups").begin_array();
    for (gid_t g : as.groups) w.number(g);
    w.end_array();
    w.key("context");
    if (as.context.empty()) {
        w.null();
    } else {
        w.text(as.context);
    }
    w.end_object();
}

void write_kernel_log(JsonWriter &w, const Survey &s) {
    w.begin_object();
    w.key("known").boolean(s.log.known);
    if (!s.log.known) w.key("why_not").text(s.log.why_not);
    write_texts(w.key("denials"), s.log.denials);
    w.end_object();
}

void print_json(const std::string &library, const Survey &s, const Verdicts &v, bool failing_only, std::FILE *out) {
    JsonWriter w;
    w.begin_object();
    w.key("command").text("doctor");
    w.key("ok").boolean(v.failures == 0);
    w.key("library").text(library);
    // Counts a failing group once, so it can be lower than the number of checks marked failing. It
    // covers the whole survey even when only failing checks are listed.
    w.key("failing").number(static_cast<int64_t>(v.failures));
    write_identity(w.key("identity"), s.identity);
    write_kernel_log(w.key("kernel_log"), s);
    w.key("groups").begin_array();
    for (const Group &g : s.groups) write_group(w, s, g);
    w.end_array();
    w.key("checks").begin_array();
    for (size_t i = 0; i < s.findings.size(); ++i) {
        // Narrower than the text report: a member that does not fail is dropped even if its group
        // fails. The "groups" array above still holds every group.
        if (!failing_only || v.failing[i]) write_check(w, s.findings[i], v.failing[i]);
    }
    w.end_array();
    w.end_object();
    std::fprintf(out, "%s\n", w.str().c_str());
}

void print_summary(const Survey &s, const Verdicts &v, std::FILE *out) {
    std::fprintf(out, "\n%zu checks: %zu ok, %zu failing, %zu optional or alternative not there\n", s.findings.size(),
                 v.oks, v.failures, s.findings.size() - v.oks - static_cast<size_t>(std::count(
                                                                    v.failing.begin(), v.failing.end(), true)));
    if (v.failures == 0) std::fprintf(out, "every required entry and every \"one of\" group is there\n");
    if (v.failures != 0) std::fprintf(out, "failing: %s\n", v.failed.c_str());
}

}  // namespace

bool parse_doctor_arguments(const std::vector<std::string> &words, std::optional<unsigned> as_user,
                            DoctorOptions &options, std::string &error) {
    // Set by whichever option names an identity first, so a second one is refused instead of
    // silently replacing it.
    bool identity_given = false;
    if (as_user) {
        identity::from_words(std::to_string(*as_user), options.as, error);
        options.as.source = "--as-user " + std::to_string(*as_user);
        identity_given = true;
    }
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string &word = words[i];
        if (word == "--failing") {
            options.failing = true;
            continue;
        }
        if (word != "--as" && word != "--as-host") {
            error = "unexpected argument '" + word + "'";
            return false;
        }
        if (identity_given) {
            error = "doctor judges one identity: give one of --as-user, --as and --as-host";
            return false;
        }
        if (i + 1 == words.size()) {
            error = word == "--as" ? "--as needs UID[:GID[,GROUP...]]" : "--as-host needs a PID";
            return false;
        }
        // Takes the next word as the value and steps over it: in "--as 1000:1000 --failing" the
        // loop goes on at "--failing". The value is not checked for being an option itself; the
        // identity parser decides.
        const std::string &value = words[++i];
        const bool taken = word == "--as" ? identity::from_words(value, options.as, error)
                                          : identity::from_process(value, options.as, error);
        if (!taken) return false;
        identity_given = true;
    }
    return true;
}

int doctor(const std::string &library, bool json, const DoctorOptions &options, std::FILE *out) {
    // Judging and both printers work from this one survey, so the report and the exit code cannot
    // disagree about the machine.
    const Survey s = survey::survey(library, options.as);
    const Verdicts v = judge(s);
    if (json) {
        print_json(library, s, v, options.failing, out);
    } else {
        std::fprintf(out, "ardunctl doctor: what %s depends on, as found here\n", library.c_str());
        std::fprintf(out, "judged as %s\n", identity::describe(s.identity).c_str());
        std::fprintf(out, "kernel log: %s\n",
                     !s.log.known ? ("not known: " + s.log.why_not).c_str()
                                  : (std::to_string(s.log.denials.size()) + " SELinux denials").c_str());
        print_text(s, v, options.failing, out);
        print_summary(s, v, out);
    }
    std::fflush(out);
    return v.failures == 0 ? 0 : 1;
}

// Default options judge the calling process itself and show every entry.
int doctor(const std::string &library, bool json, std::FILE *out) { return doctor(library, json, DoctorOptions{}, out); }

}  // namespace ardunctl
