#include "memsw_driver.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "memsw_state_driver.h"

namespace sim::memsw_driver {
namespace {

namespace driver = memsw_state_driver;

std::string g_thresholds;  // drivers/memsw_state (the root the call sees mirrors the machine)

}  // namespace

bool start(const State &state, const Device &device, std::string &error) {
    const Entry *node = device.find(Entry::Kind::Memsw);
    if (node == nullptr) return true;
    g_thresholds = state.driver("memsw_state");
    std::string text;  // "MEM SWAP"; none yet: both 0
    read_text(g_thresholds, text);
    char *end = nullptr;
    const int64_t mem = std::strtoll(text.c_str(), &end, 10);
    const int64_t swap = std::strtoll(end, nullptr, 10);
    if (!driver::start(state.on_host(node->path), driver::Emulation::kInterposed)) {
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
