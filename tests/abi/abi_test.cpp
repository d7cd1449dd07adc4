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

#include "shared_object.h"

namespace {

using elf_surface::from_a_cxx_runtime;
using elf_surface::load;
using elf_surface::SharedObject;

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
// Only the binding test reads this set, and it walks kFunctions, so a weak function must stand in
// both lists; a name found here alone is never checked.
const std::set<std::string> kWeakFunctions = {"set_gpufreq_max", "set_cpufreq_max"};
// Name to symbol size in bytes. An object's size is part of the ABI: an executable that refers to
// it directly may hold a copy made with the size known at its own link. The sizeof entries take
// the pointer width of this test's build, so test and library must be built for the same one.
const std::map<std::string, uint64_t> kDataObjects = {
    {"gModel", 92}, {"gTotalMemoryKB", 8}, {"gARPowerParams", sizeof(void *)},
    {"gARMemoryParams", sizeof(void *)}, {"has_accuracy_battery_counter", 1},
    {"s_dfps_info", sizeof(void *)}, {"s_dfps_feature", 1},
};

// Both objects are parsed once and shared by the tests. The baseline stands for what a library has
// before this project's code adds anything: its exports are subtracted and its dynamic tags are
// the values compared against.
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

// Pins the lists themselves. kFunctions is a vector, so a name entered twice shows up here as 45,
// while the set built in the export test would swallow it.
TEST_F(Surface, ListHasTheWholeSurface) {
    EXPECT_EQ(kFunctions.size(), 44u);
    EXPECT_EQ(kDataObjects.size(), 7u);
}

TEST_F(Surface, SonameIsTheLibraryName) { EXPECT_EQ(library_->soname, "libardun_drv.so"); }

TEST_F(Surface, ExportsExactlyTheListedNames) {
    std::set<std::string> expected(kFunctions.begin(), kFunctions.end());
    for (const auto &[name, size] : kDataObjects) expected.insert(name);
    std::set<std::string> actual;
    // A name the baseline exports too is dropped before the comparison, so a listed name must not
    // occur there or it would be reported as missing.
    for (const auto &[name, symbol] : library_->exported) {
        if (!baseline_->exported.count(name)) actual.insert(name);
    }
    std::vector<std::string> extra, missing;
    // set_difference needs sorted ranges, which both sets provide; running it in each direction
    // tells additions from losses.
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
        // Stops at the first absent object, since the lines below dereference the iterator.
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

// With immediate binding an unresolved function fails the load instead of its first call. Linkers
// may record this in either flag word, so one is enough. The count test comes first because
// operator[] would insert a missing tag.
TEST_F(Surface, ResolvesEverythingAtLoad) {
    const bool flags_now = library_->dynamic.count(DT_FLAGS) && (library_->dynamic[DT_FLAGS] & DF_BIND_NOW);
    const bool flags1_now = library_->dynamic.count(DT_FLAGS_1) && (library_->dynamic[DT_FLAGS_1] & DF_1_NOW);
    EXPECT_TRUE(flags_now || flags1_now);
}

// A relocation naming one of the library's own functions would let another object's definition of
// that name take the call. Data must stay open to exactly that: when an executable holds a copy of
// an object, the library has to use the same copy.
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
    // These two tags hold addresses, which differ between any two libraries, so only their
    // presence is compared.
    for (const int64_t tag : {DT_INIT, DT_FINI}) {
        EXPECT_EQ(library_->dynamic.count(tag), baseline_->dynamic.count(tag)) << "tag " << tag;
    }
    // Sizes are in bytes and an absent array counts as 0. With 8-byte pointers, a single added
    // constructor turns a baseline of 8 into 16.
    for (const int64_t tag : {DT_INIT_ARRAYSZ, DT_FINI_ARRAYSZ, DT_PREINIT_ARRAYSZ}) {
        const uint64_t mine = library_->dynamic.count(tag) ? library_->dynamic[tag] : 0;
        const uint64_t base = baseline_->dynamic.count(tag) ? baseline_->dynamic[tag] : 0;
        EXPECT_EQ(mine, base) << "tag " << tag << ": the library has initialisers or finalisers of its own";
    }
}

// "liblog.so.0" -> "liblog"
std::string library_name(const std::string &soname) { return soname.substr(0, soname.find(".so")); }

// Order is ignored but repeats count, as both sides are multisets. Versions are cut off first, so
// a changed version suffix does not fail the test.
TEST_F(Surface, NeedsExactlyThePlatformLibrariesAndTheCLibrary) {
    std::multiset<std::string> needed;
    for (const auto &soname : library_->needed) needed.insert(library_name(soname));
    std::istringstream listed(ARDUN_EXPECTED_NEEDED);
    // The extra parentheses keep this from being parsed as a function declaration.
    const std::multiset<std::string> expected((std::istream_iterator<std::string>(listed)),
                                              std::istream_iterator<std::string>());
    EXPECT_EQ(needed, expected) << "needed: " << ::testing::PrintToString(library_->needed);
}

// Complements the needed-libraries test: a runtime symbol can be left undefined without its
// library being listed as needed.
TEST_F(Surface, TakesNothingFromACxxRuntime) {
    std::vector<std::string> taken;
    std::copy_if(library_->imported.begin(), library_->imported.end(), std::back_inserter(taken),
                 from_a_cxx_runtime);
    EXPECT_TRUE(taken.empty()) << ::testing::PrintToString(taken);
}

}  // namespace
