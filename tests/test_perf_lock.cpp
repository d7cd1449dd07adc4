// The bridge to the vendor performance library: loading it through
// "ro.vendor.extension_library", the request words and the one lock handle
// that every request hands over and replaces.
#include <android/log.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ardun_drv.h"
#include "power_fixture.h"
#include "sandbox.h"

namespace {

using namespace power_fixture;
using Record = sandbox::AndroidRecord;

// The exact record expected when the property names no library; tests compare priority, tag and
// text together.
const Record kNoVendorLib{ANDROID_LOG_ERROR, "ardun_drv", "no vendor lib support"};

// Sets up the files and the property first, then starts the log capture, so that what a test reads
// from the log comes from the calls it makes afterwards.
void lay_out(const std::string &library) {
    lay_out_with_vendor_library(library);
    sandbox::capture_android_log();
}

// One core-count request through a profile line (duration 0).
int request_cores(const std::string &line) {
    // The profile is rewritten for each request, so one call carries one line such as
    // "2>min_cpus". The result is that of set_cpu_with_userprofile, which the tests below expect
    // to be 0 even when no library could be used.
    const std::string path = sandbox::scratch() + "/profile";
    sandbox::write_file(path, line + "\n");
    return set_cpu_with_userprofile(path.c_str());
}

// RTLD_NOLOAD yields a handle only if the library is already in the process, so asking does not
// load it. A successful dlopen still adds a reference, which the dlclose gives back; otherwise the
// check itself would keep the library resident.
bool loaded(const std::string &library) {
    void *handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr) ::dlclose(handle);
    return handle != nullptr;
}

// A library file under scratch() that the property names, so a test can
// put another build in its place between calls.
std::string replaceable_library(const char *build) {
    // The path is the same whatever the build. With a null build nothing is copied and the path is
    // merely returned, which gives a property that names a missing file.
    const std::string path = sandbox::scratch() + "/libvendor.so";
    if (build != nullptr) std::filesystem::copy_file(build, path, std::filesystem::copy_options::overwrite_existing);
    return path;
}

TEST(PerfLock, RequestWordsOfBothFamilies) {
    sandbox::run([] {
        lay_out(ARDUN_PERF_PATH);
        request_cores("0>min_cpus");
        request_cores("2>min_cpus");
        request_cores("4>max_cpus");
        request_cores("0>max_cpus");
        // The journal entries read as handle passed in, duration, request word, handle returned. A
        // minimum of n gives 1792 + n, so 2 gives 1794, except that 0 gives 1928. A maximum of n
        // gives 2303 - n, so 4 gives 2299 and 0 gives 2303. The handle returned by one request is
        // the one passed to the next: 0, 1, 2, 3.
        EXPECT_EQ(perf_journal(), (std::vector<std::string>{acquire(0, 0, 1928, 1), acquire(1, 0, 1792 + 2, 2),
                                                            acquire(2, 0, 2303 - 4, 3), acquire(3, 0, 2303, 4)}));
        // Beside the library request, the count is written to the file as well; the last accepted
        // value of each kind remains.
        EXPECT_EQ(sandbox::read_file(kMinCpus), "2");
        EXPECT_EQ(sandbox::read_file(kMaxCpus), "0");
    });
}

TEST(PerfLock, ProfilesAndTheAdjustmentShareTheHandle) {
    sandbox::run([] {
        lay_out(ARDUN_PERF_PATH);
        // Puts cores 4 to 7 online at the same frequency, so the adjustment below starts from a
        // known state.
        for (int cpu = 4; cpu <= 7; ++cpu) {
            sandbox::write_file(online_file(cpu), "1");
            sandbox::write_file(frequency_file(cpu), "300000");
        }
        request_cores("3>max_cpus");
        int states[8] = {};
        cpu_autosave_handle(40, states, 8);
        // The adjustment passes in handle 1, which the profile request obtained, so both paths use
        // one stored handle. Its first argument, 40, arrives as the duration, where profile lines
        // send 0; the word 1795 is 1792 + 3.
        EXPECT_EQ(perf_journal(), (std::vector<std::string>{acquire(0, 0, 2300, 1), acquire(1, 40, 1795, 2)}));
    });
}

TEST(PerfLock, RefusedRequestLeavesHandleZero) {
    sandbox::run([] {
        lay_out(ARDUN_PERF_REFUSING_PATH);
        request_cores("1>min_cpus");
        request_cores("1>max_cpus");
        // A returned 0 is stored like any other handle, so the second request again passes 0.
        EXPECT_EQ(perf_journal(), (std::vector<std::string>{acquire(0, 0, 1793, 0), acquire(0, 0, 2302, 0)}));
        // The refused minimum of 1 was not written; the file keeps its earlier 4.
        EXPECT_EQ(sandbox::read_file(kMinCpus), "4");
        // A refusal is no reason to unload: the library stays resident for later requests.
        EXPECT_TRUE(loaded(ARDUN_PERF_REFUSING_PATH));
    });
}

