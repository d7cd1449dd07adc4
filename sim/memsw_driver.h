// The simulated phone's memsw_state driver: the platform stand-in's driver
// model (platform/memsw_state) on the device's node, answering in the
// invocation's process. Its thresholds outlive the invocation in
// drivers/memsw_state ("MEM SWAP"); the levels it sees (memory available,
// swap free, in MiB) come from the description, and every event it raises
// is a line in journal/drivers.
#pragma once

#include "state.h"

namespace sim::memsw_driver {

// Starts the driver when the description has the device, before the root
// changes; false, with error, when it cannot.
bool start(const State &state, const Device &device, std::string &error);

// Keeps the thresholds the invocation left, at its end.
void save();

}  // namespace sim::memsw_driver
