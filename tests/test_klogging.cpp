// Kernel-log records, byte for byte, through a FIFO standing in for /dev/kmsg.
#include <gtest/gtest.h>

#include <string>

#include "ardun_drv.h"
#include "sandbox.h"

namespace {

TEST(Klogging, WritesOneRecordWithPrefixAndMessage) {
    sandbox::run([] {
        sandbox::capture_kernel_log();
        klogging(6, "ardun", "config %s to %d success\n", "x", 5);
        const std::string record = sandbox::kernel_log();
        EXPECT_EQ(record, "<6>ardun: config x to 5 success\n");
        EXPECT_EQ(record.size(), 32u);
        klogging(3, "ardun", "config %s to %d success\n", "x", 5);
        EXPECT_EQ(sandbox::kernel_log(), "<3>ardun: config x to 5 success\n");
    });
}

TEST(Klogging, CutsAt511BytesWithoutAddingANewline) {
    sandbox::run([] {
        sandbox::capture_kernel_log();
        const std::string long_text(600, 'a');
        klogging(6, "ardun", "%s\n", long_text.c_str());
        const std::string record = sandbox::kernel_log();
        ASSERT_EQ(record.size(), 511u);
        EXPECT_EQ(record.substr(0, 10), "<6>ardun: ");
        EXPECT_EQ(record.back(), 'a');
    });
}

TEST(Klogging, MessageThatJustFitsIsWhole) {
    sandbox::run([] {
        sandbox::capture_kernel_log();
        const std::string text(511 - 10, 'b');
        klogging(6, "ardun", "%s", text.c_str());
        EXPECT_EQ(sandbox::kernel_log(), "<6>ardun: " + text);
    });
}

TEST(Klogging, EmptyFormatIsThePrefixAlone) {
    sandbox::run([] {
        sandbox::capture_kernel_log();
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-zero-length"
        klogging(6, "ardun", "");
#pragma GCC diagnostic pop
        EXPECT_EQ(sandbox::kernel_log(), "<6>ardun: ");
    });
}

TEST(Klogging, HostLevelsAndTagsPassThrough) {
    sandbox::run([] {
        sandbox::capture_kernel_log();
        klogging(-12, "host", "%d", 7);
        klogging(1234567, "t", "x");
        EXPECT_EQ(sandbox::kernel_log(), "<-12>host: 7<1234567>t: x");
    });
}

TEST(Klogging, OverlongTagStaysInsideTheRecord) {
    sandbox::run([] {
        sandbox::capture_kernel_log();
        const std::string tag(700, 't');
        klogging(6, tag.c_str(), "message");
        const std::string record = sandbox::kernel_log();
        EXPECT_EQ(record.size(), 511u);
        EXPECT_EQ(record.substr(0, 3), "<6>");
    });
}

TEST(Klogging, NullTagIsWrittenAsTheCLibraryPrintsIt) {
    sandbox::run([] {
        sandbox::capture_kernel_log();
        klogging(6, nullptr, "x");
        EXPECT_EQ(sandbox::kernel_log(), "<6>(null): x");
    });
}

TEST(Klogging, DropsRecordsUntilTheDeviceOpensThenWrites) {
    sandbox::run([] {
        sandbox::mount_tmpfs("/dev");  // no kmsg node at all
        klogging(6, "ardun", "lost\n");
        klogging(6, "ardun", "lost too\n");
        sandbox::capture_kernel_log();  // the node appears
        klogging(6, "ardun", "kept\n");
        EXPECT_EQ(sandbox::kernel_log(), "<6>ardun: kept\n");
    });
}

TEST(Klogging, EmbeddedNulEndsTheRecord) {
    sandbox::run([] {
        sandbox::capture_kernel_log();
        klogging(6, "ardun", "a%cb", '\0');
        EXPECT_EQ(sandbox::kernel_log(), "<6>ardun: a");
    });
}

TEST(DataObjects, ReadZeroUntilTheHostWritesThem) {
    EXPECT_EQ(gModel[0], '\0');
    EXPECT_EQ(gTotalMemoryKB, 0);
    EXPECT_EQ(gARPowerParams, nullptr);
    EXPECT_EQ(gARMemoryParams, nullptr);
    EXPECT_EQ(has_accuracy_battery_counter, 0);
    EXPECT_EQ(s_dfps_info, nullptr);
    EXPECT_EQ(s_dfps_feature, 0);
}

}  // namespace
