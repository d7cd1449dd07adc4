// How the property calls are reached. A build picks one back-end: the
// platform's property library (libcutils' property_get/property_set) or, for
// builds without it, bionic's __system_property_get/__system_property_set.
#pragma once

namespace ardun::property_backend {

// Copies the value of key (or fallback, when unset) into value, which holds
// 92 bytes, and returns its length.
int get(const char *key, char *value, const char *fallback);
int set(const char *key, const char *value);

}  // namespace ardun::property_backend
