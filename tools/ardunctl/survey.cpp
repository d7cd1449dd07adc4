#include "survey.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "commands.h"
#include "support/file_type.h"
#include "support/listing.h"
#include "support/regular_file.h"

namespace ardunctl::survey {
namespace {

using dependencies::Access;
using dependencies::Dependency;
using dependencies::Described;
using dependencies::Need;
using dependencies::Numbers;
using dependencies::Thing;
using identity::Identity;
using identity::Want;

constexpr size_t kContentLimit = size_t{64} * 1024;
constexpr size_t kValueLimit = 96;
constexpr size_t kPropertyValueSize = 92;  // the platform's PROP_VALUE_MAX
constexpr int kFirstBigCore = 4, kLastBigCore = 7;

// ---- Reading ----------------------------------------------------------------

// A node or profile someone else may have planted: no link followed, no
// FIFO waited on, only a regular file read.
bool read_planted(const std::string &path, std::string &content) {
    return support::read_regular_file(AT_FDCWD, path.c_str(), content, kContentLimit);
}

// The names in dir, hidden ones left out, sorted; none when it cannot be listed.
std::vector<std::string> names_in(const std::string &dir) {
    std::vector<std::string> names;
    support::Listing listing(AT_FDCWD, dir.c_str());
    while (const dirent *e = listing.next()) {
        if (e->d_name[0] != '.') names.emplace_back(e->d_name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The CPUs present: /sys/devices/system/cpu/cpuN, in numeric order.
std::vector<int> cpus_present() {
    std::vector<int> cpus;
    for (const std::string &name : names_in("/sys/devices/system/cpu")) {
        int64_t cpu = 0;
        if (name.size() > 3 && name.compare(0, 3, "cpu") == 0 && name[3] != '+' && name[3] != '-' &&
            parse_number(name.substr(3), 0, 4095, cpu)) {
            cpus.push_back(static_cast<int>(cpu));
        }
    }
    std::sort(cpus.begin(), cpus.end());
    return cpus;
}

// One decimal integer at the start of a node, as the library scans it; -1
// when unreadable or without one.
int64_t node_number(const std::string &path) {
    std::string content;
    if (!read_planted(path, content)) return -1;
    size_t at = 0;
    while (at < content.size() && (content[at] == ' ' || content[at] == '\t' || content[at] == '\n')) ++at;
    size_t end = at;
    while (end < content.size() && end - at < 18 && content[end] >= '0' && content[end] <= '9') ++end;
    int64_t n = -1;
    if (end == at || !parse_number(content.substr(at, end - at), 0, INT64_MAX, n)) return -1;
    return n;
}

// The first of CPUs 4 to 7 whose online file reads 1, or -1: the core whose
// frequency the big-core adjustment reads.
int first_online_big_core() {
    for (int cpu = kFirstBigCore; cpu <= kLastBigCore; ++cpu) {
        if (node_number("/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/online") == 1) return cpu;
    }
    return -1;
}

// The library counts the zram devices ("zram" and one more character) and
// addresses indices 0 to count-1, whatever their names were.
struct Instance {
    std::string number;
    bool judged = true;
};

std::vector<Instance> zram_instances() {
    std::vector<std::string> named;
    for (const std::string &name : names_in("/sys/block/")) {
        if (name.size() == 5 && name.compare(0, 4, "zram") == 0) named.push_back(name.substr(4));
    }
    std::vector<Instance> out;
    for (size_t i = 0; i < named.size(); ++i) out.push_back({std::to_string(i), true});
    for (const std::string &n : named) {
        const bool addressed = std::any_of(out.begin(), out.end(), [&](const Instance &i) { return i.number == n; });
        if (!addressed) out.push_back({n, false});
    }
    return out;
}

std::vector<Instance> cpu_instances(Numbers numbers) {
    const auto big = [](int cpu) { return cpu >= kFirstBigCore && cpu <= kLastBigCore; };
    const int read_by_library = first_online_big_core();
    std::vector<Instance> out;
    for (int cpu : cpus_present()) {
        const bool wanted = numbers == Numbers::EveryCpu || (numbers == Numbers::OtherCpus && !big(cpu)) ||
                            (numbers == Numbers::OtherThanFirstOnlineBig && cpu != read_by_library);
        if (wanted) out.push_back({std::to_string(cpu)});
    }
    return out;
}

std::vector<Instance> numbers_of(const Dependency &d) {
    std::vector<Instance> out;
    switch (d.numbers) {
        case Numbers::None: return {{""}};
        case Numbers::BigCores:
            for (int cpu = kFirstBigCore; cpu <= kLastBigCore; ++cpu) out.push_back({std::to_string(cpu)});
            return out;
        case Numbers::FirstOnlineBigCore:
            if (const int cpu = first_online_big_core(); cpu >= 0) out.push_back({std::to_string(cpu)});
            return out;
        case Numbers::OtherCpus:
        case Numbers::EveryCpu:
        case Numbers::OtherThanFirstOnlineBig: return cpu_instances(d.numbers);
        case Numbers::ZramDevices: return zram_instances();
        case Numbers::Files: {
            const std::string dir(d.path, std::strstr(d.path, "<NAME>"));
            for (const std::string &name : names_in(dir)) {
                struct stat st;
                // A link is no profile: its target may be a file the caller could not read.
                if (::lstat((dir + name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) out.push_back({name});
            }
            return out;
        }
    }
    return out;
}

std::string expanded(const char *pattern, const std::string &number) {
    std::string path = pattern;
    for (const char *marker : {"<N>", "<NAME>"}) {
        const size_t at = path.find(marker);
        if (at != std::string::npos && !number.empty()) path.replace(at, std::strlen(marker), number);
    }
    return path;
}

// ---- Values ------------------------------------------------------------------------

std::string owner_and_mode(const Finding &f) {
    char text[48];
    (void)std::snprintf(text, sizeof text, "%u:%u %04o", f.uid, f.gid, f.mode);
    return text;
}

// A node's content on one line: lines joined by blanks, control bytes
// escaped, cut to a short value.
std::string short_value(const std::string &content) {
    std::string out;
    for (unsigned char c : content) {
        if (c == '\n' || c == '\t') {
            if (!out.empty() && out.back() != ' ') out += ' ';
        } else if (c < 0x20 || c == 0x7f) {
            char code[8];
            (void)std::snprintf(code, sizeof code, "\\x%02x", c);
            out += code;
        } else {
            out += static_cast<char>(c);
        }
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    if (out.size() > kValueLimit) out = out.substr(0, kValueLimit) + "...";
    return out;
}

std::vector<std::string> blank_separated(const std::string &text) {
    std::vector<std::string> out;
    std::string word;
    for (char c : text + " ") {
        if (c == ' ' || c == '\n' || c == '\t') {
            if (!word.empty()) out.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    return out;
}

// A size already set cannot be changed: the kernel refuses another one
// (EBUSY) until the device is reset, and the library then fails.
void zram_size(Finding &f) {
    f.value = short_value(f.content);
    const std::vector<std::string> words = blank_separated(f.content);
    int64_t bytes = 0;
    if (words.empty() || !parse_number(words[0], 0, INT64_MAX, bytes) || bytes == 0) return;
    f.warning = "already sized (" + words[0] +
                " bytes): zram_try_config_devices answers -1 for any other size (the kernel refuses it, "
                "busy, until the device is reset)";
}

// "lzo [lz4] zstd": the choices, the selected one in brackets.
void zram_algorithms(Finding &f) {
    std::string choices, selected;
    for (std::string word : blank_separated(f.content)) {
        if (word.size() > 2 && word.front() == '[' && word.back() == ']') {
            word = word.substr(1, word.size() - 2);
            selected = word;
        }
        choices += (choices.empty() ? "" : ", ") + word;
    }
    f.value = "choices " + (choices.empty() ? std::string("none") : choices) + "; selected " +
              (selected.empty() ? std::string("none") : selected);
}

// mm_stat begins with the original and the compressed data size in bytes.
void zram_use(Finding &f) {
    const std::vector<std::string> words = blank_separated(f.content);
    int64_t data = 0, compressed = 0;
    if (words.size() < 2 || !parse_number(words[0], 0, INT64_MAX, data) ||
        !parse_number(words[1], 0, INT64_MAX, compressed)) {
        f.value = short_value(f.content);
        return;
    }
    if (data == 0) {
        f.value = "not in use";
        return;
    }
    char ratio[32] = "-";
    if (compressed > 0) {
        (void)std::snprintf(ratio, sizeof ratio, "%.2f", static_cast<double>(data) / static_cast<double>(compressed));
    }
    f.value = "data " + words[0] + " bytes, compressed " + words[1] + " bytes, ratio " + ratio;
}

struct ValueReader {
    const char *path;  // the table's path
    void (*read)(Finding &);
};

constexpr ValueReader kValueReaders[] = {
    {"/sys/block/zram<N>/disksize", zram_size},
    {"/sys/block/zram<N>/comp_algorithm", zram_algorithms},
    {"/sys/block/zram<N>/mm_stat", zram_use},
};

void read_value(Finding &f) {
    if (f.entry->described == Described::Contents) f.value = short_value(f.content);
    if (f.entry->described == Described::Empty) f.value = owner_and_mode(f);
    for (const ValueReader &reader : kValueReaders) {
        if (std::strcmp(reader.path, f.entry->path) == 0) reader.read(f);
    }
}

struct TypeName {
    char letter;  // support::file_type_letter's
    const char *name;
};

constexpr TypeName kTypeNames[] = {
    {'d', "a directory"}, {'c', "a character device"}, {'b', "a block device"},   {'p', "a FIFO"},
    {'f', "a regular file"}, {'l', "a symbolic link"}, {'s', "a socket"},
};

const char *type_name(char type) {
    for (const TypeName &row : kTypeNames) {
        if (row.letter == type) return row.name;
    }
    return "another kind of file";
}

struct TypeRule {
    Thing thing;
    const char *types;  // the type letters the library works with
};

// A device node is a character device (the simulator's vendor devices are
// FIFOs); a regular file there would take the records and answer nothing.
// The simulator's kernel log is a file of records.
constexpr TypeRule kTypeRules[] = {
    {Thing::Node, "f"},          {Thing::Directory, "d"}, {Thing::ListedDirectory, "d"},
    {Thing::Device, "cp"},       {Thing::LogDevice, "cpf"}, {Thing::BlockDevice, "b"},
};

bool right_type(Thing thing, char type) {
    for (const TypeRule &rule : kTypeRules) {
        if (rule.thing == thing) return std::strchr(rule.types, type) != nullptr;
    }
    return true;
}

// ---- Files ------------------------------------------------------------------------------

bool reads(Access a) { return a == Access::Read || a == Access::ReadWrite || a == Access::ReadOwner; }
bool writes(Access a) { return a == Access::Write || a == Access::ReadWrite || a == Access::WriteOwner; }
bool changes_owner(Access a) { return a == Access::Owner || a == Access::ReadOwner || a == Access::WriteOwner; }

std::string parent_of(const std::string &path) {
    std::string parent = path;
    while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
    parent.resize(parent.rfind('/') + 1);
    return parent;
}

// A missing entry the library makes: its parent must be a directory the
// identity may write in.
void look_at_creatable(Finding &f, const Identity &as) {
    const std::string parent = parent_of(f.path);
    struct stat up;
    std::string why;
    if (::stat(parent.c_str(), &up) != 0 || !S_ISDIR(up.st_mode)) {
        f.found = "missing, and so is " + parent;
    } else if (!identity::may(as, parent, up, Want::Write, why)) {
        f.found = "missing, and " + parent + " is " + why;
    } else {
        f.ok = true;
        f.found = "absent; the library creates it";
    }
}

// What the library's calls on a present entry of the right type need: the
// access its opens ask for, the right to change its owner, to mount on it.
std::string access_problem(const Finding &f, const Identity &as, const struct stat &st) {
    const Dependency &d = *f.entry;
    std::string why;
    if (reads(d.access) && !identity::may(as, f.path, st, Want::Read, why)) return why;
    if (writes(d.access) && !identity::may(as, f.path, st, Want::Write, why)) return why;
    // Discovery leaves a device that already has the system owner alone.
    const bool owned = d.thing == Thing::Device && st.st_uid == 1000 && st.st_gid == 1000;
    if (changes_owner(d.access) && !owned && !identity::may_change_owner(as)) {
        return "its owner cannot be changed (" + owner_and_mode(f) + "; that takes root)";
    }
    if (d.access == Access::Mount && !identity::may_change_owner(as)) return "nothing can be mounted on it without root";
    return {};
}

void look_at_file(Finding &f, const Identity &as) {
    const Dependency &d = *f.entry;
    struct stat st;
    // Discovery takes a directory from its parent's listing: a link to one
    // is no directory there.
    const int status = d.thing == Thing::ListedDirectory ? ::lstat(f.path.c_str(), &st) : ::stat(f.path.c_str(), &st);
    if (status != 0) {
        f.found = "missing";
        if (d.need == Need::Created) look_at_creatable(f, as);
        return;
    }
    f.present = true;
    f.type = support::file_type_letter(st.st_mode);
    f.mode = st.st_mode & 07777;
    f.uid = st.st_uid;
    f.gid = st.st_gid;
    f.label = selinux::label_of(f.path);
    if (!right_type(d.thing, f.type)) {
        f.found = std::string("wrong type (") + type_name(f.type) + ")";
        if (f.type == 'l') f.found += ": the library takes only a directory listed as one";
        return;
    }
    if (d.thing == Thing::Node && read_planted(f.path, f.content)) {
        // A node no description holds is the running kernel's own (/proc/swaps):
        // its content is the machine's moment, not the phone's.
        read_value(f);
    } else if (d.thing == Thing::BlockDevice) {
        f.value = "block device " + std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
    } else {
        f.value = owner_and_mode(f);
    }
    const std::string problem = access_problem(f, as, st);
    f.ok = problem.empty();
    f.found = f.ok ? "present" : problem;
}

// ---- Properties and libraries -----------------------------------------------------------

void look_at_property(Finding &f, const char *key) {
    f.path = std::string("property:") + key;
    if (read_property(key, f.content)) {
        f.present = f.ok = true;
        f.found = "set";
        f.value = f.content;
    } else {
        f.found = "unset";
    }
}

// The request property is written, never read: init takes what is set
// (the companion service's state has a row of its own).
void look_at_service(Finding &f) {
    f.path = std::string("property:") + f.entry->path;
    f.present = f.ok = true;
    f.found = "written by the library, not read";
}

// Loads name as the driver library does (RTLD_NOW), and looks each entry
// point up without calling it.
void look_at_library(Finding &f, const std::string &name) {
    f.path = "library:" + name;
    void *handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char *why = ::dlerror();
        f.found = std::string("not loaded: ") + (why != nullptr ? why : "unknown error");
        return;
    }
    f.present = true;
    std::string lacking;
    void *first = nullptr;
    const std::string points = f.entry->entry_points != nullptr ? f.entry->entry_points : "";
    for (size_t at = 0; at < points.size();) {
        size_t end = points.find(' ', at);
        if (end == std::string::npos) end = points.size();
        const std::string symbol = points.substr(at, end - at);
        void *address = ::dlsym(handle, symbol.c_str());
        if (address == nullptr) lacking += (lacking.empty() ? "" : ", ") + symbol;
        if (first == nullptr) first = address;
        at = end + 1;
    }
    Dl_info where{};
    if (first != nullptr && ::dladdr(first, &where) != 0 && where.dli_fname != nullptr) f.value = where.dli_fname;
    f.ok = lacking.empty();
    f.found = f.ok ? "loaded" : "lacks " + lacking;
}

void look_at_driver_library(Finding &f, const std::string &library) {
    f.path = "library:" + library;
    // No code of the library runs at load; nothing of it is called.
    if (::dlopen(library.c_str(), RTLD_LAZY | RTLD_LOCAL) != nullptr) {
        f.present = f.ok = true;
        f.found = "loaded";
        f.value = library;
        return;
    }
    const char *why = ::dlerror();
    f.found = std::string("not loaded: ") + (why != nullptr ? why : "unknown error");
}

void look_at_privilege(Finding &f, const Identity &as) {
    f.present = f.ok = as.real_uid == 0;
    f.found = f.ok ? "root" : "not root";
    f.value = "judged as " + identity::describe(as);
}

Finding look_at(const Dependency &d, const Instance &instance, const std::string &library, const Identity &as) {
    Finding f;
    f.entry = &d;
    f.path = expanded(d.path, instance.number);
    f.number = instance.number;
    f.judged = instance.judged;
    switch (d.thing) {
        case Thing::Property: look_at_property(f, d.path); break;
        case Thing::ServiceRequest: look_at_service(f); break;
        case Thing::DriverLibrary: look_at_driver_library(f, library); break;
        case Thing::Library: look_at_library(f, d.path); break;
        case Thing::VendorLibrary: {
            std::string name;
            if (!read_property(d.path, name) || name.empty()) {
                f.path = std::string("library:(") + d.path + ")";
                f.found = std::string("not named: ") + d.path + " is unset";
                break;
            }
            look_at_library(f, name);
            break;
        }
        case Thing::Privilege: look_at_privilege(f, as); break;
        default: look_at_file(f, as); break;
    }
    if (!f.judged && f.present) {
        f.ok = true;
        f.found = "present, past the library's count: no call reaches it";
    }
    return f;
}

// A row expanded over no instance at all.
Finding nothing_found(const Dependency &d) {
    Finding none;
    none.entry = &d;
    none.path = d.path;
    if (d.numbers == Numbers::FirstOnlineBigCore) {
        // The library reads no frequency then: it counts as 0, low.
        none.ok = true;
        none.found = "not read: no big core is online";
    } else {
        none.found = "none found";
    }
    return none;
}

// ---- "One of" groups ---------------------------------------------------------------------

// The member discovery takes: the first entry of /dev's listing that is the
// flat node itself, or a directory (as the listing reports it) holding the
// nested node.
size_t discovery_choice(const std::vector<Finding> &findings, const std::vector<size_t> &members) {
    support::Listing dev(AT_FDCWD, "/dev");
    size_t chosen = std::string::npos;
    while (const dirent *e = dev.next()) {
        const std::string name = e->d_name;
        if (name.size() < 6 || name.compare(0, 6, "pradix") != 0) continue;
        for (size_t m : members) {
            if (findings[m].path == "/dev/" + name) chosen = m;
        }
        if (chosen == std::string::npos && e->d_type == DT_DIR) {
            const std::string dir = "/dev/" + name + "/";
            for (const std::string &inner : names_in(dir)) {
                for (size_t m : members) {
                    if (findings[m].path.size() == dir.size() + inner.size() &&
                        findings[m].path.compare(0, dir.size(), dir) == 0 &&
                        findings[m].path.compare(dir.size(), inner.size(), inner) == 0) {
                        chosen = m;
                    }
                }
            }
        }
        if (chosen != std::string::npos) break;
    }
    return chosen;
}

// The member the resolver takes: the first in its order whose status can be
// read (following links), whatever it is.
size_t resolver_choice(const std::vector<Finding> &findings, std::vector<size_t> members) {
    std::sort(members.begin(), members.end(), [&](size_t a, size_t b) {
        return findings[a].entry->member->resolver_rank < findings[b].entry->member->resolver_rank;
    });
    for (size_t m : members) {
        struct stat st;
        if (::stat(findings[m].path.c_str(), &st) == 0) return m;
    }
    return std::string::npos;
}

bool serves(const Finding &f) { return f.ok; }

void judge_group(const std::vector<Finding> &findings, Group &g) {
    g.discovery = discovery_choice(findings, g.members);
    g.resolver = resolver_choice(findings, g.members);
    const dependencies::Member &m = *findings[g.members[0]].entry->member;
    g.ok = g.discovery != std::string::npos && g.resolver != std::string::npos && serves(findings[g.discovery]) &&
           serves(findings[g.resolver]);
    const auto named = [&](size_t i) {
        return i == std::string::npos ? std::string("none (no member is there)") : findings[i].path;
    };
    if (g.discovery == g.resolver) {
        g.verdict = std::string(m.discovery) + " and " + m.resolved_by + " take " + named(g.resolver);
        return;
    }
    g.verdict = std::string(m.discovery) + " takes " + named(g.discovery) + " (the first in /dev's listing); " +
                m.resolved_by + " take " + named(g.resolver) + " (the resolver's first)";
}

std::vector<Group> groups_of(const std::vector<Finding> &findings) {
    std::vector<Group> groups;
    for (size_t i = 0; i < findings.size(); ++i) {
        const dependencies::Member *m = findings[i].entry->member;
        if (m == nullptr) continue;
        auto it = std::find_if(groups.begin(), groups.end(), [&](const Group &g) { return g.name == m->group; });
        if (it == groups.end()) {
            Group g;
            g.name = m->group;
            it = groups.insert(groups.end(), g);
        }
        it->members.push_back(i);
    }
    for (Group &g : groups) judge_group(findings, g);
    return groups;
}

}  // namespace

bool read_property(const char *key, std::string &value) {
    char buffer[kPropertyValueSize] = {};
    // The C library's own property call on a device; elsewhere libcutils'.
    using SystemGet = int (*)(const char *, char *);
    using CutilsGet = int (*)(const char *, char *, const char *);
    if (auto get = reinterpret_cast<SystemGet>(::dlsym(RTLD_DEFAULT, "__system_property_get"))) {
        get(key, buffer);
    } else if (void *cutils = ::dlopen("libcutils.so", RTLD_NOW | RTLD_LOCAL)) {
        if (auto get = reinterpret_cast<CutilsGet>(::dlsym(cutils, "property_get"))) get(key, buffer, "");
    }
    buffer[sizeof buffer - 1] = '\0';
    value = buffer;
    return !value.empty();
}

Survey survey(const std::string &library, const Identity &as) {
    Survey out;
    out.identity = as;
    out.log = selinux::read_denials();
    // The table begins with the driver library, so that the display library
    // is then found where the driver library's loader found it.
    for (const Dependency &d : dependencies::table()) {
        const std::vector<Instance> instances = numbers_of(d);
        if (instances.empty()) out.findings.push_back(nothing_found(d));
        for (const Instance &n : instances) out.findings.push_back(look_at(d, n, library, as));
    }
    for (Finding &f : out.findings) {
        if (f.path.compare(0, 1, "/") == 0) f.denials = selinux::naming(out.log, f.path);
    }
    out.groups = groups_of(out.findings);
    return out;
}

std::vector<Finding> survey(const std::string &library) {
    return survey(library, identity::this_process()).findings;
}

}  // namespace ardunctl::survey
