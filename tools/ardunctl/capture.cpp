// ardunctl capture: the machine as a device description, entry by entry of
// the dependency table, written by the description module's writer
// (tools/support/description.h), so that every name and value reads back
// as it was, whatever bytes it holds. The phone's vendor library name is
// kept as the phone has it; a workstation cannot load that library, so a
// replayed capture runs with the stand-in vendor library, which the
// simulator puts in its place.
#include <cstring>
#include <string>
#include <vector>

#include "doctor.h"
#include "report.h"
#include "support/description.h"
#include "support/escape.h"
#include "survey.h"

namespace ardunctl {
namespace {

using dependencies::Described;
using support::Entry;
using survey::Finding;

// A path as the dependency table gives it, without the slash that marks a
// directory there.
std::string path_of(const Finding &f) {
    std::string path = f.path;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// The name escaped for a comment line.
std::string shown(const std::string &name) { return support::escape(name, support::Escaping::Word); }

Entry entry_of(const Finding &f, Entry::Kind kind) {
    Entry e;
    e.kind = kind;
    e.path = path_of(f);
    e.label = f.label;
    return e;
}

Entry device_of(const Finding &f, Entry::Kind kind) {
    Entry e = entry_of(f, kind);
    e.owner_given = e.mode_given = true;
    e.uid = f.uid;
    e.gid = f.gid;
    e.mode = f.mode;
    return e;
}

// The entry a finding stands for, and a comment that goes before it.
struct Captured {
    Entry entry;
    std::string comment;
};

bool describe(const Finding &f, const std::string &algorithms, Captured &out) {
    switch (f.entry->described) {
        case Described::No: return false;
        case Described::Contents:
            out.entry = entry_of(f, Entry::Kind::Node);
            out.entry.value = f.content;
            if (!out.entry.value.empty() && out.entry.value.back() != '\n') out.entry.value += '\n';
            return true;
        case Described::Empty:
            out.entry = entry_of(f, Entry::Kind::Node);
            out.comment = "# " + shown(out.entry.path);
            out.comment += " is captured without its tasks\n";
            return true;
        case Described::Dir:
            out.entry = entry_of(f, Entry::Kind::Dir);
            out.entry.mode = f.mode;
            return true;
        case Described::Kmsg: out.entry = device_of(f, Entry::Kind::Kmsg); return true;
        case Described::Wsevents: out.entry = device_of(f, Entry::Kind::Wsevents); return true;
        case Described::Memsw:
            out.entry = device_of(f, Entry::Kind::Memsw);
            out.comment = "# The memsw_state driver's levels cannot be read: these are the default description's.\n";
            return true;
        case Described::Zram: {
            out.entry = entry_of(f, Entry::Kind::Zram);
            out.entry.path = f.number;
            out.entry.label.clear();
            out.entry.value = algorithms;
            const std::string size = f.content.substr(0, f.content.find('\n'));
            if (size != "0" && !size.empty()) {
                out.comment = "# zram" + shown(f.number);
                out.comment += " was sized to ";
                out.comment += shown(size);
                out.comment += " bytes; the simulated device starts unsized\n";
            }
            return true;
        }
        case Described::PropertyValue:
            out.entry.kind = Entry::Kind::Property;
            out.entry.path = f.entry->path;
            out.entry.value = f.content;
            return true;
    }
    return false;
}

// A zram device's compression choices as its comp_algorithm shows them
// ("lzo [lz4] zstd"), on one line; empty for other findings.
std::string algorithms_of(const std::vector<Finding> &findings, const Finding &zram) {
    if (zram.entry->described != Described::Zram) return {};
    const std::string path = "/sys/block/zram" + zram.number + "/comp_algorithm";
    for (const Finding &f : findings) {
        if (f.path != path || !f.present) continue;
        std::string words;
        for (char c : f.content) {
            const bool blank = c == ' ' || c == '\n' || c == '\t';
            if (blank && !words.empty() && words.back() != ' ') words += ' ';
            if (!blank) words += c;
        }
        while (!words.empty() && words.back() == ' ') words.pop_back();
        return words;
    }
    return {};
}

// The lines of one finding: its entry, or a comment saying why it is not there.
std::string lines_for(const Finding &f, const std::string &algorithms, const support::Device &levels) {
    Captured d;
    if (!describe(f, algorithms, d)) return {};
    std::string why;
    std::string lines = support::write_entry(d.entry, levels, &why);
    const bool extended = !d.entry.label.empty() || (d.entry.kind == Entry::Kind::Zram && !d.entry.value.empty());
    if (lines.empty() && extended) {
        // The label or the compression choices no description can hold: the
        // entry without them.
        d.entry.label.clear();
        if (d.entry.kind == Entry::Kind::Zram) d.entry.value.clear();
        d.comment += "# " + shown(d.entry.path) + ": " + why + "; written without it\n";
        lines = support::write_entry(d.entry, levels, &why);
    }
    if (lines.empty()) {
        std::string skipped = "# skipped ";
        skipped += shown(d.entry.path);
        skipped += ": ";
        skipped += why;
        skipped += '\n';
        return skipped;
    }
    return d.comment + lines;
}

}  // namespace

int capture(const std::string &library, std::FILE *file, const std::string &name, bool json, std::FILE *out) {
    std::string text =
        "# A device description written by \"ardunctl capture\": what the driver library depends on, as\n"
        "# this machine has it. Lay it out with: ardunctl --sim DIR sim reset ";
    text += shown(name);
    text += '\n';
    support::Device levels;
    levels.memsw_available_mb = support::kDefaultMemswAvailableMb;
    levels.memsw_swap_free_mb = support::kDefaultMemswSwapFreeMb;
    const char *subsystem = nullptr;
    size_t entries = 0;
    const std::vector<Finding> findings = survey::survey(library);
    for (const Finding &f : findings) {
        if (!f.present || f.entry->described == Described::No) continue;
        if (subsystem == nullptr || std::strcmp(subsystem, f.entry->subsystem) != 0) {
            subsystem = f.entry->subsystem;
            text += "\n# ---- ";
            text += subsystem;
            text += '\n';
        }
        const std::string lines = lines_for(f, algorithms_of(findings, f), levels);
        if (lines.compare(0, 10, "# skipped ") != 0) ++entries;
        text += lines;
    }
    if (std::fwrite(text.data(), 1, text.size(), file) != text.size() || std::fflush(file) != 0) {
        std::fprintf(stderr, "ardunctl: cannot write %s\n", name.c_str());
        return 1;
    }
    if (json) {
        JsonWriter w;
        w.begin_object();
        w.key("command").text("capture");
        w.key("ok").boolean(true);
        w.key("file").text(name);
        w.key("entries").number(static_cast<int64_t>(entries));
        w.end_object();
        std::fprintf(out, "%s\n", w.str().c_str());
    } else {
        std::fprintf(out, "captured %zu entries in %s\n", entries, name.c_str());
    }
    std::fflush(out);
    return 0;
}

}  // namespace ardunctl
