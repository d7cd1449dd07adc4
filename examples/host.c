/*
 * A host of libardun_drv, as a memory and power service uses it: load the
 * library, fill its data objects, run the start-up calls, size zram and
 * switch swap on, arm the memory-pressure thresholds and wait for events,
 * then apply a power mode and a CABC hint when asked. Every result is
 * checked the way include/ardun_drv.h describes it.
 *
 * Plain C: nothing but the header, dlopen and dlsym.
 *
 *   host [options]
 *     --library PATH      the library (default libardun_drv.so)
 *     --load local|global dlopen it RTLD_LOCAL (default) or RTLD_GLOBAL
 *     --model TEXT        the device model for gModel
 *     --dfps-feature 0|1  refresh-rate control (default 1)
 *     --zram-mb N         total zram size in MiB (default 256)
 *     --zram-devices N    zram devices to use (default 1)
 *     --mem-threshold N   memsw_state memory threshold (default 1024)
 *     --swap-threshold N  memsw_state swap threshold (default 256)
 *     --polls N           at most N event polls of up to 5 s (default 3)
 *     --power-mode MODE   "high", "middle" or "low"
 *     --cabc HINT         content hint: "ui", "still" or "movie"
 *     --help              this list
 *
 * Exit status: 0 when every step succeeded, 1 when one failed, 2 for a
 * usage error.
 */
#include <dlfcn.h>
#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "ardun_drv.h"

/* The calls this host makes, typed by the header's own declarations. */
struct driver {
    void *handle;
    char *gModel; /* 92 bytes */
    unsigned char *s_dfps_feature;
    dfps_info **s_dfps_info;
    __typeof__(init_device_powerstate) *init_device_powerstate;
    __typeof__(wsevent_device_init) *wsevent_device_init;
    __typeof__(memsw_state_device_init) *memsw_state_device_init;
    __typeof__(supported_zram_devices) *supported_zram_devices;
    __typeof__(zram_try_config_devices) *zram_try_config_devices;
    __typeof__(zram_swap_activate) *zram_swap_activate;
    __typeof__(memsw_state_event_init) *memsw_state_event_init;
    __typeof__(poll_memsw_state_event) *poll_memsw_state_event;
    __typeof__(platform_set_cpu_powermode) *platform_set_cpu_powermode;
    __typeof__(platform_set_lcd_mode) *platform_set_lcd_mode;
};

struct options {
    const char *library;
    int load_flags;
    const char *model;
    int dfps_feature;
    int zram_mb;
    int zram_devices;
    int64_t mem_threshold;
    int64_t swap_threshold;
    int polls;
    const char *power_mode;
    const char *cabc_hint;
};

enum { kEventSize = 40, kModelSize = 92 };

/* Looks name up; 0, or -1 after saying which symbol is missing. */
static int resolve(void *handle, const char *name, void *slot, size_t size) {
    void *address;
    dlerror();
    address = dlsym(handle, name);
    if (address == NULL) {
        const char *why = dlerror();
        fprintf(stderr, "host: %s: %s\n", name, why != NULL ? why : "null");
        return -1;
    }
    memcpy(slot, &address, size);
    return 0;
}

/* Each member is named after the symbol it holds. */
#define RESOLVE(drv, symbol) resolve((drv)->handle, #symbol, &(drv)->symbol, sizeof (drv)->symbol)

/* Every symbol is looked up before the first call. */
static int load_driver(struct driver *drv, const char *library, int load_flags) {
    int missing = 0;
    drv->handle = dlopen(library, RTLD_NOW | load_flags);
    if (drv->handle == NULL) {
        fprintf(stderr, "host: %s\n", dlerror());
        return -1;
    }
    missing |= RESOLVE(drv, gModel);
    missing |= RESOLVE(drv, s_dfps_feature);
    missing |= RESOLVE(drv, s_dfps_info);
    missing |= RESOLVE(drv, init_device_powerstate);
    missing |= RESOLVE(drv, wsevent_device_init);
    missing |= RESOLVE(drv, memsw_state_device_init);
    missing |= RESOLVE(drv, supported_zram_devices);
    missing |= RESOLVE(drv, zram_try_config_devices);
    missing |= RESOLVE(drv, zram_swap_activate);
    missing |= RESOLVE(drv, memsw_state_event_init);
    missing |= RESOLVE(drv, poll_memsw_state_event);
    missing |= RESOLVE(drv, platform_set_cpu_powermode);
    missing |= RESOLVE(drv, platform_set_lcd_mode);
    return missing != 0 ? -1 : 0;
}

