// The two frequency-cap setters: placeholders that only say so.
#include <android/log.h>
#include <gtest/gtest.h>

#include <vector>

#include "ardun_drv.h"
#include "sandbox.h"

namespace {

// Both logs are captured before either setter runs, so the empty kernel log shows that they report
// through the Android log alone.
TEST(FrequencyCaps, SettersReportNotImplementedAndSucceed) {
    sandbox::run([] {
        sandbox::capture_android_log();
        sandbox::capture_kernel_log();
        EXPECT_EQ(set_gpufreq_max(), 0);
        EXPECT_EQ(set_cpufreq_max(), 0);
        const std::vector<sandbox::AndroidRecord> expected = {
            {ANDROID_LOG_ERROR, "ardun_drv", "common drv: set_gpufreq_max -> not implemented"},
            {ANDROID_LOG_ERROR, "ardun_drv", "common drv: set_cpufreq_max -> not implemented"},
        };
        // Compares the whole log: another priority, a repeated record or the two in reverse order
        // fails too.
        EXPECT_EQ(sandbox::android_log(), expected);
        EXPECT_EQ(sandbox::kernel_log(), "");
    });
}

}  // namespace
