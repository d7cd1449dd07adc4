/*
 * Decides whether a set of credentials could read or write a path, and gathers those credentials
 * from this process, from a typed word or from /proc. One of three builders fills an Identity, and
 * may() then puts it through two tests that both have to pass: the permission check, then the
 * extra rules of /proc/sys and /sys. For this process the permission check is the kernel's own
 * answer; for another identity it is worked out here from the caller's stat and the ACL read from
 * the path. The SELinux context is carried along for display and has no part in the worked-out
 * answer. Nothing is kept between calls.
 */
#include "doctor_identity.h"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "commands.h"
#include "support/regular_file.h"

namespace ardunctl::identity {
namespace {

constexpr int64_t kLargestId = 0xfffffffeLL;  // (uid_t)-1 means "no id"
constexpr size_t kStatusLimit = size_t{16} * 1024;
constexpr size_t kContextLimit = 1024;

// The words of text split at any of the separators, empty ones skipped.
std::vector<std::string> words_of(const std::string &text, const char *separators) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        // With no separator left, find_first_of gives npos and min() turns that into the end of
        // the text, so the last word is taken and the loop ends. For "a,,b" the second step has
        // end == at, which is the empty word that gets skipped.
        const size_t end = std::min(text.find_first_of(separators, at), text.size());
        if (end > at) out.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

// The upper bound is below 2^32, so the cast loses nothing. On failure id keeps its old value.
bool parse_id(const std::string &word, uint32_t &id) {
    int64_t n = 0;
    if (!parse_number(word, 0, kLargestId, n)) return false;
    id = static_cast<uint32_t>(n);
    return true;
}

// The value of "Key:" in /proc/PID/status, or empty.
std::string status_field(const std::string &status, const char *key) {
    // A newline is put before both the key and the text, so a key matches only at the start of a
    // line, the first line included. The value still has its leading tab, which words_of drops.
    const std::string wanted = std::string("\n") + key + ":";
    const std::string text = "\n" + status;
    const size_t at = text.find(wanted);
    if (at == std::string::npos) return {};
    const size_t begin = at + wanted.size();
    const size_t end = text.find('\n', begin);
    return text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

// A context as the kernel gives it: the text up to its NUL or newline.
std::string context_of(const std::string &pid) {
    std::string context;
    if (!support::read_regular_file(AT_FDCWD, ("/proc/" + pid + "/attr/current").c_str(), context, kContextLimit)) return {};
    // The explicit length 2 puts the NUL into the search set; built from the bare literal, the
    // string would end before it. Without either character the whole text stays.
    context.resize(std::min(context.find_first_of(std::string("\n\0", 2)), context.size()));
    return context;
}

// The file-system group counts as a member even when the supplementary list does not repeat it.
bool in_group(const Identity &identity, gid_t gid) {
    return identity.fs_gid == gid || std::find(identity.groups.begin(), identity.groups.end(), gid) != identity.groups.end();
}

// ---- POSIX ACLs (the kernel's posix_acl_permission) -------------------------

constexpr uint16_t kUserObj = 0x01, kUser = 0x02, kGroupObj = 0x04, kGroup = 0x08, kMask = 0x10, kOther = 0x20;

// One eight-byte entry, with tag, perm and id at offsets 0, 2 and 4. The id is consulted for kUser
// and kGroup; the owner and owning group come from the stat instead.
struct AclEntry {
    uint16_t tag;
    uint16_t perm;
    uint32_t id;
};

// The access ACL of path, as the xattr holds it; empty without one.
std::vector<AclEntry> access_acl(const std::string &path) {
    // Four header bytes and room for 64 entries, 516 bytes in all.
    unsigned char bytes[4 + 8 * 64];
    const ssize_t n = ::getxattr(path.c_str(), "system.posix_acl_access", bytes, sizeof bytes);
    std::vector<AclEntry> entries;
    // A path without the attribute makes getxattr return -1 and ends here; the empty list sends
    // dac_allows on to the mode bits.
    if (n < 4) return entries;
    // An attribute of 44 bytes gives entries at 4, 12, 20, 28 and 36, so five; a tail shorter than
    // eight bytes is not read.
    for (size_t at = 4; at + 8 <= static_cast<size_t>(n); at += 8) {
        AclEntry e{};
        std::memcpy(&e.tag, bytes + at, 2);
        std::memcpy(&e.perm, bytes + at + 2, 2);
        std::memcpy(&e.id, bytes + at + 4, 4);
        entries.push_back(e);
    }
    return entries;
}

// The first user entry that matches decides alone, so the result depends on the entries standing
// in the kernel's order, owner before named users before groups. Groups differ: one that grants is
// enough, wherever it stands among them.
bool acl_allows(const Identity &identity, const struct stat &st, const std::vector<AclEntry> &acl, unsigned want) {
    // The mask stands after the entries it limits, so it is looked up in a pass of its own. The
    // starting value 7 changes nothing when there is no mask.
    unsigned mask = 7;
    for (const AclEntry &e : acl) {
        if (e.tag == kMask) mask = e.perm;
    }
    bool group_matched = false;
    for (const AclEntry &e : acl) {
        switch (e.tag) {
            case kUserObj:
                // The owner's entry is not cut down by the mask, unlike named users and groups.
                if (identity.fs_uid == st.st_uid) return (e.perm & want) == want;
                break;
            case kUser:
                if (identity.fs_uid == e.id) return (e.perm & mask & want) == want;
                break;
            case kGroupObj:
            case kGroup:
                if (in_group(identity, e.tag == kGroupObj ? st.st_gid : e.id)) {
                    group_matched = true;
                    if ((e.perm & mask & want) == want) return true;
                }
                break;
            default: break;
        }
    }
    // A group that matched without granting is a refusal and does not fall through to kOther. With
    // perm 6, mask 4 and want 2, 6 & 4 & 2 is 0, so writing is refused even where others may
    // write.
    if (group_matched) return false;
    for (const AclEntry &e : acl) {
        if (e.tag == kOther) return (e.perm & want) == want;
    }
    return false;
}

// Owner, group, other: the mode's three bits that apply to identity.
unsigned mode_bits_for(const Identity &identity, const struct stat &st) {
    if (identity.fs_uid == st.st_uid) return (st.st_mode >> 6) & 7;
    if (in_group(identity, st.st_gid)) return (st.st_mode >> 3) & 7;
    return st.st_mode & 7;
}

bool dac_allows(const Identity &identity, const std::string &path, const struct stat &st, unsigned want) {
    if (identity.fs_uid == 0) return true;  // CAP_DAC_OVERRIDE, for reading and writing
    const std::vector<AclEntry> acl = access_acl(path);
    // An ACL replaces the mode bits altogether. On such a file the mode's group bits show the
    // mask, not what the owning group may do.
    if (!acl.empty()) return acl_allows(identity, st, acl, want);
    return (mode_bits_for(identity, st) & want) == want;
}

// This process: the kernel's own answer. AT_EACCESS only where the
// effective ids differ from the real ones: bionic refuses the flag.
bool kernel_allows(const std::string &path, unsigned want) {
    const int flags = ::getuid() == ::geteuid() && ::getgid() == ::getegid() ? 0 : AT_EACCESS;
    // Want's values 4 and 2 equal R_OK and W_OK, so they pass straight through.
    return ::faccessat(AT_FDCWD, path.c_str(), static_cast<int>(want), flags) == 0;
}

// A plain prefix comparison, so the prefix needs its closing slash: "/sys/" does not match
// "/system/bin".
bool under(const std::string &path, const char *prefix) { return path.compare(0, std::strlen(prefix), prefix) == 0; }

// sysfs (kernfs) refuses an open for reading or writing when no read or no
// write bit is set at all, whoever asks; sysctl files take the owner's bits
// for uid 0, the group's for group 0 and the others' for everyone else,
// without root's override. Other files: no rule of the file system's own.
bool file_system_allows(const Identity &identity, const std::string &path, const struct stat &st, unsigned want) {
    if (under(path, "/proc/sys/")) {
        unsigned bits = st.st_mode & 7;
        if (identity.fs_uid == 0) {
            bits = (st.st_mode >> 6) & 7;
        } else if (in_group(identity, 0)) {
            bits = (st.st_mode >> 3) & 7;
        }
        return (bits & want) == want;
    }
    // Directories are left out of this rule. A 0444 attribute asked for writing gives 0444 & 0222
    // = 0 and is refused.
    if (under(path, "/sys/") && S_ISREG(st.st_mode)) {
        const mode_t any = want == static_cast<unsigned>(Want::Write) ? (S_IWUSR | S_IWGRP | S_IWOTH)
                                                                        : (S_IRUSR | S_IRGRP | S_IROTH);
        return (st.st_mode & any) != 0;
    }
    return true;
}

}  // namespace

Identity this_process() {
    Identity identity;
    identity.self = true;
    // The file-system ids are taken from the effective ones, which they follow on Linux unless a
    // process sets them apart.
    identity.real_uid = ::getuid();
    identity.fs_uid = ::geteuid();
    identity.fs_gid = ::getegid();
    const int count = ::getgroups(0, nullptr);
    if (count > 0) {
        identity.groups.resize(static_cast<size_t>(count));
        const int got = ::getgroups(count, identity.groups.data());
        // The second call may return fewer groups than the first announced, or -1; the list is cut
        // to what was really filled in.
        identity.groups.resize(got > 0 ? static_cast<size_t>(got) : 0);
    }
    identity.context = context_of("self");
    identity.source = "this process";
    return identity;
}

bool from_words(const std::string &word, Identity &identity, std::string &error) {
    // Set before any parsing so that each early return has its message. It is therefore set on
    // success too: go by the return value.
    error = "--as needs UID[:GID[,GROUP...]] (decimal ids)";
    const size_t colon = word.find(':');
    uint32_t uid = 0;
    if (!parse_id(word.substr(0, colon), uid)) return false;
    identity = Identity{};
    identity.self = false;
    identity.real_uid = identity.fs_uid = uid;
    identity.fs_gid = uid;
    if (colon != std::string::npos) {
        const std::string rest = word.substr(colon + 1);
        // words_of skips empty words, so they have to be refused first; otherwise "1000:,3003"
        // would quietly make 3003 the main group.
        if (rest.empty() || rest.front() == ',' || rest.back() == ',' || rest.find(",,") != std::string::npos) {
            return false;
        }
        const std::vector<std::string> ids = words_of(rest, ",");
        // The first id replaces the default group and the rest are supplementary: "1000:2000,3003"
        // gives gid 2000 and groups {3003}.
        for (size_t i = 0; i < ids.size(); ++i) {
            uint32_t id = 0;
            if (!parse_id(ids[i], id)) return false;
            if (i == 0) {
                identity.fs_gid = id;
            } else {
                identity.groups.push_back(id);
            }
        }
    }
    identity.source = "--as " + word;
    return true;
}

bool from_process(const std::string &pid, Identity &identity, std::string &error) {
    uint32_t number = 0;
    // The word has to parse as a number above 0 before it becomes part of a /proc path.
    if (!parse_id(pid, number) || number == 0) {
        error = "--as-host needs the PID of a running process";
        return false;
    }
    std::string status;
    if (!support::read_regular_file(AT_FDCWD, ("/proc/" + pid + "/status").c_str(), status, kStatusLimit)) {
        error = "--as-host: cannot read /proc/" + pid + "/status: " + std::strerror(errno);
        return false;
    }
    const std::vector<std::string> uids = words_of(status_field(status, "Uid"), " \t");
    const std::vector<std::string> gids = words_of(status_field(status, "Gid"), " \t");
    uint32_t real = 0, fs_uid = 0, fs_gid = 0;
    // Real, effective, saved, file-system id.
    if (uids.size() != 4 || gids.size() != 4 || !parse_id(uids[0], real) || !parse_id(uids[3], fs_uid) ||
        !parse_id(gids[3], fs_gid)) {
        error = "--as-host: /proc/" + pid + "/status holds no credentials doctor can read";
        return false;
    }
    identity = Identity{};
    identity.self = false;
    identity.real_uid = real;
    identity.fs_uid = fs_uid;
    identity.fs_gid = fs_gid;
    // A process without supplementary groups has an empty field, so the loop does not run and the
    // list stays empty.
    for (const std::string &g : words_of(status_field(status, "Groups"), " \t")) {
        uint32_t id = 0;
        if (!parse_id(g, id)) {
            error = "--as-host: /proc/" + pid + "/status has a group doctor cannot read";
            return false;
        }
        identity.groups.push_back(id);
    }
    // A context that cannot be read stays empty and does not fail the call.
    identity.context = context_of(pid);
    identity.source = "process " + pid;
    return true;
}

std::string describe(const Identity &identity) {
    std::string out = "uid " + std::to_string(identity.fs_uid) + " (real " + std::to_string(identity.real_uid) +
                      "), gid " + std::to_string(identity.fs_gid) + ", groups ";
    if (identity.groups.empty()) out += "none";
    for (size_t i = 0; i < identity.groups.size(); ++i) {
        if (i != 0) out += ',';
        out += std::to_string(identity.groups[i]);
    }
    out += ", context ";
    out += identity.context.empty() ? "not known" : identity.context;
    out += " (";
    out += identity.source;
    out += ")";
    return out;
}

// path and st have to describe the same file, since mode and owner come from st but the ACL from
// path. reason is written only on refusal.
bool may(const Identity &identity, const std::string &path, const struct stat &st, Want want, std::string &reason) {
    const unsigned bits = static_cast<unsigned>(want);
    const char *verb = want == Want::Write ? "writable" : "readable";
    char owner[48];
    (void)std::snprintf(owner, sizeof owner, "%u:%u %04o", static_cast<unsigned>(st.st_uid),
                        static_cast<unsigned>(st.st_gid), static_cast<unsigned>(st.st_mode & 07777));
    const bool dac = identity.self ? kernel_allows(path, bits) : dac_allows(identity, path, st, bits);
    if (!dac) {
        reason = std::string("not ") + verb;
        // For this process the ids and mode are left out, as the kernel may refuse on other
        // grounds, such as a read-only mount.
        if (!identity.self) {
            reason += " for uid " + std::to_string(identity.fs_uid) + " gid " + std::to_string(identity.fs_gid) +
                      " (" + owner + ")";
        }
        return false;
    }
    // This is what stops uid 0 on a 0444 sysfs attribute, which the check above lets through.
    if (!file_system_allows(identity, path, st, bits)) {
        reason = std::string("not ") + verb + " (" + owner + ": the kernel refuses the open, root's too)";
        return false;
    }
    return true;
}

// For this process the effective id is asked for anew, not taken from the stored fields.
bool may_change_owner(const Identity &identity) { return identity.self ? ::geteuid() == 0 : identity.fs_uid == 0; }

}  // namespace ardunctl::identity
