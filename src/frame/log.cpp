#include "frame/log.h"

#include <android/log.h>

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>

#include "frame/format.h"
#include "frame/klog.h"

namespace ardun::log {
namespace {

constexpr int kKernelInfo = 6;
constexpr int kKernelError = 3;
constexpr size_t kStandardErrorLine = 512;

// Nowhere to report a failed report: what cannot be written is dropped.
void write_all(const char *text, size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(STDERR_FILENO, text, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        text += written;
        size -= static_cast<size_t>(written);
    }
}

}  // namespace

// Each channel hands its arguments on, as a va_list, to the one call that
// writes its records.

int info(const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    const int result = __android_log_vprint(ANDROID_LOG_INFO, kAndroidTag, fmt, args);
    va_end(args);
    return result;
}

int error(const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    const int result = __android_log_vprint(ANDROID_LOG_ERROR, kAndroidTag, fmt, args);
    va_end(args);
    return result;
}

int error_untagged(const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    const int result = __android_log_vprint(ANDROID_LOG_ERROR, nullptr, fmt, args);
    va_end(args);
    return result;
}

void kernel_info(const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    vklogging(kKernelInfo, kKernelTag, fmt, args);
    va_end(args);
}

void kernel_error(const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    vklogging(kKernelError, kKernelTag, fmt, args);
    va_end(args);
}

// The line goes to descriptor 2 in one write, as the unbuffered stream
// would write it, formatted here: the loader then binds neither vfprintf nor
// the stream. Lines longer than the buffer (a node path of a profile file
// can be) are formatted again on the heap, so that none is cut.
void standard_error(const char *fmt, ...) {
    const int saved_errno = errno;  // a caller may still report the error it reports here
    char line[kStandardErrorLine];
    va_list args;
    va_start(args, fmt);
    va_list again;
    va_copy(again, args);
    const int length = format::vsnprint(line, sizeof line, fmt, args);
    va_end(args);
    if (length >= 0 && static_cast<size_t>(length) < sizeof line) {
        write_all(line, static_cast<size_t>(length));
    } else if (length >= 0) {
        const size_t size = static_cast<size_t>(length) + 1;
        char *whole = static_cast<char *>(std::malloc(size));
        const int formatted = whole != nullptr ? format::vsnprint(whole, size, fmt, again) : -1;
        if (formatted == length) write_all(whole, size - 1);
        else write_all(line, sizeof line - 1);  // no memory: the line as far as it went
        std::free(whole);
    }
    va_end(again);
    errno = saved_errno;
}

}  // namespace ardun::log
