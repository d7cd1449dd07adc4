#include "power/perf_lock.h"

#include <dlfcn.h>

#include <cstdint>

#include "frame/log.h"
#include "frame/properties.h"

namespace ardun {
namespace {

using AcquireFn = int (*)(int handle, int duration, int *list, int count);
using ReleaseFn = int (*)(int handle);

// Shared by custom profiles and the big-core adjustment, which the host runs
// one at a time; never released.
constinit void *g_library = nullptr;
constinit AcquireFn g_acquire = nullptr;
constinit ReleaseFn g_release = nullptr;
constinit int g_lock_handle = 0;

// The vendor library's two request families.
constexpr uint32_t kMinCpusBase = 0x700;  // + n
constexpr uint32_t kMinCpusZero = 0x788;
constexpr uint32_t kMaxCpusBase = 0x8FF;  // - n

// A profile line may carry any number: the words wrap as 32-bit values do.
int min_cpus_word(int n) {
    return n == 0 ? static_cast<int>(kMinCpusZero) : static_cast<int>(kMinCpusBase + static_cast<uint32_t>(n));
}

int max_cpus_word(int n) { return static_cast<int>(kMaxCpusBase - static_cast<uint32_t>(n)); }

// Judged by the loader's error report, not by the address; a stale report
// is cleared first.
template <class Fn>
bool resolve(const char *name, Fn *entry) {
    ::dlerror();
    *entry = reinterpret_cast<Fn>(::dlsym(g_library, name));
    return ::dlerror() == nullptr;
}

void unload() {
    g_acquire = nullptr;
    g_release = nullptr;
    if (g_library != nullptr) ::dlclose(g_library);
    g_library = nullptr;
}

int acquire(int duration, int word) {
    if (g_acquire == nullptr) return -1;
    int list[1] = {word};
    g_lock_handle = g_acquire(g_lock_handle, duration, list, 1);
    return g_lock_handle == 0 ? -1 : 0;
}

}  // namespace

bool perf_lock_library_loaded() { return g_library != nullptr; }

void perf_lock_load_library() {
    PropertyValue name;
    read_property("ro.vendor.extension_library", name, nullptr);
    if (name[0] == '\0') {
        log::error("no vendor lib support");
        return;
    }
    g_library = ::dlopen(name, RTLD_NOW);
    if (g_library == nullptr) return;
    if (!resolve("perf_lock_acq", &g_acquire) || !resolve("perf_lock_rel", &g_release)) unload();
}

int perf_lock_min_cpus(int duration, int n) { return acquire(duration, min_cpus_word(n)); }

int perf_lock_max_cpus(int duration, int n) { return acquire(duration, max_cpus_word(n)); }

}  // namespace ardun
