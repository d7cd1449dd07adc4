// The wrappers of the table's plain calls. Each is defined with C linkage
// beside the header's declaration of the same name: a parameter list or a
// result that differs from the header is a compile error.
#include "ardun_drv.h"
#include "call.h"
#include "real.h"

#define ARDUN_ARGUMENTS(...) __VA_OPT__(, ) __VA_ARGS__
#define ARDUN_CALL(result, name, parameters, arguments, exclusive)                                        \
    extern "C" ARDUN_API result name parameters {                                                          \
        static constexpr record::Keys kKeys(#name, #arguments);                                            \
        return record::forward(kKeys.list(), record::real().name ARDUN_ARGUMENTS arguments);              \
    }
#include "calls.def"
