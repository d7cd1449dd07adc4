#include "swaps_view.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/descriptor.h"
#include "support/whole_file.h"

namespace sim::swaps_view {
namespace {

// The kernel's /proc/swaps is a line per swap area, a few at most.
constexpr size_t kSwapsLimit = 1 << 20;

}  // namespace

std::string filtered(std::string_view swaps, bool (*is_foreign)(const std::string &name)) {
    std::string kept;
    bool header = true;
    while (!swaps.empty()) {
        const size_t end = swaps.find('\n');
        const std::string_view line = swaps.substr(0, end == std::string_view::npos ? swaps.size() : end + 1);
        swaps.remove_prefix(line.size());
        const std::string name(line.substr(0, line.find_first_of(" \t\n")));
        if (header || !is_foreign(name)) kept.append(line);
        header = false;
    }
    return kept;
}

bool names_idle_device(const std::string &name) {
    struct stat st;
    if (::stat(name.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return false;
    // stat() followed a link at the name; so does the open.
    const support::Descriptor held(
        support::open_file(AT_FDCWD, name.c_str(), O_RDONLY | O_EXCL, 0, support::Links::Followed));
    return held.is_open();
}

int open_view(int flags) {
    // Through openat(), which the simulator leaves to the kernel, not open().
    std::string swaps;
    if (!support::read_file(AT_FDCWD, "/proc/swaps", swaps, kSwapsLimit)) return -1;
    const std::string seen = filtered(swaps, names_idle_device);
    support::Descriptor view(::memfd_create("swaps", (flags & O_CLOEXEC) != 0 ? MFD_CLOEXEC : 0));
    if (!view.is_open() || !support::write_all(view.get(), seen.data(), seen.size()) ||
        ::lseek(view.get(), 0, SEEK_SET) != 0) {
        return -1;
    }
    return view.release();
}

}  // namespace sim::swaps_view