TEST(PerfLock, NegativeHandleIsKeptAndHandedBack) {
    sandbox::run([] {
        lay_out(ARDUN_PERF_NEGATIVE_PATH);
        request_cores("1>min_cpus");
        request_cores("3>max_cpus");
        request_cores("2>min_cpus");
        // Negative results are not treated as failures. Each is stored and handed over next, so -1
        // and then -2 appear as the handles passed in.
        EXPECT_EQ(perf_journal(), (std::vector<std::string>{acquire(0, 0, 1793, -1), acquire(-1, 0, 2300, -2),
                                                            acquire(-2, 0, 1794, -3)}));
    });
}

TEST(PerfLock, LibraryWithoutReleaseIsUnloadedAndTriedAgain) {
    sandbox::run([] {
        const std::string library = replaceable_library(ARDUN_PERF_NO_RELEASE_PATH);
        lay_out(library);
        EXPECT_EQ(request_cores("1>min_cpus"), 0);
        // The missing release function makes the load fail as a whole, and the library must be
        // closed again. Were it still resident, the next dlopen of this path could return the old
        // build instead of the replacement.
        EXPECT_FALSE(loaded(library));
        EXPECT_TRUE(perf_journal().empty());
        EXPECT_EQ(sandbox::read_file(kMinCpus), "4");
        replaceable_library(ARDUN_PERF_PATH);
        EXPECT_EQ(request_cores("1>min_cpus"), 0);
        // The second attempt loads the complete build and starts from handle 0, since the first
        // made no request.
        EXPECT_EQ(perf_journal(), std::vector<std::string>{acquire(0, 0, 1793, 1)});
        EXPECT_EQ(sandbox::read_file(kMinCpus), "1");
    });
}

TEST(PerfLock, UnloadableLibraryIsQuietAndTriedAgain) {
    sandbox::run([] {
        const std::string library = replaceable_library(nullptr);
        lay_out(library);
        EXPECT_EQ(request_cores("1>min_cpus"), 0);
        replaceable_library(ARDUN_PERF_PATH);
        EXPECT_EQ(request_cores("2>min_cpus"), 0);
        EXPECT_EQ(perf_journal(), std::vector<std::string>{acquire(0, 0, 1794, 1)});
        // The property is set here, so the message about missing support must not appear; a
        // library that fails to load is passed over without it.
        for (const Record &record : sandbox::android_log()) EXPECT_NE(record, kNoVendorLib);
    });
}

TEST(PerfLock, NoPropertyIsReportedOnEveryAttempt) {
    sandbox::run([] {
        lay_out("");
        EXPECT_EQ(request_cores("1>min_cpus"), 0);
        const std::vector<Record> records = sandbox::android_log();
        ASSERT_FALSE(records.empty());
        // The ASSERT above guards front(), which must not be called on an empty vector.
        EXPECT_EQ(records.front(), kNoVendorLib);  // loaded before the first line is read
        const std::string path = sandbox::scratch() + "/nothing";
        // A profile that holds no request still triggers the load attempt, which is why the
        // message is expected again.
        sandbox::write_file(path, "# no core counts\n");
        EXPECT_EQ(set_cpu_with_userprofile(path.c_str()), 0);
        // Exactly one record: the ones read earlier are no longer in the list, so this one belongs
        // to the second call.
        EXPECT_EQ(sandbox::android_log(), std::vector<Record>{kNoVendorLib});
        EXPECT_TRUE(perf_journal().empty());
        EXPECT_EQ(sandbox::read_file(kMinCpus), "4");
    });
}

TEST(PerfLock, LoadedLibraryIsNotLoadedAgain) {
    sandbox::run([] {
        const std::string library = replaceable_library(ARDUN_PERF_PATH);
        lay_out(library);
        request_cores("1>min_cpus");
        // A different build in its place is not picked up: the handle stays.
        std::filesystem::remove(library);
        request_cores("2>min_cpus");
        // Handle 1 is passed on and 2 comes back, so the second request reached the library
        // already in memory although its file was deleted.
        EXPECT_EQ(perf_journal(), (std::vector<std::string>{acquire(0, 0, 1793, 1), acquire(1, 0, 1794, 2)}));
    });
}

}  // namespace
