// System properties and service requests to init.
#pragma once
#include <cstddef>

#include "frame/log.h"

namespace ardun {

// The platform's largest property value, NUL included.
inline constexpr size_t kPropertyValueSize = 92;
using PropertyValue = char[kPropertyValueSize];

// Zeroes value, then reads key into it; an unset or unreadable key leaves
// fallback (cut to fit) in the buffer. A null fallback reads as the empty text.
void read_property(const char *key, PropertyValue &value, const char *fallback);

// Sets key to value. Like every property write of the library, the result is
// not examined.
void write_property(const char *key, const char *value);

// Request sizes of the companion service "tqd_init".
inline constexpr size_t kSwapRequestSize = 32;
inline constexpr size_t kPowerRequestSize = 92;

// Formats "tqd_init:..." into a zeroed buffer of `capacity` bytes (at most 92),
// cutting what does not fit, sets "ctl.start" to it and returns 0.
int request_service(size_t capacity, const char *fmt, ...) ARDUN_PRINTF(2);

// True when the calling process runs with real user id 0.
bool caller_is_privileged();

}  // namespace ardun
