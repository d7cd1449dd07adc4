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
#include <cstdio>
#include <cstring>

#include "ardun_drv.h"
#include "devices/vendor_devices.h"

namespace ardun::devices {
namespace {

constexpr size_t kMessageSize = 1024;
constexpr int kRecordParts = 3;

using Writer = int (*)(const iovec *parts, int count);

int first_use_opener(const iovec *parts, int count);

// Moves once, from first_use_opener to device_writer or null_writer. The
// descriptor is written (under the mutex) before the writer is published with
// release ordering, and read only by device_writer, which a thread reaches
// through an acquire load of the writer: a plain int is enough.
constinit std::atomic<Writer> g_writer{first_use_opener};
constinit int g_fd = -1;
constinit pthread_mutex_t g_first_use = PTHREAD_MUTEX_INITIALIZER;

int device_writer(const iovec *parts, int count) {
    ssize_t written;
    do {
        written = ::writev(g_fd, parts, count);
    } while (written < 0 && errno == EINTR);
    return static_cast<int>(written);
}

int null_writer(const iovec *, int) { return -1; }

void choose_writer() {
    const char *path = wsevent_device_path();
    const int fd = path != nullptr ? ::open(path, O_WRONLY | O_CLOEXEC) : -1;
    g_fd = fd < 0 ? -1 : fd;
    g_writer.store(fd < 0 ? null_writer : device_writer, std::memory_order_release);
}

int first_use_opener(const iovec *parts, int count) {
    ::pthread_mutex_lock(&g_first_use);
    if (g_writer.load(std::memory_order_relaxed) == first_use_opener) choose_writer();
    ::pthread_mutex_unlock(&g_first_use);
    return g_writer.load(std::memory_order_acquire)(parts, count);
}

iovec part(const void *base, size_t length) { return {const_cast<void *>(base), length}; }

int write_record(int prio, const char *tag, const char *msg) {
    if (msg == nullptr) return -1;  // outside the contract: never a record, never the first-use decision
    const char *tag_text = tag != nullptr ? tag : "";
    const unsigned char priority = static_cast<unsigned char>(prio);
    const iovec parts[kRecordParts] = {
        part(&priority, 1),
        part(tag_text, std::strlen(tag_text) + 1),
        part(msg, std::strlen(msg) + 1),
    };
    return g_writer.load(std::memory_order_acquire)(parts, kRecordParts);
}

int vprint_record(int prio, const char *tag, const char *fmt, va_list args) {
    char message[kMessageSize];
    if (std::vsnprintf(message, sizeof message, fmt, args) < 0) message[0] = '\0';
    return write_record(prio, tag, message);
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
