// The two weak setters. Their parameter lists are the host's own (the
// header lets a host declare them), so the wrapper takes every argument
// register of the calling convention and passes each on unchanged; it
// records no argument, only that they were the host's, and the result
// register as an int.
#define ARDUN_HOST_DECLARES_FREQ_CAPS
#include "ardun_drv.h"
#include "recording.h"
#include "data_objects.h"
#include "real.h"

#include <cerrno>

namespace {

#if defined(__x86_64__)
#define ARDUN_REGISTER_PARAMETERS                                                                           \
    long r0, long r1, long r2, long r3, long r4, long r5, double f0, double f1, double f2, double f3, double f4, \
        double f5, double f6, double f7
#define ARDUN_REGISTER_ARGUMENTS r0, r1, r2, r3, r4, r5, f0, f1, f2, f3, f4, f5, f6, f7
#elif defined(__aarch64__)
#define ARDUN_REGISTER_PARAMETERS                                                                           \
    long r0, long r1, long r2, long r3, long r4, long r5, long r6, long r7, double f0, double f1, double f2, \
        double f3, double f4, double f5, double f6, double f7
#define ARDUN_REGISTER_ARGUMENTS r0, r1, r2, r3, r4, r5, r6, r7, f0, f1, f2, f3, f4, f5, f6, f7
#else
#error "the weak setters' argument registers are not known for this architecture"
#endif

using Setter = int (*)(ARDUN_REGISTER_PARAMETERS);

int forward_registers(const char *name, void *address, ARDUN_REGISTER_PARAMETERS) {
    if (address == nullptr) {
        record::missing(name);
        return -1;
    }
    record::copy_in();
    if (record::recording()) {
        record::Event enter('>', name);
        enter.line().text("\thost-declared");
        enter.write();
    }
    const int result = reinterpret_cast<Setter>(address)(ARDUN_REGISTER_ARGUMENTS);
    const int error = errno;
    record::copy_out();
    if (record::recording()) {
        record::Event leave('<', name);
        leave.line().key("result");
        leave.line().number(result);
        leave.line().key("errno");
        leave.line().number(error);
        leave.line().text("\thost-declared");
        leave.write();
    }
    errno = error;
    return result;
}

}  // namespace

#define ARDUN_HOST_DECLARED_CALL(name, exclusive)                                                          \
    extern "C" ARDUN_API __attribute__((weak)) int name(ARDUN_REGISTER_PARAMETERS) {                    \
        return forward_registers(#name, record::real().name, ARDUN_REGISTER_ARGUMENTS);                 \
    }
#include "calls.def"
