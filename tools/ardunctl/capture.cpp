// ardunctl capture: the machine as a device description, entry by entry of
// the dependency table, in the format sim/description.h explains. The
// phone's vendor library name is kept as the phone has it; a workstation
// cannot load that library, so a replayed capture runs with the stand-in
// vendor library, which the simulator puts in its place.
#include <cstring>
#include <string>
#include <vector>

#include "doctor.h"
#include "report.h"
#include "survey.h"

#ifndef ARDUNCTL_DEFAULT_MEMSW_LEVELS
#error "ARDUNCTL_DEFAULT_MEMSW_LEVELS: the default description's memsw_state levels, \"AVAILABLE_MB SWAP_FREE_MB\""
#endif

namespace ardunctl {
namespace {

using dependencies::Described;
using survey::Finding;

// A node's value on the rest of a "node" line: the last newline is the
// one the line stands for; the others, tabs, backslashes and a leading
// blank are escaped.
std::string node_value(std::string content) {
    if (!content.empty() && content.back() == '\n') content.pop_back();
    std::string out;
    for (size_t i = 0; i < content.size(); ++i) {
        const char c = content[i];
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c == ' ' && i == 0) {
            out += "\\ ";
        } else {
            out += c;
        }
    }
    return out;
}

// Several lines (the last one ended by a newline), none of them "end" and
// no byte a text block cannot hold.
bool fits_a_text_block(const std::string &body) {
    const size_t first = body.find('\n');
    if (first == std::string::npos || first + 1 == body.size()) return false;
    if (body.find('\r') != std::string::npos || body.find('\0') != std::string::npos) return false;
    return body.find("\nend\n") == std::string::npos && body.compare(0, 4, "end\n") != 0;
}

std::string contents_entry(const Finding &f) {
    std::string body = f.content;
    if (!body.empty() && body.back() != '\n') body += '\n';
    if (!fits_a_text_block(body)) return "node " + f.path + " " + node_value(f.content) + "\n";
    return "text " + f.path + "\n" + body + "end\n";
}

std::string owner_and_mode(const Finding &f) {
    char text[64];
    (void)std::snprintf(text, sizeof text, " owner=%u:%u mode=%04o", f.uid, f.gid, f.mode);
    return text;
}

std::string octal(mode_t mode) {
    char text[16];
    (void)std::snprintf(text, sizeof text, "%04o", mode);
    return text;
}

std::string zram_entry(const Finding &f) {
    std::string out = "zram " + f.number + "\n";
    const std::string size = f.content.substr(0, f.content.find('\n'));
    if (size != "0" && !size.empty()) {
        out = "# zram" + f.number + " was sized to " + size + " bytes; the simulated device starts unsized\n" + out;
    }
    return out;
}

std::string entry_for(const Finding &f) {
    switch (f.entry->described) {
        case Described::No: return {};
        case Described::Contents: return contents_entry(f);
        case Described::Empty:
            return "# " + f.path + " is captured without its tasks\ntext " + f.path + "\nend\n";
        case Described::Dir: return "dir " + f.path + " " + octal(f.mode) + "\n";
        case Described::Kmsg: return "kmsg " + f.path + owner_and_mode(f) + "\n";
        case Described::Wsevents: return "wsevents " + f.path + owner_and_mode(f) + "\n";
        case Described::Memsw:
            return "# The memsw_state driver's levels cannot be read: these are the default description's.\n"
                   "memsw " + f.path + " " ARDUNCTL_DEFAULT_MEMSW_LEVELS + owner_and_mode(f) + "\n";
        case Described::Zram: return zram_entry(f);
        case Described::PropertyValue: return "property " + std::string(f.entry->path) + " " + node_value(f.content) + "\n";
    }
    return {};
}

}  // namespace

int capture(const std::string &library, std::FILE *file, const std::string &name, bool json, std::FILE *out) {
    std::string text =
        "# A device description written by \"ardunctl capture\": what the driver library depends on, as\n"
        "# this machine has it. Lay it out with: ardunctl --sim DIR sim reset " + name + "\n";
    const char *subsystem = nullptr;
    size_t entries = 0;
    for (const Finding &f : survey::survey(library)) {
        if (!f.present || f.entry->described == Described::No) continue;
        if (subsystem == nullptr || std::strcmp(subsystem, f.entry->subsystem) != 0) {
            subsystem = f.entry->subsystem;
            text += "\n# ---- " + std::string(subsystem) + "\n";
        }
        text += entry_for(f);
        ++entries;
    }
    if (std::fwrite(text.data(), 1, text.size(), file) != text.size() || std::fflush(file) != 0) {
        std::fprintf(stderr, "ardunctl: cannot write %s\n", name.c_str());
        return 1;
    }
    if (json) {
        std::fprintf(out, "{\"command\":\"capture\",\"ok\":true,\"file\":%s,\"entries\":%zu}\n",
                     json_text(name).c_str(), entries);
    } else {
        std::fprintf(out, "captured %zu entries in %s\n", entries, name.c_str());
    }
    std::fflush(out);
    return 0;
}

}  // namespace ardunctl
