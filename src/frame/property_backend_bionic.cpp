// Property back-end on bionic's own property calls, for builds without the
// platform's libcutils (an NDK build). Gives the results property_get and
// property_set give: an unset or empty key reads as the fallback, cut to fit.
#include <cstring>

#include "frame/properties.h"
#include "frame/property_backend.h"

#if __has_include(<sys/system_properties.h>)
#include <sys/system_properties.h>
static_assert(PROP_VALUE_MAX == ardun::kPropertyValueSize);
#else
extern "C" {
// bionic's own names, reserved as they are.
int __system_property_get(const char *name, char *value);  // NOLINT(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
int __system_property_set(const char *name, const char *value);  // NOLINT(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
}
#endif

namespace ardun::property_backend {

int get(const char *key, char *value, const char *fallback) {
    const int length = __system_property_get(key, value);
    if (length > 0) return length;
    const size_t copied = fallback != nullptr ? ::strnlen(fallback, kPropertyValueSize - 1) : 0;
    if (copied > 0) std::memcpy(value, fallback, copied);
    value[copied] = '\0';
    return static_cast<int>(copied);
}

int set(const char *key, const char *value) { return __system_property_set(key, value != nullptr ? value : ""); }

}  // namespace ardun::property_backend
