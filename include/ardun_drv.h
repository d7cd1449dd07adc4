/*
 * libardun_drv: device driver library for MSM-family phones.
 *
 * The whole exported surface of libardun_drv.so. Every function has C
 * linkage, runs synchronously on the caller's thread and returns; no
 * exception ever leaves the library, and it starts no thread of its own.
 *
 * Conventions of the comments below:
 * - "Privileged" means the calling process's real user id is 0. That test
 *   decides only who does the work: a privileged caller's work is done by
 *   the library in the caller's process, an unprivileged caller's is handed
 *   to the companion service or refused, as each comment says (the power
 *   modes and their hooks, custom profiles, swappiness). Where it is handed
 *   on, the library sets the property "ctl.start" to "tqd_init:..." and
 *   returns 0 at once: it neither waits for the service nor learns its
 *   result. Everything the library does itself (opens, chown, chmod,
 *   mounts, swapon) the kernel judges by the effective ids and
 *   capabilities, as for any program, and "needs root" below means those:
 *   with real uid 1000 and effective uid 0, device discovery,
 *   zram_swap_extra_sysctl() and the cgroup calls succeed, while
 *   zram_swap_set_global_swappiness() is still handed on; with real uid 0
 *   and effective uid 1000 the library does the work itself and the
 *   kernel refuses its writes.
 * - Log channels: "Android log" is liblog with the tag "ardun_drv" (errors
 *   at ANDROID_LOG_ERROR, progress at ANDROID_LOG_INFO); "kernel log" is
 *   klogging() with the tag "ardun" (level 3 failures, level 6 progress);
 *   "stderr" is the process's standard error. Failure records name the
 *   failing path and carry strerror(errno) where there is one.
 * - errno is part of a result only where a comment says so; otherwise the
 *   reason of a failure is in its log record.
 * - Threads: unless a comment says otherwise, the power, display and
 *   threshold calls share unguarded state; call them from one thread at a
 *   time. Descriptors and allocations the library keeps last until the
 *   process ends; there is no tear-down call.
 * - exec: two descriptors are not close-on-exec, so a host that forks and
 *   execs passes them on: the kernel-log descriptor klogging() keeps (its
 *   number is not published; close descriptors you do not need in the
 *   child) and the one memsw_state_event_init() returns (the host may set
 *   FD_CLOEXEC on it). The wsevents descriptor is close-on-exec,
 *   wsevent_device_open() takes the caller's flags, and the library closes
 *   every other descriptor it opens before it returns.
 * - Pointers are never null unless a comment allows it.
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
/* All are zero (null) when the library is loaded. */

/*
 * The device model, NUL-terminated, written by the host. Read by
 * platform_set_cpu_custprofile(): on the model "QX PANEL 7S" an
 * unprivileged caller applies custom profiles itself.
 */
ARDUN_API extern char gModel[92];

/* Storage for the host's total memory in KiB; the library never reads it. */
ARDUN_API extern int64_t gTotalMemoryKB;

/* A pointer-sized slot for the host's power parameters; never read here. */
ARDUN_API extern void *gARPowerParams;

/* A pointer-sized slot for the host's memory parameters; never read here. */
ARDUN_API extern void *gARMemoryParams;

/* A byte for the host's battery-counter flag; the library never reads it. */
ARDUN_API extern unsigned char has_accuracy_battery_counter;

/*
 * The panel's refresh-rate range: null until init_device_powerstate()
 * finds a panel with a dynamic refresh rate, then a heap range that is
 * never freed (a later start-up may publish a fresh one and keep the old
 * one allocated). The host may read it; platform_set_dfps_mode() does.
 */
ARDUN_API extern dfps_info *s_dfps_info;

/*
 * Written by the host: nonzero enables refresh-rate control. While it is
 * 0, platform_set_dfps_mode() refuses every request. Never written here.
 */
ARDUN_API extern unsigned char s_dfps_feature;

/* ---- Kernel log -------------------------------------------------------- */
/*
 * Writes one record "<level>tag: message" to /dev/kmsg in one write(2):
 * printf formatting, at most 511 bytes (longer text is cut), no newline
 * added. /dev/kmsg is opened on first use (write-only, not close-on-exec)
 * and kept open; while it cannot be opened, records are dropped silently
 * and each call tries again.
 * Safe from any thread; records never interleave; allocates nothing.
 */
