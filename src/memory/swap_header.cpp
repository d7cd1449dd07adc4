// The swap-area header the kernel's swapon looks for: version 1, the last
// usable page, and "SWAPSPACE2" in the last ten bytes of the first page.
#include "memory/swap_header.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "common/node_io.h"
#include "frame/descriptor.h"
#include "frame/log.h"

namespace ardun {
namespace {

constexpr size_t kHeaderSize = 1540;  // boot block, info fields, first bad-page entry
constexpr size_t kVersionOffset = 1024;
constexpr size_t kLastPageOffset = 1028;
constexpr uint32_t kVersion = 1;
constexpr char kMagic[] = {'S', 'W', 'A', 'P', 'S', 'P', 'A', 'C', 'E', '2'};
constexpr int kMinimumPages = 10;

void put_u32(unsigned char *at, uint32_t value) { std::memcpy(at, &value, sizeof value); }

// Returns err, leaving it in errno for the caller's message.
int fail_with(int err) {
    errno = err;
    return err;
}

// Writes all of bytes in one call; otherwise logs failure (a format taking
// the path) and returns the error, EIO for a short write, which sets none.
int write_whole(int fd, const void *bytes, size_t size, const char *failure, const char *path) {
    errno = 0;
    if (::write(fd, bytes, size) == static_cast<ssize_t>(size)) return 0;
    const int err = errno != 0 ? errno : EIO;
    log::kernel_error(failure, path);
    return err;
}

int write_info_block(int fd, const char *path, off_t size, long page) {
    unsigned char header[kHeaderSize] = {};
    put_u32(header + kVersionOffset, kVersion);
    put_u32(header + kLastPageOffset, static_cast<uint32_t>(static_cast<uint64_t>(size) / page) - 1);
    return write_whole(fd, header, sizeof header, "Failed to write swap header into %s\n", path);
}

int write_magic(int fd, const char *path, long page) {
    if (::lseek(fd, page - static_cast<off_t>(sizeof kMagic), SEEK_SET) < 0) {
        const int err = errno;
        log::kernel_error("Failed to seek into %s\n", path);
        return err;
    }
    return write_whole(fd, kMagic, sizeof kMagic, "Failed to write magic swap header into %s\n", path);
}

}  // namespace

int zram_swap_write_header(const char *path) {
    // O_EXCL on a block device: refused while it is mounted or claimed (by
    // active swap too), so a file system is never overwritten.
    const Descriptor fd = node::open(path, O_WRONLY | O_EXCL | O_CLOEXEC,
                                     {.channel = node::Channel::kKernelLog, .open_failed = "Cannot open %s\n"});
    if (!fd.is_open()) return errno;
    const long page = ::sysconf(_SC_PAGESIZE);
    const off_t size = ::lseek(fd.get(), 0, SEEK_END);
    const int minimum = kMinimumPages * static_cast<int>(page);
    if (size < minimum) {
        log::kernel_error("Swap file needs to be at least %dkB\n", minimum >> 10);
        fail_with(ENOSPC);
        return -ENOSPC;
    }
    if (::lseek(fd.get(), 0, SEEK_SET) != 0) {
        const int err = errno;
        log::kernel_error("Can't seek to the beginning of the file\n");
        return fail_with(err);
    }
    if (const int err = write_info_block(fd.get(), path, size, page); err != 0) return fail_with(err);
    if (const int err = write_magic(fd.get(), path, page); err != 0) return fail_with(err);
    if (::fsync(fd.get()) != 0) {
        const int err = errno;
        log::kernel_error("Failed to sync %s\n", path);
        return fail_with(err);
    }
    return 0;
}

}  // namespace ardun
