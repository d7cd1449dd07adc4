// Device descriptions someone else wrote, laid out by root with "sim reset":
// a malformed range, a word where a zram number goes, a setuid mode or a
// property key that names a path is refused with one line naming the file
// and the line, and nothing is laid out; none ends the tool with an
// uncaught exception or runs it out of memory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "process.h"
#include "sandbox.h"

namespace {

struct BadDescription {
    const char *what;
    std::string text;
    std::string error;  // after "ardunctl: simulator: FILE:"
};

TEST(DescriptionFiles, MalformedDescriptionsAreRefusedWithTheirFileAndLine) {
    if (::geteuid() != 0) GTEST_SKIP() << "the simulator needs root (mount namespaces)";
    const BadDescription cases[] = {
        {"a range of no number", "zram {0..x}\n",
         "1: malformed range in '{0..x}' ({A..B} with A and B from 0 to 2147483647; \\{ for a brace)"},
        {"a range past int", "zram {99999999999..1}\n",
         "1: malformed range in '{99999999999..1}' ({A..B} with A and B from 0 to 2147483647; \\{ for a brace)"},
        {"a range of two billion names", "zram {0..2147483647}\n",
         "1: the range '{0..2147483647}' stands for more than 4096 names"},
        {"a word for a zram number", "node /sys/a 1\nzram abc\n",
         "2: zram 'abc' is not a number (a device number from 0 to 65535)"},
        {"a setuid directory", "dir /../../../../../../bin 4755\n",
         "1: '/../../../../../../bin': has an empty, \".\" or \"..\" component"},
        {"a setuid kernel log", "kmsg /dev/kmsg owner=0:0 mode=4755\n",
         "1: mode 4755 has setuid, setgid or sticky bits, which a simulated phone does not take"},
        {"a property key that is a path", "property ../../../etc/x 1\n",
         "1: property key '../../../etc/x' is not one the property service takes "
         "(not empty, no leading \".\", no \"/\", at most 255 bytes)"},
    };
    for (const BadDescription &c : cases) {
        SCOPED_TRACE(c.what);
        sandbox::run([&] {
            const std::string dir = std::string(ARDUN_BINARY_DIR) + "/test-description-files";
            const std::string file = sandbox::scratch() + "/their.device";
            sandbox::write_file(file, c.text);
            const sandbox::Outcome reset = sandbox::run_built(ARDUNCTL_PATH, {"--sim", dir, "sim", "reset", file});
            EXPECT_EQ(reset.status, 1);
            EXPECT_EQ(reset.err, "ardunctl: simulator: " + file + ":" + c.error + "\n");
        }, {.timeout_ms = 60000});
    }
}

// A description may name directories no kernel would have: doctor reads
// them without ending in an uncaught exception.
TEST(DescriptionFiles, ACpuNumberPastIntIsNoCpuToDoctor) {
    SANDBOX_SKIP_WITHOUT_SIMULATOR();
    if (::geteuid() != 0) GTEST_SKIP() << "the simulator needs root (mount namespaces)";
    sandbox::run([] {
        const std::string dir = std::string(ARDUN_BINARY_DIR) + "/test-description-cpus";
        const std::string file = sandbox::scratch() + "/their.device";
        sandbox::write_file(file, "node /sys/devices/system/cpu/cpu0/online 1\n"
                                  "dir /sys/devices/system/cpu/cpu99999999999\n");
        const sandbox::Outcome reset = sandbox::run_built(ARDUNCTL_PATH, {"--sim", dir, "sim", "reset", file});
        ASSERT_EQ(reset.status, 0) << reset.err;
        const sandbox::Outcome doctor = sandbox::run_built(ARDUNCTL_PATH, {"--sim", dir, "doctor"});
        EXPECT_EQ(doctor.status, 1) << doctor.err;  // the rest of the phone is missing
        EXPECT_EQ(doctor.err.find("terminate"), std::string::npos) << doctor.err;
        EXPECT_NE(doctor.out.find("/sys/devices/system/cpu/cpu0/online"), std::string::npos) << doctor.out;
    }, {.timeout_ms = 60000});
}

}  // namespace
