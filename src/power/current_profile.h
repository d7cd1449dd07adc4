// The name of the power profile this process applied last, and the place
// custom profile files live.
#pragma once

namespace ardun {

// The property that keeps the applied profile's name across restarts.
inline constexpr char kPowerProfileProperty[] = "persist.sys.oxbow.power_profile";

// Custom profile files are looked up here; the trailing slash is part of it.
inline constexpr char kProfileDirectory[] = "/data/system/tqd/";

// The longest name the record holds (92 bytes with the NUL).
inline constexpr unsigned kProfileNameMax = 91;

// The record's text; empty until start-up loads it.
const char *current_power_profile();

// Clears the whole record, then copies name (at most kProfileNameMax
// characters) to its start.
void save_current_power_profile(const char *name);

// Start-up: the record becomes the value of kPowerProfileProperty, "middle"
// when unset.
void load_current_power_profile();

}  // namespace ardun
