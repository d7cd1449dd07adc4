// Frequency caps are not implemented on this platform. The definitions are
// weak so that a board-specific one linked into the library takes their place;
// they read no argument, so the host's declaration decides the parameters.
#include "ardun_drv.h"
#include "frame/log.h"

namespace ardun {
namespace {

int gpu_frequency_cap() {
    log::error("common drv: set_gpufreq_max -> not implemented");
    return 0;
}

int cpu_frequency_cap() {
    log::error("common drv: set_cpufreq_max -> not implemented");
    return 0;
}

}  // namespace
}  // namespace ardun

extern "C" ARDUN_API __attribute__((weak)) int set_gpufreq_max(void) { return ardun::gpu_frequency_cap(); }
extern "C" ARDUN_API __attribute__((weak)) int set_cpufreq_max(void) { return ardun::cpu_frequency_cap(); }
