// zram_try_config_devices over hostile disksize attributes, sizes and
// counts. The oracle: every device the call reaches keeps its text when the
// decimal start of its first 32 bytes (strtoll's reading) is already the
// per-device byte count; otherwise the count is written in decimal right
// after the bytes read.
#include <fcntl.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ardun_drv.h"
#include "input.h"
#include "jail.h"
#include "support/whole_file.h"

namespace {

constexpr size_t kValueSize = 32;
constexpr unsigned kMostDevices = 4;
// Far more than an attribute an input writes.
constexpr size_t kReadBackLimit = size_t{1} << 20;

std::string device(unsigned index) { return "/sys/block/zram" + std::to_string(index); }
std::string attribute(unsigned index) { return device(index) + "/disksize"; }

// Makes zram0 to zram<count - 1> the devices of /sys/block. An input costs
// only the directories it adds or takes away: the file-system calls of a
// fresh tree each time were most of a run's time.
void lay_out_devices(unsigned count) {
    static unsigned present = 0;
    for (; present < count; ++present) fuzz::make_dirs(device(present));
    for (; present > count; --present) {
        fuzz::remove_file(attribute(present - 1));
        fuzz::remove_directory(device(present - 1));
    }
}

std::string read_back(const std::string &path) {
    std::string text;
    if (!support::read_file(AT_FDCWD, path.c_str(), text, kReadBackLimit)) text.clear();
    return text;
}

std::string after_sizing(const std::string &before, int64_t bytes) {
    const std::string head = before.substr(0, kValueSize);
    if (std::strtoll(head.c_str(), nullptr, 10) == bytes) return before;
    char decimal[32];
    std::snprintf(decimal, sizeof decimal, "%" PRId64, bytes);
    std::string after = before;
    after.replace(head.size(), std::string(decimal).size(), decimal);
    return after;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    fuzz::enter(argc, argv);
    // A tmpfs over all of /sys: paths through the host's sysfs cost a
    // revalidation of each of its entries on every lookup.
    fuzz::mount_tmpfs("/sys");
    fuzz::make_dirs("/sys/block");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Input in(data, size);
    const int size_mb = in.number<int32_t>();
    const int count = in.number<int8_t>();
    const unsigned devices = 1 + in.number<uint8_t>() % kMostDevices;
    lay_out_devices(devices);
    std::vector<std::string> before;
    for (unsigned i = 0; i < devices; ++i) {
        before.push_back(in.text());
        fuzz::write_file(attribute(i), before.back());
    }
    const int result = zram_try_config_devices(size_mb, count);
    const int used = count < static_cast<int>(devices) ? count : static_cast<int>(devices);
    if (used <= 0 || size_mb < 0) {
        for (unsigned i = 0; i < devices; ++i) {
            if (read_back(attribute(i)) != before[i]) fuzz::fail("untouched attribute changed", before[i]);
        }
        return 0;
    }
    if (result != 0) fuzz::fail("sizing failed", std::to_string(result));
    const int64_t bytes = (static_cast<int64_t>(size_mb) << 20) / used;
    for (int i = 0; i < static_cast<int>(devices); ++i) {
        const std::string expected = i < used ? after_sizing(before[i], bytes) : before[i];
        const std::string actual = read_back(attribute(static_cast<unsigned>(i)));
        if (actual != expected) fuzz::fail("attribute", actual + " <> " + expected);
    }
    return 0;
}
