// The simulator's state directory between its own steps: once opened and
// judged, the directory is the one the steps use, even when its name is
// swapped for a link to someone else's directory in between.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "built_tools.h"
#include "loops.h"
#include "sandbox.h"
#include "state.h"
#include "state_dir.h"

namespace {

constexpr uid_t kOtherUser = 4242;  // no account: nothing is added to the user database

using sandbox::default_description;

// What the other user leaves where the state directory was: a loops file
// and a backing file that name a root-owned file, and room for a layout.
struct Swap {
    std::string dir, moved, theirs, victim;

    explicit Swap(const std::string &state) : dir(state), moved(state + ".moved") {
        theirs = sandbox::scratch() + "/theirs";
        victim = sandbox::scratch() + "/victim";
        sandbox::write_file(victim, "untouched\n", 0600);
        sandbox::make_dirs(theirs + "/backing", 0755);
        sandbox::write_file(theirs + "/loops", "0 250 1048576 " + victim + "\n1 251 1048576 zram1.img\n");
        sandbox::make_symlink(victim, theirs + "/backing/zram1.img");
        for (const std::string &path : {theirs, theirs + "/backing", theirs + "/loops"}) {
            EXPECT_EQ(::lchown(path.c_str(), kOtherUser, kOtherUser), 0) << path;
        }
    }
    // The state directory goes, and a link to theirs takes its name.
    void swap() const {
        ASSERT_EQ(::rename(dir.c_str(), moved.c_str()), 0) << std::strerror(errno);
        sandbox::make_symlink(theirs, dir);
    }
    void expect_untouched() const {
        EXPECT_EQ(sandbox::read_file(victim).value_or("(gone)"), "untouched\n");
        EXPECT_EQ(sandbox::read_file(theirs + "/loops").value_or("(gone)"),
                  "0 250 1048576 " + victim + "\n1 251 1048576 zram1.img\n");
        EXPECT_FALSE(sandbox::exists(theirs + "/device"));
        EXPECT_FALSE(sandbox::exists(theirs + "/device.desc"));
    }
};

// A state directory in the sandbox's scratch, open and checked, and what
// the steps over it report.
struct Steps {
    std::string dir = sandbox::scratch() + "/state";
    sim::State state;
    std::string error;
    std::vector<std::string> notes;

    void lay_out_default() {
        ASSERT_TRUE(sim::lay_out(state, "default.device", default_description(), notes, error)) << error;
    }
};

// Runs body in the sandbox over fresh Steps.
void run_steps(const std::function<void(Steps &)> &body) {
    sandbox::run([&body] {
        Steps steps;
        ASSERT_TRUE(sim::open_state_dir(steps.dir, true, steps.state, steps.error)) << steps.error;
        body(steps);
    }, {.timeout_ms = 60000});
}

TEST(SimulatorStateSteps, SwappedDirectoryIsNotFollowedBetweenSteps) {
    if (::geteuid() != 0) GTEST_SKIP() << "the simulator needs root (its layout makes device nodes)";
    run_steps([](Steps &steps) {
        auto &[dir, state, error, notes] = steps;
        ASSERT_NO_FATAL_FAILURE(steps.lay_out_default());
        // The state's own loops file, valid in form, over a backing name that is a link.
        const Swap swap(dir);
        sandbox::write_file(dir + "/loops", "0 250 1048576 zram0.img\n");
        sandbox::make_symlink(swap.victim, dir + "/backing/zram0.img");
        swap.swap();

        sim::tear_down_loops(state, notes);
        swap.expect_untouched();
        EXPECT_FALSE(sandbox::exists(swap.moved + "/loops"));  // its own, torn down
        EXPECT_FALSE(sandbox::exists(swap.moved + "/backing/zram0.img"));

        ASSERT_TRUE(sim::lay_out(state, "default.device", default_description() + "node /sys/again 1\n", notes, error))
            << error;
        swap.expect_untouched();
        EXPECT_EQ(sandbox::read_file(swap.moved + "/device/sys/again").value_or(""), "1\n");
        EXPECT_TRUE(state.laid_out());

        const sim::Snapshot snapshot = sim::take_snapshot(state);
        EXPECT_EQ(snapshot.files.count("/sys/again"), 1u);
        sim::close_state_dir(state);

        // Opened again by its name, the link is refused.
        sim::State again;
        EXPECT_FALSE(sim::open_state_dir(dir, true, again, error));
        EXPECT_EQ(error, "refusing " + dir + ": it is a symbolic link");
    });
}

TEST(SimulatorStateSteps, FailedLayoutLeavesAnEmptyStateThatLaysOutAgain) {
    SANDBOX_SKIP_WITHOUT_SIMULATOR();
    if (::geteuid() != 0) GTEST_SKIP() << "the simulator needs root (its layout makes device nodes)";
    run_steps([](Steps &steps) {
        auto &[dir, state, error, notes] = steps;
        // Refused half-way, when the state was cleared already: the layout's /dev/fd is a link.
        EXPECT_FALSE(sim::lay_out(state, "bad.device", default_description() + "node /dev/fd/0/x 1\n", notes, error));
        EXPECT_EQ(error, "cannot lay out /dev/fd/0/x: a component of it is a symbolic link");
        EXPECT_FALSE(state.laid_out());
        EXPECT_FALSE(sandbox::exists(dir + "/device"));
        EXPECT_TRUE(sim::lay_out(state, "default.device", default_description(), notes, error)) << error;
        EXPECT_TRUE(state.laid_out());
        sim::close_state_dir(state);
    });
}

// A socket someone binds in a device tree is shown as a socket, not as an
// empty file the snapshot could not read.
TEST(SimulatorStateSteps, SocketInADeviceTreeIsShownAsASocket) {
    if (::geteuid() != 0) GTEST_SKIP() << "the simulator needs root (its layout makes device nodes)";
    run_steps([](Steps &steps) {
        auto &[dir, state, error, notes] = steps;
        ASSERT_NO_FATAL_FAILURE(steps.lay_out_default());
        const sim::Snapshot before = sim::take_snapshot(state);

        const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(listener, 0) << std::strerror(errno);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = dir + "/device/dev/listener";
        ASSERT_LT(path.size(), sizeof address.sun_path);
        path.copy(address.sun_path, path.size());
        const bool bound = ::bind(listener, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
        const int bind_error = errno;
        ::close(listener);
        ASSERT_TRUE(bound) << std::strerror(bind_error);

        const sim::Snapshot now = sim::take_snapshot(state);
        ASSERT_EQ(now.files.count("/dev/listener"), 1u);
        EXPECT_EQ(now.files.at("/dev/listener").type, 's');
        std::vector<sim::Change> added;
        for (const sim::Change &c : sim::changes(state, before, now)) {
            if (c.kind == "new") added.push_back(c);
        }
        ASSERT_EQ(added.size(), 1u);
        EXPECT_EQ(added[0].subject, "/dev/listener");
        EXPECT_EQ(added[0].before, "");
        EXPECT_EQ(added[0].after, "(socket)");
        sim::close_state_dir(state);
    });
}

}  // namespace
