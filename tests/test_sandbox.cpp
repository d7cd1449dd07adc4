// The sandbox itself: what later tests rely on when they lay out a device.
#include <android/log.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "sandbox.h"

namespace {

// Checks the sandbox facilities that device tests build on: private directories, captured output,
// dropped privilege and read-only files. Each test does its setup inside sandbox::run and reads
// the effect back there. This one also looks from outside, to show that the files under the
// private data root are gone once the body ends while the build tree stayed visible within it.
TEST(Sandbox, DataRootIsPrivateAndKeepsTheBuildTree) {
    sandbox::run([] {
        sandbox::write_file(sandbox::scratch() + "/marker", "kept");
        sandbox::use_data_root();
        sandbox::write_file("/data/system/tqd/p", "x");
        EXPECT_EQ(sandbox::read_file("/data/system/tqd/p"), "x");
        EXPECT_EQ(sandbox::read_file(sandbox::scratch() + "/marker"), "kept");
        EXPECT_TRUE(sandbox::exists(ARDUN_LIBRARY_PATH));
    });
    EXPECT_FALSE(sandbox::exists("/data/system/tqd/p"));
}

TEST(Sandbox, CapturesAndroidLogRecords) {
    sandbox::run([] {
        sandbox::capture_android_log();
        __android_log_print(ANDROID_LOG_INFO, "ardun_drv", "value %d", 4);
        // A null tag is replaced by a default name, which the sandbox supplies through
        // untagged_name().
        __android_log_print(ANDROID_LOG_ERROR, nullptr, "no tag");
        const auto records = sandbox::android_log();
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[0], (sandbox::AndroidRecord{ANDROID_LOG_INFO, "ardun_drv", "value 4"}));
        EXPECT_EQ(records[1], (sandbox::AndroidRecord{ANDROID_LOG_ERROR, sandbox::untagged_name(), "no tag"}));
    });
}

TEST(Sandbox, CapturesStandardError) {
    sandbox::run([] {
        sandbox::capture_standard_error();
        std::fprintf(stderr, "line %d\n", 1);
        EXPECT_EQ(sandbox::standard_error(), "line 1\n");
    });
}

TEST(Sandbox, UnprivilegedKeepsFixtureRights) {
    sandbox::run([] {
        sandbox::become_unprivileged();
        EXPECT_EQ(::getuid(), 1000u);
        // The user id is now 1000, yet mounting must still work so that a test can go on laying
        // out its device.
        sandbox::mount_tmpfs("/sys/block");
        sandbox::make_dirs("/sys/block/zram0");
        EXPECT_TRUE(sandbox::exists("/sys/block/zram0"));
    });
}

TEST(Sandbox, ReadOnlyBindRefusesWrites) {
    sandbox::run([] {
        const std::string file = sandbox::scratch() + "/node";
        // The content has to be written before the file is made read-only.
        sandbox::write_file(file, "1");
        sandbox::make_read_only(file);
        EXPECT_EQ(::access(file.c_str(), W_OK), -1);
        // EROFS shows that the mount refuses the write; permission bits would give EACCES, and
        // would not stop root.
        EXPECT_EQ(errno, EROFS);
    });
}

}  // namespace
