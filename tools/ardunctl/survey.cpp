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

#include "support/number.h"
#include "support/regular_file.h"

namespace ardunctl::survey {
namespace {

using dependencies::Access;
using dependencies::Dependency;
using dependencies::Described;
using dependencies::Need;
using dependencies::Numbers;
using dependencies::Thing;

constexpr size_t kContentLimit = size_t{64} * 1024;
constexpr size_t kValueLimit = 96;
constexpr size_t kPropertyValueSize = 92;  // the platform's PROP_VALUE_MAX
constexpr int kFirstBigCore = 4, kLastBigCore = 7;

// ---- Reading ----------------------------------------------------------------

// A node or profile someone else may have planted: no link followed, no
// FIFO waited on, only a regular file read.
bool read_file(const std::string &path, std::string &content) {
    return support::read_regular_file(AT_FDCWD, path.c_str(), content, kContentLimit);
}

std::vector<std::string> names_in(const std::string &dir) {
    std::vector<std::string> names;
    DIR *d = ::opendir(dir.c_str());
    if (d == nullptr) return names;
    while (const dirent *e = ::readdir(d)) {
        if (e->d_name[0] != '.') names.emplace_back(e->d_name);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

bool all_digits(const std::string &text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The CPUs present: /sys/devices/system/cpu/cpuN, in numeric order.
std::vector<int> cpus_present() {
    std::vector<int> cpus;
    for (const std::string &name : names_in("/sys/devices/system/cpu")) {
        // A simulated phone's description names these: a number past int is no CPU.
        int64_t cpu = 0;
        if (name.size() > 3 && name.compare(0, 3, "cpu") == 0 && all_digits(name.substr(3)) &&
            support::is_number(name.substr(3), {0, INT32_MAX}, cpu)) {
            cpus.push_back(static_cast<int>(cpu));
        }
    }
    std::sort(cpus.begin(), cpus.end());
    return cpus;
}

std::vector<std::string> numbers_of(const Dependency &d) {
    std::vector<std::string> out;
    const auto big = [](int cpu) { return cpu >= kFirstBigCore && cpu <= kLastBigCore; };
    switch (d.numbers) {
        case Numbers::None: return {""};
        case Numbers::BigCores:
            for (int cpu = kFirstBigCore; cpu <= kLastBigCore; ++cpu) out.push_back(std::to_string(cpu));
            return out;
        case Numbers::OtherCpus:
        case Numbers::EveryCpu:
            for (int cpu : cpus_present()) {
                if (d.numbers == Numbers::EveryCpu || !big(cpu)) out.push_back(std::to_string(cpu));
            }
            return out;
        case Numbers::ZramDevices:
            // The library's rule: "zram" and one more character.
            for (const std::string &name : names_in("/sys/block/")) {
                if (name.size() == 5 && name.compare(0, 4, "zram") == 0) out.push_back(name.substr(4));
            }
            return out;
        case Numbers::Files: {
            const std::string dir(d.path, std::strstr(d.path, "<NAME>"));
            for (const std::string &name : names_in(dir)) {
                struct stat st;
                // A link is no profile: its target may be a file the caller could not read.
                if (::lstat((dir + name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) out.push_back(name);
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

const char *type_name(char type) {
    switch (type) {
        case 'd': return "a directory";
        case 'c': return "a character device";
        case 'b': return "a block device";
        case 'p': return "a FIFO";
        case 'f': return "a file";
        default: return "another kind of file";
    }
}

char type_of(mode_t mode) {
    if (S_ISDIR(mode)) return 'd';
    if (S_ISCHR(mode)) return 'c';
    if (S_ISBLK(mode)) return 'b';
    if (S_ISFIFO(mode)) return 'p';
    if (S_ISREG(mode)) return 'f';
    return '?';
}

bool right_type(Thing thing, char type) {
    switch (thing) {
        case Thing::Node: return type == 'f';
        case Thing::Directory: return type == 'd';
        case Thing::Device: return type != 'd';  // the simulator's devices are FIFOs and files
        case Thing::BlockDevice: return type == 'b';
        default: return true;
    }
}

// ---- Files ------------------------------------------------------------------------------

// The access the library's opens would get, by the effective ids. Only
// where they differ from the real ones is AT_EACCESS asked for: bionic
// refuses the flag (a phone runs nothing with euid != uid).
bool may(const std::string &path, int mode) {
    const int flags = ::getuid() == ::geteuid() && ::getgid() == ::getegid() ? 0 : AT_EACCESS;
    return ::faccessat(AT_FDCWD, path.c_str(), mode, flags) == 0;
}

void look_at_file(Finding &f) {
    const Dependency &d = *f.entry;
    struct stat st;
    if (::stat(f.path.c_str(), &st) != 0) {
        f.found = "missing";
        if (d.need == Need::Created) {
            std::string parent = f.path;
            while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
            parent.resize(parent.rfind('/') + 1);
            struct stat up;
            f.ok = ::stat(parent.c_str(), &up) == 0 && S_ISDIR(up.st_mode);
            f.found = f.ok ? "absent; the library creates it" : "missing, and so is " + parent;
        }
        return;
    }
    f.present = true;
    f.type = type_of(st.st_mode);
    f.mode = st.st_mode & 07777;
    f.uid = st.st_uid;
    f.gid = st.st_gid;
    if (!right_type(d.thing, f.type)) {
        f.found = std::string("wrong type (") + type_name(f.type) + ")";
        return;
    }
    const bool reads = d.access == Access::Read || d.access == Access::ReadWrite;
    const bool writes = d.access == Access::Write || d.access == Access::ReadWrite;
    if (d.thing == Thing::Node && read_file(f.path, f.content)) {
        // A node no description holds is the running kernel's own (/proc/swaps):
        // its content is the machine's moment, not the phone's.
        if (d.described == Described::Contents) f.value = short_value(f.content);
        if (d.described == Described::Empty) f.value = owner_and_mode(f);
    } else if (d.thing == Thing::BlockDevice) {
        f.value = "block device " + std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
    } else {
        f.value = owner_and_mode(f);
    }
    if (reads && !may(f.path, R_OK)) {
        f.found = "not readable";
    } else if (writes && !may(f.path, W_OK)) {
        f.found = "not writable";
    } else {
        f.found = "present";
        f.ok = true;
    }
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

// The companion service's state, as init publishes it.
void look_at_service(Finding &f) {
    f.path = std::string("property:") + f.entry->path;
    std::string state;
    f.present = f.ok = read_property("init.svc.tqd_init", state);
    f.found = f.ok ? "tqd_init is declared" : "tqd_init is not declared";
    if (f.ok) f.value = "tqd_init " + state;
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

Finding look_at(const Dependency &d, const std::string &number, const std::string &library) {
    Finding f;
    f.entry = &d;
    f.path = expanded(d.path, number);
    f.number = number;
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
        case Thing::Privilege:
            f.present = f.ok = ::getuid() == 0;
            f.found = f.ok ? "root" : "not root";
            f.value = "uid " + std::to_string(::getuid());
            break;
        default: look_at_file(f); break;
    }
    return f;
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

std::vector<Finding> survey(const std::string &library) {
    std::vector<Finding> out;
    // The table begins with the driver library, so that the display library
    // is then found where the driver library's loader found it.
    for (const Dependency &d : dependencies::table()) {
        const std::vector<std::string> numbers = numbers_of(d);
        if (numbers.empty()) {
            Finding none;
            none.entry = &d;
            none.path = d.path;
            none.found = "none found";
            out.push_back(none);
            continue;
        }
        for (const std::string &n : numbers) out.push_back(look_at(d, n, library));
    }
    return out;
}

}  // namespace ardunctl::survey
