// The device description's owner and mode words: whole unsigned numbers in
// range, decimal ids and an octal mode, or the line is refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sandbox.h"
#include "support/description.h"

namespace {

struct WordsCase {
    std::string line;
    bool valid;
    support::Entry want;  // the device entry a valid line gives
};

// The bits default to 0644 because an entry without a mode word is still expected to carry that
// mode, with mode_given false.
support::Entry device(support::Entry::Kind kind, const std::string &path, bool owner, uid_t uid, gid_t gid, bool mode,
                  mode_t bits = 0644) {
    support::Entry e;
    e.kind = kind;
    e.path = path;
    e.owner_given = owner;
    e.uid = uid;
    e.gid = gid;
    e.mode_given = mode;
    e.mode = bits;
    return e;
}

// Leaves the owner fields and mode_given at Entry's defaults. entry_text compares them too, so a
// dir line with 0700 must change the mode without marking it as given.
support::Entry directory(const std::string &path, mode_t bits) {
    support::Entry e;
    e.kind = support::Entry::Kind::Dir;
    e.path = path;
    e.mode = bits;
    return e;
}

constexpr auto kKmsg = support::Entry::Kind::Kmsg;
constexpr auto kWsevents = support::Entry::Kind::Wsevents;

// Rows sit on both sides of the limits: id 4294967294 is taken and 4294967295 is not, since that
// is what -1 becomes in a 32-bit uid_t. Mode 0680 fails on the digit 8, which octal lacks.
const std::vector<WordsCase> kCases = {
    {"kmsg /dev/kmsg", true, device(kKmsg, "/dev/kmsg", false, 0, 0, false)},
    {"kmsg /dev/kmsg owner=1000:1001 mode=0660", true, device(kKmsg, "/dev/kmsg", true, 1000, 1001, true, 0660)},
    {"wsevents /dev/w mode=0777", true, device(kWsevents, "/dev/w", false, 0, 0, true, 0777)},
    {"wsevents /dev/w owner=4294967294:0", true, device(kWsevents, "/dev/w", true, 4294967294u, 0, false)},
    {"dir /data/x", true, directory("/data/x", 0755)},
    {"dir /data/x 0700", true, directory("/data/x", 0700)},
    {"kmsg /dev/kmsg owner=4294967295:0", false, {}},  // chown's "leave it"
    {"kmsg /dev/kmsg owner=0:4294967296", false, {}},
    {"kmsg /dev/kmsg owner=-1:0", false, {}},
    {"kmsg /dev/kmsg owner=+1:0", false, {}},
    {"kmsg /dev/kmsg owner=1:", false, {}},
    {"kmsg /dev/kmsg owner=:1", false, {}},
    {"kmsg /dev/kmsg owner=1000", false, {}},
    {"kmsg /dev/kmsg owner=1:2:3", false, {}},
    {"kmsg /dev/kmsg owner=1:2x", false, {}},
    {"kmsg /dev/kmsg owner=0x10:0", false, {}},
    {"kmsg /dev/kmsg mode=", false, {}},
    {"kmsg /dev/kmsg mode=0680", false, {}},
    {"kmsg /dev/kmsg mode=10000", false, {}},
    {"kmsg /dev/kmsg mode=-1", false, {}},
    {"kmsg /dev/kmsg mode=0644x", false, {}},
    {"kmsg /dev/kmsg mode=99999999999999999999999", false, {}},
    {"dir /data/x 9", false, {}},
    {"dir /data/x rwx", false, {}},
};

// Only the fields joined here are compared. The mode prints in decimal, so 0660 shows up as 432 in
// a failure.
std::string entry_text(const support::Entry &e) {
    return std::to_string(static_cast<int>(e.kind)) + " " + e.path + " owner " + (e.owner_given ? "given " : "") +
           std::to_string(e.uid) + ":" + std::to_string(e.gid) + " mode " + (e.mode_given ? "given " : "") +
           std::to_string(e.mode);
}

TEST(SupportDescription, OwnerAndModeWordsAreWholeNumbersInRange) {
    sandbox::run([] {
        const std::string file = sandbox::scratch() + "/one.device";
        for (const WordsCase &c : kCases) {
            sandbox::write_file(file, c.line + "\n");
            support::Device device;
            std::string error;
            const bool loaded = support::load_description(file, device, error);
            EXPECT_EQ(loaded, c.valid) << c.line << "\n" << error;
            if (!c.valid) {
                // rfind with position 0 matches only at the start, so the wording after "unknown "
                // is left open.
                EXPECT_EQ(error.rfind(file + ":1: unknown ", 0), 0u) << c.line << "\n" << error;
                continue;
            }
            // Must stop here on a wrong count, as the next line indexes the first entry.
            ASSERT_EQ(device.entries.size(), 1u) << c.line;
            EXPECT_EQ(entry_text(device.entries[0]), entry_text(c.want)) << c.line;
        }
    });
}

}  // namespace
