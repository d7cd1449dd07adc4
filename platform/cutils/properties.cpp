// Host stand-in for the platform's property service and init's control
// properties. Properties live in a directory, one file per key, so that
// separate processes (the host, ardunctl, a test) share them; each value is
// replaced atomically (temporary file, then rename). As on a device, a key
// whose value is empty is unset: it reads as the default. Setting "ctl.start"
// appends the request to the journal file "init.journal" instead, one line
// per request, as init would receive it.
//
// ARDUN_PROPERTY_DIR names the directory (default "properties" in the
// stand-ins' private directory, see standin_files.h).
#include <cstring>

#include "standin_files.h"
#include "support/property_key.h"

#define CUTILS_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr size_t kValueMax = support::kPropertyValueMax + 1;  // NUL included
constexpr const char *kJournal = "init.journal";

// The rule a device description's property keys are held to as well.
bool valid_key(const char *key) { return support::valid_property_key(key); }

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
    return standin::append_line(standin::kPropertyDir, kJournal, line, n);
}

// The key's value and its length; -1 when it is unset (or unreadable).
int read_value(const char *key, char *value) {
    if (!valid_key(key)) return -1;
    const ssize_t n = standin::read_file(standin::kPropertyDir, key, value, kValueMax);
    return n > 0 ? static_cast<int>(n) : -1;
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
    if (std::strncmp(key, "ro.", 3) == 0 && standin::exists(standin::kPropertyDir, key)) return -1;  // write-once
    return standin::replace_file(standin::kPropertyDir, key, value, std::strlen(value));
}
