// The simulator runs as root on what another user may have written: a
// description, files planted beside or inside its state directory, a
// profile on the simulated phone. None of it reaches the workstation.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "built_tools.h"
#include "process.h"
#include "sandbox.h"

namespace {

constexpr uid_t kOtherUser = 4242;  // no account: nothing is added to the user database

using sandbox::ardunctl;

std::string state_dir(const char *name) { return std::string(ARDUN_BINARY_DIR) + "/test-sim-" + name; }

using sandbox::default_description;

// text with every "{key}" replaced by its value.
std::string filled(std::string text, const std::vector<std::pair<std::string, std::string>> &values) {
    for (const auto &[key, value] : values) {
        for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size())) {
            text.replace(at, key.size(), value);
        }
    }
    return text;
}

// A way out of any state directory below the root, to the root.
const std::string kClimb = "/../../../../../../../../../../../../../../../..";

// What a victim of each attack looks like: a root-only directory with a
// file, and a device node, outside every state directory.
struct Victim {
    std::string dir = sandbox::scratch() + "/victim";
    std::string file = dir + "/file";
    std::string node = sandbox::scratch() + "/victim-node";

    Victim() {
        sandbox::make_dirs(dir, 0700);
        sandbox::write_file(file, "untouched\n", 0600);
        sandbox::make_char_device(node, 1, 3, 0600);
    }
    void expect_untouched() const {
        EXPECT_EQ(sandbox::owner_of(dir), (sandbox::Owner{0700, 0, 0}));
        EXPECT_EQ(sandbox::owner_of(file), (sandbox::Owner{0600, 0, 0}));
        EXPECT_EQ(sandbox::read_file(file).value_or("(gone)"), "untouched\n");
        EXPECT_EQ(sandbox::owner_of(node), (sandbox::Owner{0600, 0, 0}));
        EXPECT_FALSE(sandbox::exists(dir + "/planted"));
    }
    std::vector<std::pair<std::string, std::string>> names() const {
        return {{"{climb}", kClimb}, {"{dir}", dir}, {"{file}", file}, {"{node}", node}};
    }
};

struct LayoutCase {
    const char *what;
    const char *line;     // with {climb}, {dir}, {file}, {node}
    const char *refusal;  // the whole line ardunctl prints, with {at} for the description's file and line
};

TEST(SimulatorConfinement, DescriptionIsLaidOutOnlyInsideTheDeviceTree) {
    SANDBOX_SKIP_WITHOUT_SIMULATOR();
    if (::geteuid() != 0) GTEST_SKIP() << "the simulator needs root (mount namespaces)";
    const std::vector<LayoutCase> cases = {
        {"a directory made setuid outside", "dir {climb}{dir} 0755",
         "{at}: '{climb}{dir}': has an empty, \".\" or \"..\" component"},
        {"a setuid-root executable laid in another home", "kmsg {climb}{dir}/planted owner=0:0",
         "{at}: '{climb}{dir}/planted': has an empty, \".\" or \"..\" component"},
        {"a host device node handed to another user", "kmsg {climb}{node} owner=4242:4242 mode=0666",
         "{at}: '{climb}{node}': has an empty, \".\" or \"..\" component"},
        {"a file written through the tree's /dev/fd link", "node /dev/fd/9/planted owned",
         "cannot lay out /dev/fd/9/planted: a component of it is a symbolic link"},
        {"a FIFO made through the tree's /dev/fd link", "wsevents /dev/fd/9/planted owner=4242:4242",
         "cannot lay out /dev/fd/9/planted: a component of it is a symbolic link"},
        {"a setuid kernel log", "kmsg /dev/kmsg_root owner=0:0 mode=4755",
         "{at}: mode 4755 has setuid, setgid or sticky bits, which a simulated phone does not take"},
        {"a setgid device of another user", "wsevents /dev/ws_other owner=4242:4242 mode=2660",
         "{at}: mode 2660 has setuid, setgid or sticky bits, which a simulated phone does not take"},
        {"a sticky directory", "dir /data/shared 1777",
         "{at}: mode 1777 has setuid, setgid or sticky bits, which a simulated phone does not take"},
    };
    sandbox::run([&] {
        const Victim victim;
        // Open on the victim directory for the tool to inherit, as fd 9.
        const int fd = ::open(victim.dir.c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::dup2(fd, 9), 9);
        const std::string dir = state_dir("confined-layout");
        const std::string description = sandbox::scratch() + "/attack.device";
        const std::string base = default_description();
        const std::string at = description + ":" + std::to_string(std::count(base.begin(), base.end(), '\n') + 1);
        auto names = victim.names();
        names.emplace_back("{at}", at);
        for (const LayoutCase &c : cases) {
            SCOPED_TRACE(c.what);
            sandbox::write_file(description, base + filled(c.line, names) + "\n");
            const sandbox::Outcome reset = ardunctl({"--sim", dir, "sim", "reset", description});
            EXPECT_EQ(reset.status, 1);
            EXPECT_EQ(reset.err, "ardunctl: simulator: " + filled(c.refusal, names) + "\n");
            victim.expect_untouched();
            EXPECT_FALSE(sandbox::exists(dir + "/device/dev/kmsg_root"));
        }
    }, {.timeout_ms = 60000});
}

