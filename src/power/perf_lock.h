// The bridge to the vendor performance library (named by the property
// "ro.vendor.extension_library"), which raises or caps the number of online
// big cores (CPUs 4 to 7). The process holds one lock handle; every request
// hands the previous one over and keeps the one it gets back.
#pragma once

namespace ardun {

// True once the vendor library is loaded with both entry points.
bool perf_lock_library_loaded();

// Loads the vendor library and resolves perf_lock_acq and perf_lock_rel, or
// leaves everything unloaded (and tries again on the next call).
void perf_lock_load_library();

// At least n / at most n online big cores for duration ms (0: until
// replaced). -1 without a library or when it refused (handle 0), else 0.
int perf_lock_min_cpus(int duration, int n);
int perf_lock_max_cpus(int duration, int n);

}  // namespace ardun
