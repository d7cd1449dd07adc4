// The display requests as the host makes them, each of which reaches the
// platform once: platform_set_dfps_mode alternating "low" and "normal" (one
// rate call of the display library each) against the display library's
// call alone, and platform_set_lcd_mode alternating "movie" and "still"
// (one property read and one write) against property_get and property_set
// alone. The stand-ins keep their journals and properties on a tmpfs of the
// bench's own; Android-log records are dropped while it stands.
#include <android/log.h>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "ardun_drv.h"
#include "bench_fixture.h"
#include "support/tree.h"

namespace qdutils {
__attribute__((visibility("default"))) int configureDynRefreshRate(unsigned int op, unsigned int rate);
}
extern "C" int property_get(const char *key, char *value, const char *default_value);
extern "C" int property_set(const char *key, const char *value);

namespace {

class DisplayFixture {
public:
    DisplayFixture() : run_("/run") {
        if (!run_.ok()) return;
        support::make_tree(AT_FDCWD, "/run/standin");
        support::make_tree(AT_FDCWD, "/run/properties");
        ::setenv("ARDUN_STANDIN_DIR", "/run/standin", 1);
        ::setenv("ARDUN_PROPERTY_DIR", "/run/properties", 1);
        __android_log_set_logger([](const __android_logger_data *, const char *) {});
        range_ = {48, 60};
        s_dfps_info = &range_;
        s_dfps_feature = 1;
    }
    ~DisplayFixture() {
        s_dfps_feature = 0;
        s_dfps_info = nullptr;
        __android_log_set_logger(__android_log_stderr_logger);
    }
    bool ok() const { return run_.ok(); }

private:
    bench::Tmpfs run_;
    dfps_info range_{};
};

void BM_platform_set_dfps_mode(benchmark::State &state) {
    DisplayFixture fixture;
    if (!fixture.ok()) return state.SkipWithError("cannot mount a tmpfs over /run");
    bool low = false;
    for (auto _ : state) benchmark::DoNotOptimize(platform_set_dfps_mode((low = !low) ? "low" : "normal"));
}
BENCHMARK(BM_platform_set_dfps_mode);

void BM_platform_set_dfps_mode_baseline(benchmark::State &state) {
    DisplayFixture fixture;
    if (!fixture.ok()) return state.SkipWithError("cannot mount a tmpfs over /run");
    bool low = false;
    for (auto _ : state) benchmark::DoNotOptimize(qdutils::configureDynRefreshRate(2, (low = !low) ? 48 : 60));
}
BENCHMARK(BM_platform_set_dfps_mode_baseline);

void BM_platform_set_lcd_mode(benchmark::State &state) {
    DisplayFixture fixture;
    if (!fixture.ok()) return state.SkipWithError("cannot mount a tmpfs over /run");
    bool movie = false;
    for (auto _ : state) benchmark::DoNotOptimize(platform_set_lcd_mode((movie = !movie) ? "movie" : "still"));
}
BENCHMARK(BM_platform_set_lcd_mode);

void BM_platform_set_lcd_mode_baseline(benchmark::State &state) {
    DisplayFixture fixture;
    if (!fixture.ok()) return state.SkipWithError("cannot mount a tmpfs over /run");
    bool movie = false;
    for (auto _ : state) {
        char value[92] = {};
        property_get("persist.sys.display_cabc", value, "1");
        benchmark::DoNotOptimize(property_set("persist.sys.display_cabc", (movie = !movie) ? "3" : "2"));
    }
}
BENCHMARK(BM_platform_set_lcd_mode_baseline);

}  // namespace
