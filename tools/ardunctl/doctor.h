// ardunctl doctor and ardunctl capture: what the machine offers the
// library, as a report or as a device description for the simulator. Both
// are read-only and call no function of the library.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "doctor_identity.h"

namespace ardunctl {

// Doctor's own arguments, written after it.
struct DoctorOptions {
    bool failing = false;         // --failing: only what fails, and the summary
    identity::Identity as = identity::this_process();  // --as-host PID, --as UID[:GID[,GROUP...]]
};

// words: what follows "doctor". as_user: the global --as-user, which means
// --as UID. False with a one-line message on a usage error.
bool parse_doctor_arguments(const std::vector<std::string> &words, std::optional<unsigned> as_user,
                            DoctorOptions &options, std::string &error);

// One line per entry, grouped by subsystem, and a summary; or one JSON
// object with a "checks" array. 0 when every required entry and every
// "one of" group serves the functions that use it, 1 when something fails.
int doctor(const std::string &library, bool json, const DoctorOptions &options, std::FILE *out);
int doctor(const std::string &library, bool json, std::FILE *out);

// Writes the machine as a device description (sim/default.device's format)
// to file; a line (or a JSON object) about it goes to out. 0, or 1 when
// file cannot be written.
int capture(const std::string &library, std::FILE *file, const std::string &name, bool json, std::FILE *out);

}  // namespace ardunctl
