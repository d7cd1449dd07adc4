// The kernel tests' last guard, for the whole program: when its tests are
// done (one test per run under CTest), every loop device still backed
// beneath this build tree's test files (the simulator state directories
// "test-*", the backing files "kernel-*", the sandbox's scratch mount) is
// switched off as swap and detached, and the run fails naming it. A test
// that holds a kernel resource keeps its own guard (kernel_guards.h); this
// catches the one that does not, before the host is left changed. The
// developer's own simulator states (sim-state, demo-state) are not touched.
#include <dirent.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel_guards.h"

namespace {

bool is_test_file(const std::string &name) {
    for (const char *prefix : {"test-", "kernel-", "sandbox-mount"}) {
        const std::string p = prefix;
        if (name.compare(0, p.size(), p) == 0) return true;
    }
    return false;
}

std::vector<std::string> test_files() {
    std::vector<std::string> paths;
    DIR *dir = ::opendir(ARDUN_BINARY_DIR);
    if (dir == nullptr) return paths;
    while (const dirent *entry = ::readdir(dir)) {
        if (is_test_file(entry->d_name)) paths.push_back(std::string(ARDUN_BINARY_DIR) + "/" + entry->d_name);
    }
    ::closedir(dir);
    return paths;
}

class KernelSweep : public ::testing::Environment {
public:
    void TearDown() override {
        for (const std::string &path : test_files()) {
            const std::vector<std::string> held = sandbox::loops_backed_beneath(path);
            if (held.empty()) continue;
            const std::vector<std::string> left = sandbox::put_back_loops_beneath(path);
            for (const std::string &device : held) {
                ADD_FAILURE() << "a test left " << device << " attached over a file beneath " << path
                              << (left.empty() ? " (put back now)" : " (and it could not be put back)");
            }
            for (const std::string &problem : left) ADD_FAILURE() << problem;
        }
    }
};

[[maybe_unused]] ::testing::Environment *const g_sweep = ::testing::AddGlobalTestEnvironment(new KernelSweep);

}  // namespace
