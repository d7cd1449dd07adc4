#include "swaps_view.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "support/descriptor.h"

namespace sim::swaps_view {
namespace {

// The simulator's open() is this process's open(): its own reads go to the
// kernel directly.
int kernel_open(const char *path, int flags) {
    return static_cast<int>(::syscall(SYS_openat, AT_FDCWD, path, flags | O_CLOEXEC, 0));
}

bool read_all(int fd, std::string &text) {
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0) return false;
        if (n == 0) return true;
        text.append(chunk, static_cast<size_t>(n));
    }
}

bool write_all(int fd, const std::string &text) {
    for (size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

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
    const support::Descriptor held(kernel_open(name.c_str(), O_RDONLY | O_EXCL));
    return held.is_open();
}

int open_view(int flags) {
    const support::Descriptor machine(kernel_open("/proc/swaps", O_RDONLY));
    std::string swaps;
    if (!machine.is_open() || !read_all(machine.get(), swaps)) return -1;
    support::Descriptor view(::memfd_create("swaps", (flags & O_CLOEXEC) != 0 ? MFD_CLOEXEC : 0));
    if (!view.is_open() || !write_all(view.get(), filtered(swaps, names_idle_device)) ||
        ::lseek(view.get(), 0, SEEK_SET) != 0) {
        return -1;
    }
    return view.release();
}

}  // namespace sim::swaps_view
