// Host stand-in for the platform's property service and init's control
// properties. Properties live in a directory, one file per key, so that
// separate processes (the host, ardunctl, a test) share them; each value is
// replaced atomically (temporary file, then rename). Setting "ctl.start"
// appends the request to the journal file "init.journal" instead, one line
// per request, as init would receive it.
//
// ARDUN_PROPERTY_DIR names the directory (default /tmp/ardun-properties).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "standin_files.h"

#define CUTILS_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr size_t kValueMax = 92;  // NUL included
constexpr const char *kDefaultDir = "/tmp/ardun-properties";
constexpr const char *kJournal = "init.journal";

const char *store_dir() { return standin::directory("ARDUN_PROPERTY_DIR", kDefaultDir); }

bool valid_key(const char *key) {
    if (key == nullptr || *key == '\0' || *key == '.') return false;
    return std::strchr(key, '/') == nullptr && std::strlen(key) < 256;
}

bool key_path(const char *key, char *path, size_t size) { return standin::path_in(store_dir(), key, path, size); }

int append_request(const char *request) {
    char line[kValueMax * 2 + 2];
    size_t n = 0;
    for (const char *c = request; *c != '\0'; ++c) {  // keep one request per line
        if (*c == '\n') {
            line[n++] = '\\';
            line[n++] = 'n';
        } else {
            line[n++] = *c;
        }
    }
    line[n++] = '\n';
    return standin::append_line(store_dir(), kJournal, line, n);
}

int read_value(const char *key, char *value) {
    char path[4096];
    if (!valid_key(key) || !key_path(key, path, sizeof path)) return -1;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    ssize_t n;
    do {
        n = ::read(fd, value, kValueMax - 1);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n < 0) return -1;
    value[n] = '\0';
    return static_cast<int>(n);
}

}  // namespace

CUTILS_EXPORT int property_get(const char *key, char *value, const char *default_value) {
    const int n = read_value(key, value);
    if (n >= 0) return n;
    if (default_value == nullptr) {
        value[0] = '\0';
        return 0;
    }
    size_t len = std::strlen(default_value);
    if (len > kValueMax - 1) len = kValueMax - 1;
    std::memcpy(value, default_value, len);
    value[len] = '\0';
    return static_cast<int>(len);
}

CUTILS_EXPORT int property_set(const char *key, const char *value) {
    if (value == nullptr) value = "";
    if (!valid_key(key) || std::strlen(value) > kValueMax - 1) return -1;
    if (std::strcmp(key, "ctl.start") == 0) return append_request(value);

    char path[4096];
    if (!key_path(key, path, sizeof path)) return -1;
    if (std::strncmp(key, "ro.", 3) == 0 && ::access(path, F_OK) == 0) return -1;  // write-once
    return standin::replace_file(store_dir(), key, value, std::strlen(value));
}
