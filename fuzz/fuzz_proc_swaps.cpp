// zram_swap_activate over a hostile /proc/swaps. The device is a block node
// on a nodev tmpfs, so it exists as a block device but cannot be opened: the
// activation either finds the path listed (0, nothing written) or fails at
// the header (-1). The oracle reads /proc/swaps as fgets would, in pieces of
// at most 254 bytes, and a piece lists the path when its first space stands
// right after the path.
#include <string>
#include <string_view>

#include "ardun_drv.h"
#include "input.h"
#include "jail.h"

namespace {

constexpr const char *kSwaps = "/proc/swaps";
constexpr size_t kPieceMax = 254;
constexpr const char *kDevices[] = {"/dev/block/zram0", "/dev/block/zram1", "/dev/block/zram10"};

bool listed(std::string_view swaps, std::string_view path) {
    while (!swaps.empty()) {
        const size_t newline = swaps.find('\n');
        const size_t length = newline == std::string_view::npos || newline + 1 > kPieceMax ? kPieceMax : newline + 1;
        const std::string_view piece = swaps.substr(0, length);
        swaps = length < swaps.size() ? swaps.substr(length) : std::string_view();
        if (piece.starts_with("Filename")) continue;
        const size_t space = piece.find(' ');
        if (space == path.size() && piece.substr(0, space) == path) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    fuzz::enter(argc, argv);
    fuzz::make_dirs("/dev/block");
    fuzz::mount_tmpfs("/dev/block", /*nodev=*/true);
    for (unsigned minor = 0; minor < std::size(kDevices); ++minor) fuzz::make_block_device(kDevices[minor], 254, minor);
    fuzz::write_file(fuzz::scratch() + "/swaps", "");
    fuzz::bind_file(fuzz::scratch() + "/swaps", kSwaps);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Input in(data, size);
    const char *device = kDevices[in.number<uint8_t>() % std::size(kDevices)];
    const std::string swaps = in.rest();
    fuzz::write_file(kSwaps, swaps);
    const int result = zram_swap_activate(device);
    const int expected = listed(swaps, device) ? 0 : -1;
    if (result != expected) fuzz::fail("activation result", std::to_string(result) + " for " + device);
    return 0;
}
