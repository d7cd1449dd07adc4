/*
 * A host with its own parameter lists for the frequency-cap setters, as C
 * or as C++. It compiles only with ARDUN_HOST_DECLARES_FREQ_CAPS defined
 * before the header.
 */
#include "ardun_drv.h"

#ifdef __cplusplus
extern "C" int set_gpufreq_max(int mhz);
extern "C" int set_cpufreq_max(int khz);
#else
int set_gpufreq_max(int mhz);
int set_cpufreq_max(int khz);
#endif

int cap_frequencies(void);

int cap_frequencies(void) { return set_gpufreq_max(600) + set_cpufreq_max(1804800); }
