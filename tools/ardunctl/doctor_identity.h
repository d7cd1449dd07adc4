// Who doctor judges access for: this process, a running host (its
// credentials as the kernel keeps them) or a user, groups and all, given on
// the command line. A device engineer runs doctor as root while the host
// runs as its own uid, groups and SELinux domain; the nodes the host cannot
// open are the common bring-up failure.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace ardunctl::identity {

struct Identity {
    bool self = true;       // this process: the kernel answers the access question itself (faccessat)
    uid_t real_uid = 0;     // the library's privilege rule: real user id 0
    uid_t fs_uid = 0;       // what the kernel checks a file's access with
    gid_t fs_gid = 0;
    std::vector<gid_t> groups;  // supplementary groups
    std::string context;    // the SELinux context; empty when not known
    std::string source;     // "this process", "process 1234", "--as 1000:1000,3003"
};

Identity this_process();

// "UID[:GID[,GROUP...]]"; GID defaults to UID (an Android app's or
// service's own group). False with a message on a bad word.
bool from_words(const std::string &word, Identity &identity, std::string &error);

// The credentials of process pid, from /proc/PID/status and
// /proc/PID/attr/current. False with a message when it cannot be read.
bool from_process(const std::string &pid, Identity &identity, std::string &error);

// "uid 1000 (real 1000), gid 1000, groups 1000,3003, context u:r:host:s0 (process 1234)"
std::string describe(const Identity &identity);

enum class Want { Read = 4, Write = 2 };

// Whether identity may open path (whose status is st) for want, as the
// kernel would decide it: owner, group and mode bits, a POSIX ACL where the
// entry has one, root's override; and for sysfs and procfs entries the mode
// bits as those file systems apply them even to root (a 0444 attribute is
// not writable). Nothing is opened for writing. reason says why not.
bool may(const Identity &identity, const std::string &path, const struct stat &st, Want want, std::string &reason);

// Whether identity may change the owner of a file (root's right).
bool may_change_owner(const Identity &identity);

}  // namespace ardunctl::identity
