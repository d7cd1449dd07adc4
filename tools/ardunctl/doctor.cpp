#include "doctor.h"

#include <cstring>
#include <map>
#include <vector>

#include "report.h"
#include "survey.h"

namespace ardunctl {
namespace {

using dependencies::Need;
using survey::Finding;

const char *kind_name(Need need) {
    switch (need) {
        case Need::Required: return "required";
        case Need::OneOf: return "one of";
        case Need::Created: return "created";
        case Need::Optional: return "optional";
    }
    return "";
}

// Whether a finding fails the check: a required or created entry that is
// not ok, or a "one of" group none of whose members is.
std::vector<bool> failing(const std::vector<Finding> &findings) {
    std::map<std::string, bool> group_ok;
    for (const Finding &f : findings) {
        if (f.entry->group != nullptr) group_ok[f.entry->group] = group_ok[f.entry->group] || f.ok;
    }
    std::vector<bool> out;
    for (const Finding &f : findings) {
        switch (f.entry->need) {
            case Need::Required:
            case Need::Created: out.push_back(!f.ok); break;
            case Need::OneOf: out.push_back(!group_ok[f.entry->group]); break;
            case Need::Optional: out.push_back(false); break;
        }
    }
    return out;
}

std::vector<std::string> function_list(const char *functions) {
    std::vector<std::string> out;
    const std::string all = functions;
    for (size_t at = 0; at < all.size();) {
        size_t end = all.find(", ", at);
        if (end == std::string::npos) end = all.size();
        out.push_back(all.substr(at, end - at));
        at = end + 2;
    }
    return out;
}

// "platform_set_cpu_powermode: the GPU clock cap is not set (/sys/class/kgsl/kgsl-3d0/max_gpuclk missing)"
std::string consequence_line(const Finding &f) {
    const std::vector<std::string> functions = function_list(f.entry->functions);
    std::string line = functions.empty() ? "" : functions[0] + ": ";
    return line + f.entry->consequence + " (" + f.path + " " + f.found + ")";
}

void print_text(const std::vector<Finding> &findings, const std::vector<bool> &fails, std::FILE *out) {
    for (const char *subsystem : dependencies::subsystems()) {
        std::fprintf(out, "\n%s\n", subsystem);
        for (size_t i = 0; i < findings.size(); ++i) {
            const Finding &f = findings[i];
            if (std::strcmp(f.entry->subsystem, subsystem) != 0) continue;
            const char *tag = f.ok ? "ok" : fails[i] ? "FAIL" : "--";
            std::string line = f.path + ": " + f.found;
            if (!f.value.empty()) line += ", " + quoted(f.value);
            line += "  (" + std::string(f.entry->what);
            if (f.entry->group != nullptr) line += std::string(", one of ") + f.entry->group;
            if (*f.entry->functions != '\0') line += "; " + std::string(f.entry->functions);
            line += ")";
            std::fprintf(out, "  %-5s %s\n", tag, line.c_str());
            if (!f.ok && (fails[i] || f.entry->need == Need::Optional)) {
                std::fprintf(out, "        %s\n", consequence_line(f).c_str());
            }
        }
    }
}

std::string json_check(const Finding &f) {
    std::string functions;
    for (const std::string &name : function_list(f.entry->functions)) {
        if (!functions.empty()) functions += ',';
        functions += json_text(name);
    }
    std::string out = "{\"subsystem\":" + json_text(f.entry->subsystem) + ",\"what\":" + json_text(f.entry->what) +
                      ",\"path\":" + json_text(f.path) + ",\"ok\":" + (f.ok ? "true" : "false") +
                      ",\"kind\":" + json_text(kind_name(f.entry->need));
    if (f.entry->group != nullptr) out += ",\"group\":" + json_text(f.entry->group);
    out += ",\"functions\":[" + functions + "],\"found\":" + json_text(f.found) +
           ",\"consequence\":" + json_text(f.entry->consequence);
    if (!f.value.empty()) out += ",\"value\":" + json_text(f.value);
    return out + "}";
}

}  // namespace

int doctor(const std::string &library, bool json, std::FILE *out) {
    const std::vector<Finding> findings = survey::survey(library);
    const std::vector<bool> fails = failing(findings);
    size_t failures = 0, oks = 0;
    for (size_t i = 0; i < findings.size(); ++i) {
        failures += fails[i] ? 1 : 0;
        oks += findings[i].ok ? 1 : 0;
    }
    if (json) {
        std::string checks;
        for (const Finding &f : findings) {
            if (!checks.empty()) checks += ',';
            checks += json_check(f);
        }
        std::fprintf(out, "{\"command\":\"doctor\",\"ok\":%s,\"library\":%s,\"failing\":%zu,\"checks\":[%s]}\n",
                     failures == 0 ? "true" : "false", json_text(library).c_str(), failures, checks.c_str());
    } else {
        std::fprintf(out, "ardunctl doctor: what %s depends on, as found here\n", library.c_str());
        print_text(findings, fails, out);
        std::fprintf(out, "\n%zu checks: %zu ok, %zu failing, %zu optional or alternative not there\n",
                     findings.size(), oks, failures, findings.size() - oks - failures);
        std::string failed;
        for (size_t i = 0; i < findings.size(); ++i) {
            if (fails[i]) failed += (failed.empty() ? "" : ", ") + findings[i].path;
        }
        if (failures == 0) std::fprintf(out, "every required entry and every \"one of\" group is there\n");
        if (failures != 0) std::fprintf(out, "failing: %s\n", failed.c_str());
    }
    std::fflush(out);
    return failures == 0 ? 0 : 1;
}

}  // namespace ardunctl
