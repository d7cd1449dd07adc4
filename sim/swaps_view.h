// The swap areas a simulated phone sees. /proc in the phone is the
// machine's, and so is /proc/swaps, which names each area by the path it
// was switched on by, in whatever mount namespace that was: another
// simulated phone's /dev/block/zram0 reads as this phone's, and the
// library would take its own zram0 for swap already. The phone reads the
// machine's file without the lines that name one of its own block devices
// while it does not hold that device as swap.
#pragma once

#include <string>
#include <string_view>

namespace sim::swaps_view {

// The lines of swaps that are the phone's to see: the header, and every
// line whose name is_foreign() does not claim for another.
std::string filtered(std::string_view swaps, bool (*is_foreign)(const std::string &name));

// True when name is a block device here that nothing holds exclusively (a
// swap area is held so): a line naming it is another namespace's area.
bool names_idle_device(const std::string &name);

// A descriptor of the phone's view, opened with flags (O_CLOEXEC kept), for
// an open of /proc/swaps; -1 with errno set when it cannot be made.
int open_view(int flags);

}  // namespace sim::swaps_view
