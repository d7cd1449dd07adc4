// Reads the built libardun_drv.so as the dynamic loader would and checks its
// surface: soname, exported names and their kinds, binding flags, the
// libraries it needs and what it takes from them, and that the library brings
// no initialiser or finaliser of its own.
#include <elf.h>
#include <gtest/gtest.h>
#include <link.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Ehdr = ElfW(Ehdr);
using Shdr = ElfW(Shdr);
using Sym = ElfW(Sym);
using Dyn = ElfW(Dyn);
using Rela = ElfW(Rela);

struct Symbol {
    unsigned type;
    unsigned binding;
    uint64_t size;
};

struct SharedObject {
    std::string soname;
    std::vector<std::string> needed;
    std::map<std::string, Symbol> exported;          // defined, default visibility
    std::set<std::string> imported;                  // undefined, to be found in the needed libraries
    std::set<std::string> relocated;                 // symbols named by dynamic relocations
    std::map<int64_t, uint64_t> dynamic;             // tag -> value (last wins)
};

SharedObject load(const char *path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    SharedObject so;
    if (bytes.size() < sizeof(Ehdr)) return so;
    const auto *ehdr = reinterpret_cast<const Ehdr *>(bytes.data());
    const auto *sections = reinterpret_cast<const Shdr *>(bytes.data() + ehdr->e_shoff);
    auto section_data = [&](const Shdr &s) { return bytes.data() + s.sh_offset; };

    const char *dynstr = nullptr;
    const Sym *dynsym = nullptr;
    size_t dynsym_count = 0;
    for (int i = 0; i < ehdr->e_shnum; ++i) {
        if (sections[i].sh_type != SHT_DYNSYM) continue;
        dynsym = reinterpret_cast<const Sym *>(section_data(sections[i]));
        dynsym_count = sections[i].sh_size / sizeof(Sym);
        dynstr = section_data(sections[sections[i].sh_link]);
    }
    for (size_t i = 1; i < dynsym_count; ++i) {
        const Sym &sym = dynsym[i];
        if (sym.st_shndx == SHN_UNDEF) so.imported.insert(dynstr + sym.st_name);
        if (sym.st_shndx == SHN_UNDEF || ELF64_ST_VISIBILITY(sym.st_other) != STV_DEFAULT) continue;
        const unsigned binding = static_cast<unsigned>(ELF64_ST_BIND(sym.st_info));
        if (binding != STB_GLOBAL && binding != STB_WEAK && binding != STB_GNU_UNIQUE) continue;
        so.exported[dynstr + sym.st_name] = {static_cast<unsigned>(ELF64_ST_TYPE(sym.st_info)), binding, sym.st_size};
    }
    for (int i = 0; i < ehdr->e_shnum; ++i) {
        const Shdr &s = sections[i];
        if (s.sh_type == SHT_RELA && sections[s.sh_link].sh_type == SHT_DYNSYM) {
            const auto *rela = reinterpret_cast<const Rela *>(section_data(s));
            for (size_t r = 0; r < s.sh_size / sizeof(Rela); ++r) {
                const size_t index = ELF64_R_SYM(rela[r].r_info);
                if (index != 0 && index < dynsym_count) so.relocated.insert(dynstr + dynsym[index].st_name);
            }
        }
        if (s.sh_type != SHT_DYNAMIC) continue;
        const auto *dyn = reinterpret_cast<const Dyn *>(section_data(s));
        for (; dyn->d_tag != DT_NULL; ++dyn) {
            so.dynamic[dyn->d_tag] = dyn->d_un.d_val;
            if (dyn->d_tag == DT_SONAME) so.soname = dynstr + dyn->d_un.d_val;
            if (dyn->d_tag == DT_NEEDED) so.needed.push_back(dynstr + dyn->d_un.d_val);
        }
    }
    return so;
}