TEST(SimulatorConfinement, LoopsFileNamesOnlyTheStatesBackingFiles) {
    if (::geteuid() != 0) GTEST_SKIP() << "the simulator needs root (mount namespaces)";
    sandbox::run([] {
        const Victim victim;
        const std::string dir = state_dir("planted-loops");
        ASSERT_EQ(ardunctl({"--sim", dir, "sim", "reset"}).status, 0);
        // Loop numbers no machine has attached; each line names the victim.
        const std::vector<std::string> planted = {
            "0 250 1048576 " + victim.file,
            "1 251 1048576 ../../../../../../../../../../../.." + victim.file,
            "0 252 1048576 zram0.img",  // a name of backing/, which is a link to the victim
            "1 253 1048576 " + dir + "/backing/zram1.img",  // as states recorded it before: its own file
        };
        std::string loops;
        for (const std::string &line : planted) loops += line + "\n";
        sandbox::write_file(dir + "/loops", loops);
        sandbox::make_symlink(victim.file, dir + "/backing/zram0.img");
        sandbox::write_file(dir + "/backing/zram1.img", "");
        const sandbox::Outcome teardown = ardunctl({"--sim", dir, "sim", "teardown"});
        EXPECT_EQ(teardown.status, 0) << teardown.err;
        for (size_t i = 0; i < 2; ++i) {
            const std::string refusal = "refusing the line \"" + planted[i] + "\" of " + dir +
                                        "/loops: not a loop device over a file of " + dir + "/backing\n";
            EXPECT_NE(teardown.out.find(refusal), std::string::npos) << refusal << teardown.out;
        }
        for (size_t i = 2; i < planted.size(); ++i) {
            EXPECT_EQ(teardown.out.find("\"" + planted[i] + "\""), std::string::npos) << teardown.out;
        }
        victim.expect_untouched();
        EXPECT_FALSE(sandbox::exists(dir + "/loops"));
        EXPECT_FALSE(sandbox::exists(dir + "/backing/zram0.img"));  // the link itself
        EXPECT_FALSE(sandbox::exists(dir + "/backing/zram1.img"));
    }, {.timeout_ms = 60000});
}

TEST(SimulatorConfinement, ForeignVendorLibraryIsNeverLoaded) {
    if (::geteuid() != 0) GTEST_SKIP() << "the simulator needs root (mount namespaces)";
    sandbox::run([] {
        const std::string dir = state_dir("foreign-library");
        const std::string description = sandbox::scratch() + "/foreign.device";
        sandbox::write_file(description, default_description() + "property ro.vendor.extension_library " +
                                             ARDUN_FOREIGN_LIBRARY_PATH + "\n");
        const std::string note = std::string("ro.vendor.extension_library: the phone's ") + ARDUN_FOREIGN_LIBRARY_PATH +
                                 " replaced by the stand-in libvendorperf.so (nothing a description names is loaded "
                                 "here)";
        const sandbox::Outcome reset = ardunctl({"--sim", dir, "sim", "reset", description});
        ASSERT_EQ(reset.status, 0) << reset.err;
        EXPECT_NE(reset.out.find(note + "\n"), std::string::npos) << reset.out;
        EXPECT_EQ(sandbox::read_file(dir + "/replaced").value_or(""),
                  std::string("ro.vendor.extension_library\t") + ARDUN_FOREIGN_LIBRARY_PATH + "\n");
        const std::string store = dir + "/properties/ro.vendor.extension_library";
        EXPECT_EQ(sandbox::read_file(store).value_or(""), "libvendorperf.so");
        // A store that names it anyway (laid out before the rule, or changed
        // since): by its path, and by a bare name the loader would find.
        const std::string path = ARDUN_FOREIGN_LIBRARY_PATH;
        const std::string bare = path.substr(path.rfind('/') + 1);
        const std::vector<std::string> loader = {"LD_LIBRARY_PATH=" + path.substr(0, path.rfind('/'))};
        const std::vector<std::vector<std::string>> commands = {{"doctor"}, {"power", "profile", "game"}};
        for (const std::string &named : {path, bare}) {
            for (const auto &words : commands) {
                SCOPED_TRACE(named + ": " + words[0]);
                sandbox::write_file(store, named);
                std::vector<std::string> argv = {"--sim", dir};
                argv.insert(argv.end(), words.begin(), words.end());
                const sandbox::Outcome run = sandbox::run_built(ARDUNCTL_PATH, argv, loader);
                EXPECT_EQ(run.err.find("foreign library loaded"), std::string::npos) << run.err;
                // In the transcript, or beside a report that is the command's own (--json, script steps).
                EXPECT_NE((run.out + run.err)
                              .find("ro.vendor.extension_library: the phone's " + named +
                                    " replaced by the stand-in libvendorperf.so"),
                          std::string::npos)
                    << run.out << run.err;
                EXPECT_EQ(sandbox::read_file(store).value_or(""), "libvendorperf.so");
            }
        }
    }, {.timeout_ms = 60000});
}