ARDUN_API void klogging(int level, const char *tag, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));

/* ---- Vendor devices ---------------------------------------------------- */
/*
 * Finds the wsevents node (/dev/pradix_wsevents or /dev/pradix/wsevents),
 * remembers its path for the process and hands it to user and group 1000
 * with mode 0660 (left alone when already owned by 1000:1000). Returns 0,
 * also when the found node cannot be stat'ed; -1 when /dev cannot be read
 * or chown/chmod fails (an unprivileged caller gets this unless the node
 * is already the system user's); -2 when there is no node. Kernel log.
 */
ARDUN_API int wsevent_device_init(void);

/*
 * Opens the wsevents node with flags (no mode is passed: do not ask for
 * O_CREAT) and returns a descriptor the caller owns, or -1 with open(2)'s
 * errno. The path is found without wsevent_device_init() when needed;
 * with no node it returns -1 and logs "wsevents device not find or no
 * permission." (Android log).
 */
ARDUN_API int wsevent_device_open(int flags);

/*
 * As wsevent_device_init() for the memsw_state node (/dev/pradix_memsw_state
 * or /dev/pradix/memsw_state), with mode 0440. Same results and log.
 */
ARDUN_API int memsw_state_device_init(void);

/* ---- Wsevents log ------------------------------------------------------ */
/*
 * Sends one record to the wsevents device in one writev(2): the low byte
 * of prio, the tag and its NUL (a null tag is sent as ""), the message and
 * its NUL. Returns the bytes written (strlen(tag) + strlen(msg) + 3), a
 * short count as the device gave it, or -1. The first record opens the
 * device, write-only and close-on-exec; if that fails, this and every
 * later record return -1, even once the node appears. errno on -1: with
 * the device open, writev's (EINTR is retried); on the first record that
 * finds no device, the error of the failed look-up or open (ENOENT when
 * there is no node, EISDIR for a directory in its place); on every later
 * record without a device, and for a null msg (nothing is sent), errno is
 * left as it was. Safe from any thread; records never interleave; logs
 * nothing.
 */
ARDUN_API int wsevent_log_buf_write(int prio, const char *tag, const char *msg);

/*
 * Formats fmt into a 1024-byte buffer (cut at 1023 bytes) and sends it as
 * wsevent_log_buf_write() does, with the same results.
 */
ARDUN_API int wsevent_log_buf_print(int prio, const char *tag, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));

/* ---- Memory-pressure events -------------------------------------------- */
/*
 * Thresholds are 64-bit values in the memsw_state driver's unit, passed by
 * address. The library keeps the last memory and swap thresholds the
 * driver accepted; they only gate poll_memsw_state_event(). Every message
 * of this group is on the Android log; "memsw_state device not find or no
 * permission." when there is no node.
 */

/*
 * Opens the memsw_state node read-only and non-blocking, sets the memory
 * and then the swap threshold, and returns the descriptor (the caller owns
 * and closes it; pass it to the update and poll calls; it is not
 * close-on-exec), or -1 when there is no node, the open fails, or either
 * request fails ("set mem threshold failed"; the descriptor is closed, and
 * a memory threshold the driver already took is not undone). The node's
 * 0440 mode admits user and group 1000 after discovery.
 */
ARDUN_API int memsw_state_event_init(int64_t *mem_threshold, int64_t *swap_threshold);

/*
 * Reads both thresholds from the driver through a descriptor of its own.
 * Returns the swap request's result, the memory request's negative result
 * (the swap value is then not read), or -1 when the node is missing or
 * cannot be opened. The kept thresholds do not change.
 */
ARDUN_API int memsw_state_get_threshold(int64_t *mem_threshold, int64_t *swap_threshold);

/*
 * Sets both thresholds through a descriptor of its own; results as for
 * memsw_state_get_threshold(). When the swap request fails, the memory
 * threshold stays set and kept.
 */
ARDUN_API int memsw_state_set_threshold(int64_t *mem_threshold, int64_t *swap_threshold);