// The whole surface, as the host sees it.
const std::vector<std::string> kFunctions = {
    "klogging",
    "wsevent_device_init", "wsevent_device_open", "memsw_state_device_init",
    "wsevent_log_buf_write", "wsevent_log_buf_print",
    "memsw_state_event_init", "memsw_state_get_threshold", "memsw_state_set_threshold",
    "memsw_state_update_threshold", "poll_memsw_state_event",
    "supported_zram_devices", "zram_try_config_devices",
    "zram_swap_activate", "zram_swap_deactivate",
    "zram_swap_set_global_swappiness", "zram_swap_extra_sysctl",
    "cgroup_supported", "cgroup_freezer_supported", "cgroup_try_mount_cgroup",
    "cgroup_try_mount_cgroup_freezer", "cgroup_basic_freezer_config", "cgroup_basic_config",
    "init_device_powerstate",
    "platform_set_cpu_powermode", "set_cpu_powermode_exp", "profile_bsp_support",
    "action_before_set_profile", "action_after_set_profile",
    "platform_set_cpu_custprofile", "set_cpu_with_userprofile", "get_cpu_param_path",
    "platform_autosave_handle", "cpu_autosave_handle",
    "init_device_dfps_state", "configure_dfps_enable", "configure_dfps_rate", "platform_set_dfps_mode",
    "platform_set_lcd_mode",
    "get_available_frequencies", "get_available_governors", "set_gpufreq_max", "set_cpufreq_max",
    "get_current_battery_uAh",
};
const std::set<std::string> kWeakFunctions = {"set_gpufreq_max", "set_cpufreq_max"};
const std::map<std::string, uint64_t> kDataObjects = {
    {"gModel", 92}, {"gTotalMemoryKB", 8}, {"gARPowerParams", sizeof(void *)},
    {"gARMemoryParams", sizeof(void *)}, {"has_accuracy_battery_counter", 1},
    {"s_dfps_info", sizeof(void *)}, {"s_dfps_feature", 1},
};

class Surface : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        library_ = new SharedObject(load(ARDUN_LIBRARY_PATH));
        baseline_ = new SharedObject(load(ARDUN_BASELINE_PATH));
    }
    static SharedObject *library_;
    static SharedObject *baseline_;
};
SharedObject *Surface::library_ = nullptr;
SharedObject *Surface::baseline_ = nullptr;

TEST_F(Surface, ListHasTheWholeSurface) {
    EXPECT_EQ(kFunctions.size(), 44u);
    EXPECT_EQ(kDataObjects.size(), 7u);
}

TEST_F(Surface, SonameIsTheLibraryName) { EXPECT_EQ(library_->soname, "libardun_drv.so"); }

TEST_F(Surface, ExportsExactlyTheListedNames) {
    std::set<std::string> expected(kFunctions.begin(), kFunctions.end());
    for (const auto &[name, size] : kDataObjects) expected.insert(name);
    std::set<std::string> actual;
    for (const auto &[name, symbol] : library_->exported) {
        if (!baseline_->exported.count(name)) actual.insert(name);
    }
    std::vector<std::string> extra, missing;
    std::set_difference(actual.begin(), actual.end(), expected.begin(), expected.end(), std::back_inserter(extra));
    std::set_difference(expected.begin(), expected.end(), actual.begin(), actual.end(), std::back_inserter(missing));
    EXPECT_TRUE(extra.empty()) << "exported beyond the list: " << ::testing::PrintToString(extra);
    EXPECT_TRUE(missing.empty()) << "listed but not exported: " << ::testing::PrintToString(missing);
}

TEST_F(Surface, FunctionsAreStrongExceptTheTwoSetters) {
    for (const auto &name : kFunctions) {
        const auto it = library_->exported.find(name);
        if (it == library_->exported.end()) continue;  // reported by ExportsExactlyTheListedNames
        EXPECT_EQ(it->second.type, static_cast<unsigned>(STT_FUNC)) << name;
        EXPECT_EQ(it->second.binding, static_cast<unsigned>(kWeakFunctions.count(name) ? STB_WEAK : STB_GLOBAL))
            << name;
    }
}

TEST_F(Surface, DataObjectsHaveTheirSizes) {
    for (const auto &[name, size] : kDataObjects) {
        const auto it = library_->exported.find(name);
        ASSERT_NE(it, library_->exported.end()) << name;
        EXPECT_EQ(it->second.type, static_cast<unsigned>(STT_OBJECT)) << name;
        EXPECT_EQ(it->second.binding, static_cast<unsigned>(STB_GLOBAL)) << name;
#ifdef ARDUN_SANITIZED
        // AddressSanitizer follows each global with a redzone that the symbol's size takes in.
        EXPECT_GE(it->second.size, size) << name;
#else
        EXPECT_EQ(it->second.size, size) << name;
#endif
    }
}

