// The dependency table (tools/ardunctl/dependencies.cpp) against the built
// library: every absolute path in the library's read-only data, every name
// it joins onto a prefix and every property key it names must be known to
// the table, so that a node added to the library but not to the table fails
// here. The paths come from the built .so, not from the sources.
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "dependencies.h"

namespace {

using ardunctl::dependencies::Dependency;
using ardunctl::dependencies::Thing;

std::vector<char> file_bytes(const char *path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The NUL-ended texts of the read-only data sections; of each, the
// printable run that ends at its NUL (data before it may be anything).
std::vector<std::string> rodata_texts(const char *library) {
    const std::vector<char> bytes = file_bytes(library);
    EXPECT_GE(bytes.size(), sizeof(Elf64_Ehdr)) << library;
    if (bytes.size() < sizeof(Elf64_Ehdr)) return {};
    Elf64_Ehdr header;
    std::memcpy(&header, bytes.data(), sizeof header);
    EXPECT_EQ(header.e_ident[EI_CLASS], ELFCLASS64) << "a 64-bit library";
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    for (size_t i = 0; i < sections.size(); ++i) {
        std::memcpy(&sections[i], bytes.data() + header.e_shoff + i * header.e_shentsize, sizeof(Elf64_Shdr));
    }
    const Elf64_Shdr &names = sections.at(header.e_shstrndx);
    std::vector<std::string> texts;
    for (const Elf64_Shdr &s : sections) {
        const char *name = bytes.data() + names.sh_offset + s.sh_name;
        if (std::strncmp(name, ".rodata", 7) != 0 || s.sh_type == SHT_NOBITS) continue;
        std::string run;
        for (size_t i = s.sh_offset; i < s.sh_offset + s.sh_size; ++i) {
            const unsigned char c = static_cast<unsigned char>(bytes[i]);
            if (c == '\0') {
                if (!run.empty()) texts.push_back(run);
                run.clear();
            } else if (c >= 0x20 && c < 0x7f) {
                run += static_cast<char>(c);
            } else {
                run.clear();
            }
        }
    }
    return texts;
}

// Numbers and names a path is built with, in the library's formats and in
// the table's markers, become one wildcard.
std::string normalised(std::string path) {
    static const std::regex markers("%[0-9]*l*[dus]|<N>|<NAME>");
    return std::regex_replace(path, markers, "*");
}

std::vector<std::string> table_paths() {
    std::vector<std::string> paths;
    for (const Dependency &d : ardunctl::dependencies::table()) paths.push_back(normalised(d.path));
    return paths;
}

bool starts_with(const std::string &text, const std::string &prefix) { return text.compare(0, prefix.size(), prefix) == 0; }
bool ends_with(const std::string &text, const std::string &suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A table path with "<N>" as a pattern of the paths it stands for: each
// "<N>" a decimal number, every other character itself.
std::regex numbered_pattern(const std::string &table_path) {
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    static const std::regex number_marker("<N>");
    const std::string escaped = std::regex_replace(table_path, special, R"(\$&)");
    return std::regex(std::regex_replace(escaped, number_marker, "[0-9]+"));
}

// A path the library holds written out, with a number where the table has
// "<N>" ("/sys/devices/system/cpu/cpu5/online"): known when a "<N>" row
// gives exactly it.
bool known_numbered_path(const std::string &path) {
    for (const Dependency &d : ardunctl::dependencies::table()) {
        const std::string table_path = d.path;
        if (table_path.find("<N>") == std::string::npos) continue;
        if (std::regex_match(path, numbered_pattern(table_path))) return true;
    }
    return false;
}

// A path of the library is known when the table names it, or names paths
// under it (a directory it opens, a prefix it joins a number onto: the
// table's path goes on with "/" or with the number), or when it is one of
// the paths a "<N>" row stands for.
bool known_path(const std::string &path) {
    if (known_numbered_path(path)) return true;
    const std::string wanted = normalised(path);
    for (const std::string &p : table_paths()) {
        if (!starts_with(p, wanted)) continue;
        if (p.size() == wanted.size() || wanted.back() == '/' || p[wanted.size()] == '/' || p[wanted.size()] == '*') {
            return true;
        }
    }
    return false;
}

// A name joined onto a prefix ("%s%d/disksize"): the end of a table path.
bool known_tail(const std::string &tail) {
    std::string wanted = normalised(tail);
    while (!wanted.empty() && wanted[0] == '*') wanted.erase(0, 1);
    for (const std::string &p : table_paths()) {
        if (ends_with(p, wanted)) return true;
    }
    return false;
}

bool known_property(const std::string &key) {
    for (const Dependency &d : ardunctl::dependencies::table()) {
        const bool keyed = d.thing == Thing::Property || d.thing == Thing::ServiceRequest ||
                           d.thing == Thing::VendorLibrary;
        if (keyed && key == d.path) return true;
    }
    return false;
}

// Bytes laid out just before a string (a sanitizer's global metadata, say)
// can run into it with no NUL between: a path is read from its root on.
// A root deeper in a path ("/usr/include/sys/stat.h", a source file a
// sanitizer names) is not one.
std::string from_root(const std::string &text) {
    size_t root = std::string::npos;
    for (const char *r : {"/sys/", "/proc/", "/dev/", "/data/"}) root = std::min(root, text.find(r));
    if (root == std::string::npos || text.find('/') < root) return text;
    return text.substr(root);
}

struct LibraryNames {
    std::set<std::string> paths, tails, properties;
};

LibraryNames library_names() {
    static const std::regex absolute("/(sys|proc|dev|data)(/[A-Za-z0-9_.%-]*)*");
    static const std::regex tail("(%[0-9]*l*[dus])*[A-Za-z0-9_.%-]*(/[A-Za-z0-9_.%-]+)*/[A-Za-z_][A-Za-z0-9_.-]{2,}");
    static const std::regex property("(ro|persist|ctl|sys|vendor|init)\\.[A-Za-z0-9_.-]+");
    LibraryNames names;
    for (const std::string &raw : rodata_texts(ARDUN_LIBRARY_PATH)) {
        const std::string text = from_root(raw);
        if (std::regex_match(text, absolute)) {
            names.paths.insert(text);
        } else if (text[0] != '/' && std::regex_match(text, tail)) {
            names.tails.insert(text);
        } else if (std::regex_match(text, property)) {
            names.properties.insert(text);
        }
    }
    return names;
}

TEST(DependencyTable, KnowsEveryPathOfTheBuiltLibrary) {
    const LibraryNames names = library_names();
    // The scan itself works: it finds what the library is known to hold.
    EXPECT_GE(names.paths.size(), 20u);
    EXPECT_TRUE(names.paths.count("/sys/class/kgsl/kgsl-3d0/max_gpuclk"));
    EXPECT_TRUE(names.properties.count("ro.vendor.extension_library"));
    for (const std::string &path : names.paths) EXPECT_TRUE(known_path(path)) << "not in the table: " << path;
    for (const std::string &tail : names.tails) {
        EXPECT_TRUE(known_tail(tail)) << "joined onto a prefix, not in the table: " << tail;
    }
    for (const std::string &key : names.properties) EXPECT_TRUE(known_property(key)) << "property not in the table: " << key;
}

TEST(DependencyTable, TheCheckItselfCatchesAnUnknownNode) {
    EXPECT_FALSE(known_path("/sys/class/kgsl/kgsl-3d0/min_gpuclk"));
    EXPECT_FALSE(known_path("/sys/class/kgsl/kgsl-3d0/max_gpu"));  // a prefix, but no directory of the table's
    EXPECT_FALSE(known_path("/sys/devices/system/cpu/cpu%d/cpufreq/scaling_max_freq"));
    EXPECT_FALSE(known_tail("%s%d/max_comp_streams"));
    EXPECT_TRUE(known_tail("%s%d/disksize"));
    EXPECT_TRUE(known_path("/sys/devices/system/cpu/cpu%d/online"));
    // A number written out stands where a row has <N>, and only there.
    EXPECT_TRUE(known_path("/sys/devices/system/cpu/cpu5/online"));
    EXPECT_TRUE(known_path("/sys/devices/system/cpu/cpu12/cpufreq/scaling_cur_freq"));
    EXPECT_FALSE(known_path("/sys/devices/system/cpu/cpu5/offline"));
    EXPECT_FALSE(known_path("/sys/devices/system/cpu/cpu/online"));
    EXPECT_FALSE(known_path("/sys/devices/system/cpu/cpuX/online"));
    EXPECT_FALSE(known_path("/sys/devices/system/cpu/cpu5/online/extra"));
    EXPECT_FALSE(known_path("/sys/devices/system/cpu5/online"));
    EXPECT_FALSE(known_path("/sys/class/kgsl/kgsl-3d0/max_gpuclk5"));
    EXPECT_FALSE(known_property("persist.sys.unknown"));
}

// Each function an entry names is one the library exports.
TEST(DependencyTable, NamesOnlyExportedFunctions) {
    void *library = ::dlopen(ARDUN_LIBRARY_PATH, RTLD_LAZY | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << ::dlerror();
    for (const Dependency &d : ardunctl::dependencies::table()) {
        if (d.functions == std::string("every function")) continue;
        for (const std::string &name : ardunctl::dependencies::function_names(d.functions)) {
            EXPECT_NE(::dlsym(library, name.c_str()), nullptr) << d.path << ": " << name;
        }
    }
}

}  // namespace

namespace {

std::vector<std::string> functions_of(const Dependency &d) { return ardunctl::dependencies::function_names(d.functions); }

// The identifiers of a text: runs of letters, digits and underscores.
std::vector<std::string> identifiers(const std::string &text) {
    static const std::regex word("[A-Za-z_][A-Za-z0-9_]*");
    std::vector<std::string> out;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), word); it != std::sregex_iterator(); ++it) {
        out.push_back(it->str());
    }
    return out;
}

// A consequence says which function suffers it: it names at least one of
// the row's functions, and every exported function it names is one of them.
TEST(DependencyTable, EachConsequenceNamesTheFunctionsItBelongsTo) {
    void *library = ::dlopen(ARDUN_LIBRARY_PATH, RTLD_LAZY | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << ::dlerror();
    for (const Dependency &d : ardunctl::dependencies::table()) {
        const std::vector<std::string> listed = functions_of(d);
        if (listed.empty() || d.functions == std::string("every function")) continue;
        bool names_one = false;
        for (const std::string &word : identifiers(d.consequence)) {
            const bool listed_here = std::find(listed.begin(), listed.end(), word) != listed.end();
            names_one = names_one || listed_here;
            if (word.find('_') != std::string::npos && ::dlsym(library, word.c_str()) != nullptr) {
                EXPECT_TRUE(listed_here) << d.path << ": the consequence names " << word << ", not in its functions";
            }
        }
        EXPECT_TRUE(names_one) << d.path << ": the consequence names none of " << d.functions;
    }
}

// The caller's privilege and the shared nodes list every function that
// reaches them.
TEST(DependencyTable, SharedEntriesListEveryFunctionThatUsesThem) {
    const struct {
        const char *path;
        std::vector<std::string> functions;
    } kCases[] = {
        {"privilege",
         {"zram_swap_set_global_swappiness", "platform_set_cpu_powermode", "set_cpu_powermode_exp",
          "action_before_set_profile", "action_after_set_profile", "platform_set_cpu_custprofile"}},
        {"/sys/devices/system/cpu/cpu4/core_ctl/max_cpus",
         {"platform_set_cpu_powermode", "set_cpu_powermode_exp", "platform_set_cpu_custprofile",
          "set_cpu_with_userprofile", "cpu_autosave_handle", "platform_autosave_handle"}},
        {"/sys/devices/system/cpu/cpu4/core_ctl/min_cpus",
         {"platform_set_cpu_powermode", "set_cpu_powermode_exp", "platform_set_cpu_custprofile",
          "set_cpu_with_userprofile", "cpu_autosave_handle", "platform_autosave_handle"}},
        {"/sys/fs/cgroup", {"cgroup_try_mount_cgroup", "cgroup_try_mount_cgroup_freezer"}},
    };
    for (const auto &c : kCases) {
        const Dependency *row = nullptr;
        for (const Dependency &d : ardunctl::dependencies::table()) {
            if (c.path == std::string(d.path)) row = &d;
        }
        ASSERT_NE(row, nullptr) << c.path;
        EXPECT_EQ(functions_of(*row), c.functions) << c.path;
    }
}

// The DT_NEEDED names of the built library.
std::vector<std::string> needed_libraries(const char *library) {
    const std::vector<char> bytes = file_bytes(library);
    std::vector<std::string> names;
    if (bytes.size() < sizeof(Elf64_Ehdr)) return names;
    Elf64_Ehdr header;
    std::memcpy(&header, bytes.data(), sizeof header);
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    for (size_t i = 0; i < sections.size(); ++i) {
        std::memcpy(&sections[i], bytes.data() + header.e_shoff + i * header.e_shentsize, sizeof(Elf64_Shdr));
    }
    for (const Elf64_Shdr &s : sections) {
        if (s.sh_type != SHT_DYNAMIC) continue;
        const Elf64_Shdr &strings = sections.at(s.sh_link);
        for (size_t at = s.sh_offset; at + sizeof(Elf64_Dyn) <= s.sh_offset + s.sh_size; at += sizeof(Elf64_Dyn)) {
            Elf64_Dyn entry;
            std::memcpy(&entry, bytes.data() + at, sizeof entry);
            if (entry.d_tag == DT_NEEDED) names.emplace_back(bytes.data() + strings.sh_offset + entry.d_un.d_val);
        }
    }
    return names;
}

// Each platform library the driver library needs has a row of its own
// (the C library aside), so that a missing one is named by doctor and not
// only as the driver library's load error.
TEST(DependencyTable, HasARowForEachPlatformLibraryTheLibraryNeeds) {
    const std::vector<std::string> needed = needed_libraries(ARDUN_LIBRARY_PATH);
    EXPECT_GE(needed.size(), 3u) << "the scan finds liblog, libqdutils and the C library";
    for (const std::string &name : needed) {
        if (starts_with(name, "libc.so")) continue;
        bool row = false;
        for (const Dependency &d : ardunctl::dependencies::table()) {
            row = row || (d.thing == Thing::Library && starts_with(name, d.path));
        }
        EXPECT_TRUE(row) << "no row for " << name;
    }
}

}  // namespace
