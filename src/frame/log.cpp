#include "frame/log.h"

#include <android/log.h>

#include <cstdarg>
#include <cstdio>

#include "frame/klog.h"

namespace ardun::log {
namespace {

constexpr int kKernelInfo = 6;
constexpr int kKernelError = 3;

int android_line(int priority, const char *tag, const char *fmt, va_list args) {
    return __android_log_vprint(priority, tag, fmt, args);
}

}  // namespace

#define ARDUN_FORWARD(call)      \
    va_list args;                \
    va_start(args, fmt);         \
    auto result = (call);        \
    va_end(args);                \
    return result

int info(const char *fmt, ...) { ARDUN_FORWARD(android_line(ANDROID_LOG_INFO, kAndroidTag, fmt, args)); }
int error(const char *fmt, ...) { ARDUN_FORWARD(android_line(ANDROID_LOG_ERROR, kAndroidTag, fmt, args)); }
int error_untagged(const char *fmt, ...) {
    ARDUN_FORWARD(android_line(ANDROID_LOG_ERROR, nullptr, fmt, args));
}
#undef ARDUN_FORWARD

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
