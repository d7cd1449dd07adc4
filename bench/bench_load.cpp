// Loading the library as the host does: dlopen with every symbol bound at
// once, the first call, dlclose; against the trivial library of the same
// toolchain and link options. The bench itself links libardun_drv.so, so the
// measured one is a copy of it under another path, which the loader maps
// and relocates afresh on every dlopen; the platform libraries it needs are
// already resident, as they are in the host.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

namespace {

using Call = void (*)(unsigned int);

const std::string &library_copy() {
    static const std::string copy = [] {
        const std::filesystem::path dir = std::filesystem::path(ARDUN_BENCH_DIR) / "load";
        std::error_code error;
        std::filesystem::create_directories(dir, error);
        const std::filesystem::path path = dir / "libardun_drv-copy.so";
        std::filesystem::copy_file(ARDUN_LIBRARY_PATH, path, std::filesystem::copy_options::overwrite_existing, error);
        return error ? std::string() : path.string();
    }();
    return copy;
}

void load_and_call(benchmark::State &state, const std::string &path, const char *symbol) {
    if (path.empty()) return state.SkipWithError("no copy of the library");
    for (auto _ : state) {
        void *handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) return state.SkipWithError(::dlerror());
        const auto call = reinterpret_cast<Call>(::dlsym(handle, symbol));
        if (call == nullptr) return state.SkipWithError("no entry point");
        call(0);
        ::dlclose(handle);
    }
}

void BM_load_library(benchmark::State &state) { load_and_call(state, library_copy(), "configure_dfps_rate"); }
BENCHMARK(BM_load_library);

void BM_load_library_baseline(benchmark::State &state) {
    load_and_call(state, ARDUN_TRIVIAL_LIBRARY_PATH, "trivial_call");
}
BENCHMARK(BM_load_library_baseline);

}  // namespace