/*
 * Sets the memory threshold on fd, a descriptor from memsw_state_event_init(),
 * and returns the request's result (0, or negative). -1 when the node is
 * missing, or when fd is negative: then "open %s failed, %s" carries the
 * errno the caller had on entry. fd stays open.
 */
ARDUN_API int memsw_state_update_threshold(int fd, int64_t *mem_threshold);

/*
 * Waits up to 5000 ms for an event on fd and reads it into the caller's
 * 40-byte record (its layout is the driver's). Returns 1 when a whole
 * record was read; 0 on a time-out (record untouched) or a wake-up without
 * data, EINTR included (record zeroed); -1 at once when both kept
 * thresholds are 0 (fd and record untouched), and on a failed or short
 * read. When thresholds are kept but fd is no open descriptor, a closed
 * number (POLLNVAL) or a negative one such as the -1 of a failed
 * memsw_state_event_init(), the call returns -1 at once with errno EBADF,
 * the record zeroed and "poll memsw_state event error: Bad file
 * descriptor", rather than 0 for ever (poll(2) would skip a negative fd
 * and wait out the 5000 ms each time). Allocates nothing; may run on a
 * monitoring thread while another thread sets thresholds.
 */
ARDUN_API int poll_memsw_state_event(int fd, void *event); /* event: 40 bytes */

/* ---- zram sizing ------------------------------------------------------- */
/*
 * The number of zram devices in /sys/block: entries named "zram" plus one
 * character (zram0 to zram9). 0 when there is none, or when /sys/block
 * cannot be read (kernel log). Never negative; keeps nothing.
 */
ARDUN_API int supported_zram_devices(void);

/*
 * Spreads size_mb MiB evenly over zram0 .. zram<count-1> (count clamped to
 * the devices present) and writes each byte count to its disksize; a
 * device that already reads the value is left alone. Byte counts are
 * computed in 64 bits, so 2048 MiB and more are exact. Returns 0, also
 * when count <= 0 (nothing touched); the count is tested before the size,
 * so (-5, 0) gives 0. -1 with no zram device, for a negative size_mb with
 * a count above 0 ("invalid zram size %d MiB"), or at the first device
 * that fails (earlier ones keep their size; the kernel refuses a new size
 * on a device in use until it is reset). Kernel log. Writing disksize
 * needs root.
 */
ARDUN_API int zram_try_config_devices(int size_mb, int count);

/* ---- Swap areas -------------------------------------------------------- */
/*
 * Makes the block device at path active swap. 0 when /proc/swaps already
 * lists path (nothing written) or when a fresh swap header (at least 10
 * pages) was written and swapon(2) succeeded, with the priority taken from
 * the path's last character (a digit, else 0). -1 when path is no block
 * device or any step fails. The header is written with O_EXCL, so a
 * mounted or claimed device (swap under another name too) is refused.
 * Kernel log. Needs root. Do not activate one device from two threads.
 */
ARDUN_API int zram_swap_activate(const char *path);

/*
 * Switches swap off on the block device at path: 0, or -1 when path is no
 * block device or swapoff(2) fails (kernel log). Needs root.
 */
ARDUN_API int zram_swap_deactivate(const char *path);

/* ---- VM swap tuning ---------------------------------------------------- */
/*
 * Privileged: writes swappiness to /proc/sys/vm/swappiness; 0, or -1 when
 * the file cannot be opened or the kernel refuses the value (kernel log).
 * Unprivileged: makes the service request "tqd_init:memory swap <n>" and
 * returns 0 without touching the file.
 */
ARDUN_API int zram_swap_set_global_swappiness(int swappiness);

/*
 * Writes 0 to /proc/sys/vm/page-cluster, then swappiness to
 * /proc/sys/vm/swappiness. 0, or -1 at the first failure (page-cluster
 * stays 0). No service request: an unprivileged caller gets -1 at the
 * first open. Kernel log.
 */
ARDUN_API int zram_swap_extra_sysctl(int swappiness);

/* ---- Control groups ---------------------------------------------------- */
/*
 * cgroup v1 under /sys/fs/cgroup. None of these keeps state or checks
 * privileges: the mounts and ownership changes need root and fail without
 * it. A failing step ends the call and earlier steps stay done.
 */

