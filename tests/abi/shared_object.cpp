/*
 * Reads an ELF file through its section headers and gathers what the dynamic symbol table, the
 * dynamic relocations and the dynamic section say into one SharedObject. The symbol table is
 * located first, because the later passes turn relocation indexes and string offsets into names
 * through it. A separate prefix test tells the names of a C++ runtime from the rest.
 */
#include "shared_object.h"

#include <elf.h>
#include <link.h>

#include <fstream>
#include <iterator>

namespace elf_surface {
namespace {

using Ehdr = ElfW(Ehdr);
using Shdr = ElfW(Shdr);
using Sym = ElfW(Sym);
using Dyn = ElfW(Dyn);
using Rela = ElfW(Rela);

}  // namespace

SharedObject load(const char *path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    SharedObject so;
    // A file that cannot be opened gives no bytes, so it ends here too, as an empty SharedObject
    // without an error.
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
        // The sh_link of a SHT_DYNSYM section is the index of its string table. The same strings
        // serve DT_SONAME and DT_NEEDED below.
        dynstr = section_data(sections[sections[i].sh_link]);
    }
    // Entry 0 of an ELF symbol table is the reserved undefined one, hence the start at 1.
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
        // Relocation indexes count in the table that sh_link names, so a section tied to another
        // symbol table would give wrong names.
        if (s.sh_type == SHT_RELA && sections[s.sh_link].sh_type == SHT_DYNSYM) {
            const auto *rela = reinterpret_cast<const Rela *>(section_data(s));
            for (size_t r = 0; r < s.sh_size / sizeof(Rela); ++r) {
                const size_t index = ELF64_R_SYM(rela[r].r_info);
                // Index 0 marks a relocation without a symbol, such as a relative one.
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

// What a C++ runtime (libstdc++, libc++ with libc++abi) defines: the standard
// library's out-of-line parts, operator new and delete, type information,
// exceptions and unwinding, guarded statics. The C library has __cxa_atexit
// and __cxa_finalize.
bool from_a_cxx_runtime(const std::string &name) {
    // Must come before the loop, where "__cxa_" would match both names.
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
        // With position 0, rfind can match at the start alone: "_ZNSt6vector" matches "_ZNSt".
        if (name.rfind(prefix, 0) == 0) return true;
    }
    return false;
}

}  // namespace elf_surface
