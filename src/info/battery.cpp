// The charge left in the battery, estimated from the battery monitor's state
// of charge and its design capacity.
#include <cstdint>
#include <limits>

#include "ardun_drv.h"
#include "common/node_io.h"
#include "common/text.h"

namespace ardun {
namespace {

constexpr const char *kCapacity = "/sys/class/power_supply/bms/capacity";
constexpr const char *kDesign = "/sys/class/power_supply/bms/charge_full_design";

constexpr node::Messages kBatteryMessages = {
    .channel = node::Channel::kAndroidLog,
    .open_failed = "open sys file %s for read error, %s\n",
};

// One decimal integer from path into *value (left alone when the file holds
// none); false, reported, when the file cannot be opened.
bool read_battery_value(const char *path, int *value) {
    int64_t scanned = *value;
    if (node::read_integer(path, &scanned, kBatteryMessages) == node::ReadResult::kOpenFailed) return false;
    *value = text::saturate_to_int(scanned);
    return true;
}

// Truncation toward zero; values beyond int saturate, as the device's
// conversion instruction does, instead of being undefined.
int truncate_to_int(double product) {
    constexpr double kMax = static_cast<double>(std::numeric_limits<int>::max());
    constexpr double kMin = static_cast<double>(std::numeric_limits<int>::min());
    if (product >= kMax) return std::numeric_limits<int>::max();
    if (product <= kMin) return std::numeric_limits<int>::min();
    return static_cast<int>(product);
}

int charge_left_uah() {
    int capacity = 0;
    int design = 0;
    if (!read_battery_value(kCapacity, &capacity)) return 0;
    if (!read_battery_value(kDesign, &design)) return 0;
    // The quotient first: 29 / 100.0 lies just below 0.29, so 29% of 100 gives 28.
    return truncate_to_int(static_cast<double>(design) * (capacity / 100.0));
}

}  // namespace
}  // namespace ardun

extern "C" ARDUN_API int get_current_battery_uAh(void) { return ardun::charge_left_uah(); }
