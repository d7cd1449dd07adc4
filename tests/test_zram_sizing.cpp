// zram sizing against device trees laid over /sys/block. Plain files are not
// sysfs: the size is written right after the read, without seeking back, so
// an attribute that read "0\n" ends up holding "0\n" followed by the size.
#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <string>
#include <vector>

#include "ardun_drv.h"
#include "sandbox.h"
#include "watch.h"

namespace {

using sandbox::kinfo;
using sandbox::kerror;

// Both the tree builder and the expected log lines take the path from here, so a message is
// matched against the very file that was laid out.
std::string attribute(int index) { return "/sys/block/zram" + std::to_string(index) + "/disksize"; }

// Special attribute contents.
const std::string kZramFull = "@full";        // /dev/full bound over it: reads zeros, writes fail
const std::string kZramDirectory = "@dir";    // a directory: cannot be opened for writing
const std::string kZramUnreadable = "@mem";   // opens, but every read fails (EIO)
const std::string kZramReadOnly = "@ro";      // a read-only bind: the open for writing fails (EROFS)

// Mounts an empty tmpfs over /sys/block first, so only the given names are visible there. Entries
// come before attributes because a disksize file lives inside its device's directory. An entry
// with no attribute stays a directory without disksize, and opening that path then gives ENOENT.
// Content equal to one of the markers above selects a special setup.
void lay_out_block(const std::vector<std::string> &entries, const std::map<int, std::string> &attributes) {
    sandbox::mount_tmpfs("/sys/block");
    for (const auto &entry : entries) sandbox::make_dirs("/sys/block/" + entry);
    for (const auto &[index, content] : attributes) {
        const std::string path = attribute(index);
        if (content == kZramDirectory) {
            sandbox::make_dirs(path);
        } else if (content == kZramReadOnly) {
            // The value has to be written before the path turns read-only; afterwards this write
            // would fail as well.
            sandbox::write_file(path, "0\n");
            sandbox::make_read_only(path);
        } else if (content == kZramFull || content == kZramUnreadable) {
            // A bind mount needs an existing target, so an empty file is created for it to cover.
            sandbox::write_file(path, "");
            // Offset 0 of /proc/self/mem stands for address 0, which is not mapped, hence the EIO.
            // /dev/full fails writes with ENOSPC, the "No space left on device" of the expected
            // log.
            sandbox::bind_mount(content == kZramFull ? "/dev/full" : "/proc/self/mem", path);
        } else {
            sandbox::write_file(path, content);
        }
    }
}

struct CountCase {
    const char *name;
    std::vector<std::string> entries;
    int expected;
};

// Counting goes by the shape of the name, not by its number: "zram" is too short and "zram10" too
// long, while "zramx" counts. With gaps, zram1 and zram3 still give 2, although sizing later
// addresses devices from index 0 upwards.
TEST(ZramCount, CountsFiveCharacterZramNames) {
    const std::vector<CountCase> cases = {
        {"none", {"vda", "loop0"}, 0},
        {"two", {"zram0", "zram1", "vda"}, 2},
        {"any fifth character", {"zram0", "zramx"}, 2},
        {"not zram, zram10 or zram12", {"zram", "zram10", "zram12", "zram1"}, 1},
        {"gaps count too", {"zram1", "zram3"}, 2},
        {"prefix must be zram", {"Zram0", "zrm00", "xram0"}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sandbox::run([&] {
            // No attributes are laid out, because the count must come from the directory names
            // alone.
            lay_out_block(c.entries, {});
            EXPECT_EQ(supported_zram_devices(), c.expected);
        });
    }
}

TEST(ZramCount, UnreadableBlockDirectoryCountsNone) {
    sandbox::run([] {
        sandbox::mount_tmpfs("/sys");  // no block/ in it
        sandbox::capture_kernel_log();
        // An unreadable directory is a plain count of 0 here, with the error only in the log;
        // configuring turns the same state into -1 below.
        EXPECT_EQ(supported_zram_devices(), 0);
        EXPECT_EQ(sandbox::kernel_log(), kerror("Cannot access /sys/block/ dir for read.\n"));
        EXPECT_EQ(zram_try_config_devices(512, 1), -1);
        EXPECT_EQ(sandbox::kernel_log(), kerror("Cannot access /sys/block/ dir for read.\n") +
                                             kerror("Cannot find zram device support\n"));
    });
}

// One call of zram_try_config_devices: the tree before it, its two arguments, its result, the
// complete log and the attributes afterwards. Maps are keyed by device index. Cases with a
// directory, /dev/full or /proc/self/mem as attribute leave after empty, since those have no
// content worth reading back.
struct SizingCase {
    const char *name;
    std::vector<std::string> entries;
    std::map<int, std::string> before;
    int size_mb;
    int count;
    int result;
    std::string log;
    std::map<int, std::string> after;  // attributes expected to read so afterwards
};

// The second number is the count after it was limited to the devices found: 4 asked of 2 devices
// logs 2. There is no lower limit, so -3 and INT_MIN are logged as they came.
std::string discover(int devices, int count) {
    return kinfo("discover " + std::to_string(devices) + " zram devices, init " + std::to_string(count) + "\n");
}
// Logged only for a device whose size was written; one that already has the wanted size gets no
// line.
std::string config(int index, const std::string &bytes) {
    return kinfo("config " + attribute(index) + " to " + bytes + " success\n");
}

// Each device gets size_mb * 1048576 / count bytes, rounded down, with count already limited. For
// 1000 MiB over 3 devices that is 1048576000 / 3 = 349525333, and one byte is dropped. The product
// needs 64 bits: INT_MAX MiB is 2251799812636672 bytes.
TEST(ZramSizing, SpreadsTheTotalOverTheDevices) {
    // The cases also fix the order of the checks: a count of 0 succeeds even with a negative size,
    // and a negative size is refused only after the discover line. A device is skipped when its
    // attribute equals the share, so "0\n" with size 0 is not written. In the 32-byte case the
    // parsed digits give 268435456; taking in the trailing 7 would give another number and cause a
    // write.
    const std::vector<SizingCase> cases = {
        {"512 MiB over two devices, count clamped", {"zram0", "zram1"}, {{0, "0\n"}, {1, "0\n"}}, 512, 4, 0,
         discover(2, 2) + config(0, "268435456") + config(1, "268435456"),
         {{0, "0\n268435456"}, {1, "0\n268435456"}}},
        {"remainder dropped", {"zram0", "zram1", "zram2"}, {{0, ""}, {1, ""}, {2, ""}}, 1000, 3, 0,
         discover(3, 3) + config(0, "349525333") + config(1, "349525333") + config(2, "349525333"),
         {{0, "349525333"}, {1, "349525333"}, {2, "349525333"}}},
        {"only the first count devices", {"zram0", "zram1", "zram2"}, {{0, ""}, {1, ""}, {2, "0\n"}}, 100, 2, 0,
         discover(3, 2) + config(0, "52428800") + config(1, "52428800"),
         {{0, "52428800"}, {1, "52428800"}, {2, "0\n"}}},
        {"already sized device left alone", {"zram0", "zram1"}, {{0, "268435456\n"}, {1, "0\n"}}, 512, 2, 0,
         discover(2, 2) + config(1, "268435456"), {{0, "268435456\n"}, {1, "0\n268435456"}}},
        {"zero size on unsized devices writes nothing", {"zram0"}, {{0, "0\n"}}, 0, 1, 0, discover(1, 1),
         {{0, "0\n"}}},
        {"2048 MiB and more in 64 bits", {"zram0", "zram1"}, {{0, ""}, {1, ""}}, 4096, 2, 0,
         discover(2, 2) + config(0, "2147483648") + config(1, "2147483648"),
         {{0, "2147483648"}, {1, "2147483648"}}},
        {"largest total", {"zram0"}, {{0, ""}}, INT_MAX, 1, 0, discover(1, 1) + config(0, "2251799812636672"),
         {{0, "2251799812636672"}}},
        {"64-bit attribute compared whole", {"zram0"}, {{0, "4294967296\n"}}, 4096, 1, 0, discover(1, 1),
         {{0, "4294967296\n"}}},
        {"parse stops at the 32 bytes read", {"zram0"}, {{0, "00000000000000000000000268435456" "7"}}, 256, 1,
         0, discover(1, 1), {{0, "00000000000000000000000268435456" "7"}}},
        {"count 0", {"zram0"}, {{0, "0\n"}}, 512, 0, 0, discover(1, 0), {{0, "0\n"}}},
        {"negative count", {"zram0"}, {{0, "0\n"}}, 512, -3, 0, discover(1, -3), {{0, "0\n"}}},
        {"negative size refused", {"zram0", "zram1"}, {{0, "0\n"}, {1, "0\n"}}, -1, 2, -1,
         discover(2, 2) + kerror("invalid zram size -1 MiB\n"), {{0, "0\n"}, {1, "0\n"}}},
        {"the lowest count", {"zram0", "zram1"}, {{0, "0\n"}, {1, "0\n"}}, 512, INT_MIN, 0, discover(2, INT_MIN),
         {{0, "0\n"}, {1, "0\n"}}},
        {"the lowest size", {"zram0", "zram1"}, {{0, "0\n"}, {1, "0\n"}}, INT_MIN, 2, -1,
         discover(2, 2) + kerror("invalid zram size -2147483648 MiB\n"), {{0, "0\n"}, {1, "0\n"}}},
        {"zero size over the highest count", {"zram0", "zram1"}, {{0, "0\n"}, {1, "0\n"}}, 0, INT_MAX, 0,
         discover(2, 2), {{0, "0\n"}, {1, "0\n"}}},
        {"the largest total over the highest count", {"zram0", "zram1"}, {{0, "0\n"}, {1, "0\n"}}, INT_MAX,
         INT_MAX, 0, discover(2, 2) + config(0, "1125899906318336") + config(1, "1125899906318336"),
         {{0, "0\n1125899906318336"}, {1, "0\n1125899906318336"}}},
        {"negative size with count 0 is still nothing to do", {"zram0"}, {{0, "0\n"}}, -1, 0, 0, discover(1, 0),
         {{0, "0\n"}}},
        {"no zram device", {"vda"}, {}, 512, 1, -1, kerror("Cannot find zram device support\n"), {}},
        {"addressed by index: no zram0", {"zram1", "zram2"}, {{1, "0\n"}, {2, "0\n"}}, 512, 2, -1,
         discover(2, 2) + kerror("open " + attribute(0) + " failed, No such file or directory\n"),
         {{1, "0\n"}, {2, "0\n"}}},
        {"first failure ends the run", {"zram0", "zram1", "zram2"}, {{0, ""}, {2, ""}}, 300, 3, -1,
         discover(3, 3) + config(0, "104857600") +
             kerror("open " + attribute(1) + " failed, No such file or directory\n"),
         {{0, "104857600"}, {2, ""}}},
        {"attribute that cannot be opened", {"zram0"}, {{0, kZramDirectory}}, 64, 1, -1,
         discover(1, 1) + kerror("open " + attribute(0) + " failed, Is a directory\n"), {}},
        {"read-only attribute, the devices after it untouched", {"zram0", "zram1"}, {{0, kZramReadOnly}, {1, "0\n"}},
         512, 2, -1, discover(2, 2) + kerror("open " + attribute(0) + " failed, Read-only file system\n"),
         {{0, "0\n"}, {1, "0\n"}}},
        {"attribute that cannot be read", {"zram0"}, {{0, kZramUnreadable}}, 64, 1, -1,
         discover(1, 1) + kerror("read " + attribute(0) + " failed, Input/output error\n"), {}},
        {"attribute that cannot be written", {"zram0"}, {{0, kZramFull}}, 64, 1, -1,
         discover(1, 1) + kerror("write " + attribute(0) + " failed, No space left on device\n"), {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sandbox::run([&] {
            lay_out_block(c.entries, c.before);
            // Capturing starts before the call, as the comparison below covers its whole output.
            sandbox::capture_kernel_log();
            EXPECT_EQ(zram_try_config_devices(c.size_mb, c.count), c.result);
            // Comparing the entire log also proves what did not happen: a skipped device, or one
            // after the first failure, would show up as an extra line.
            EXPECT_EQ(sandbox::kernel_log(), c.log);
            // Devices that must stay untouched are listed too, so a stray write to them fails the
            // case.
            for (const auto &[index, content] : c.after) {
                EXPECT_EQ(sandbox::read_file(attribute(index)), content) << attribute(index);
            }
        });
    }
}

}  // namespace
