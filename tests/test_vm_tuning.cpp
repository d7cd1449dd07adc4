// The swap tunables under a tmpfs /proc/sys/vm.
#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ardun_drv.h"
#include "sandbox.h"
#include "watch.h"

namespace {

using sandbox::kinfo;
using sandbox::kerror;

// Both names serve as keys of the before and after maps and as paths handed to the sandbox, so
// they must match the paths the driver opens.
const std::string kSwappiness = "/proc/sys/vm/swappiness";
const std::string kPageCluster = "/proc/sys/vm/page-cluster";

// How a tunable is laid out; plain text otherwise.
const std::string kMissing = "@missing";
const std::string kFull = "@full";          // opens; every write fails with ENOSPC
const std::string kReadOnly = "@read-only";  // open for writing fails with EROFS

// The fresh tmpfs starts empty, so a kMissing path only has to be skipped for its open to fail
// with ENOENT. Paths absent from the map are missing too.
void lay_out_vm(const std::map<std::string, std::string> &tunables) {
    sandbox::mount_tmpfs("/proc/sys/vm");
    for (const auto &[path, layout] : tunables) {
        if (layout == kMissing) continue;
        // The file is created even for kFull, because a bind mount needs an existing target. Both
        // failing layouts start empty rather than holding their marker.
        sandbox::write_file(path, layout == kFull || layout == kReadOnly ? "" : layout);
        if (layout == kFull) sandbox::bind_mount("/dev/full", path);
        if (layout == kReadOnly) sandbox::make_read_only(path);
    }
}

enum class TunableCall { kSetSwappiness, kExtraSysctl };

struct TunableCase {
    const char *name;
    TunableCall call;
    // The swappiness asked for, in both calls. The page-cluster value is not an input: each
    // kExtraSysctl case that gets past it expects 0.
    int value;
    std::map<std::string, std::string> before;
    int result;
    // The whole kernel log, compared exactly, so an extra or reordered line fails the case.
    std::string log;
    // Only the paths listed here are read back. A kFull path has to stay out, since reading
    // /dev/full yields zero bytes without end.
    std::map<std::string, std::string> after;
};

TEST(VmTuning, WritesTheTunablesInOrder) {
    // These two lines fit only swappiness 100 and page-cluster 0; cases with another value spell
    // out their own line. Joined as cluster_set + swappiness_set they prove the order of the
    // writes, which the final contents alone could not show. When page-cluster fails, swappiness
    // must keep its 30 although 60 was asked for; when swappiness fails, page-cluster keeps the 0
    // already written, so nothing is rolled back.
    const std::string swappiness_set = kinfo("config sysctl /proc/sys/vm/swappiness to 100 success\n");
    const std::string cluster_set = kinfo("config sysctl /proc/sys/vm/page-cluster to 0 success\n");
    const std::vector<TunableCase> cases = {
        {"swappiness", TunableCall::kSetSwappiness, 100, {{kSwappiness, ""}}, 0, swappiness_set, {{kSwappiness, "100"}}},
        {"any int as its text", TunableCall::kSetSwappiness, INT_MIN, {{kSwappiness, ""}}, 0,
         kinfo("config sysctl /proc/sys/vm/swappiness to -2147483648 success\n"),
         {{kSwappiness, "-2147483648"}}},
        {"swappiness missing", TunableCall::kSetSwappiness, 100, {{kSwappiness, kMissing}}, -1,
         kerror("open sysctl /proc/sys/vm/swappiness for write failed, No such file or directory\n"), {}},
        {"swappiness read-only", TunableCall::kSetSwappiness, 60, {{kSwappiness, kReadOnly}}, -1,
         kerror("open sysctl /proc/sys/vm/swappiness for write failed, Read-only file system\n"), {}},
        {"swappiness refuses the write", TunableCall::kSetSwappiness, 100, {{kSwappiness, kFull}}, -1,
         kerror("write sysctl /proc/sys/vm/swappiness failed, No space left on device\n"), {}},
        {"page-cluster, then swappiness", TunableCall::kExtraSysctl, 100, {{kPageCluster, ""}, {kSwappiness, ""}}, 0,
         cluster_set + swappiness_set, {{kPageCluster, "0"}, {kSwappiness, "100"}}},
        {"page-cluster, then the highest swappiness", TunableCall::kExtraSysctl, INT_MAX,
         {{kPageCluster, ""}, {kSwappiness, ""}}, 0,
         cluster_set + kinfo("config sysctl /proc/sys/vm/swappiness to 2147483647 success\n"),
         {{kPageCluster, "0"}, {kSwappiness, "2147483647"}}},
        {"swappiness missing after page-cluster", TunableCall::kExtraSysctl, 60,
         {{kPageCluster, ""}, {kSwappiness, kMissing}}, -1,
         cluster_set + kerror("open sysctl /proc/sys/vm/swappiness for write failed, No such file or directory\n"),
         {{kPageCluster, "0"}}},
        {"swappiness refuses after page-cluster", TunableCall::kExtraSysctl, 60, {{kPageCluster, ""}, {kSwappiness, kFull}},
         -1, cluster_set + kerror("write sysctl /proc/sys/vm/swappiness failed, No space left on device\n"),
         {{kPageCluster, "0"}}},
        {"page-cluster read-only", TunableCall::kExtraSysctl, 60, {{kPageCluster, kReadOnly}, {kSwappiness, "30"}}, -1,
         kerror("open sysctl /proc/sys/vm/page-cluster for write failed, Read-only file system\n"),
         {{kSwappiness, "30"}}},
        {"page-cluster refuses the write", TunableCall::kExtraSysctl, 60, {{kPageCluster, kFull}, {kSwappiness, "30"}}, -1,
         kerror("write sysctl /proc/sys/vm/page-cluster failed, No space left on device\n"), {{kSwappiness, "30"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sandbox::run([&] {
            lay_out_vm(c.before);
            sandbox::capture_kernel_log();
            // Anything other than kSetSwappiness runs the extra call, so a new TunableCall value
            // needs a branch here.
            const int result = c.call == TunableCall::kSetSwappiness ? zram_swap_set_global_swappiness(c.value)
                                                              : zram_swap_extra_sysctl(c.value);
            EXPECT_EQ(result, c.result);
            EXPECT_EQ(sandbox::kernel_log(), c.log);
            // Streaming the path tells which of the two tunables differed.
            for (const auto &[path, content] : c.after) EXPECT_EQ(sandbox::read_file(path), content) << path;
        });
    }
}

struct RequestCase {
    int value;
    // The text before the number takes 21 characters, so with the closing NUL 10 remain in 32
    // bytes. 2147483647 just fits, while -2147483648 has 11 and loses its last digit.
    std::string request;
};

TEST(VmTuning, UnprivilegedSwappinessGoesToTheCompanionService) {
    const std::vector<RequestCase> cases = {
        {100, "tqd_init:memory swap 100"},
        {-5, "tqd_init:memory swap -5"},
        {INT_MAX, "tqd_init:memory swap 2147483647"},
        {INT_MIN, "tqd_init:memory swap -214748364"},  // one character past the 32-byte request
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        sandbox::run([&] {
            // Both files start with values that no case sends, so a direct write would show in the
            // checks below.
            lay_out_vm({{kSwappiness, "60"}, {kPageCluster, "3"}});
            sandbox::use_properties();
            sandbox::capture_kernel_log();
            // Privilege is dropped only after the layout, because mounting needs it.
            sandbox::become_unprivileged();
            // The result is 0 even for INT_MIN, whose request goes out cut short.
            EXPECT_EQ(zram_swap_set_global_swappiness(c.value), 0);
            EXPECT_EQ(sandbox::service_requests(), std::vector<std::string>{c.request});
            EXPECT_EQ(sandbox::read_file(kSwappiness), "60");
            EXPECT_EQ(sandbox::read_file(kPageCluster), "3");
            EXPECT_EQ(sandbox::kernel_log(), "");
        });
    }
}

// The counterpart of the test above: with privilege dropped as well, this call still writes both
// files itself and sends the service nothing.
TEST(VmTuning, ExtraSysctlMakesNoPrivilegeTest) {
    sandbox::run([] {
        lay_out_vm({{kSwappiness, ""}, {kPageCluster, ""}});
        sandbox::use_properties();
        sandbox::become_unprivileged();
        EXPECT_EQ(zram_swap_extra_sysctl(80), 0);
        EXPECT_EQ(sandbox::read_file(kPageCluster), "0");
        EXPECT_EQ(sandbox::read_file(kSwappiness), "80");
        EXPECT_TRUE(sandbox::service_requests().empty());
    });
}

}  // namespace
