// Discovery on a file system that does not report entry types: an ext2 image
// without the filetype feature, on a loop device, mounted as the fixture
// /dev. Every listing entry then has type DT_UNKNOWN, and a "pradix"
// directory must not be searched. The loop device is detached again however
// the test ends (it is set up to clear itself on last close, and checked).
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "ardun_drv.h"
#include "sandbox.h"

namespace {

// Runs mkfs.ext2 quietly; false when it cannot run or fails.
bool make_ext2_without_types(const std::string &image) {
    const pid_t child = ::fork();
    if (child == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::execlp("mkfs.ext2", "mkfs.ext2", "-q", "-F", "-O", "^filetype", image.c_str(), "1024", nullptr);
        _exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// An ext2 image on a loop device, mounted over a directory.
class LoopExt2 {
public:
    ~LoopExt2() { tear_down(); }

    bool mount_at(const std::string &target) {
        const std::string image = sandbox::scratch() + "/untyped.ext2";
        sandbox::write_file(image, "");
        if (::truncate(image.c_str(), 1 << 20) != 0) return fail("truncate image");
        if (!make_ext2_without_types(image)) return fail("mkfs.ext2 -O ^filetype (e2fsprogs)");
        const int backing = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
        if (backing < 0) return fail("open image");
        ::fstat(backing, &image_);
        const bool attached = attach(backing);
        ::close(backing);
        if (!attached) return false;
        if (::mount(device_.c_str(), target.c_str(), "ext2", 0, nullptr) != 0) return fail("mount ext2");
        target_ = target;
        return true;
    }

    const std::string &why_not() const { return why_not_; }

private:
    bool fail(const std::string &what) {
        why_not_ = what + ": " + std::strerror(errno);
        return false;
    }

    bool attach(int backing) {
        const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
        if (control < 0) return fail("no loop devices (/dev/loop-control)");
        for (int attempt = 0; attempt < 8; ++attempt) {  // another process may take the free one first
            const int number = ::ioctl(control, LOOP_CTL_GET_FREE);
            if (number < 0) break;
            device_ = "/dev/loop" + std::to_string(number);
            loop_ = ::open(device_.c_str(), O_RDWR | O_CLOEXEC);
            if (loop_ < 0) break;
            loop_config config{};
            config.fd = static_cast<unsigned>(backing);
            config.info.lo_flags = LO_FLAGS_AUTOCLEAR;  // detached on the last close
            if (::ioctl(loop_, LOOP_CONFIGURE, &config) == 0) {
                ::close(control);
                return true;
            }
            ::close(loop_);
            loop_ = -1;
            if (errno != EBUSY) break;
        }
        const bool ok = fail("attach a loop device");
        ::close(control);
        return ok;
    }

    void tear_down() {
        if (!target_.empty()) {
            ::umount2((target_ + "/kmsg").c_str(), MNT_DETACH);
            if (::umount(target_.c_str()) != 0) ::umount2(target_.c_str(), MNT_DETACH);
        }
        if (loop_ < 0) return;
        ::close(loop_);  // the last reference: the kernel detaches the image
        // Make sure of it; with /dev back, the node can be opened again. The
        // number may already serve someone else's image: only ours is cleared.
        const int again = ::open(device_.c_str(), O_RDWR | O_CLOEXEC);
        loop_info64 info{};
        if (again >= 0 && ::ioctl(again, LOOP_GET_STATUS64, &info) == 0 && info.lo_inode == image_.st_ino &&
            info.lo_device == image_.st_dev) {
            ::ioctl(again, LOOP_CLR_FD, 0);
        }
        if (again >= 0) ::close(again);
    }

    std::string device_;
    std::string target_;
    std::string why_not_;
    struct stat image_ {};
    int loop_ = -1;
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
