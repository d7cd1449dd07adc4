// The built-in power modes: the repeat test, the board hook, the privileged
// walk of the profile table and the requests handed to tqd_init.
#include <android/log.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ardun_drv.h"
#include "power_fixture.h"
#include "sandbox.h"

namespace {

using namespace power_fixture;
using Record = sandbox::AndroidRecord;

// Runs requests for built-in power modes against a sandboxed device and judges them by what they
// leave behind: node contents, log records, the profile property and service requests.
// start_up_with_mode has to come before a mode request, because it lays out the nodes and loads
// the current mode that the request is compared with. A request for the current mode stops there.
// Otherwise platform_set_cpu_powermode logs the board record below and then, by privilege, walks
// the table or hands a request to tqd_init, while set_cpu_powermode_exp skips the repeat test, the
// hook and the recording.
const Record kBspRecord{ANDROID_LOG_ERROR, "ardun_drv", "no power mode support by bsp layer"};

// A device after start-up: the record reads "middle" unless the property
// says otherwise; the start-up records are dropped.
void start_up_with_mode(const std::string &mode_node_content = "untouched", const char *record = nullptr) {
    sandbox::use_data_root();
    sandbox::use_properties();
    // The property has to be in place before init_device_powerstate, which loads the current mode
    // from it. A null record leaves it unset.
    if (record != nullptr) sandbox::set_property("persist.sys.oxbow.power_profile", record);
    lay_out_sys(mode_node_content);
    sandbox::capture_android_log();
    sandbox::capture_standard_error();
    // A fatal failure returns from this helper alone; the calling body still carries on.
    ASSERT_EQ(init_device_powerstate(), 0);
    // Reading the log also empties it, so later checks see just the records of the call under
    // test.
    sandbox::android_log();
}

// Keeps the order of mode_nodes(), so results compare index by index with the table. The
// "<missing>" marker tells an absent node from an empty one.
std::vector<std::string> node_contents() {
    std::vector<std::string> contents;
    for (const std::string &node : mode_nodes()) contents.push_back(sandbox::read_file(node).value_or("<missing>"));
    return contents;
}

// One entry for each of the five nodes, equal to the default content in start_up_with_mode, so a
// match means that no node received a new value.
const std::vector<std::string> kUntouched(5, "untouched");

struct ModeCase {
    const char *mode;
    std::vector<std::string> values;  // in table order
    const char *record_before;        // "middle" is current after a plain start-up
};

TEST(PowerModes, PrivilegedModeWritesItsListInOrderAndIsRecorded) {
    // "middle" starts from a "low" record, since after a plain start-up it would already be
    // current and the request would write nothing.
    const ModeCase cases[] = {
        {"low", {kUncapped, "30000", "4", "0", "510000000"}, nullptr},
        {"high", {kUncapped, "40000", "4", "4", "630000000"}, nullptr},
        {"middle", {kUncapped, "40000", "4", "2", "630000000"}, "low"},
    };
    for (const ModeCase &c : cases) {
        SCOPED_TRACE(c.mode);
        // A sandbox per case keeps the mode that one case makes current from leaking into the
        // next.
        sandbox::run([&] {
            // The old text has 18 characters and "630000000" has 9, so a write without truncation
            // would leave a visible tail.
            start_up_with_mode("a longer old value", c.record_before);
            FileEvents events;
            // Watching starts after the layout is written, so the events hold just the writes of
            // the mode request.
            for (const std::string &node : mode_nodes()) events.watch(dir_of(node));
            EXPECT_EQ(platform_set_cpu_powermode(c.mode), 0);
            EXPECT_EQ(node_contents(), c.values);  // truncated, no newline
            EXPECT_EQ(events.writes(), mode_nodes());
            EXPECT_EQ(sandbox::android_log(), std::vector<Record>{kBspRecord});
            EXPECT_EQ(sandbox::property("persist.sys.oxbow.power_profile"), c.mode);
            EXPECT_TRUE(sandbox::service_requests().empty());
            // Now current: the next request for it does nothing at all.
            EXPECT_EQ(platform_set_cpu_powermode(c.mode), 0);
            EXPECT_TRUE(sandbox::android_log().empty());
            // The event list keeps growing across calls, so a second walk would show up here as
            // repeated nodes.
            EXPECT_TRUE(events.writes() == mode_nodes());
        });
    }
}

TEST(PowerModes, CurrentModeIsSkippedForEveryCaller) {
    // The repeat test comes before the privilege decision: an unprivileged repeat sends no request
    // either.
    for (const bool privileged : {true, false}) {
        sandbox::run([&] {
            start_up_with_mode();
            if (!privileged) sandbox::become_unprivileged();
            EXPECT_EQ(platform_set_cpu_powermode("middle"), 0);  // the start-up default
            EXPECT_EQ(node_contents(), kUntouched);
            EXPECT_TRUE(sandbox::android_log().empty());
            EXPECT_TRUE(sandbox::service_requests().empty());
            // The default is held in memory without being written back to the property.
            EXPECT_FALSE(sandbox::property("persist.sys.oxbow.power_profile").has_value());
        });
    }
}

TEST(PowerModes, MissingNodeIsReportedNotCreatedAndTheWalkGoesOn) {
    sandbox::run([] {
        start_up_with_mode();
        // This is the last node of the table, so the four before it still receive their values.
        sandbox::remove_path(kMaxGpuClk);
        EXPECT_EQ(platform_set_cpu_powermode("high"), 0);
        EXPECT_EQ(node_contents(), (std::vector<std::string>{kUncapped, "40000", "4", "4", "<missing>"}));
        EXPECT_EQ(sandbox::standard_error(),
                  "open sys file " + kMaxGpuClk + " for write error, No such file or directory\n");
        // The failed open is reported twice, on standard error by the write and in the Android log
        // by the walk, after the board record.
        EXPECT_EQ(sandbox::android_log(),
                  (std::vector<Record>{kBspRecord,
                                       {ANDROID_LOG_ERROR, "ardun_drv",
                                        "set " + kMaxGpuClk + " failed(No such file or directory)\n"}}));
        // A walk with a failed node still returns 0 and makes the mode current, so asking again
        // does not retry the node.
        EXPECT_EQ(sandbox::property("persist.sys.oxbow.power_profile"), "high");
        EXPECT_EQ(platform_set_cpu_powermode("high"), 0);  // recorded all the same
        EXPECT_TRUE(sandbox::android_log().empty());
    });
}

TEST(PowerModes, ReadOnlyNodesAreReportedAndTheWalkGoesOn) {
    sandbox::run([] {
        start_up_with_mode();
        // The nodes stay readable, so their contents can still be compared after each open for
        // writing has failed.
        for (const std::string &node : mode_nodes()) sandbox::make_read_only(node);
        EXPECT_EQ(set_cpu_powermode_exp("low"), 0);
        std::string errors;
        // One line per node, in table order, proves that no failure ends the walk early.
        for (const std::string &node : mode_nodes()) {
            errors += "open sys file " + node + " for write error, Read-only file system\n";
        }
        EXPECT_EQ(sandbox::standard_error(), errors);
        EXPECT_EQ(node_contents(), kUntouched);
    });
}

TEST(PowerModes, PrivilegedUnknownModeIsRefusedAfterTheBoardHook) {
    // "High" and "high " show that names match exactly. The lengths 91 and 92 lie on either side
    // of the longest value that the record holds, and the last goes far beyond it.
    for (const std::string &mode :
         {std::string("turbo"), std::string("High"), std::string(), std::string("high "), std::string(91, 'm'),
          std::string(92, 'm'), std::string(100000, 'm')}) {
        SCOPED_TRACE(mode.substr(0, 20) + " (" + std::to_string(mode.size()) + " characters)");
        sandbox::run([&] {
            start_up_with_mode();
            EXPECT_EQ(platform_set_cpu_powermode(mode.c_str()), -1);
            // The board record is present although the mode is refused, so the hook runs before
            // the table is searched.
            EXPECT_EQ(sandbox::android_log(), std::vector<Record>{kBspRecord});
            EXPECT_EQ(node_contents(), kUntouched);
            EXPECT_TRUE(sandbox::service_requests().empty());
            EXPECT_FALSE(sandbox::property("persist.sys.oxbow.power_profile").has_value());
        });
    }
}

TEST(PowerModes, UnprivilegedModeIsForwardedEveryTimeAndNotRecorded) {
    sandbox::run([] {
        start_up_with_mode();
        sandbox::become_unprivileged();
        EXPECT_EQ(platform_set_cpu_powermode("high"), 0);
        // Forwarding records nothing, so this second "high" is not taken for a repeat and goes out
        // again.
        EXPECT_EQ(platform_set_cpu_powermode("high"), 0);
        EXPECT_EQ(platform_set_cpu_powermode("turbo"), 0);  // the service judges other words
        EXPECT_EQ(sandbox::service_requests(),
                  (std::vector<std::string>{"tqd_init:powermode high", "tqd_init:powermode high",
                                            "tqd_init:powermode turbo"}));
        // Three requests give three board records: the hook runs for unprivileged callers too.
        EXPECT_EQ(sandbox::android_log(), (std::vector<Record>{kBspRecord, kBspRecord, kBspRecord}));
        EXPECT_EQ(node_contents(), kUntouched);
        EXPECT_FALSE(sandbox::property("persist.sys.oxbow.power_profile").has_value());
    });
}

TEST(PowerModes, UnprivilegedModeMustStayOneWholeArgument) {
    // The request is the value of ctl.start, and a property value holds at most 91 bytes.
    // "tqd_init:powermode " takes 19, which leaves 72 for the mode: 19 + 72 = 91 fits, 19 + 73 =
    // 92 does not.
    const std::string longest(72, 'm');
    const std::string too_long(73, 'm');
    // White space would split the mode into several arguments. Control bytes are refused as well,
    // including 0x7f, while the bytes above it in the UTF-8 word below pass.
    const std::string refused[] = {"",     "high low", "high\tlow", "high\n",
                                   "high\r", "a\x01",    "a\x7f",     too_long, std::string(100000, 'm')};
    sandbox::run([&] {
        start_up_with_mode();
        sandbox::become_unprivileged();
        for (const std::string &mode : refused) {
            EXPECT_EQ(platform_set_cpu_powermode(mode.c_str()), -1) << mode;
        }
        EXPECT_TRUE(sandbox::service_requests().empty());
        EXPECT_EQ(platform_set_cpu_powermode(longest.c_str()), 0);
        EXPECT_EQ(platform_set_cpu_powermode("h\xc3\xb6he"), 0);  // UTF-8 is text
        EXPECT_EQ(sandbox::service_requests(),
                  (std::vector<std::string>{"tqd_init:powermode " + longest, "tqd_init:powermode h\xc3\xb6he"}));
    });
}

TEST(PowerModes, ExpRefusesUnprivilegedCallersAndUnknownModes) {
    sandbox::run([] {
        start_up_with_mode();
        for (const std::string &mode : {std::string("turbo"), std::string("High"), std::string(), std::string("high "),
                                        std::string(92, 'm'), std::string(100000, 'm')}) {
            EXPECT_EQ(set_cpu_powermode_exp(mode.c_str()), -1) << mode.size();
        }
        // A privileged caller's unknown mode is refused silently here, without the board record
        // that platform_set_cpu_powermode leaves.
        EXPECT_TRUE(sandbox::android_log().empty());
        sandbox::become_unprivileged();
        // "high" is in the table, so this refusal comes from the missing privilege and not from
        // the name.
        EXPECT_EQ(set_cpu_powermode_exp("high"), -1);
        EXPECT_EQ(sandbox::android_log(),
                  (std::vector<Record>{{ANDROID_LOG_ERROR, "ardun_drv", "set_cpu_powermode_exp: need execute as root\n"}}));
        EXPECT_EQ(node_contents(), kUntouched);
        EXPECT_FALSE(sandbox::property("persist.sys.oxbow.power_profile").has_value());
    });
}

TEST(PowerModes, ExpWritesTheListWithoutRecordingIt) {
    sandbox::run([] {
        start_up_with_mode();
        EXPECT_EQ(set_cpu_powermode_exp("low"), 0);
        EXPECT_EQ(node_contents(), (std::vector<std::string>{kUncapped, "30000", "4", "0", "510000000"}));
        // No board record appears, so this entry point does not go through the hook.
        EXPECT_TRUE(sandbox::android_log().empty());
        EXPECT_FALSE(sandbox::property("persist.sys.oxbow.power_profile").has_value());
    });
}

TEST(PowerModes, HooksAndBoardHook) {
    sandbox::run([] {
        sandbox::capture_android_log();
        EXPECT_EQ(profile_bsp_support(), 0);
        EXPECT_EQ(action_before_set_profile(), 0);
        EXPECT_EQ(action_after_set_profile(), 0);
        // Of the three calls just the board hook logs when privileged; the two actions stay
        // silent.
        EXPECT_EQ(sandbox::android_log(), std::vector<Record>{kBspRecord});
        sandbox::become_unprivileged();
        // Unprivileged, each action leaves an error record under its own name; their return values
        // are not checked here.
        action_before_set_profile();
        action_after_set_profile();
        EXPECT_EQ(sandbox::android_log(),
                  (std::vector<Record>{
                      {ANDROID_LOG_ERROR, "ardun_drv", "action_before_set_profile: need execute as root\n"},
                      {ANDROID_LOG_ERROR, "ardun_drv", "action_after_set_profile: need execute as root\n"}}));
    });
}

}  // namespace
