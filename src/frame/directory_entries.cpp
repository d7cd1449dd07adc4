#include "frame/directory_entries.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "frame/system_call.h"

namespace ardun {
namespace {

// A kernel directory record (linux_dirent64, the same on every
// architecture): inode (8 bytes), offset (8), record length (2), type (1),
// then the name and its NUL. The C libraries declare no wrapper for the
// call that fills them (bionic has none in its public headers), only its
// number: it is made inline (frame/system_call.h).
constexpr size_t kRecordLengthAt = 16;
constexpr size_t kTypeAt = 18;
constexpr size_t kNameAt = 19;

}  // namespace

DirectoryEntries::DirectoryEntries(const char *path)
    : fd_(::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}

DirectoryEntries::~DirectoryEntries() {
    if (fd_ < 0) return;
    const int saved = errno;  // an error text taken after a failed step still names that step's error
    ::close(fd_);
    errno = saved;
}

bool DirectoryEntries::refill() {
    const long got = raw_getdents64(fd_, buffer_, sizeof buffer_);
    if (got <= 0) return false;
    used_ = static_cast<size_t>(got);
    at_ = 0;
    return true;
}

const char *DirectoryEntries::next() {
    if (fd_ < 0) return nullptr;
    if (at_ >= used_ && !refill()) return nullptr;
    uint16_t record_length = 0;
    std::memcpy(&record_length, buffer_ + at_ + kRecordLengthAt, sizeof record_length);
    if (record_length <= kNameAt || record_length > used_ - at_) return nullptr;  // never from a kernel
    type_ = static_cast<unsigned char>(buffer_[at_ + kTypeAt]);
    const char *name = buffer_ + at_ + kNameAt;
    at_ += record_length;
    return name;
}

}  // namespace ardun