TEST(SimulatorConfinement, ProfileLinesCannotWriteTheHost) {
    if (::geteuid() != 0) GTEST_SKIP() << "the simulator needs root (mount namespaces)";
    sandbox::run([] {
        // The kernel file is the domain name of a UTS namespace of this
        // test's own: were the line to reach it, the host would not see it.
        ASSERT_EQ(::unshare(CLONE_NEWUTS), 0) << std::strerror(errno);
        ASSERT_EQ(::setdomainname("before", 6), 0);
        const std::string host_file = sandbox::scratch() + "/host-file";
        sandbox::write_file(host_file, "untouched\n", 0600);
        const std::string dir = state_dir("read-only-host");
        const std::string description = sandbox::scratch() + "/profile.device";
        // A line is acted on when it names a parameter anywhere, here after a third ">".
        sandbox::write_file(description, default_description() + "text /data/system/tqd/intruder\n7>" + host_file +
                                             ">max_gpuclk\n8>/proc/sys/kernel/domainname>max_gpuclk\nend\n");
        ASSERT_EQ(ardunctl({"--sim", dir, "sim", "reset", description}).status, 0);
        const sandbox::Outcome run = ardunctl({"--sim", dir, "power", "profile", "intruder"});
        EXPECT_NE(run.status, 2) << run.err;
        EXPECT_EQ(sandbox::read_file(host_file).value_or("(gone)"), "untouched\n");
        EXPECT_EQ(sandbox::read_file("/proc/sys/kernel/domainname").value_or(""), "before\n");
    }, {.timeout_ms = 60000});
}

struct PlantedCopy {
    const char *what;
    void (*plant)(const std::string &path, const std::string &victim);
};

TEST(SimulatorConfinement, NothingBesideTheStateDirectoryIsRead) {
    if (::geteuid() != 0) GTEST_SKIP() << "the simulator needs root (mount namespaces)";
    const std::vector<PlantedCopy> plants = {
        {"a link to a root-owned file", [](const std::string &p, const std::string &v) { sandbox::make_symlink(v, p); }},
        {"a FIFO", [](const std::string &p, const std::string &) { sandbox::make_fifo(p, 0666); }},
        {"another description", [](const std::string &p, const std::string &) {
             sandbox::write_file(p, "node /sys/planted yes\n", 0666);
         }},
    };
    sandbox::run([&] {
        const Victim victim;
        const std::string dir = sandbox::scratch() + "/beside/state";
        sandbox::make_dirs(sandbox::scratch() + "/beside", 0755);
        const std::string description = sandbox::scratch() + "/named.device";
        const std::string text = default_description() + "node /sys/named yes\n";
        sandbox::write_file(description, text);
        for (const PlantedCopy &plant : plants) {
            SCOPED_TRACE(plant.what);
            plant.plant(dir + ".device", victim.file);
            const sandbox::Outcome reset = ardunctl({"--sim", dir, "sim", "reset", description});
            EXPECT_EQ(reset.status, 0) << reset.err;
            EXPECT_EQ(sandbox::read_file(dir + "/device.desc").value_or(""), text);
            EXPECT_TRUE(sandbox::exists(dir + "/device/sys/named"));
            EXPECT_FALSE(sandbox::exists(dir + "/device/sys/planted"));
            victim.expect_untouched();
            sandbox::remove_path(dir + ".device");
        }
    }, {.timeout_ms = 60000});
}

// Runs ardunctl as a user other than root, from a child that gives up root.
sandbox::Outcome ardunctl_as(uid_t uid, const std::vector<std::string> &words) {
    const std::string err = sandbox::scratch() + "/as-user.err";
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (fd < 0 || ::dup2(fd, 2) != 2 || ::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 ||
            ::setresuid(uid, uid, uid) != 0) {
            _exit(125);
        }
        std::vector<char *> argv = {const_cast<char *>(ARDUNCTL_PATH)};
        for (const std::string &w : words) argv.push_back(const_cast<char *>(w.c_str()));
        argv.push_back(nullptr);
        ::execv(ARDUNCTL_PATH, argv.data());
        _exit(126);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), "", sandbox::read_file(err).value_or("")};
}

