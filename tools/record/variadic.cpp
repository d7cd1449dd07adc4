// The two variadic calls: the text is formatted here, once, with the
// library's own formatter and into the buffer the library would use, and
// passed on as "%s" -- so the real library sends the same bytes, and the
// recording shows the text, cut where the library cuts it.
#include <cstdarg>

#include "ardun_drv.h"
#include "call.h"
#include "frame/format.h"
#include "real.h"

namespace {

// klogging's whole record is 511 bytes; the message alone never needs more.
constexpr size_t kKernelRecord = 512;
// wsevent_log_buf_print's buffer.
constexpr size_t kWseventsBuffer = 1024;

record::Message format_into(char *buffer, size_t capacity, const char *fmt, va_list args) {
    const int length = ardun::format::vsnprint(buffer, capacity, fmt, args);
    if (length < 0) buffer[0] = '\0';
    return {buffer, length < 0 ? 0 : static_cast<size_t>(length)};
}

void klogging_text(int level, const char *tag, record::Message message) {
    record::real().klogging(level, tag, "%s", message.text);
}

int wsevent_print_text(int prio, const char *tag, record::Message message) {
    return record::real().wsevent_log_buf_print(prio, tag, "%s", message.text);
}

}  // namespace

extern "C" ARDUN_API void klogging(int level, const char *tag, const char *fmt, ...) {
    char text[kKernelRecord];
    va_list args;
    va_start(args, fmt);
    const record::Message message = format_into(text, sizeof text, fmt, args);
    va_end(args);
    static constexpr record::Keys kKeys("klogging", "(level, tag, message)");
    record::forward(kKeys.list(), record::real().klogging != nullptr ? klogging_text : nullptr, level, tag, message);
}

extern "C" ARDUN_API int wsevent_log_buf_print(int prio, const char *tag, const char *fmt, ...) {
    char text[kWseventsBuffer];
    va_list args;
    va_start(args, fmt);
    const record::Message message = format_into(text, sizeof text, fmt, args);
    va_end(args);
    static constexpr record::Keys kKeys("wsevent_log_buf_print", "(prio, tag, message)");
    return record::forward(kKeys.list(), record::real().wsevent_log_buf_print != nullptr ? wsevent_print_text : nullptr,
                           prio, tag, message);
}
