// The real library: loaded once, at the first call from any thread, and
// the addresses of its calls and data objects.
#pragma once

#include "ardun_drv.h"

namespace record {

struct Real {
#define ARDUN_CALL(result, name, parameters, arguments, exclusive) decltype(&::name) name;
#define ARDUN_VARIADIC_CALL(result, name, parameters, exclusive) decltype(&::name) name;
#define ARDUN_HOST_DECLARED_CALL(name, exclusive) void *name;
#include "calls.def"
};

// Loads the real library and opens the recording on the first call; later
// calls only look at a flag. Never fails: a library that cannot be loaded
// leaves null addresses (see missing()).
const Real &real();

// What a wrapper does when the real library has no such call (or none
// could be loaded): its result is the usual failure, errno is ENOSYS, and
// the first such call says so on the Android log.
void missing(const char *name);

}  // namespace record
