// The host's data objects when the host is an executable linked against the
// library, as this test program is. Such an executable may hold its own copy
// of each object it names (a copy relocation); the library must then read and
// write that copy, never its own storage. Its references to its data go
// through its GOT, which is why it links with -Bsymbolic-functions and not
// -Bsymbolic.
#include <elf.h>
#include <gtest/gtest.h>
#include <link.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "ardun_drv.h"
#include "display_fixture.h"
#include "sandbox.h"

namespace {

// x86-64 executables copy the objects (GCC by default, clang as this test
// is compiled). arm64 PIE code reaches them through the GOT, so there the
// executable and the library share the library's own storage and only the
// behaviour below is left to check.
#if defined(__x86_64__)
constexpr unsigned kCopyRelocation = R_X86_64_COPY;
constexpr bool kCopiesExpected = true;
#elif defined(__aarch64__)
constexpr unsigned kCopyRelocation = R_AARCH64_COPY;
constexpr bool kCopiesExpected = false;
#else
constexpr unsigned kCopyRelocation = 0;
constexpr bool kCopiesExpected = false;
#endif

// Relocation type per symbol named by the executable's dynamic relocations.
std::multimap<std::string, unsigned> dynamic_relocations(const char *path) {
    // Read at once: a sanitizer build's test program is tens of megabytes.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::vector<char> bytes(in ? static_cast<size_t>(in.tellg()) : 0);
    if (!in.seekg(0).read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) bytes.clear();
    std::multimap<std::string, unsigned> found;
    if (bytes.size() < sizeof(ElfW(Ehdr))) return found;
    const auto *ehdr = reinterpret_cast<const ElfW(Ehdr) *>(bytes.data());
    const auto *sections = reinterpret_cast<const ElfW(Shdr) *>(bytes.data() + ehdr->e_shoff);
    for (int i = 0; i < ehdr->e_shnum; ++i) {
        const ElfW(Shdr) &rela = sections[i];
        if (rela.sh_type != SHT_RELA || sections[rela.sh_link].sh_type != SHT_DYNSYM) continue;
        const ElfW(Shdr) &symtab = sections[rela.sh_link];
        const auto *symbols = reinterpret_cast<const ElfW(Sym) *>(bytes.data() + symtab.sh_offset);
        const char *names = bytes.data() + sections[symtab.sh_link].sh_offset;
        const auto *entries = reinterpret_cast<const ElfW(Rela) *>(bytes.data() + rela.sh_offset);
        for (size_t r = 0; r < rela.sh_size / sizeof(ElfW(Rela)); ++r) {
            const size_t index = ELF64_R_SYM(entries[r].r_info);
            if (index != 0) found.emplace(names + symbols[index].st_name, ELF64_R_TYPE(entries[r].r_info));
        }
    }
    return found;
}

TEST(HostData, ThisExecutableHoldsCopiesOfTheObjectsItNames) {
    const auto relocations = dynamic_relocations("/proc/self/exe");
    // Named here so that the executable refers to each of them.
    const std::map<std::string, const void *> named = {
        {"gModel", &gModel}, {"s_dfps_feature", &s_dfps_feature}, {"s_dfps_info", &s_dfps_info}};
    std::vector<std::string> through_got;
    for (const auto &[name, address] : named) {
        EXPECT_TRUE(relocations.count(name)) << name << " is not resolved at load";
        bool copied = false;
        for (auto [it, end] = relocations.equal_range(name); it != end; ++it) {
            copied |= kCopyRelocation != 0 && it->second == kCopyRelocation;
        }
        if (!copied) through_got.push_back(name);
    }
    if (!through_got.empty() && !kCopiesExpected) {
        GTEST_SKIP() << "this toolchain reaches the library's data through the GOT, without copies";
    }
    EXPECT_TRUE(through_got.empty()) << "not copied into the executable: " << ::testing::PrintToString(through_got);
}

TEST(HostData, TheLibraryReadsTheExecutablesCopies) {
    sandbox::run([] {
        display_fixture::start("dyn_fps_en=1\nmin_fps=48\nmax_fps=60\n");
        init_device_dfps_state(&s_dfps_info);
        ASSERT_NE(s_dfps_info, nullptr);
        EXPECT_EQ(platform_set_dfps_mode("low"), -1);  // s_dfps_feature still 0 in the copy
        EXPECT_TRUE(display_fixture::new_calls().empty());
        s_dfps_feature = 1;
        EXPECT_EQ(platform_set_dfps_mode("low"), 0);
        EXPECT_EQ(display_fixture::new_calls(), (std::vector<display_fixture::Call>{{0, 0}, {2, 48}}));
        s_dfps_info = nullptr;
        EXPECT_EQ(platform_set_dfps_mode("normal"), -1);
        EXPECT_TRUE(display_fixture::new_calls().empty());
    });
}

}  // namespace
