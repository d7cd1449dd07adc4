// A shared object's dynamic surface as the loader sees it: soname, needed
// libraries, exported and imported names, relocations, dynamic tags.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace elf_surface {

struct Symbol {
    unsigned type;
    unsigned binding;
    uint64_t size;
};

struct SharedObject {
    std::string soname;
    std::vector<std::string> needed;
    std::map<std::string, Symbol> exported;  // defined, default visibility
    std::set<std::string> imported;          // undefined, to be found in the needed libraries
    std::set<std::string> relocated;         // symbols named by dynamic relocations
    std::map<int64_t, uint64_t> dynamic;     // tag -> value (last wins)
};

SharedObject load(const char *path);

// Whether name is one a C++ runtime defines.
bool from_a_cxx_runtime(const std::string &name);

}  // namespace elf_surface
