#include "frame/log.h"

#include <android/log.h>

#include <cstdarg>
#include <cstdio>

#include "frame/klog.h"

namespace ardun::log {
namespace {

constexpr int kKernelInfo = 6;
constexpr int kKernelError = 3;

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

void standard_error(const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    (void)std::vfprintf(stderr, fmt, args);  // nowhere to report a failed report
    va_end(args);
}

}  // namespace ardun::log
