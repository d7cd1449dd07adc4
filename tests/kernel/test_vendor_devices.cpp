// Discovery on a file system that does not report entry types: an ext2 image
// without the filetype feature, on a loop device, mounted as the fixture
// /dev. Every listing entry then has type DT_UNKNOWN, and a "pradix"
// directory must not be searched. The file system is unmounted and the loop
// device detached again however the test ends.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "ardun_drv.h"
#include "kernel_guards.h"
#include "loop_device.h"
#include "sandbox.h"

namespace {

// Runs mkfs.ext2 quietly; false when it cannot run or fails.
bool make_ext2_without_types(const std::string &device) {
    const pid_t child = ::fork();
    if (child == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::execlp("mkfs.ext2", "mkfs.ext2", "-q", "-F", "-O", "^filetype", device.c_str(), nullptr);
        _exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// An ext2 image on a loop device, mounted over a directory. The guards
// unmount it (with what was mounted over it) and then detach the device,
// however the test ends.
class LoopExt2 {
public:
    bool mount_at(const std::string &target) {
        loop_ = sandbox::LoopDevice::attach(sandbox::scratch() + "/untyped.ext2", 1 << 20, &why_not_);
        if (!loop_) return false;
        if (!make_ext2_without_types(loop_->path())) return fail("mkfs.ext2 -O ^filetype (e2fsprogs)");
        if (::mount(loop_->path().c_str(), target.c_str(), "ext2", 0, nullptr) != 0) return fail("mount ext2");
        mounted_ = std::make_unique<sandbox::Unmount>(target);
        return true;
    }

    const std::string &why_not() const { return why_not_; }

private:
    bool fail(const std::string &what) {
        why_not_ = what + ": " + std::strerror(errno);
        return false;
    }

    std::unique_ptr<sandbox::LoopDevice> loop_;
    std::unique_ptr<sandbox::Unmount> mounted_;  // goes first
    std::string why_not_;
};

unsigned char type_listed(const std::string &dir, const std::string &name) {
    DIR *stream = ::opendir(dir.c_str());
    unsigned char type = 255;
    while (const dirent *entry = stream != nullptr ? ::readdir(stream) : nullptr) {
        if (name == entry->d_name) type = entry->d_type;
    }
    if (stream != nullptr) ::closedir(stream);
    return type;
}

TEST(DiscoveryOnUntypedListing, PradixOfUnreportedTypeIsNotSearchedButTheFlatNameCounts) {
    sandbox::run([] {
        LoopExt2 dev;
        if (!dev.mount_at("/dev")) GTEST_SKIP() << dev.why_not();
        sandbox::capture_kernel_log();
        sandbox::make_dirs("/dev/pradix");
        sandbox::write_file("/dev/pradix/wsevents", "");
        sandbox::write_file("/dev/pradix_memsw_state", "");
        ASSERT_EQ(type_listed("/dev", "pradix"), DT_UNKNOWN) << "the file system reports entry types";
        ASSERT_EQ(type_listed("/dev", "pradix_memsw_state"), DT_UNKNOWN);

        EXPECT_EQ(wsevent_device_init(), -2);
        EXPECT_EQ(sandbox::kernel_log(),
                  "<6>ardun: try wsevents device...\n"
                  "<3>ardun: wsevents device not found, kernel not support the feature.\n");
        EXPECT_EQ(memsw_state_device_init(), 0);
        EXPECT_EQ(sandbox::kernel_log(),
                  "<6>ardun: try memsw_state device...\n"
                  "<6>ardun: memsw_state device path:/dev/pradix_memsw_state\n");
        // The resolver goes by path, not by listing.
        const int fd = wsevent_device_open(O_RDONLY | O_CLOEXEC);
        EXPECT_GE(fd, 0);
        if (fd >= 0) ::close(fd);
    });
}

}  // namespace
