// ardunctl capture on the simulated phone, against what someone who can
// write the phone's /data or capture's directory could plant: a profile
// whose name would end a text block, a profile that links to a file only
// root can read, a link where FILE is to be written.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "built_tools.h"
#include "process.h"
#include "sandbox.h"
#include "support/description.h"

namespace {

constexpr char kProfiles[] = "/data/system/tqd/";
constexpr int kTimeoutMs = 60000;

using sandbox::ardunctl;

std::string capture_state_dir(const char *name) { return std::string(ARDUN_BINARY_DIR) + "/test-capture-" + name; }

// A fresh simulated phone in the state directory name.
std::string fresh_phone(const char *name) {
    const std::string dir = capture_state_dir(name);
    const sandbox::Outcome reset = ardunctl({"--sim", dir, "sim", "reset"});
    EXPECT_EQ(reset.status, 0) << reset.err;
    return dir;
}

std::vector<std::string> names_in(const std::string &dir) {
    std::vector<std::string> names;
    DIR *listing = ::opendir(dir.c_str());
    if (listing == nullptr) return names;
    while (const dirent *e = ::readdir(listing)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(listing);
    return names;
}

const support::Entry *entry_at(const support::Device &device, const std::string &path) {
    for (const support::Entry &e : device.entries) {
        if (e.path == path) return &e;
    }
    return nullptr;
}

#define SKIP_UNLESS_ROOT() \
    if (::geteuid() != 0) GTEST_SKIP() << "the simulator needs root (mount namespaces)"

// A profile named "x<newline>end" once ended capture's text block, so that
// its body became entries of the description.
TEST(Capture, ProfileNamesAreEscapedSoTheirBodyStaysTheirs) {
    SANDBOX_SKIP_WITHOUT_SIMULATOR();
    SKIP_UNLESS_ROOT();
    sandbox::run([] {
        const std::string phone = fresh_phone("injection");
        const std::string name = "x\nend";
        const std::string body = "dir /data/injected 0755\nnode /data/also 1\n";
        sandbox::write_file(phone + "/device" + kProfiles + name, body);
        const std::string description = sandbox::scratch() + "/captured.device";
        const sandbox::Outcome capture = ardunctl({"--sim", phone, "capture", description});
        ASSERT_EQ(capture.status, 0) << capture.err;

        support::Device device;
        std::string error;
        ASSERT_TRUE(support::load_description(description, device, error)) << error;
        const support::Entry *profile = entry_at(device, kProfiles + name);
        ASSERT_NE(profile, nullptr) << sandbox::read_file(description).value_or("");
        EXPECT_EQ(profile->value, body);
        EXPECT_EQ(entry_at(device, "/data/injected"), nullptr);
        EXPECT_EQ(entry_at(device, "/data/also"), nullptr);

        const std::string replay = capture_state_dir("injection-replay");
        const sandbox::Outcome reset = ardunctl({"--sim", replay, "sim", "reset", description});
        ASSERT_EQ(reset.status, 0) << reset.err;
        EXPECT_EQ(sandbox::read_file(replay + "/device" + kProfiles + name), body);
        EXPECT_FALSE(sandbox::exists(replay + "/device/data/injected"));
    }, {.timeout_ms = kTimeoutMs});
}

// A profile that links to a file only root may read, or that is a FIFO, is
// not the phone's profile: neither doctor nor capture copies it out or waits.
TEST(Capture, ProfileThatIsNoRegularFileIsNeitherCopiedNorWaitedOn) {
    SANDBOX_SKIP_WITHOUT_SIMULATOR();
    SKIP_UNLESS_ROOT();
    sandbox::run([] {
        const std::string phone = fresh_phone("leak");
        const std::string secret = sandbox::scratch() + "/root-only";
        sandbox::write_file(secret, "the secret itself\n", 0600);
        sandbox::make_symlink(secret, phone + "/device" + kProfiles + "leak");
        sandbox::make_fifo(phone + "/device" + kProfiles + "pipe");
        const std::string description = sandbox::scratch() + "/captured.device";
        const sandbox::Outcome capture = ardunctl({"--sim", phone, "capture", description});
        ASSERT_EQ(capture.status, 0) << capture.err;
        const std::string text = sandbox::read_file(description).value_or("");
        EXPECT_EQ(text.find("secret"), std::string::npos) << text;
        EXPECT_EQ(text.find(std::string(kProfiles) + "leak"), std::string::npos) << text;
        EXPECT_EQ(text.find(std::string(kProfiles) + "pipe"), std::string::npos) << text;
        EXPECT_NE(text.find(std::string(kProfiles) + "game"), std::string::npos) << text;
        const sandbox::Outcome doctor = ardunctl({"--sim", phone, "--json", "doctor"});
        EXPECT_EQ(doctor.out.find("secret"), std::string::npos) << doctor.out;
        EXPECT_EQ(doctor.out.find(std::string(kProfiles) + "leak"), std::string::npos) << doctor.out;
    }, {.timeout_ms = kTimeoutMs});
}

struct PlantedCase {
    const char *what;
    std::function<void(const std::string &file, const std::string &target)> plant;
    int status;
    std::string error;  // standard error, FILE standing for the file's name
};

// What was planted at FILE is replaced or refused, never written through,
// and no temporary file is left beside it.
TEST(Capture, WhatIsPlantedAtFileIsNeverWrittenThrough) {
    SANDBOX_SKIP_WITHOUT_SIMULATOR();
    SKIP_UNLESS_ROOT();
    const PlantedCase cases[] = {
        {"a symbolic link", [](const std::string &f, const std::string &t) { sandbox::make_symlink(t, f); }, 1,
         "ardunctl: refusing FILE: it is a symbolic link\n"},
        {"a hard link", [](const std::string &f, const std::string &t) { ASSERT_EQ(::link(t.c_str(), f.c_str()), 0); },
         0, ""},
        {"a FIFO", [](const std::string &f, const std::string &) { sandbox::make_fifo(f); }, 1,
         "ardunctl: refusing FILE: it is not a regular file\n"},
        {"nothing", [](const std::string &, const std::string &) {}, 0, ""},
    };
    for (const PlantedCase &c : cases) {
        SCOPED_TRACE(c.what);
        sandbox::run([&] {
            const std::string phone = fresh_phone("planted");
            const std::string dir = sandbox::scratch() + "/out";
            sandbox::make_dirs(dir, 0755);
            const std::string file = dir + "/captured.device", target = sandbox::scratch() + "/target";
            sandbox::write_file(target, "untouched\n");
            c.plant(file, target);
            const sandbox::Outcome capture = ardunctl({"--sim", phone, "capture", file});
            std::string error = c.error;
            if (const size_t at = error.find("FILE"); at != std::string::npos) error.replace(at, 4, file);
            EXPECT_EQ(capture.status, c.status);
            EXPECT_EQ(capture.err, error);
            EXPECT_EQ(sandbox::read_file(target), "untouched\n");
            EXPECT_EQ(names_in(dir), std::vector<std::string>{"captured.device"});
            if (c.status == 0) {
                support::Device device;
                std::string why;
                EXPECT_TRUE(support::load_description(file, device, why)) << why;
                EXPECT_GE(device.entries.size(), 40U);
            }
        }, {.timeout_ms = kTimeoutMs});
    }
}

// The simulator's child sees the machine as it is told to; capture's FILE
// is opened before it starts, so a name relative to the caller's directory
// lands there.
TEST(Capture, RelativeFileLandsInTheCallersDirectoryUnderTheSimulator) {
    SANDBOX_SKIP_WITHOUT_SIMULATOR();
    SKIP_UNLESS_ROOT();
    sandbox::run([] {
        const std::string phone = fresh_phone("relative");
        const std::string dir = sandbox::scratch() + "/here";
        sandbox::make_dirs(dir, 0755);
        ASSERT_EQ(::chdir(dir.c_str()), 0);
        const sandbox::Outcome capture = ardunctl({"--sim", phone, "capture", "phone.device"});
        ASSERT_EQ(capture.status, 0) << capture.err;
        EXPECT_EQ(capture.out.rfind("captured ", 0), 0U) << capture.out;
        EXPECT_EQ(names_in(dir), std::vector<std::string>{"phone.device"});
        support::Device device;
        std::string error;
        EXPECT_TRUE(support::load_description(dir + "/phone.device", device, error)) << error;
    }, {.timeout_ms = kTimeoutMs});
}

}  // namespace
