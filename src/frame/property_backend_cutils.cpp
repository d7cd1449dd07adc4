// Property back-end on the platform's property library (libcutils).
#include "frame/property_backend.h"

extern "C" {
int property_get(const char *key, char *value, const char *default_value);
int property_set(const char *key, const char *value);
}

namespace ardun::property_backend {

int get(const char *key, char *value, const char *fallback) {
    return property_get(key, value, fallback);
}

int set(const char *key, const char *value) { return property_set(key, value); }

}  // namespace ardun::property_backend