/*
 * 1 when /sys/fs/cgroup/memory and its memory.limit_in_bytes exist, else 0
 * with a reason on the Android log (error, no tag).
 */
ARDUN_API int cgroup_supported(void);

/*
 * 1 when /sys/fs/cgroup/freezer/tasks exists, else 0; logs (Android log,
 * error, no tag) only when the freezer directory itself is missing.
 */
ARDUN_API int cgroup_freezer_supported(void);

/*
 * Mounts a tmpfs at /sys/fs/cgroup (mode 0750, uid 0, gid 1000), makes
 * memory/ in it (0:1000, 0750) and mounts the memory controller there.
 * 0, or -1 at the first failing call (kernel log).
 */
ARDUN_API int cgroup_try_mount_cgroup(void);

/*
 * Makes /sys/fs/cgroup/freezer (0:1000, 0750) in the existing, writable
 * root and mounts the freezer controller there. 0, or -1 at the first
 * failing call, also when the directory already exists (kernel log).
 */
ARDUN_API int cgroup_try_mount_cgroup_freezer(void);

/*
 * Opens /sys/fs/cgroup/freezer/tasks to group 1000 (owner 0:1000, mode
 * 0660). 0, or -1 when chown or chmod fails (kernel log).
 */
ARDUN_API int cgroup_basic_freezer_config(void);

/*
 * Opens /sys/fs/cgroup/memory/tasks to group 1000 (0:1000, 0660) and
 * writes 1 to memory.move_charge_at_immigrate. Returns 1 on success, not
 * 0; -1 on failure (kernel log). Kernels without charge moving refuse the
 * write: -1, with the task list already opened.
 */
ARDUN_API int cgroup_basic_config(void); /* 1 on success */

/* ---- Power state and built-in modes ------------------------------------ */
/*
 * The host's start-up call, once, before the power, refresh-rate and CABC
 * calls and not beside them. Makes /data/system/tqd/ when missing, with
 * mode 0755 less the caller's umask (a umask of 077 gives 0700; a failure
 * shows only when a custom profile cannot be opened), loads the
 * current power profile from "persist.sys.oxbow.power_profile" (default
 * "middle") and the CABC state from "persist.sys.display_cabc" (default
 * "1"; "0" suspends CABC updates), and runs init_device_dfps_state() on
 * s_dfps_info. Always 0.
 */
ARDUN_API int init_device_powerstate(void);

/*
 * Applies the built-in mode "high", "middle" or "low". 0 at once when mode
 * is the current profile (the last one applied in this process, or the one
 * start-up loaded); before start-up it is empty, so "" gives 0 then (and
 * nothing happens) and -1 after it, for every caller. Privileged: -1 for
 * another mode; otherwise the mode's nodes are written as
 * set_cpu_powermode_exp() does, the mode becomes current and
 * "persist.sys.oxbow.power_profile" is set; 0. Unprivileged:
 * the service request "tqd_init:powermode <mode>", 0, and the current
 * profile stays; a mode that is empty, over 72 characters or holds white
 * space or a control character gives -1 and no request. Android log.
 */
ARDUN_API int platform_set_cpu_powermode(const char *mode);

/*
 * Privileged only (else -1 and "set_cpu_powermode_exp: need execute as
 * root"). Writes the five nodes of "high", "middle" or "low" (-1 for any
 * other mode): the big CPUs' frequency caps, interactive min_sample_time,
 * core_ctl max_cpus and min_cpus, the GPU's max_gpuclk, between the two
 * action hooks. Existing nodes only, never created; one that cannot be
 * opened goes to stderr and the Android log and the walk goes on: 0. The
 * current profile and the property are not changed.
 */
ARDUN_API int set_cpu_powermode_exp(const char *mode);

/*
 * The board hook: logs "no power mode support by bsp layer" (Android log,
 * error) and returns 0, meaning the library applies power modes itself.
 */
ARDUN_API int profile_bsp_support(void);

/*
 * Runs just before the mode's nodes are written. Privileged: 0, nothing
 * else. Otherwise logs "action_before_set_profile: need execute as root"
 * (Android log) and returns that log call's result (not 0 when written).
 */
ARDUN_API int action_before_set_profile(void);

