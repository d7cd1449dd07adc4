/*
 * libardun_drv: device driver library for MSM-family phones.
 *
 * The whole exported surface of libardun_drv.so. Every function has C
 * linkage, runs synchronously on the caller's thread and returns; no
 * exception ever leaves the library. The data objects are storage that the
 * host fills (and, for s_dfps_info, that start-up fills).
 */
#ifndef ARDUN_DRV_H
#define ARDUN_DRV_H

#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#if defined(ARDUN_DRV_BUILDING)
#define ARDUN_API __attribute__((visibility("default")))
#else
#define ARDUN_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Refresh-rate range of the panel, minimum first. */
typedef struct dfps_info {
    uint32_t min_fps;
    uint32_t max_fps;
} dfps_info;

/* ---- Data objects ---------------------------------------------------- */
ARDUN_API extern char gModel[92];            /* device model, NUL-terminated */
ARDUN_API extern int64_t gTotalMemoryKB;
ARDUN_API extern void *gARPowerParams;
ARDUN_API extern void *gARMemoryParams;
ARDUN_API extern unsigned char has_accuracy_battery_counter;
ARDUN_API extern dfps_info *s_dfps_info;      /* null until start-up finds a range */
ARDUN_API extern unsigned char s_dfps_feature; /* nonzero enables refresh-rate control */

/* ---- Kernel log -------------------------------------------------------- */
ARDUN_API void klogging(int level, const char *tag, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));

/* ---- Vendor devices ---------------------------------------------------- */
ARDUN_API int wsevent_device_init(void);
ARDUN_API int wsevent_device_open(int flags);
ARDUN_API int memsw_state_device_init(void);

/* ---- Wsevents log ------------------------------------------------------ */
ARDUN_API int wsevent_log_buf_write(int prio, const char *tag, const char *msg);
ARDUN_API int wsevent_log_buf_print(int prio, const char *tag, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));

/* ---- Memory-pressure events -------------------------------------------- */
ARDUN_API int memsw_state_event_init(int64_t *mem_threshold, int64_t *swap_threshold);
ARDUN_API int memsw_state_get_threshold(int64_t *mem_threshold, int64_t *swap_threshold);
ARDUN_API int memsw_state_set_threshold(int64_t *mem_threshold, int64_t *swap_threshold);
ARDUN_API int memsw_state_update_threshold(int fd, int64_t *mem_threshold);
ARDUN_API int poll_memsw_state_event(int fd, void *event); /* event: 40 bytes */

/* ---- zram sizing ------------------------------------------------------- */
ARDUN_API int supported_zram_devices(void);
ARDUN_API int zram_try_config_devices(int size_mb, int count);

/* ---- Swap areas -------------------------------------------------------- */
ARDUN_API int zram_swap_activate(const char *path);
ARDUN_API int zram_swap_deactivate(const char *path);

/* ---- VM swap tuning ---------------------------------------------------- */
ARDUN_API int zram_swap_set_global_swappiness(int swappiness);
ARDUN_API int zram_swap_extra_sysctl(int swappiness);

/* ---- Control groups ---------------------------------------------------- */
ARDUN_API int cgroup_supported(void);
ARDUN_API int cgroup_freezer_supported(void);
ARDUN_API int cgroup_try_mount_cgroup(void);
ARDUN_API int cgroup_try_mount_cgroup_freezer(void);
ARDUN_API int cgroup_basic_freezer_config(void);
ARDUN_API int cgroup_basic_config(void); /* 1 on success */

/* ---- Power state and built-in modes ------------------------------------ */
ARDUN_API int init_device_powerstate(void);
ARDUN_API int platform_set_cpu_powermode(const char *mode);
ARDUN_API int set_cpu_powermode_exp(const char *mode);
ARDUN_API int profile_bsp_support(void);
ARDUN_API int action_before_set_profile(void);
ARDUN_API int action_after_set_profile(void);

/* ---- Custom profiles --------------------------------------------------- */
ARDUN_API int platform_set_cpu_custprofile(const char *name);
ARDUN_API int set_cpu_with_userprofile(const char *path);
ARDUN_API const char *get_cpu_param_path(const char *name);

/* ---- Big-core auto-adjust ---------------------------------------------- */
ARDUN_API int platform_autosave_handle(int duration, int *states, int count);
ARDUN_API int cpu_autosave_handle(int duration, int *states, int count);

/* ---- Refresh rate ------------------------------------------------------ */
ARDUN_API void init_device_dfps_state(dfps_info **range);
ARDUN_API void configure_dfps_enable(bool enable);
ARDUN_API void configure_dfps_rate(unsigned int rate);
ARDUN_API int platform_set_dfps_mode(const char *mode);

/* ---- CABC -------------------------------------------------------------- */
ARDUN_API int platform_set_lcd_mode(const char *mode);

/* ---- Device information ------------------------------------------------ */
/* Arrays are the caller's: free each governor text, then the array. */
ARDUN_API int get_available_frequencies(int **values, const char *path);
ARDUN_API int get_available_governors(char ***names, const char *path);
ARDUN_API int set_gpufreq_max(void); /* weak; reports "not implemented" */
ARDUN_API int set_cpufreq_max(void); /* weak; reports "not implemented" */
ARDUN_API int get_current_battery_uAh(void);

#ifdef __cplusplus
}
#endif

#endif /* ARDUN_DRV_H */
