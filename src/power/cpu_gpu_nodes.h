// The kernel nodes of the big cluster (CPUs 4 to 7) and the GPU that the
// power modes and custom profiles set.
#pragma once

namespace ardun::cpu_gpu_nodes {

inline constexpr const char *kCpuMaxFreq = "/sys/module/msm_performance/parameters/cpu_max_freq";
inline constexpr const char *kMinSampleTime = "/sys/devices/system/cpu/cpu4/cpufreq/interactive/min_sample_time";
inline constexpr const char *kMaxCpus = "/sys/devices/system/cpu/cpu4/core_ctl/max_cpus";
inline constexpr const char *kMinCpus = "/sys/devices/system/cpu/cpu4/core_ctl/min_cpus";
inline constexpr const char *kOfflineDelayMs = "/sys/devices/system/cpu/cpu4/core_ctl/offline_delay_ms";
inline constexpr const char *kTaskThres = "/sys/devices/system/cpu/cpu4/core_ctl/task_thres";
inline constexpr const char *kMaxGpuClk = "/sys/class/kgsl/kgsl-3d0/max_gpuclk";

}  // namespace ardun::cpu_gpu_nodes