TEST(SimulatorConfinement, StateDirectoryIsMadeOnlyWhereItsParentIs) {
    if (::geteuid() != 0) GTEST_SKIP() << "the simulator needs root (mount namespaces)";
    SANDBOX_SKIP_UNDER_EMULATION("the tool is started without the emulator here");
    sandbox::run([] {
        const std::string missing = sandbox::scratch() + "/missing";
        const sandbox::Outcome deeper = ardunctl({"--sim", missing + "/deeper/dir", "zram", "count"});
        EXPECT_EQ(deeper.status, 1);
        EXPECT_EQ(deeper.err,
                  "ardunctl: simulator: refusing " + missing + " (above " + missing + "/deeper/dir): it does not exist\n");
        EXPECT_FALSE(sandbox::exists(missing));
        // Another user, with a parent they may write: told root is needed, and nothing made.
        const std::string open = sandbox::scratch() + "/open";
        sandbox::make_dirs(open, 0777);
        ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
        const sandbox::Outcome other = ardunctl_as(kOtherUser, {"--sim", open + "/state", "zram", "count"});
        EXPECT_EQ(other.status, 1);
        EXPECT_EQ(other.err, "ardunctl: simulator: the simulator needs root (it lays the device over the real paths "
                             "in a mount namespace)\n");
        EXPECT_FALSE(sandbox::exists(open + "/state"));
    }, {.timeout_ms = 60000});
}

TEST(SimulatorConfinement, RecordBiggerThanItsPipeDoesNotHang) {
    SANDBOX_SKIP_WITHOUT_SIMULATOR();
    if (::geteuid() != 0) GTEST_SKIP() << "the simulator needs root (mount namespaces)";
    sandbox::run([] {
        const std::string dir = state_dir("big-record");
        ASSERT_EQ(ardunctl({"--sim", dir, "sim", "reset"}).status, 0);
        const std::string tag(100 * 1000, 't');
        const sandbox::Outcome run = ardunctl({"--sim", dir, "log", "wsevent", "3", tag, "message"});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find("\n    wsevents: prio 3 tag \"" + tag + "\": message\n"), std::string::npos);
    }, {.timeout_ms = 60000});
}

struct PathCase {
    const char *path;     // with {climb}
    const char *refusal;  // the whole line, with {path}
};

TEST(SimulatorConfinement, SimCommandsTouchOnlyTheDeviceTrees) {
    SANDBOX_SKIP_WITHOUT_SIMULATOR();
    if (::geteuid() != 0) GTEST_SKIP() << "the simulator needs root (mount namespaces)";
    const std::vector<PathCase> paths = {
        {"/sys{climb}{file}", "ardunctl: simulator: refusing {path}: it has a component \"..\"\n"},
        {"/escape/file",
         "ardunctl: simulator: refusing {path}: it lies outside the simulated device's trees (/sys, /proc/sys/vm, "
         "/dev, /data)\n"},
        {"/sys/escape/file",
         "ardunctl: simulator: {path} is no node of the simulated device: a component of it is a symbolic link\n"},
    };
    const std::vector<std::vector<std::string>> commands = {{"set", "{path}", "owned"}, {"show", "{path}"},
                                                            {"remove", "{path}"}};
    sandbox::run([&] {
        const Victim victim;
        const std::string dir = state_dir("sim-paths");
        ASSERT_EQ(ardunctl({"--sim", dir, "sim", "reset"}).status, 0);
        sandbox::make_symlink(victim.dir, dir + "/device/sys/escape");
        sandbox::make_symlink(victim.dir, dir + "/device/escape");
        for (const PathCase &p : paths) {
            const std::string path = filled(p.path, victim.names());
            for (const auto &command : commands) {
                std::vector<std::string> argv = {"--sim", dir, "sim"};
                for (const std::string &w : command) argv.push_back(filled(w, {{"{path}", path}}));
                SCOPED_TRACE(command[0] + " " + path);
                const sandbox::Outcome run = ardunctl(argv);
                EXPECT_EQ(run.status, 1);
                EXPECT_EQ(run.err, filled(p.refusal, {{"{path}", path}}));
                EXPECT_EQ(run.out.find("untouched"), std::string::npos) << run.out;
                victim.expect_untouched();
            }
        }
    }, {.timeout_ms = 60000});
}

}  // namespace
