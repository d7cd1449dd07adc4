// The machine held against the dependency table, read-only: each entry
// (each CPU, zram device or profile where its path has "<N>" or "<NAME>")
// as it was found, judged for an identity (this process, or the host's).
// Nothing is written and no function of the driver library is called; the
// display and vendor libraries are loaded to look their entry points up,
// which runs their initialisers.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

#include "dependencies.h"
#include "doctor_identity.h"
#include "doctor_selinux.h"

namespace ardunctl::survey {

struct Finding {
    const dependencies::Dependency *entry = nullptr;
    std::string path;     // the path, or property:KEY, library:NAME, privilege
    std::string number;   // what "<N>" or "<NAME>" stands for
    bool present = false;
    bool ok = false;      // present, of the right type, with the access the library needs
    bool judged = true;   // false: present, but no function of the library reaches it (a zram device past the count)
    std::string found;    // "present", "missing", "wrong type (a directory)", "not writable", ...
    std::string value;    // a short value, where there is one
    std::string content;  // a node's whole content (a property's value)
    std::string warning;  // present and usable, but a call will not go as the host may expect
    std::string label;    // the SELinux label; empty when not known
    std::vector<std::string> denials;  // "avc: denied" records that name it
    char type = 0;        // support::file_type_letter's (files)
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};

// A "one of" group: the member discovery takes and the member the resolver
// takes (indices into the findings; npos for none), and whether both serve.
struct Group {
    std::string name;
    std::vector<size_t> members;
    size_t discovery = std::string::npos;
    size_t resolver = std::string::npos;
    bool ok = false;
    std::string verdict;  // which function takes which member
};

struct Survey {
    identity::Identity identity;
    std::vector<Finding> findings;
    std::vector<Group> groups;
    selinux::KernelLog log;
};

// library: the driver library's path, as ardunctl loads it.
Survey survey(const std::string &library, const identity::Identity &as);

// The findings for this process (what capture records).
std::vector<Finding> survey(const std::string &library);

// A property's value; false when it is not set.
bool read_property(const char *key, std::string &value);

}  // namespace ardunctl::survey
