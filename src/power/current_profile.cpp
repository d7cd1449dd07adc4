#include "power/current_profile.h"

#include <cstring>

#include "frame/properties.h"

namespace ardun {
namespace {

// Read by the repeat test of the built-in modes, replaced after a mode or a
// custom profile was applied. The power operations run one at a time (the
// host's contract), so it needs no guard.
constinit PropertyValue g_current_profile = {};

}  // namespace

const char *current_power_profile() { return g_current_profile; }

void save_current_power_profile(const char *name) {
    std::memset(g_current_profile, 0, sizeof g_current_profile);
    std::memcpy(g_current_profile, name, ::strnlen(name, kProfileNameMax));
}

void load_current_power_profile() {
    read_property(kPowerProfileProperty, g_current_profile, "middle");
}

}  // namespace ardun
