// The test sandbox. A test body runs in a forked child inside a private mount
// namespace, where fixture trees stand over the library's real paths (/sys,
// /proc, /dev, /data). The host's mounts and files are never touched.
//
//   TEST(Zram, CountsDevices) {
//       sandbox::run([] {
//           sandbox::mount_tmpfs("/sys/block");
//           sandbox::make_dirs("/sys/block/zram0");
//           EXPECT_EQ(supported_zram_devices(), 1);
//       });
//   }
//
// gtest assertions work inside the body; a failure or GTEST_SKIP in the child
// is reported by the calling test. Set fixtures up first, then call the
// library: its process-wide state starts fresh in every child.
#pragma once

#include <android/log.h>
#include <sys/types.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace sandbox {

struct Options {
    int timeout_ms = 20000;
};

void run(const std::function<void()> &body, Options options = {});

// A private tmpfs for this child; fixtures can keep their files here.
const std::string &scratch();

// ---- Fixture trees ---------------------------------------------------------
void mount_tmpfs(const std::string &path, const std::string &options = "mode=0755");
void make_dirs(const std::string &path, mode_t mode = 0755);
void write_file(const std::string &path, const std::string &content, mode_t mode = 0644);
std::optional<std::string> read_file(const std::string &path);
bool exists(const std::string &path);
void remove_path(const std::string &path);
void make_symlink(const std::string &target, const std::string &link);
void make_fifo(const std::string &path, mode_t mode = 0666);
void make_char_device(const std::string &path, unsigned major, unsigned minor, mode_t mode = 0600);
void make_block_device(const std::string &path, unsigned major, unsigned minor, mode_t mode = 0600);
// Binds source over target (which must exist); read_only makes writes fail with EROFS.
void bind_mount(const std::string &source, const std::string &target, bool read_only = false);
void make_read_only(const std::string &path);

// Permission bits and owner of a file (following links); a missing file
// shows as mode 07777777 and owner -1:-1.
struct Owner {
    unsigned mode;
    uid_t uid;
    gid_t gid;
    bool operator==(const Owner &) const = default;
};
std::ostream &operator<<(std::ostream &out, const Owner &owner);
Owner owner_of(const std::string &path);

// Swaps the root for a copy of the host's root with a writable, empty /data
// (the host has none). Paths under scratch() stay valid.
void use_data_root();

// Gives the process a real user id other than 0 while it keeps its effective
// root, so the library takes its unprivileged paths and fixtures still work.
void become_unprivileged(uid_t uid = 1000);

// ---- Captured channels -----------------------------------------------------
// Binds a FIFO over /dev/kmsg; kernel_log() then returns the bytes written
// since the last call (records are not delimited in a FIFO).
void capture_kernel_log();
std::string kernel_log();

struct AndroidRecord {
    int priority;
    std::string tag;
    std::string message;
    bool operator==(const AndroidRecord &) const = default;
};
// How gtest shows a record in a failed comparison.
void PrintTo(const AndroidRecord &record, std::ostream *out);
// The library's own records, as a test expects them.
inline AndroidRecord info(const std::string &message) { return {ANDROID_LOG_INFO, "ardun_drv", message}; }
inline AndroidRecord error(const std::string &message) { return {ANDROID_LOG_ERROR, "ardun_drv", message}; }
// Installs a logger that keeps every Android-log record of this process.
void capture_android_log();
std::vector<AndroidRecord> android_log();  // and forgets them
// What a null tag shows up as: the program's name.
std::string untagged_name();

// A pipe over fd 2; standard_error() returns what was written since the last call.
void capture_standard_error();
std::string standard_error();

// ---- Properties (the stand-in's store) ------------------------------------
// Points the property stand-in at a fresh private directory under scratch().
void use_properties();
std::optional<std::string> property(const std::string &key);
void set_property(const std::string &key, const std::string &value);
// Every "ctl.start" request so far, one per element.
std::vector<std::string> service_requests();

// ---- Platform stand-ins (display library, vendor libraries) ---------------
// Points the stand-ins at a fresh private directory under scratch() (ARDUN_STANDIN_DIR)
// and returns it; they keep their journals and device state there.
std::string use_standins();
// The contents of a stand-in file, one element per line.
std::vector<std::string> standin_lines(const std::string &name);

// Reads all that is available from a non-blocking descriptor.
std::string drain(int fd);

// ---- Emulated runs ---------------------------------------------------------
// The user-mode emulator the test runs under ("qemu-user"), or nullptr on the
// machine's own CPU. A cross build's emulator command sets ARDUN_EMULATOR.
// Under qemu-user, system calls reach the host kernel, except ptrace,
// seccomp and ioctls the emulator does not know, which fail with ENOSYS.
const char *emulator();

// Skips the calling test under emulation, saying why it needs the real CPU.
#define SANDBOX_SKIP_UNDER_EMULATION(why)                                          \
    if (const char *sandbox_emulator_ = ::sandbox::emulator())                    \
    GTEST_SKIP() << "runs under " << sandbox_emulator_ << ", where " << (why)

// Why the device simulator cannot run here ("" when it can): it clones,
// moves and seals mounts with open_tree, move_mount and mount_setattr,
// which a user-mode emulator may not know (qemu-user 7 answers ENOSYS).
std::string simulator_missing();

// Skips the calling test where the simulator cannot run, saying why.
#define SANDBOX_SKIP_WITHOUT_SIMULATOR()                                                        \
    if (const std::string sandbox_why_ = ::sandbox::simulator_missing(); !sandbox_why_.empty()) \
    GTEST_SKIP() << sandbox_why_

}  // namespace sandbox
