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

const char *kind_name(Need need) {
    switch (need) {
        case Need::Required: return "required";
        case Need::OneOf: return "one of";
        case Need::Created: return "created";
        case Need::Optional: return "optional";
    }
    return "";
}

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
    if (!f.judged) return false;
    switch (f.entry->need) {
        case Need::Required:
        case Need::Created: return !f.ok;
        case Need::OneOf: {
            const Group *g = group_of(s, i);
            if (g == nullptr || g->ok) return false;
            const bool taken = g->discovery == i || g->resolver == i;
            const bool none_taken = g->discovery == std::string::npos && g->resolver == std::string::npos;
            return taken || none_taken || !f.ok;
        }
        case Need::Optional: return false;
    }
    return false;
}

struct Verdicts {
    std::vector<bool> failing;  // per finding
    size_t failures = 0;        // a failing group counts once
    size_t oks = 0;
    std::string failed;         // the failing paths (and groups), for the summary
};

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
        if (v.failing.back() && s.findings[i].entry->need != Need::OneOf) add_failed(v, s.findings[i].path);
    }
    for (const Group &g : s.groups) {
        if (g.ok) continue;
        std::string members;
        for (size_t m : g.members) {
            if (!members.empty()) members += " or ";
            members += s.findings[m].path;
        }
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
    const char *tag = v.failing[i] ? "FAIL" : !f.ok ? "--" : f.warning.empty() ? "ok" : "warn";
    std::fprintf(out, "  %-5s %s\n", tag, entry_line(f).c_str());
    const bool used = *f.entry->functions != '\0';
    if (!f.ok && used && (v.failing[i] || f.entry->need == Need::Optional) && f.entry->need != Need::OneOf) {
        std::fprintf(out, "        %s\n", consequence_line(f).c_str());
    }
    if (!f.warning.empty()) std::fprintf(out, "        %s\n", f.warning.c_str());
    for (const std::string &record : f.denials) std::fprintf(out, "        SELinux: %s\n", record.c_str());
    if (f.entry->thing == dependencies::Thing::Privilege) {
        for (const std::string &record : selinux::from_context(s.log, s.identity.context)) {
            std::fprintf(out, "        SELinux: %s\n", record.c_str());
        }
    }
    const Group *g = group_of(s, i);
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
            if (std::strcmp(s.findings[i].entry->subsystem, subsystem) != 0 || !shown(s, v, i, failing_only)) continue;
            if (!heading) std::fprintf(out, "\n%s\n", subsystem);
            heading = true;
            print_finding(s, v, i, out);
        }
    }
}

std::string json_list(const std::vector<std::string> &items) {
    std::string out;
    for (const std::string &item : items) {
        if (!out.empty()) out += ',';
        out += json_text(item);
    }
    return "[" + out + "]";
}

std::string json_check(const Finding &f, bool failing) {
    std::string out = "{\"subsystem\":" + json_text(f.entry->subsystem);
    out += ",\"what\":" + json_text(f.entry->what);
    out += ",\"path\":" + json_text(f.path);
    out += ",\"ok\":";
    out += f.ok ? "true" : "false";
    out += ",\"failing\":";
    out += failing ? "true" : "false";
    out += ",\"kind\":" + json_text(kind_name(f.entry->need));
    if (f.entry->group != nullptr) out += ",\"group\":" + json_text(f.entry->group);
    out += ",\"functions\":" + json_list(dependencies::function_names(f.entry->functions));
    out += ",\"found\":" + json_text(f.found);
    out += ",\"consequence\":" + json_text(f.entry->consequence);
    if (!f.value.empty()) out += ",\"value\":" + json_text(f.value);
    if (!f.warning.empty()) out += ",\"warning\":" + json_text(f.warning);
    if (f.present && f.path.compare(0, 1, "/") == 0) {
        out += ",\"label\":" + (f.label.empty() ? std::string("null") : json_text(f.label));
    }
    if (!f.denials.empty()) out += ",\"denials\":" + json_list(f.denials);
    return out + "}";
}

std::string json_group(const Survey &s, const Group &g) {
    const auto member = [&](size_t i) {
        return i == std::string::npos ? std::string("null") : json_text(s.findings[i].path);
    };
    std::string out = "{\"name\":" + json_text(g.name) + ",\"ok\":" + (g.ok ? "true" : "false");
    out += ",\"discovery\":" + member(g.discovery) + ",\"resolver\":" + member(g.resolver);
    return out + ",\"verdict\":" + json_text(g.verdict) + "}";
}

std::string json_identity(const identity::Identity &as) {
    std::string groups;
    for (gid_t g : as.groups) {
        if (!groups.empty()) groups += ',';
        groups += std::to_string(g);
    }
    std::string out = "{\"source\":" + json_text(as.source) + ",\"uid\":" + std::to_string(as.fs_uid);
    out += ",\"real_uid\":" + std::to_string(as.real_uid) + ",\"gid\":" + std::to_string(as.fs_gid);
    out += ",\"groups\":[" + groups + "],\"context\":";
    out += as.context.empty() ? std::string("null") : json_text(as.context);
    return out + "}";
}

void print_json(const std::string &library, const Survey &s, const Verdicts &v, bool failing_only, std::FILE *out) {
    std::string checks, groups;
    for (size_t i = 0; i < s.findings.size(); ++i) {
        if (failing_only && !v.failing[i]) continue;
        if (!checks.empty()) checks += ',';
        checks += json_check(s.findings[i], v.failing[i]);
    }
    for (const Group &g : s.groups) {
        if (!groups.empty()) groups += ',';
        groups += json_group(s, g);
    }
    std::string log = "{\"known\":";
    log += s.log.known ? "true" : "false";
    if (!s.log.known) log += ",\"why_not\":" + json_text(s.log.why_not);
    log += ",\"denials\":" + json_list(s.log.denials) + "}";
    std::fprintf(out,
                 "{\"command\":\"doctor\",\"ok\":%s,\"library\":%s,\"failing\":%zu,\"identity\":%s,"
                 "\"kernel_log\":%s,\"groups\":[%s],\"checks\":[%s]}\n",
                 v.failures == 0 ? "true" : "false", json_text(library).c_str(), v.failures,
                 json_identity(s.identity).c_str(), log.c_str(), groups.c_str(), checks.c_str());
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
        const std::string &value = words[++i];
        const bool taken = word == "--as" ? identity::from_words(value, options.as, error)
                                          : identity::from_process(value, options.as, error);
        if (!taken) return false;
        identity_given = true;
    }
    return true;
}

int doctor(const std::string &library, bool json, const DoctorOptions &options, std::FILE *out) {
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

int doctor(const std::string &library, bool json, std::FILE *out) { return doctor(library, json, DoctorOptions{}, out); }

}  // namespace ardunctl
