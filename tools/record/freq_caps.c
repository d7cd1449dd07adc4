/*
 * The two weak setters. Their parameter lists are the host's own (the
 * header lets a host declare them), so each wrapper takes every argument
 * register of the calling convention and passes each on unchanged; the
 * recording says only that the arguments were the host's, and takes the
 * result register as an int.
 */
#define ARDUN_HOST_DECLARES_FREQ_CAPS
#include <stddef.h>

#include "ardun_drv.h"
#include "host_declared.h"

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

typedef int (*Setter)(ARDUN_REGISTER_PARAMETERS);

#define ARDUN_HOST_DECLARED_CALL(name, exclusive)                                   \
    ARDUN_API __attribute__((weak)) int name(ARDUN_REGISTER_PARAMETERS) {           \
        Setter real = (Setter)ardun_record_host_declared_enter(#name);              \
        int result = -1;                                                            \
        if (real == NULL) return result;                                            \
        result = real(ARDUN_REGISTER_ARGUMENTS);                                    \
        ardun_record_host_declared_leave(#name, result);                            \
        return result;                                                              \
    }
#include "calls.def"
