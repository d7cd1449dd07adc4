// SELinux as doctor reports it: each entry's label beside the host's
// context, and the kernel's "avc: denied" records that concern them. Doctor
// judges no policy: a label or a log it cannot read is "not known", never a
// failure.
#pragma once

#include <string>
#include <vector>

namespace ardunctl::selinux {

// The entry's security.selinux attribute; empty when it has none or it
// cannot be read.
std::string label_of(const std::string &path);

struct KernelLog {
    bool known = false;
    std::string why_not;                // when not known
    std::vector<std::string> denials;   // the "avc: denied" records' texts
};

// The kernel log, read without writing to it (and without taking records
// from anyone: a FIFO in its place is not read).
KernelLog read_denials();

// The records that name path (path="..." as the kernel writes it, or the
// entry's last component as name="...").
std::vector<std::string> naming(const KernelLog &log, const std::string &path);

// The records whose source context is context.
std::vector<std::string> from_context(const KernelLog &log, const std::string &context);

}  // namespace ardunctl::selinux
