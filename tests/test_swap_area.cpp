// What the swap-area operations decide before a device is opened: which
// paths they refuse, and which lines of /proc/swaps name the device. The
// node here is a block device no driver serves, so a device the match lets
// through fails at its open; the swap header itself is tested on a regular
// file (unit tests) and on loop devices (kernel tests).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

#include "ardun_drv.h"
#include "sandbox.h"
#include "watch.h"

namespace {

using sandbox::kerror;

constexpr const char *kDevice = "/dev/block/zram1";
constexpr const char *kHeading = "Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority\n";
const std::string kListed = "/dev/block/zram1                        partition\t262140\t\t0\t\t1\n";
const std::string kOther = "/dev/block/zram10                       partition\t262140\t\t0\t\t0\n";

void lay_out_device() {
    sandbox::mount_tmpfs("/dev");
    sandbox::make_dirs("/dev/block");
    sandbox::make_block_device(kDevice, 240, 1);
    sandbox::capture_kernel_log();
}

// What activation logs once the match has or has not found the device.
std::string log_after_match(bool listed) {
    if (listed) return kerror("Device[/dev/block/zram1] already swapon.\n");
    return kerror("Cannot open /dev/block/zram1\n") +
           kerror("make swap of device[/dev/block/zram1] error:No such device or address");
}

struct SwapsCase {
    const char *name;
    std::string swaps;
    bool listed;
};

void PrintTo(const SwapsCase &c, std::ostream *out) { *out << c.name; }

const SwapsCase kSwapsCases[] = {
    {"heading only", kHeading, false},
    {"listed", kHeading + kListed, true},
    {"listed after another", kHeading + kOther + kListed, true},
    {"zram10 is not zram1", kHeading + kOther, false},
    {"a prefix of the path is not the path", "/dev/block/zram partition 1 0 0\n", false},
    {"line without a space", "/dev/block/zram1\n", false},
    {"field ended by a tab", "/dev/block/zram1\tpartition 1 0 0\n", false},
    {"listed without a heading or newline", "/dev/block/zram1 partition 1 0 0", true},
    // Lines of more than 254 bytes arrive in pieces: a piece that begins
    // with the path and a space lists it.
    {"second piece of a long line", std::string(254, 'x') + kListed, true},
    {"second piece of a long line after the heading", kHeading + std::string(254, 'x') + kListed, true},
    {"a long line before the listed one", kHeading + std::string(300, 'x') + "\n" + kListed, true},
    {"heading text starts the line", "Filename/dev/block/zram1 partition\n", false},
    {"empty", "", false},
};

class SwapsMatch : public ::testing::TestWithParam<SwapsCase> {};

TEST_P(SwapsMatch, ListedDeviceIsLeftAloneAndAnyOtherIsOpened) {
    sandbox::run([] {
        lay_out_device();
        sandbox::write_file(sandbox::scratch() + "/swaps", GetParam().swaps);
        sandbox::bind_mount(sandbox::scratch() + "/swaps", "/proc/swaps");
        EXPECT_EQ(zram_swap_activate(kDevice), GetParam().listed ? 0 : -1);
        EXPECT_EQ(sandbox::kernel_log(), log_after_match(GetParam().listed));
    });
}

INSTANTIATE_TEST_SUITE_P(Lines, SwapsMatch, ::testing::ValuesIn(kSwapsCases),
                         [](const ::testing::TestParamInfo<SwapsCase> &info) {
                             return sandbox::case_name(info.param.name);
                         });

// /proc/swaps arriving a few bytes per read, long lines among them.
TEST(SwapsMatchInShortReads, FindsTheDeviceAsInOneRead) {
    for (const bool listed : {true, false}) {
        SCOPED_TRACE(listed ? "listed" : "not listed");
        sandbox::run([&] {
            lay_out_device();
            const std::string fifo = sandbox::scratch() + "/swaps";
            sandbox::make_fifo(fifo);
            sandbox::bind_mount(fifo, "/proc/swaps");
            std::thread writer = sandbox::trickle(
                fifo, kHeading + kOther + std::string(300, 'x') + "\n" + (listed ? kListed : kOther));
            EXPECT_EQ(zram_swap_activate(kDevice), listed ? 0 : -1);
            writer.join();
            EXPECT_EQ(sandbox::kernel_log(), log_after_match(listed));
        });
    }
}

struct AccessCase {
    const char *name;
    std::string path;
    const char *error;  // null: no call failed, any error text
};

TEST(SwapArea, OnlyBlockDevicesAreAccepted) {
    const std::vector<AccessCase> cases = {
        {"missing", "/dev/block/zram5", "No such file or directory"},
        {"missing directory", "/dev/nothing/zram0", "No such file or directory"},
        {"empty path", "", "No such file or directory"},
        {"a path of 5,000 characters", "/dev/" + std::string(5000, 'a'), "File name too long"},
        {"regular file", "/dev/file0", nullptr},
        {"directory", "/dev/block", nullptr},
        {"character device", "/dev/null", nullptr},
        {"dangling link", "/dev/link0", "No such file or directory"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sandbox::run([&] {
            lay_out_device();
            sandbox::write_file("/dev/file0", std::string(64 * 4096, 'f'));
            sandbox::make_char_device("/dev/null", 1, 3, 0666);
            sandbox::make_symlink("/dev/block/zram5", "/dev/link0");
            const std::string prefix = kerror("Device[" + c.path + "] access error:");
            for (int (*operation)(const char *) : {zram_swap_activate, zram_swap_deactivate}) {
                EXPECT_EQ(operation(c.path.c_str()), -1);
                const std::string log = sandbox::kernel_log();
                if (c.error != nullptr) {
                    EXPECT_EQ(log, (prefix + c.error).substr(0, 511));  // a record holds 511 bytes
                } else {
                    // stat succeeded: errno is whatever came before, so only its shape is known
                    EXPECT_EQ(log.rfind(prefix, 0), 0u) << log;
                    EXPECT_EQ(log.find('\n'), std::string::npos) << log;
                }
            }
            EXPECT_EQ(sandbox::read_file("/dev/file0"), std::string(64 * 4096, 'f'));
        });
    }
}

}  // namespace
