// The machine held against the dependency table, read-only: each entry
// (each CPU, zram device or profile where its path has "<N>" or "<NAME>")
// as it was found. Nothing is written, no library function is called; the
// display and vendor libraries are loaded only to look their entry points up.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "dependencies.h"

namespace ardunctl::survey {

struct Finding {
    const dependencies::Dependency *entry = nullptr;
    std::string path;     // the path, or property:KEY, library:NAME, privilege
    std::string number;   // what "<N>" or "<NAME>" stands for
    bool present = false;
    bool ok = false;      // present, of the right type, with the access the library needs
    std::string found;    // "present", "missing", "wrong type (a directory)", "not writable", ...
    std::string value;    // a short value, where there is one
    std::string content;  // a node's whole content (a property's value)
    char type = 0;        // f d c b p (files)
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};

// library: the driver library's path, as ardunctl loads it.
std::vector<Finding> survey(const std::string &library);

// A property's value; false when it is not set.
bool read_property(const char *key, std::string &value);

}  // namespace ardunctl::survey