/*
 * Runs just after the mode's nodes are written; as
 * action_before_set_profile(), with its own name in the message.
 */
ARDUN_API int action_after_set_profile(void);

/* ---- Custom profiles --------------------------------------------------- */
/*
 * The vendor performance library (named by "ro.vendor.extension_library")
 * serves the core-count lines of a profile and the big-core auto-adjust.
 * Until it has loaded, it is tried again at every applied profile (before
 * the first line, whatever the lines ask) and at every auto-adjust call.
 * With the property unset, each try logs "no vendor lib support" (Android
 * log, error); a named library that does not load, or lacks perf_lock_acq
 * or perf_lock_rel, is tried again at every such call without a record.
 * Meanwhile core-count requests fail quietly. Once loaded it stays loaded.
 */
/*
 * Applies the profile file /data/system/tqd/<name>, again on every call.
 * name must be a plain file name (not empty, no "/", not "." or "..") for
 * every caller, else -1. Unprivileged, unless gModel is "QX PANEL 7S": the
 * service request "tqd_init:powermode custom_profile <name>" and 0 (-1
 * without a request for a name over 57 characters or with white space or a
 * control character). Otherwise: -1 for a name over 91 characters or a
 * file that cannot be opened, or that is no regular file (errno and record
 * as for set_cpu_with_userprofile()); 0 after set_cpu_with_userprofile(),
 * with name as the current profile and "custom" in the power-profile
 * property. On -1 the current profile and the property stay as they were.
 */
ARDUN_API int platform_set_cpu_custprofile(const char *name);

/*
 * Applies the profile file at path, line by line: "value>node" lines that
 * name one of the parameters of get_cpu_param_path(). A node of exactly
 * "max_cpus" or "min_cpus" asks the vendor performance library (loaded as
 * the group's comment says) for at most / at least
 * value online big cores; any other node is an existing file the value is
 * written to (never created; failures on stderr). 0 once the file was read
 * to its end (a read error ends it the same way), -1 when it cannot be
 * opened. No privilege test; the current profile is not changed. Android
 * log. Not beside the autosave calls.
 * Stricter than a plain line reader, so that a hostile file cannot hold or
 * swell the host:
 * - A line holds at most 4095 bytes, its newline not counted. A longer
 *   line is read to its end and skipped whole (no piece of it is applied);
 *   memory stays fixed whatever the file holds. Nothing is allocated.
 * - path must name a regular file (links are followed). A directory, FIFO
 *   or device gives -1 with "open %s for read error, %s" and errno EISDIR
 *   for a directory, EINVAL for the others, as a failed open would;
 *   the vendor library is not loaded then. The open never waits, not even
 *   for a FIFO's writer.
 */
ARDUN_API int set_cpu_with_userprofile(const char *path);

/*
 * The node path of a profile parameter: "min_sample_time", "max_cpus",
 * "min_cpus", "offline_delay_ms", "task_thres" or "max_gpuclk" (exact,
 * case-sensitive); null for any other name. The text is constant and must
 * not be freed. No state, no log; safe from any thread.
 */
ARDUN_API const char *get_cpu_param_path(const char *name);

/* ---- Big-core auto-adjust ---------------------------------------------- */
/*
 * The host's CPU-state report: states holds count entries, of which those
 * at index 4 and later count when they are 1 or 2. With the online big
 * cores (CPUs 4-7), their core_ctl limits and, where it decides, the first
 * online big core's frequency, the call may ask the vendor performance
 * library to lower the minimum or cap the maximum of online big cores for
 * duration (passed on unchanged). Each call first loads the vendor library
 * while it is not loaded (see Custom profiles: a missing property logs "no
 * vendor lib support" at every call). Always 0; unreadable nodes go to
 * stderr. Not beside itself or a custom profile (they share one lock handle).
 */
ARDUN_API int platform_autosave_handle(int duration, int *states, int count);

/* The same operation as platform_autosave_handle(), with the same result. */
ARDUN_API int cpu_autosave_handle(int duration, int *states, int count);

