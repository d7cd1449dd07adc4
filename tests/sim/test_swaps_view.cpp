// The swap areas a simulated phone sees: the machine's /proc/swaps without
// the lines that name one of the phone's own devices while the phone does
// not hold it as swap (another phone's area of the same name).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "interpose.h"
#include "sandbox.h"
#include "swaps_view.h"

namespace {

// The line /proc/swaps starts with; the filter has to keep it even when no area is left below it.
const std::string kHeader = "Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority\n";

// Takes the place of names_idle_device, so that the filter's cases do not depend on the machine's
// devices.
bool names_other_phones_zram0(const std::string &name) { return name == "/dev/block/zram0"; }

// One text of /proc/swaps and what must remain of it; `what` names the case in a failure.
struct FilterCase {
    const char *what;
    std::string swaps;
    std::string seen;
};

// The name has to match as a whole, so zram00 stays where zram0 goes, and the first line stays
// even if it begins with a dropped name.
TEST(SwapsView, DropsOnlyTheLinesOfAnotherPhonesDevices) {
    const std::string zram0 = "/dev/block/zram0                        partition\t262140\t\t0\t\t0\n";
    const std::string zram1 = "/dev/block/zram1                        partition\t262140\t\t0\t\t1\n";
    const std::string host = "/dev/sda2                               partition\t1048572\t\t0\t\t-2\n";
    const FilterCase cases[] = {
        {"nothing", "", ""},
        {"the header alone", kHeader, kHeader},
        {"the header, whatever it names", "/dev/block/zram0 header\n", "/dev/block/zram0 header\n"},
        {"another's zram0 among others", kHeader + host + zram0 + zram1, kHeader + host + zram1},
        {"a last line without its newline", kHeader + zram1 + zram0.substr(0, zram0.size() - 1), kHeader + zram1},
        {"a name that only begins like it", std::string(kHeader).append("/dev/block/zram00 partition\t1\t0\t0\n"),
         std::string(kHeader).append("/dev/block/zram00 partition\t1\t0\t0\n")},
    };
    for (const FilterCase &c : cases) {
        EXPECT_EQ(sim::swaps_view::filtered(c.swaps, names_other_phones_zram0), c.seen) << c.what;
    }
}

// A false answer keeps the line in the view, so whatever is not a block device must give false:
// here a regular file, a missing path and a character device.
TEST(SwapsView, NoDeviceAndNoBlockDeviceAreNeverAnothers) {
    sandbox::run([] {
        const std::string file = sandbox::scratch() + "/regular";
        sandbox::write_file(file, "");
        EXPECT_FALSE(sim::swaps_view::names_idle_device(file));
        EXPECT_FALSE(sim::swaps_view::names_idle_device(sandbox::scratch() + "/missing"));
        EXPECT_FALSE(sim::swaps_view::names_idle_device("/dev/null"));
    });
}

// Armed, an open of /proc/swaps reads the view, whole, and nothing else does.
TEST(SwapsView, OpeningProcSwapsReadsTheView) {
    sandbox::run([] {
        ASSERT_TRUE(sim::interpose::arm({}));
        // The comparison below holds only if the machine's swap areas stay the same between this
        // read and the next.
        const auto machine = sandbox::read_file("/proc/swaps");
        ASSERT_TRUE(machine.has_value());
        const int fd = ::open("/proc/swaps", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        std::string seen;
        char chunk[4096];
        // Reads may come back short, so the loop goes on until one returns 0 or fails.
        for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) seen.append(chunk, static_cast<size_t>(n));
        EXPECT_EQ(seen, sim::swaps_view::filtered(*machine, sim::swaps_view::names_idle_device));
        // The descriptor that carries the view must keep the flag the opener asked for.
        EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
        // Seeking to the end must give the view's length, which a pipe could not do.
        EXPECT_EQ(::lseek(fd, 0, SEEK_END), static_cast<off_t>(seen.size()));
        ::close(fd);
    });
}

}  // namespace