/* The host owns these objects; the library reads them. */
static void fill_data_objects(const struct driver *drv, const struct options *opt) {
    snprintf(drv->gModel, kModelSize, "%s", opt->model);
    *drv->s_dfps_feature = opt->dfps_feature != 0;
    printf("gModel = \"%s\", s_dfps_feature = %d\n", drv->gModel, *drv->s_dfps_feature);
}

/* A discovery result: 0 found, -2 no such device (the feature is off), -1 failed. */
static const char *discovery_meaning(int result) {
    if (result == 0) return "found";
    if (result == -2) return "no device, the feature is off";
    return "failed, see the kernel log";
}

/* Start-up; 0, or -1 when a step failed. *has_memsw tells whether the
 * pressure device exists. */
static int start_up(const struct driver *drv, int *has_memsw) {
    int failed = 0;
    const int power = drv->init_device_powerstate(); /* always 0 */
    const int wsevents = drv->wsevent_device_init();
    const int memsw = drv->memsw_state_device_init();
    printf("init_device_powerstate() = %d\n", power);
    if (*drv->s_dfps_info != NULL) {
        printf("panel refresh rate: %u to %u fps\n", (*drv->s_dfps_info)->min_fps, (*drv->s_dfps_info)->max_fps);
    } else {
        printf("panel refresh rate: fixed\n");
    }
    printf("wsevent_device_init() = %d: %s\n", wsevents, discovery_meaning(wsevents));
    printf("memsw_state_device_init() = %d: %s\n", memsw, discovery_meaning(memsw));
    failed |= wsevents == -1 || memsw == -1;
    *has_memsw = memsw != -2;
    return failed ? -1 : 0;
}

/* zram sizing, then swap on each device used. */
static int start_swap(const struct driver *drv, const struct options *opt) {
    const int present = drv->supported_zram_devices();
    int used = opt->zram_devices < present ? opt->zram_devices : present;
    int failed = 0;
    int result;
    int i;
    printf("supported_zram_devices() = %d\n", present);
    if (present == 0) return 0; /* no zram on this device: nothing to do */
    result = drv->zram_try_config_devices(opt->zram_mb, used);
    printf("zram_try_config_devices(%d, %d) = %d\n", opt->zram_mb, used, result);
    if (result != 0) return -1;
    for (i = 0; i < used; ++i) {
        char path[32];
        snprintf(path, sizeof path, "/dev/block/zram%d", i);
        result = drv->zram_swap_activate(path);
        printf("zram_swap_activate(\"%s\") = %d\n", path, result);
        failed |= result != 0;
    }
    return failed ? -1 : 0;
}

/* The record's layout is the driver's; shown as five 64-bit words. */
static void show_event(const unsigned char event[kEventSize]) {
    int64_t words[kEventSize / 8];
    memcpy(words, event, sizeof words);
    printf("memsw_state event: %lld %lld %lld %lld %lld\n", (long long)words[0], (long long)words[1],
           (long long)words[2], (long long)words[3], (long long)words[4]);
}

/* Arms both thresholds and polls until the first event, at most opt->polls
 * times. 0, or -1 when arming or a poll failed. */
static int watch_memory_pressure(const struct driver *drv, const struct options *opt) {
    int64_t mem = opt->mem_threshold;
    int64_t swap = opt->swap_threshold;
    unsigned char event[kEventSize];
    int result = 0;
    int poll;
    const int fd = drv->memsw_state_event_init(&mem, &swap);
    printf("memsw_state_event_init(%lld, %lld) = %s\n", (long long)mem, (long long)swap,
           fd >= 0 ? "a descriptor" : "-1");
    if (fd < 0) return -1;
    for (poll = 1; poll <= opt->polls; ++poll) {
        result = drv->poll_memsw_state_event(fd, event);
        printf("poll %d: poll_memsw_state_event() = %d\n", poll, result);
        if (result != 0) break; /* 1: an event; -1: a failure that would repeat */
    }
    if (result == 1) show_event(event);
    if (result == 0) printf("no event in %d polls\n", opt->polls);
    close(fd); /* the descriptor is the host's */
    return result < 0 ? -1 : 0;
}

