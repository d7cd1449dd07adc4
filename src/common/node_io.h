// Node I/O for /sys, /proc and /data files. stdio is avoided on purpose:
// fopen allocates, and these paths must not.
#pragma once
#include <fcntl.h>
#include <sys/types.h>

#include <cstdint>
#include <string_view>

namespace ardun::node {

// Flags for writing an existing node: write-only, truncating, never creating.
inline constexpr int kWriteExisting = O_WRONLY | O_TRUNC;

// Writes text (no NUL, no newline) in one write call; returns its result.
ssize_t write_once(int fd, std::string_view text);

// Opens path with flags, writes text in one write and closes it.
// Returns 0 once the node was opened (the write result is not examined),
// -1 when it could not be opened, with errno from the open.
int write_text(const char *path, std::string_view text, int flags = kWriteExisting);

// Reads up to size - 1 bytes from the start of fd; returns the count (the
// buffer is NUL-terminated after it) or -1 with errno.
ssize_t read_some(int fd, char *buffer, size_t size);

enum class ReadResult { kValue, kNoNumber, kOpenFailed };

// Opens path read-only and scans one decimal integer from its start, as
// fscanf would: after any white space, however many digits, saturated at the
// ends of int64_t. At most a sysfs attribute's 4096 bytes are read, in small
// pieces. errno holds the open's error on kOpenFailed.
ReadResult read_integer(const char *path, int64_t *value);

// "open sys file %s for read|write error, %s\n" on standard error, with the
// text of err. The path need not be NUL-terminated.
void report_open_error(std::string_view path, bool for_write, int err);

// The usual sysfs read: the number, or `fallback` when the file has none or
// cannot be opened (the latter reported with report_open_error).
int64_t read_integer_or(const char *path, int64_t fallback);

}  // namespace ardun::node
