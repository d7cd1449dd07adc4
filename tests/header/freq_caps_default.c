/* A host that takes the header's declarations of the frequency-cap setters. */
#include "ardun_drv.h"

int cap_frequencies(void);

int cap_frequencies(void) { return set_gpufreq_max() + set_cpufreq_max(); }
