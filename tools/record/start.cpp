// The first call from any thread loads the real library and decides
// whether this process records; every later call reads one flag.
#include <android/log.h>
#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <pthread.h>

#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "data_objects.h"
#include "real.h"
#include "recording.h"

namespace record {
namespace {

constexpr const char *kLogTag = "ardun_drv_record";
constexpr const char *kRealName = "libardun_drv.real.so";
constexpr size_t kPathCapacity = 4096;

constinit Real g_real{};
constinit std::atomic<bool> g_started{false};
constinit pthread_once_t g_once = PTHREAD_ONCE_INIT;
constinit char g_path[kPathCapacity] = {};
constinit char g_build_id[2 * 64 + 1] = {};

// libardun_drv.real.so in this library's own directory; in a host build
// ARDUN_RECORD_LIBRARY may name another. Nothing else names a library.
bool real_path(char *path, size_t capacity) {
#if !defined(__ANDROID__)
    if (const char *named = std::getenv("ARDUN_RECORD_LIBRARY"); named != nullptr && *named != '\0') {
        const size_t length = std::strlen(named);
        if (length >= capacity) return false;
        std::memcpy(path, named, length + 1);
        return true;
    }
#endif
    Dl_info self{};
    if (dladdr(reinterpret_cast<void *>(&real_path), &self) == 0 || self.dli_fname == nullptr) return false;
    const char *slash = std::strrchr(self.dli_fname, '/');
    const size_t directory = slash != nullptr ? static_cast<size_t>(slash - self.dli_fname) + 1 : 0;
    const size_t name_length = std::strlen(kRealName);
    if (directory + name_length >= capacity) return false;
    std::memcpy(path, self.dli_fname, directory);
    std::memcpy(path + directory, kRealName, name_length + 1);
    return true;
}

struct BuildIdSearch {
    const char *name;
    char *out;
};

void hex(const unsigned char *bytes, size_t length, char *out) {
    constexpr char kDigits[] = "0123456789abcdef";
    for (size_t i = 0; i < length; ++i) {
        out[2 * i] = kDigits[bytes[i] >> 4];
        out[2 * i + 1] = kDigits[bytes[i] & 15];
    }
    out[2 * length] = '\0';
}

int find_build_id(dl_phdr_info *info, size_t, void *data) {
    auto *search = static_cast<BuildIdSearch *>(data);
    if (info->dlpi_name == nullptr || std::strcmp(info->dlpi_name, search->name) != 0) return 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_NOTE) continue;
        // The segment's address in this process: the load bias plus its address in the file.
        const auto *at = std::bit_cast<const unsigned char *>(info->dlpi_addr + segment.p_vaddr);
        const unsigned char *end = at + segment.p_memsz;
        while (at + sizeof(ElfW(Nhdr)) <= end) {
            const auto *note = reinterpret_cast<const ElfW(Nhdr) *>(at);
            const unsigned char *name = at + sizeof(ElfW(Nhdr));
            const unsigned char *desc = name + ((note->n_namesz + 3) & ~3u);
            if (note->n_type == NT_GNU_BUILD_ID && note->n_namesz == 4 && std::memcmp(name, "GNU", 4) == 0 &&
                note->n_descsz <= 64 && desc + note->n_descsz <= end) {
                hex(desc, note->n_descsz, search->out);
                return 1;
            }
            at = desc + ((note->n_descsz + 3) & ~3u);
        }
    }
    return 0;
}

// A "real" library that is this one (a link to it, or ARDUN_RECORD_LIBRARY
// naming it) would have every call forward to itself for ever.
bool is_this_library(void *handle) {
    Dl_info self{};
    Dl_info other{};
    void *probe = dlsym(handle, "get_current_battery_uAh");
    return probe != nullptr && dladdr(reinterpret_cast<void *>(&is_this_library), &self) != 0 &&
           dladdr(probe, &other) != 0 && self.dli_fbase == other.dli_fbase;
}

void resolve(void *handle) {
#define ARDUN_CALL(result, name, parameters, arguments, exclusive) \
    g_real.name = reinterpret_cast<decltype(g_real.name)>(dlsym(handle, #name));
#define ARDUN_VARIADIC_CALL(result, name, parameters, exclusive) \
    g_real.name = reinterpret_cast<decltype(g_real.name)>(dlsym(handle, #name));
#define ARDUN_HOST_DECLARED_CALL(name, exclusive) g_real.name = dlsym(handle, #name);
#include "calls.def"
    bind_data_objects(handle);
}

void start() {
    if (!real_path(g_path, sizeof g_path)) {
        __android_log_print(ANDROID_LOG_ERROR, kLogTag, "cannot name the real library");
        return;
    }
    // Loaded already (directly, before this library): its state is then the
    // earlier user's, which the recording's header says.
    void *earlier = dlopen(g_path, RTLD_NOW | RTLD_NOLOAD);
    void *handle = earlier != nullptr ? earlier : dlopen(g_path, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char *why = dlerror();
        __android_log_print(ANDROID_LOG_ERROR, kLogTag, "cannot load %s: %s", g_path, why != nullptr ? why : "");
        return;
    }
    if (is_this_library(handle)) {
        __android_log_print(ANDROID_LOG_ERROR, kLogTag, "cannot load %s: it is this recording library", g_path);
        return;
    }
    resolve(handle);
    Dl_info where{};
    const char *loaded = g_path;
    if (g_real.get_current_battery_uAh != nullptr &&
        dladdr(reinterpret_cast<void *>(g_real.get_current_battery_uAh), &where) != 0 && where.dli_fname != nullptr) {
        loaded = where.dli_fname;
    }
    BuildIdSearch search{loaded, g_build_id};
    dl_iterate_phdr(find_build_id, &search);
    (void)open_recording(Header{loaded, g_build_id, earlier == nullptr});
}

void start_once() {
    const int saved = errno;
    start();
    g_started.store(true, std::memory_order_release);
    errno = saved;
}

}  // namespace

const Real &real() {
    if (!g_started.load(std::memory_order_acquire)) pthread_once(&g_once, start_once);
    return g_real;
}

void missing(const char *name) {
    // Once: a host that calls on and on must not flood the log.
    static constinit std::atomic<bool> said{false};
    if (!said.exchange(true)) __android_log_print(ANDROID_LOG_ERROR, kLogTag, "the real library has no %s", name);
    errno = ENOSYS;
}

}  // namespace record
