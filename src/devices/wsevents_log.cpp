// The wsevents log channel: each record is one gather write of a priority
// byte, the tag and the message, both with their NUL. The device is opened by
// the first record; from then on a record costs one writev and nothing else.
#include <fcntl.h>
#include <pthread.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "ardun_drv.h"
#include "devices/vendor_devices.h"
#include "frame/format.h"
#include "frame/system_call.h"

namespace ardun::devices {
namespace {

constexpr size_t kMessageSize = 1024;
constexpr int kRecordParts = 3;

// The channel's descriptor: kUndecided until the first record opens the
// device, then the device's descriptor, or kNoDevice for good when it could
// not be opened. It moves once, under the mutex, published with release
// ordering; a record after the first costs one load and the writev.
constexpr int kUndecided = -2;
constexpr int kNoDevice = -1;
constinit std::atomic<int> g_fd{kUndecided};
constinit pthread_mutex_t g_first_use = PTHREAD_MUTEX_INITIALIZER;

[[gnu::noinline]] int first_use_descriptor() {
    ::pthread_mutex_lock(&g_first_use);
    int fd = g_fd.load(std::memory_order_relaxed);
    if (fd == kUndecided) {
        const char *path = wsevent_device_path();
        const int opened = path != nullptr ? ::open(path, O_WRONLY | O_CLOEXEC) : -1;
        fd = opened < 0 ? kNoDevice : opened;
        g_fd.store(fd, std::memory_order_release);
    }
    ::pthread_mutex_unlock(&g_first_use);
    return fd;
}

[[gnu::always_inline]] inline int channel_descriptor() {
    const int fd = g_fd.load(std::memory_order_acquire);
    return fd != kUndecided ? fd : first_use_descriptor();
}

[[gnu::always_inline]] inline int write_parts(int fd, const iovec *parts, int count) {
    ssize_t written;
    do {
        written = raw_writev(fd, parts, count);
    } while (written < 0 && errno == EINTR);
    return static_cast<int>(written);
}

iovec part(const void *base, size_t length) { return {const_cast<void *>(base), length}; }

// One record: the priority byte, the tag and the message of msg_length
// bytes, each text with its NUL. Inlined into each entry point, as is all
// that leads to it, so that the writev returns straight into the entry
// point: each return level after a system call costs more than the work
// around it.
[[gnu::always_inline]] inline int send_record(int prio, const char *tag, const char *msg, size_t msg_length) {
    const char *tag_text = tag != nullptr ? tag : "";
    const unsigned char priority = static_cast<unsigned char>(prio);
    const iovec parts[kRecordParts] = {
        part(&priority, 1),
        part(tag_text, std::strlen(tag_text) + 1),
        part(msg, msg_length + 1),
    };
    const int fd = channel_descriptor();
    return fd >= 0 ? write_parts(fd, parts, kRecordParts) : -1;
}

[[gnu::always_inline]] inline int write_record(int prio, const char *tag, const char *msg) {
    if (msg == nullptr) return -1;  // outside the contract: never a record, never the first-use decision
    return send_record(prio, tag, msg, std::strlen(msg));
}

// The library's formatter gives the C library's bytes, and the message's
// length with them: it ends where vsnprintf's text would as a C string.
[[gnu::always_inline]] inline int vprint_record(int prio, const char *tag, const char *fmt, va_list args) {
    char message[kMessageSize];
    const size_t length = format::vprint_kept(message, sizeof message, fmt, args);
    message[length] = '\0';
    return send_record(prio, tag, message, length);
}

}  // namespace
}  // namespace ardun::devices

extern "C" ARDUN_API int wsevent_log_buf_write(int prio, const char *tag, const char *msg) {
    return ardun::devices::write_record(prio, tag, msg);
}

extern "C" ARDUN_API int wsevent_log_buf_print(int prio, const char *tag, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    const int result = ardun::devices::vprint_record(prio, tag, fmt, args);
    va_end(args);
    return result;
}
