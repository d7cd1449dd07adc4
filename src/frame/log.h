// The library's log channels. A call site reads like the message list of the
// operation it belongs to: log::error("open %s failed, %s\n", path, strerror(errno)).
#pragma once

#define ARDUN_PRINTF(fmt_index) __attribute__((format(printf, (fmt_index), (fmt_index) + 1)))

namespace ardun::log {

inline constexpr const char *kAndroidTag = "ardun_drv";
inline constexpr const char *kKernelTag = "ardun";

// Android log, tag "ardun_drv". They return __android_log_print's result.
int info(const char *fmt, ...) ARDUN_PRINTF(1);
int error(const char *fmt, ...) ARDUN_PRINTF(1);
// Android log, error priority, no tag.
int error_untagged(const char *fmt, ...) ARDUN_PRINTF(1);
// Kernel log through klogging, tag "ardun": level 6 progress, level 3 failures.
void kernel_info(const char *fmt, ...) ARDUN_PRINTF(1);
void kernel_error(const char *fmt, ...) ARDUN_PRINTF(1);
// A formatted line on the process's standard error stream.
void standard_error(const char *fmt, ...) ARDUN_PRINTF(1);

}  // namespace ardun::log
