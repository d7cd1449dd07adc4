// The battery estimate from the battery monitor's power-supply files.
#include <android/log.h>
#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>
#include <vector>

#include "ardun_drv.h"
#include "sandbox.h"

namespace {

// Feeds get_current_battery_uAh made-up capacity and design files and checks the number it
// returns, the Android log and standard error. The files sit on a tmpfs mounted over /sys/class
// inside a sandbox. Text that is not a number counts as zero, and results outside int are clamped.
const std::string kBms = "/sys/class/power_supply/bms";
// Must stay below kBms: these strings are initialised in order of definition.
const std::string kCapacity = kBms + "/capacity";
const std::string kDesign = kBms + "/charge_full_design";

const std::string kDirectory = "@dir";  // a directory: opens, but every read fails

struct BatteryCase {
    const char *name;
    std::optional<std::string> capacity;  // file content; none: no file
    std::optional<std::string> design;
    int expected;
    std::optional<std::string> unopened;  // the file named by the one error record
};

TEST(Battery, ChargeLeftIsDesignTimesStateOfCharge) {
    // The division comes first: 29 / 100 * 100 in doubles is 28.999..., truncated to 28. The
    // capacity 4294967346 is 2^32 + 50, so keeping its low 32 bits would give 100, not INT_MAX.
    const std::vector<BatteryCase> cases = {
        {"half of 200", "50\n", "200\n", 100, std::nullopt},
        {"full", "100\n", "3000000\n", 3000000, std::nullopt},
        {"quotient first, then truncated", "29\n", "100\n", 28, std::nullopt},
        {"empty", "0\n", "4000000\n", 0, std::nullopt},
        {"capacity not a number", "full\n", "4000000\n", 0, std::nullopt},
        {"design not a number", "50\n", "\n", 0, std::nullopt},
        {"negative capacity", "-50\n", "200\n", -100, std::nullopt},
        {"beyond int saturates", "200\n", "2147483647\n", INT_MAX, std::nullopt},
        {"below int saturates", "-200\n", "2147483647\n", INT_MIN, std::nullopt},
        {"capacity beyond int read as INT_MAX, not its low 32 bits", "4294967346\n", "200\n", INT_MAX, std::nullopt},
        {"capacity at the int limit", "2147483647", "2147483647", INT_MAX, std::nullopt},
        {"lowest capacity", "-2147483648", "2147483647", INT_MIN, std::nullopt},
        {"lowest design", "100", "-2147483648", INT_MIN, std::nullopt},
        {"empty files", "", "", 0, std::nullopt},
        {"design file that cannot be read", "100", kDirectory, 0, std::nullopt},
        {"no capacity file", std::nullopt, "200\n", 0, kCapacity},
        {"no design file", "50\n", std::nullopt, 0, kDesign},
        {"neither file", std::nullopt, std::nullopt, 0, kCapacity},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sandbox::run([&] {
            sandbox::mount_tmpfs("/sys/class");
            sandbox::make_dirs(kBms);
            if (c.capacity) sandbox::write_file(kCapacity, *c.capacity, 0444);
            // Tested before the content branch, or "@dir" would be written out as file text. An
            // absent design compares unequal and falls through both branches.
            if (c.design == kDirectory) {
                sandbox::make_dirs(kDesign);
            } else if (c.design) {
                sandbox::write_file(kDesign, *c.design, 0444);
            }
            sandbox::capture_android_log();
            sandbox::capture_standard_error();
            EXPECT_EQ(get_current_battery_uAh(), c.expected);
            std::vector<sandbox::AndroidRecord> expected;
            // One record at most: with neither file present just the capacity file is named. A
            // file that opens but cannot be read or parsed gives 0 without a record.
            if (c.unopened) {
                expected.push_back({ANDROID_LOG_ERROR, "ardun_drv",
                                    "open sys file " + *c.unopened + " for read error, No such file or directory\n"});
            }
            EXPECT_EQ(sandbox::android_log(), expected);
            EXPECT_EQ(sandbox::standard_error(), "");
        });
    }
}

}  // namespace
