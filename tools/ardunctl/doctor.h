// ardunctl doctor and ardunctl capture: what the machine offers the
// library, as a report or as a device description for the simulator. Both
// are read-only and call no function of the library.
#pragma once

#include <cstdio>
#include <string>

namespace ardunctl {

// One line per entry, grouped by subsystem, and a summary; or one JSON
// object with a "checks" array. 0 when every required entry and every
// "one of" group is there, 1 when something is missing.
int doctor(const std::string &library, bool json, std::FILE *out);

// Writes the machine as a device description (sim/default.device's format)
// to file; a line (or a JSON object) about it goes to out. 0, or 1 when
// file cannot be written.
int capture(const std::string &library, std::FILE *file, const std::string &name, bool json, std::FILE *out);

}  // namespace ardunctl
