// Node I/O for /sys, /proc, /dev and /data files. stdio is avoided on
// purpose: fopen allocates, and these paths must not.
#pragma once
#include <fcntl.h>
#include <sys/types.h>

#include <cstdint>
#include <string_view>

#include "frame/descriptor.h"

namespace ardun::node {

// Flags for writing an existing node: write-only, truncating, never creating.
inline constexpr int kWriteExisting = O_WRONLY | O_TRUNC;

// How the caller reports a failed step: the log channel, and for each step a
// printf format taking the path and the C library's text for the error (a
// format may leave both unused). A null format reports nothing.
enum class Channel : uint8_t { kKernelLog, kAndroidLog };
struct Messages {
    Channel channel = Channel::kKernelLog;
    const char *open_failed = nullptr;
    const char *read_failed = nullptr;
    const char *write_failed = nullptr;
};

// Opens path with exactly these flags; a failure is reported with
// messages.open_failed and leaves the open's error in errno.
Descriptor open(const char *path, int flags, const Messages &messages);

// One read of up to size bytes into buffer (retried when a signal interrupts
// it); its result. A failure is reported with messages.read_failed.
ssize_t read(const Descriptor &fd, const char *path, char *buffer, size_t size, const Messages &messages);

// Writes text (no NUL, no newline) in one write call; its result. A failure
// is reported with messages.write_failed.
ssize_t write(const Descriptor &fd, const char *path, std::string_view text, const Messages &messages);

// Opens path with flags (and close-on-exec), writes text in one write and
// closes it. Returns 0 once the node was opened (the write result is not
// examined), -1 when it could not be opened, with errno from the open.
int write_text(const char *path, std::string_view text, int flags = kWriteExisting);

enum class ReadResult { kValue, kNoNumber, kOpenFailed };

// Opens path read-only and scans one decimal integer from its start, as
// fscanf would: after any white space, however many digits, saturated at the
// ends of int64_t. At most a sysfs attribute's 4096 bytes are read, in small
// pieces. A failed open is reported with messages.open_failed, and errno
// holds its error on kOpenFailed.
ReadResult read_integer(const char *path, int64_t *value, const Messages &messages = {});

// True when path names anything stat can see.
bool exists(const char *path);

struct Owner {
    uid_t user;
    gid_t group;
};

// Gives path to owner, then sets its mode; the first step that fails is
// reported ("chown %s failed: %s\n", "chmod %s failed: %s\n", kernel log)
// and ends it with false.
bool hand_over(const char *path, Owner owner, mode_t mode);

// "open sys file %s for read|write error, %s\n" on standard error, with the
// text of err. The path need not be NUL-terminated.
void report_open_error(std::string_view path, bool for_write, int err);

// The usual sysfs read: the number, or `fallback` when the file has none or
// cannot be opened (the latter reported with report_open_error).
int64_t read_integer_or(const char *path, int64_t fallback);

}  // namespace ardun::node