/* The power mode and the CABC hint, each only when asked for. */
static int apply_requests(const struct driver *drv, const struct options *opt) {
    int failed = 0;
    if (opt->power_mode != NULL) {
        const int result = drv->platform_set_cpu_powermode(opt->power_mode);
        printf("platform_set_cpu_powermode(\"%s\") = %d\n", opt->power_mode, result);
        failed |= result != 0;
    }
    if (opt->cabc_hint != NULL) {
        printf("platform_set_lcd_mode(\"%s\") = %d\n", opt->cabc_hint, drv->platform_set_lcd_mode(opt->cabc_hint));
    }
    return failed ? -1 : 0;
}

static int number(const char *text, long long low, long long high, long long *value) {
    char *end;
    *value = strtoll(text, &end, 10);
    return *end == '\0' && end != text && *value >= low && *value <= high ? 0 : -1;
}

/* 0 to run, 1 for --help, -1 for a usage error. */
static int parse_options(int argc, char **argv, struct options *opt) {
    static const struct option kLong[] = {
        {"library", required_argument, NULL, 'l'},        {"model", required_argument, NULL, 'm'},
        {"dfps-feature", required_argument, NULL, 'f'},   {"zram-mb", required_argument, NULL, 'z'},
        {"zram-devices", required_argument, NULL, 'n'},   {"mem-threshold", required_argument, NULL, 'M'},
        {"swap-threshold", required_argument, NULL, 'S'}, {"polls", required_argument, NULL, 'p'},
        {"power-mode", required_argument, NULL, 'P'},     {"cabc", required_argument, NULL, 'c'},
        {"load", required_argument, NULL, 'L'},           {"help", no_argument, NULL, 'h'},
        {NULL, 0, NULL, 0},
    };
    int c;
    while ((c = getopt_long(argc, argv, "", kLong, NULL)) != -1) {
        long long value = 0;
        int bad = 0;
        switch (c) {
            case 'l': opt->library = optarg; break;
            case 'L':
                bad = strcmp(optarg, "local") != 0 && strcmp(optarg, "global") != 0;
                opt->load_flags = strcmp(optarg, "global") == 0 ? RTLD_GLOBAL : RTLD_LOCAL;
                break;
            case 'm': opt->model = optarg; bad = strlen(optarg) >= kModelSize; break;
            case 'f': bad = number(optarg, 0, 1, &value); opt->dfps_feature = (int)value; break;
            case 'z': bad = number(optarg, 0, 1 << 20, &value); opt->zram_mb = (int)value; break;
            case 'n': bad = number(optarg, 0, 16, &value); opt->zram_devices = (int)value; break;
            case 'M': bad = number(optarg, 0, INT64_MAX, &value); opt->mem_threshold = value; break;
            case 'S': bad = number(optarg, 0, INT64_MAX, &value); opt->swap_threshold = value; break;
            case 'p': bad = number(optarg, 1, 100, &value); opt->polls = (int)value; break;
            case 'P': opt->power_mode = optarg; break;
            case 'c': opt->cabc_hint = optarg; break;
            case 'h': return 1;
            default: return -1;
        }
        if (bad) {
            fprintf(stderr, "host: bad value '%s'\n", optarg);
            return -1;
        }
    }
    return optind == argc ? 0 : -1;
}

int main(int argc, char **argv) {
    struct options opt = {"libardun_drv.so", RTLD_LOCAL, "", 1, 256, 1, 1024, 256, 3, NULL, NULL};
    struct driver drv;
    int has_memsw = 0;
    int failed = 0;
    int parsed;
    memset(&drv, 0, sizeof drv);
    parsed = parse_options(argc, argv, &opt);
    if (parsed != 0) {
        fprintf(parsed > 0 ? stdout : stderr,
                "usage: host [--library PATH] [--load local|global] [--model TEXT] [--dfps-feature 0|1]\n"
                "            [--zram-mb N] [--zram-devices N] [--mem-threshold N] [--swap-threshold N] [--polls N]\n"
                "            [--power-mode MODE] [--cabc HINT]\n");
        return parsed > 0 ? 0 : 2;
    }
    if (load_driver(&drv, opt.library, opt.load_flags) != 0) return 1;
    fill_data_objects(&drv, &opt);
    failed |= start_up(&drv, &has_memsw) != 0;
    failed |= start_swap(&drv, &opt) != 0;
    if (has_memsw) failed |= watch_memory_pressure(&drv, &opt) != 0;
    failed |= apply_requests(&drv, &opt) != 0;
    printf("%s\n", failed ? "a step failed" : "every step succeeded");
    return failed ? 1 : 0;
}
