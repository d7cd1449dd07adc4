// The recording library stands in the real library's place: the same
// dynamic symbols (names, kinds, bindings, object sizes), bound at load, no
// C++ runtime, no code of its own at load.
#include <elf.h>
#include <gtest/gtest.h>
#include <link.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "shared_object.h"

namespace {

// The real library, the recording library and the baseline are read once for the suite and shared
// by its tests through static pointers. The tests only inspect them, so their order does not
// matter.
class RecordSurface : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        real_ = new elf_surface::SharedObject(elf_surface::load(ARDUN_LIBRARY_PATH));
        shim_ = new elf_surface::SharedObject(elf_surface::load(ARDUN_RECORD_LIBRARY_PATH));
        baseline_ = new elf_surface::SharedObject(elf_surface::load(ARDUN_BASELINE_PATH));
    }
    static elf_surface::SharedObject *real_;
    static elf_surface::SharedObject *shim_;
    static elf_surface::SharedObject *baseline_;
};
elf_surface::SharedObject *RecordSurface::real_ = nullptr;
elf_surface::SharedObject *RecordSurface::shim_ = nullptr;
elf_surface::SharedObject *RecordSurface::baseline_ = nullptr;

// A symbol as comparable text, such as "klogging type 2 binding 1 size 0". A function's size is
// written as 0 because the two libraries hold different code behind the same name; a data object's
// size is kept and has to agree.
std::string describe(const std::string &name, const elf_surface::Symbol &s) {
    return name + " type " + std::to_string(s.type) + " binding " + std::to_string(s.binding) + " size " +
           std::to_string(s.type == STT_FUNC ? 0 : s.size);
}

// Every exported symbol beyond what any library of the toolchain exports.
std::vector<std::string> surface(const elf_surface::SharedObject &so, const elf_surface::SharedObject &baseline) {
    std::vector<std::string> out;
    for (const auto &[name, symbol] : so.exported) {
        // The baseline is matched by name alone, so a name it exports is left out whatever its
        // type or size.
        if (!baseline.exported.count(name)) out.push_back(describe(name, symbol));
    }
    return out;
}

TEST_F(RecordSurface, ExportsWhatTheRealLibraryExports) {
    // Two empty surfaces would be equal, so the real one is first shown to hold something.
    ASSERT_FALSE(surface(*real_, *baseline_).empty());
    EXPECT_EQ(surface(*shim_, *baseline_), surface(*real_, *baseline_));
}

TEST_F(RecordSurface, ResolvesEverythingAtLoad) {
    // Either DF_BIND_NOW in DT_FLAGS or DF_1_NOW in DT_FLAGS_1 asks the loader to bind at load, so
    // one is enough. count comes first so that an absent tag reads as false.
    const bool flags_now = shim_->dynamic.count(DT_FLAGS) && (shim_->dynamic[DT_FLAGS] & DF_BIND_NOW);
    const bool flags1_now = shim_->dynamic.count(DT_FLAGS_1) && (shim_->dynamic[DT_FLAGS_1] & DF_1_NOW);
    EXPECT_TRUE(flags_now || flags1_now);
}

TEST_F(RecordSurface, TakesNothingFromACxxRuntime) {
    std::vector<std::string> taken;
    // Collecting the offending names, instead of stopping at the first, lets a failure print them
    // all.
    std::copy_if(shim_->imported.begin(), shim_->imported.end(), std::back_inserter(taken), elf_surface::from_a_cxx_runtime);
    EXPECT_TRUE(taken.empty()) << ::testing::PrintToString(taken);
}

TEST_F(RecordSurface, RunsNoCodeOfItsOwnAtLoadOrUnload) {
#ifdef ARDUN_SANITIZED
    // GTEST_SKIP returns from the test, so a sanitized build never reaches the comparison below.
    GTEST_SKIP() << "sanitizer runtimes add module constructors of their own";
#endif
    // The toolchain may put entries of its own into these arrays, so the sizes are compared with
    // the baseline's and not with zero. The tags count bytes: with 64-bit pointers, 16 against a
    // baseline of 8 would mean one more function. An absent tag counts as 0.
    for (const int64_t tag : {DT_INIT_ARRAYSZ, DT_FINI_ARRAYSZ, DT_PREINIT_ARRAYSZ}) {
        const uint64_t mine = shim_->dynamic.count(tag) ? shim_->dynamic[tag] : 0;
        const uint64_t base = baseline_->dynamic.count(tag) ? baseline_->dynamic[tag] : 0;
        EXPECT_EQ(mine, base) << "tag " << tag;
    }
}

}  // namespace
