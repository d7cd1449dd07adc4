/*
 * Reads and writes go straight to the back-end the build links, with buffer clearing and
 * termination added here; a service request is formatted text sent through the same property
 * write.
 */
#include "frame/properties.h"

#include <unistd.h>

#include <cstdarg>
#include <cstring>

#include "frame/format.h"
#include "frame/property_backend.h"

namespace ardun {

void read_property(const char *key, PropertyValue &value, const char *fallback) {
    std::memset(value, 0, sizeof value);
    property_backend::get(key, value, fallback);
    // Index 91 is overwritten whatever the back-end stored, so callers can treat value as a C
    // string.
    value[kPropertyValueSize - 1] = '\0';
}

void write_property(const char *key, const char *value) { property_backend::set(key, value); }

int request_service(size_t capacity, const char *fmt, ...) {
    char request[kPropertyValueSize] = {};
    // A capacity of 200 becomes 92, keeping the formatter and the final NUL, then at index 91,
    // inside request.
    if (capacity > sizeof request) capacity = sizeof request;
    va_list args;
    va_start(args, fmt);
    (void)format::vsnprint(request, capacity, fmt, args);  // a request that does not fit is cut
    va_end(args);
    request[capacity - 1] = '\0';
    write_property("ctl.start", request);
    return 0;
}

bool caller_is_privileged() { return ::getuid() == 0; }

}  // namespace ardun
