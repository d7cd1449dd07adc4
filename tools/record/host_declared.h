/*
 * What the weak setters' C wrappers (freq_caps.c) ask of the recording
 * library. C, because a host calls them through its own declarations: C
 * functions carry no type signature for a sanitizer to hold a call to.
 */
#ifndef ARDUN_RECORD_HOST_DECLARED_H
#define ARDUN_RECORD_HOST_DECLARED_H

#ifdef __cplusplus
extern "C" {
#endif

/* Copies the data objects in and records ">"; returns the real setter, or
 * null (errno ENOSYS) when the real library has none. */
void *ardun_record_host_declared_enter(const char *name);
/* Copies the data objects out and records "<" with result and errno. */
void ardun_record_host_declared_leave(const char *name, int result);

#ifdef __cplusplus
}
#endif

#endif