/* ---- Refresh rate ------------------------------------------------------ */
/*
 * Puts refresh-rate control back to off (without a display-library call),
 * reads /sys/class/graphics/fb0/msm_fb_panel_info, logs "dyn_fps_support =
 * %d, min_fps = %d, max_fps = %d" (Android log, info) and, when the panel
 * has a dynamic refresh rate, stores a new heap range through range (never
 * freed). Otherwise, or when the range cannot be allocated, *range stays.
 * init_device_powerstate() calls it on &s_dfps_info.
 */
ARDUN_API void init_device_dfps_state(dfps_info **range);

/*
 * Switches refresh-rate control on or off through the display library,
 * only when that changes its state; off also forgets the rate. Does not
 * look at s_dfps_feature. The library's result is not examined.
 */
ARDUN_API void configure_dfps_enable(bool enable);

/*
 * Sends rate to the display library while control is on and rate differs
 * from the last one sent; ignored (and not remembered) while it is off.
 */
ARDUN_API void configure_dfps_rate(unsigned int rate);

/*
 * The host's refresh-rate request: "off", or "low" / "normal" (control on,
 * then s_dfps_info's min_fps / max_fps). Refused with -1 while
 * s_dfps_feature is 0 ("common drv: platform_set_dfps_mode -> dfps feature
 * disable") or s_dfps_info is null ("... -> platform not support"), both on
 * the Android log. Otherwise 0, also for any other text, which changes
 * nothing. Reads s_dfps_feature and s_dfps_info.
 */
ARDUN_API int platform_set_dfps_mode(const char *mode);

/* ---- CABC -------------------------------------------------------------- */
/*
 * The host's content hint: "ui", "still" or "movie" select the CABC value
 * "1", "2" or "3" (any other text "1"), set in "persist.sys.display_cabc"
 * when it differs from the value the library last saw. When the property
 * was changed by somebody else, a value other than "1" suspends the
 * library (it writes nothing) until the property reads "1" again. Always
 * 0; a refused property write goes unnoticed. Android log, info.
 */
ARDUN_API int platform_set_lcd_mode(const char *mode);

/* ---- Device information ------------------------------------------------ */
/*
 * Reads the first line (at most 2047 bytes) of a cpufreq list file, stores
 * a new array of its numbers through values and returns the number of
 * spaces in the line; the array has that many + 1 elements, zero where no
 * entry is (the kernel's form gives the entries and one trailing 0). The
 * caller frees it with free(). -1, values untouched, when the file cannot
 * be opened or read, or on allocation failure. Android log. No state.
 * A file that arrives in pieces (a FIFO, short reads) is read on until its
 * first newline, its end or 2047 bytes, whichever comes first, so it gives
 * what one read of the whole file would; nothing after the first newline
 * is waited for. The open is a plain blocking one: a FIFO without a writer
 * holds the caller.
 */
ARDUN_API int get_available_frequencies(int **values, const char *path);

/*
 * As get_available_frequencies(), with an array of heap copies of the
 * governor names, null where no entry is. Free each text, then the array.
 * On allocation failure: -1, and nothing is left allocated.
 */
ARDUN_API int get_available_governors(char ***names, const char *path);

/*
 * The frequency-cap setters are weak definitions that read no argument:
 * each logs "common drv: set_gpufreq_max -> not implemented" (or
 * set_cpufreq_max; Android log, error) and returns 0, unless a board's own
 * definition was linked into the library. Their parameter lists are the
 * host's: a host that declares them itself defines
 * ARDUN_HOST_DECLARES_FREQ_CAPS before including this header.
 */
#ifndef ARDUN_HOST_DECLARES_FREQ_CAPS
/* Placeholder for a GPU frequency cap: "not implemented" and 0. */
ARDUN_API int set_gpufreq_max(void);
/* Placeholder for a CPU frequency cap: "not implemented" and 0. */
ARDUN_API int set_cpufreq_max(void);
#endif

/*
 * The charge left in µAh: capacity (percent) of
 * /sys/class/power_supply/bms/capacity times charge_full_design, truncated
 * (29% of 100 gives 28); a number or a product beyond int saturates. 0
 * when a file cannot be opened (Android log); a file without a number
 * counts as 0.
 */
ARDUN_API int get_current_battery_uAh(void);

#ifdef __cplusplus
}
#endif

#endif /* ARDUN_DRV_H */
