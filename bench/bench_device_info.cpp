// The cpufreq list readers and the battery estimate against a raw
// open/read/close of the same files (tmpfs over /sys/devices/system/cpu and
// /sys/class in the driver's private mount namespace). Android-log records go
// to a logger that drops them, so the numbers are the library's own.
#include <android/log.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "ardun_drv.h"
#include "support/descriptor.h"
#include "support/whole_file.h"

namespace {

// Each benchmark builds a DeviceFixture on its stack before the timed loop, so mounting and laying
// files are not measured, and its destructor removes the mounts before the next benchmark starts.
// Google Benchmark may call a function several times to settle its iteration count, and the
// fixture is then rebuilt on every call. Library calls and their raw_read baselines run over the
// same laid files, so the gap between a pair is parsing, allocation and other library work.
constexpr const char *kFrequencies = "/sys/devices/system/cpu/cpufreq/policy0/scaling_available_frequencies";
constexpr const char *kGovernors = "/sys/devices/system/cpu/cpufreq/policy0/scaling_available_governors";
constexpr const char *kCapacity = "/sys/class/power_supply/bms/capacity";
constexpr const char *kDesign = "/sys/class/power_supply/bms/charge_full_design";

// The paths passed here are absolute, so AT_FDCWD has no effect on where the file lands.
bool put(const char *path, const std::string &text) {
    return support::write_file(AT_FDCWD, path, text);
}

// A phone's policy: 16 frequencies, 6 governors, a battery at 57%. Records are
// dropped while it stands; the host's default logger comes back after.
class DeviceFixture {
public:
    DeviceFixture() {
        // Mounting comes before the mkdir calls because a new tmpfs is empty and hides what lay
        // beneath. The directories are then made one level at a time, since mkdir does not create
        // parents.
        cpu_ = ::mount("tmpfs", "/sys/devices/system/cpu", "tmpfs", 0, "mode=0755") == 0;
        klass_ = ::mount("tmpfs", "/sys/class", "tmpfs", 0, "mode=0755") == 0;
        __android_log_set_logger([](const __android_logger_data *, const char *) {});
        ::mkdir("/sys/devices/system/cpu/cpufreq", 0755);
        ::mkdir("/sys/devices/system/cpu/cpufreq/policy0", 0755);
        ::mkdir("/sys/class/power_supply", 0755);
        ::mkdir("/sys/class/power_supply/bms", 0755);
        std::string frequencies;
        for (int khz = 300000; khz <= 1800000; khz += 100000) frequencies += std::to_string(khz) + " ";
        // The && chain stops at the first failure, so no file is written unless both mounts stand.
        // The frequency text runs "300000 400000 ... 1800000 \n", with a space after the last
        // number too.
        laid_ = cpu_ && klass_ && put(kFrequencies, frequencies + "\n") &&
                put(kGovernors, "interactive conservative ondemand userspace powersave performance \n") &&
                put(kCapacity, "57\n") && put(kDesign, "4000000\n");
    }
    ~DeviceFixture() {
        __android_log_set_logger(__android_log_stderr_logger);
        // The two flags are tested separately, so a half-built fixture undoes only the mount it
        // made. MNT_DETACH lets the unmount go through even if a file there is still open.
        if (klass_) ::umount2("/sys/class", MNT_DETACH);
        if (cpu_) ::umount2("/sys/devices/system/cpu", MNT_DETACH);
    }
    // A copy would unmount the same directories a second time.
    DeviceFixture(const DeviceFixture &) = delete;
    DeviceFixture &operator=(const DeviceFixture &) = delete;
    bool ok() const { return laid_; }

private:
    bool cpu_ = false;
    bool klass_ = false;
    bool laid_ = false;
};

void raw_read(const char *path) {
    char buffer[2048];
    const support::Descriptor fd(::open(path, O_RDONLY | O_CLOEXEC));
    // One read is enough: the longest file, the frequency list, is 7 * 7 + 9 * 8 + 1 = 122 bytes.
    benchmark::DoNotOptimize(::read(fd.get(), buffer, sizeof buffer - 1));
}

void BM_get_available_frequencies(benchmark::State &state) {
    DeviceFixture device;
    if (!device.ok()) return state.SkipWithError("cannot lay the cpufreq and battery files");
    for (auto _ : state) {
        int *values = nullptr;
        benchmark::DoNotOptimize(get_available_frequencies(&values, kFrequencies));
        // The caller owns the array, so freeing it is part of the measured cost.
        std::free(values);
    }
}
BENCHMARK(BM_get_available_frequencies);

void BM_get_available_frequencies_baseline(benchmark::State &state) {
    DeviceFixture device;
    if (!device.ok()) return state.SkipWithError("cannot lay the cpufreq and battery files");
    for (auto _ : state) raw_read(kFrequencies);
}
BENCHMARK(BM_get_available_frequencies_baseline);

void BM_get_available_governors(benchmark::State &state) {
    DeviceFixture device;
    if (!device.ok()) return state.SkipWithError("cannot lay the cpufreq and battery files");
    for (auto _ : state) {
        char **names = nullptr;
        const int count = get_available_governors(&names, kGovernors);
        // The bound is inclusive, so names[count] is freed as well: a count of 6 frees indices 0
        // to 6. A negative count skips the loop.
        for (int i = 0; i <= count; ++i) std::free(names[i]);
        std::free(names);
    }
}
BENCHMARK(BM_get_available_governors);

void BM_get_available_governors_baseline(benchmark::State &state) {
    DeviceFixture device;
    if (!device.ok()) return state.SkipWithError("cannot lay the cpufreq and battery files");
    for (auto _ : state) raw_read(kGovernors);
}
BENCHMARK(BM_get_available_governors_baseline);

void BM_get_current_battery_uAh(benchmark::State &state) {
    DeviceFixture device;
    if (!device.ok()) return state.SkipWithError("cannot lay the cpufreq and battery files");
    // The call takes no path, so it reaches the fixture's files only because the tmpfs covers the
    // fixed system directories.
    for (auto _ : state) benchmark::DoNotOptimize(get_current_battery_uAh());
}
BENCHMARK(BM_get_current_battery_uAh);

void BM_get_current_battery_uAh_baseline(benchmark::State &state) {
    DeviceFixture device;
    if (!device.ok()) return state.SkipWithError("cannot lay the cpufreq and battery files");
    for (auto _ : state) {
        // Two files are read per iteration, so this baseline pays for two opens and two closes.
        raw_read(kCapacity);
        raw_read(kDesign);
    }
}
BENCHMARK(BM_get_current_battery_uAh_baseline);

}  // namespace