TEST_F(Surface, ResolvesEverythingAtLoad) {
    const bool flags_now = library_->dynamic.count(DT_FLAGS) && (library_->dynamic[DT_FLAGS] & DF_BIND_NOW);
    const bool flags1_now = library_->dynamic.count(DT_FLAGS_1) && (library_->dynamic[DT_FLAGS_1] & DF_1_NOW);
    EXPECT_TRUE(flags_now || flags1_now);
}

TEST_F(Surface, OwnFunctionCallsBindLocallyButDataDoesNot) {
    EXPECT_FALSE(library_->dynamic.count(DT_SYMBOLIC)) << "-Bsymbolic would bind the data objects locally";
    EXPECT_FALSE(library_->dynamic.count(DT_FLAGS) && (library_->dynamic[DT_FLAGS] & DF_SYMBOLIC));
    for (const auto &name : kFunctions) {
        EXPECT_FALSE(library_->relocated.count(name)) << name << " is bound through a relocation";
    }
}

TEST_F(Surface, RunsNoCodeOfItsOwnAtLoadOrUnload) {
#ifdef ARDUN_SANITIZED
    GTEST_SKIP() << "sanitizer runtimes add module constructors of their own";
#endif
    for (const int64_t tag : {DT_INIT, DT_FINI}) {
        EXPECT_EQ(library_->dynamic.count(tag), baseline_->dynamic.count(tag)) << "tag " << tag;
    }
    for (const int64_t tag : {DT_INIT_ARRAYSZ, DT_FINI_ARRAYSZ, DT_PREINIT_ARRAYSZ}) {
        const uint64_t mine = library_->dynamic.count(tag) ? library_->dynamic[tag] : 0;
        const uint64_t base = baseline_->dynamic.count(tag) ? baseline_->dynamic[tag] : 0;
        EXPECT_EQ(mine, base) << "tag " << tag << ": the library has initialisers or finalisers of its own";
    }
}

// "liblog.so.0" -> "liblog"
std::string library_name(const std::string &soname) { return soname.substr(0, soname.find(".so")); }

TEST_F(Surface, NeedsExactlyThePlatformLibrariesAndTheCLibrary) {
    std::multiset<std::string> needed;
    for (const auto &soname : library_->needed) needed.insert(library_name(soname));
    std::istringstream listed(ARDUN_EXPECTED_NEEDED);
    const std::multiset<std::string> expected((std::istream_iterator<std::string>(listed)),
                                              std::istream_iterator<std::string>());
    EXPECT_EQ(needed, expected) << "needed: " << ::testing::PrintToString(library_->needed);
}

// What a C++ runtime (libstdc++, libc++ with libc++abi) defines: the standard
// library's out-of-line parts, operator new and delete, type information,
// exceptions and unwinding, guarded statics. The C library has __cxa_atexit
// and __cxa_finalize.
bool from_a_cxx_runtime(const std::string &name) {
    if (name == "__cxa_atexit" || name == "__cxa_finalize") return false;
#ifdef ARDUN_SANITIZED
    // UndefinedBehaviorSanitizer's check of calls through function pointers
    // names the ABI's type information of function types; the sanitized
    // executable brings it with its C++ library.
    if (name == "_ZTVN10__cxxabiv120__function_type_infoE") return false;
#endif
    for (const char *prefix : {"_ZNSt", "_ZNKSt", "_ZSt", "_ZTISt", "_ZTSSt", "_ZTVSt", "_ZN10__cxxabiv1",
                               "_ZTIN10__cxxabiv1", "_ZTVN10__cxxabiv1", "_Znw", "_Zna", "_Zdl", "_Zda",
                               "__cxa_", "__gxx_", "_Unwind_"}) {
        if (name.rfind(prefix, 0) == 0) return true;
    }
    return false;
}

TEST_F(Surface, TakesNothingFromACxxRuntime) {
    std::vector<std::string> taken;
    std::copy_if(library_->imported.begin(), library_->imported.end(), std::back_inserter(taken),
                 from_a_cxx_runtime);
    EXPECT_TRUE(taken.empty()) << ::testing::PrintToString(taken);
}

}  // namespace
