// The recording side of the weak setters' C wrappers (freq_caps.c).
#include <cerrno>
#include <cstring>

#include "data_objects.h"
#include "host_declared.h"
#include "real.h"
#include "recording.h"

extern "C" void *ardun_record_host_declared_enter(const char *name) {
    const record::Real &real = record::real();
    // Every name but "set_gpufreq_max" gets the cpufreq setter, so a further host-declared call
    // needs its own case here.
    void *address = std::strcmp(name, "set_gpufreq_max") == 0 ? real.set_gpufreq_max : real.set_cpufreq_max;
    if (address == nullptr) {
        record::missing(name);
        return nullptr;
    }
    // Comes after the null check: a missing setter copies nothing and leaves no ">" line without
    // its "<".
    record::copy_in();
    if (record::recording()) {
        record::Event enter('>', name);
        enter.line().text("\thost-declared");
        enter.write();
    }
    return address;
}

extern "C" void ardun_record_host_declared_leave(const char *name, int result) {
    // Saved before copy_out() and the writing, which may change errno, and put back last so the
    // host sees the setter's own value.
    const int error = errno;
    record::copy_out();
    if (record::recording()) {
        record::Event leave('<', name);
        leave.line().literal("\tresult=");
        leave.line().number(result);
        leave.line().literal("\terrno=");
        leave.line().number(error);
        leave.line().text("\thost-declared");
        leave.write();
    }
    errno = error;
}
