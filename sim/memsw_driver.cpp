#include "memsw_driver.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstring>

#include "memsw_state_driver.h"
#include "support/number.h"

namespace sim::memsw_driver {
namespace {

namespace driver = memsw_state_driver;

std::string g_thresholds;  // drivers/memsw_state (the root the call sees mirrors the machine)

}  // namespace

bool start(const State &state, const Device &device, std::string &error) {
    const Entry *node = device.find(Entry::Kind::Memsw);
    if (node == nullptr) return true;
    std::string text;  // "MEM SWAP"; none yet (or not two numbers): both 0
    read_text(state.driver("memsw_state"), text);
    const std::vector<std::string> words = words_of(text);
    constexpr support::NumberRange kLevel{INT64_MIN, INT64_MAX};
    int64_t mem = 0, swap = 0;
    if (words.size() != 2 || !support::is_number(words[0], kLevel, mem) || !support::is_number(words[1], kLevel, swap)) {
        mem = swap = 0;
    }
    // The node as the layout made it, its directory found with no link
    // followed; the driver takes it by a name through that directory's
    // descriptor, which stays open for the call. A node taken away with
    // "sim remove", or reached only through a link planted since, serves
    // no driver: the phone has no such device then.
    const size_t slash = node->path.find_last_of('/');
    const std::string name = node->path.substr(slash + 1);
    const int parent = state.open_in_device(node->path.substr(0, slash + 1), O_PATH | O_DIRECTORY);
    struct stat st;
    if (parent < 0 || ::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR) return true;
        error = "memsw_state driver: " + node->path + ": " + std::strerror(errno);
        return false;
    }
    g_thresholds = state.driver("memsw_state");  // kept from here on
    if (!driver::start("/proc/self/fd/" + std::to_string(parent) + "/" + name, driver::Emulation::kInterposed)) {
        error = "memsw_state driver: " + driver::reason();
        return false;
    }
    driver::set_thresholds(mem, swap);
    driver::set_levels(device.memsw_available_mb, device.memsw_swap_free_mb);
    driver::journal_events_to(state.open_journal("drivers"));
    return true;
}

void save() {
    if (g_thresholds.empty()) return;
    const std::string text =
        std::to_string(driver::mem_threshold()) + " " + std::to_string(driver::swap_threshold()) + "\n";
    if (!write_text(g_thresholds, text)) {
        (void)std::fprintf(stderr, "ardunctl: simulator: cannot keep the memsw_state thresholds: %s\n", std::strerror(errno));
    }
}

}  // namespace sim::memsw_driver
