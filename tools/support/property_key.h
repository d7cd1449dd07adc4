// What the property service takes: the host programs and the property
// stand-in judge keys and values by this one rule, so that a description
// cannot name a property the stand-in would refuse (a key with a "/" would
// name a file outside its store).
#pragma once

#include <cstddef>
#include <cstring>

namespace support {

inline constexpr size_t kPropertyKeyMax = 255;    // bytes, NUL excluded
inline constexpr size_t kPropertyValueMax = 91;   // bytes, NUL excluded

// A key is not empty, does not start with ".", holds no "/" and is at most
// kPropertyKeyMax bytes.
inline bool valid_property_key(const char *key) {
    if (key == nullptr || *key == '\0' || *key == '.') return false;
    return std::strchr(key, '/') == nullptr && std::strlen(key) <= kPropertyKeyMax;
}

}  // namespace support
