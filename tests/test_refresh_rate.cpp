// Refresh-rate control as the host drives it: which display-library calls
// each request makes, in order, read back from the stand-in's journal.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <climits>
#include <optional>
#include <string>
#include <vector>

#include "ardun_drv.h"
#include "display_fixture.h"
#include "sandbox.h"

namespace {

using display_fixture::Call;
using display_fixture::error;
using display_fixture::info;

constexpr const char *kPanel4860 = "dyn_fps_en=1\nmin_fps=48\nmax_fps=60\n";
constexpr const char *kFeatureOff = "common drv: platform_set_dfps_mode -> dfps feature disable";
constexpr const char *kNoRange = "common drv: platform_set_dfps_mode -> platform not support";

enum class Action { kMode, kEnable, kRate, kReset, kFeature };

// An empty call list is a demand, not a gap: the step must then make no display call at all.
struct Step {
    Action action;
    std::string text;  // kMode
    unsigned number;   // kEnable (0 / 1), kRate, kFeature
    std::vector<Call> calls;
    const char *refusal = nullptr;  // kMode: the error line of a refused request
};

// Expects a return of 0, which unknown words also get; without calls, the request was a repeat, an
// unknown name or "off" while off.
Step mode(const std::string &name, std::vector<Call> calls = {}) { return {Action::kMode, name, 0, calls}; }
// Expects -1, the given error line and no display call.
Step refused(const std::string &name, const char *why) { return {Action::kMode, name, 0, {}, why}; }
Step enable(bool on, std::vector<Call> calls = {}) { return {Action::kEnable, "", on, calls}; }
Step rate(unsigned fps, std::vector<Call> calls = {}) { return {Action::kRate, "", fps, calls}; }
Step reset() { return {Action::kReset, "", 0, {}}; }
// Sets the driver's variable directly and calls nothing, so later mode steps are what reveal its
// effect.
Step feature(unsigned char value) { return {Action::kFeature, "", value, {}}; }

// An unset panel means that there is no panel information to read, unlike a panel text that lacks
// a field.
struct Scenario {
    const char *name;
    std::optional<std::string> panel;
    std::vector<Step> steps;
};

// GoogleTest finds this by argument lookup and prints the name instead of the raw bytes of the
// scenario.
void PrintTo(const Scenario &scenario, std::ostream *out) { *out << scenario.name; }

// A call is an operation and a rate: 0 switches on, 1 switches off, and 2 sends the rate in the
// second field.
const Call kOn{0, 0};
const Call kOff{1, 0};
Call to(unsigned fps) { return {2, fps}; }

// With 48 to 60, "low" from off gives on and 48, "low" again gives nothing, and "normal" gives
// just 60. Without a minimum the lower rate reads as 0: from off, "low" only switches on, as if 0
// were already current, but after 60 it does send 0. A rate requested while off makes no call and
// is not kept, so the same rate is sent once the feature is on.
const Scenario kScenarios[] = {
    {"ModesFromTheTable", kPanel4860,
     {feature(1), mode("low", {kOn, to(48)}), mode("low"), mode("normal", {to(60)}), mode("normal"),
      mode("low", {to(48)}), mode("off", {kOff}), mode("normal", {kOn, to(60)}), mode("off", {kOff})}},
    {"OffWhileOffMakesNoCall", kPanel4860, {feature(1), mode("off"), mode("off"), mode("low", {kOn, to(48)})}},
    {"ModesAreExactAndCaseSensitive", kPanel4860,
     {feature(1), mode("Low"), mode("high"), mode(""), mode("normal "), mode("NORMAL"), mode(std::string(100000, 'l')),
      mode("low", {kOn, to(48)}), mode("Off"), mode("off ", {}), mode("off", {kOff})}},
    {"SecondStartUpResetsWithoutSwitchingOff", kPanel4860,
     {feature(1), mode("low", {kOn, to(48)}), reset(), mode("off"), mode("low", {kOn, to(48)}), reset(),
      mode("normal", {kOn, to(60)})}},
    {"RangeWithoutMinimumSendsNoRateFromOff", "dyn_fps_en=1\nmax_fps=60\n",
     {feature(1), mode("low", {kOn}), mode("normal", {to(60)}), mode("low", {to(0)}), mode("low")}},
    {"RateWhileOffIsNotRemembered", kPanel4860,
     {rate(50), enable(true, {kOn}), rate(50, {to(50)}), rate(50), enable(true), enable(false, {kOff}),
      enable(false), enable(true, {kOn}), rate(50, {to(50)}), rate(0, {to(0)}), rate(UINT_MAX, {to(UINT_MAX)})}},
    {"SwitchingOffForgetsTheRate", kPanel4860,
     {feature(1), mode("low", {kOn, to(48)}), enable(false, {kOff}), enable(true, {kOn}), mode("low", {to(48)})}},
    {"FeatureOffRefusesEveryMode", kPanel4860,
     {refused("low", kFeatureOff), refused("normal", kFeatureOff), refused("off", kFeatureOff),
      refused("bogus", kFeatureOff), feature(1), mode("low", {kOn, to(48)})}},
    {"FeatureIsTestedBeforeTheRange", "dyn_fps_en=0\nmin_fps=48\nmax_fps=60\n",
     {refused("low", kFeatureOff), feature(1), refused("low", kNoRange), refused("off", kNoRange),
      refused("Low", kNoRange), feature(0), refused("normal", kFeatureOff)}},
    {"MissingPanelInfoRefusesAsNotSupported", std::nullopt, {feature(1), refused("normal", kNoRange)}},
    {"RefusedRequestChangesNothing", kPanel4860,
     {feature(1), mode("low", {kOn, to(48)}), feature(0), refused("off", kFeatureOff),
      refused("normal", kFeatureOff), feature(1), mode("low"), mode("off", {kOff})}},
    {"AnyNonZeroFeatureByteEnables", kPanel4860, {feature(0x80), mode("normal", {kOn, to(60)})}},
};

class RefreshRate : public ::testing::TestWithParam<Scenario> {};

// Carries out one action, then applies the same two checks to all of them: exactly the listed
// calls, and no log record left over. A mode request has its own record, which its branch reads
// and so removes first.
void run_step(const Step &step) {
    switch (step.action) {
        case Action::kMode: {
            // The text before the name has 26 characters, so of the 100000-character name 997
            // remain in the expected record and the final newline is cut off.
            const int result = platform_set_dfps_mode(step.text.c_str());
            // The log library keeps the first 1023 bytes of a longer message.
            const sandbox::AndroidRecord logged =
                step.refusal != nullptr ? error(step.refusal)
                                        : info(("common drv: set_dfps_mode " + step.text + "\n").substr(0, 1023));
            EXPECT_EQ(result, step.refusal != nullptr ? -1 : 0);
            EXPECT_EQ(display_fixture::library_records(), std::vector<sandbox::AndroidRecord>{logged});
            break;
        }
        case Action::kEnable:
            configure_dfps_enable(step.number != 0);
            break;
        case Action::kRate:
            configure_dfps_rate(step.number);
            break;
        case Action::kReset:
            // Forgets the on state and the last rate without a display call, but leaves the
            // feature byte as it was, so modes are still accepted afterwards.
            init_device_dfps_state(&s_dfps_info);
            // Loading the range logs a record of its own, which would otherwise fail the check for
            // leftovers below.
            display_fixture::library_records();
            break;
        case Action::kFeature:
            // The byte is kept as given and not reduced to 0 or 1, so 0x80 reaches the driver
            // unchanged.
            s_dfps_feature = static_cast<unsigned char>(step.number);
            break;
    }
    // Reading the calls also consumes them, so a surplus call is reported at the step that made
    // it.
    EXPECT_EQ(display_fixture::new_calls(), step.calls);
    EXPECT_TRUE(display_fixture::library_records().empty());
}

TEST_P(RefreshRate, Steps) {
    sandbox::run([] {
        const Scenario &scenario = GetParam();
        display_fixture::start(scenario.panel);
        init_device_dfps_state(&s_dfps_info);
        display_fixture::library_records();
        int index = 0;
        for (const Step &step : scenario.steps) {
            // The name is cut to 40 characters because one scenario uses a name of 100000.
            SCOPED_TRACE("step " + std::to_string(index++) + " " + step.text.substr(0, 40));
            run_step(step);
        }
    });
}

// The scenario name becomes part of the test name, so it must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Scenarios, RefreshRate, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario> &info) { return info.param.name; });

TEST(RefreshRateRange, IsReadThroughThePublishedPointerWhenTheRateIsSent) {
    sandbox::run([] {
        display_fixture::start(kPanel4860);
        init_device_dfps_state(&s_dfps_info);
        s_dfps_feature = 1;
        s_dfps_info->min_fps = 24;  // the host may change the range it was given
        EXPECT_EQ(platform_set_dfps_mode("low"), 0);
        EXPECT_EQ(display_fixture::new_calls(), (std::vector<Call>{{0, 0}, {2, 24}}));
        // Only the pointer is swapped, so this object has to live until the last request that
        // reads it. "normal" then sends its maximum, 90, with no call to switch on, since "low"
        // has already done that.
        dfps_info other{30, 90};
        s_dfps_info = &other;
        EXPECT_EQ(platform_set_dfps_mode("normal"), 0);
        EXPECT_EQ(display_fixture::new_calls(), (std::vector<Call>{{2, 90}}));
    });
}

TEST(QdutilsStandIn, TheLibraryCallsTheStandIn) {
    // dlsym looks up raw symbol names, so the C++ function has to be given in mangled form, where
    // "jj" stands for its two unsigned parameters.
    void *symbol = ::dlsym(RTLD_DEFAULT, "_ZN7qdutils23configureDynRefreshRateEjj");
    ASSERT_NE(symbol, nullptr);
    Dl_info where{};
    ASSERT_NE(::dladdr(symbol, &where), 0);
    EXPECT_EQ(std::string(where.dli_fname), std::string(ARDUN_PLATFORM_DIR) + "/libqdutils.so");
}

TEST(QdutilsStandIn, KeepsThePanelRate) {
    sandbox::run([] {
        display_fixture::start(kPanel4860);
        const std::string dir = std::getenv("ARDUN_STANDIN_DIR");
        init_device_dfps_state(&s_dfps_info);
        s_dfps_feature = 1;
        // Loading the range sends no rate, so the file does not exist before the first mode
        // request.
        EXPECT_FALSE(sandbox::exists(dir + "/panel_fps"));
        platform_set_dfps_mode("low");
        EXPECT_EQ(sandbox::read_file(dir + "/panel_fps"), "48\n");
        platform_set_dfps_mode("normal");
        EXPECT_EQ(sandbox::read_file(dir + "/panel_fps"), "60\n");
        platform_set_dfps_mode("low");
        // The rate is 48 at this point, so reading 60 below shows that switching off restored it.
        platform_set_dfps_mode("off");  // back to the panel's highest rate
        EXPECT_EQ(sandbox::read_file(dir + "/panel_fps"), "60\n");
        EXPECT_EQ(sandbox::standin_lines("qdutils.journal"),
                  (std::vector<std::string>{"op=0 rate=0", "op=2 rate=48", "op=2 rate=60", "op=2 rate=48",
                                            "op=1 rate=0"}));
        // The driver logs to the same place under another tag, so its records have to be filtered
        // out before counting.
        std::vector<sandbox::AndroidRecord> stand_in;
        for (const auto &record : sandbox::android_log()) {
            if (record.tag == "qdutils") stand_in.push_back(record);
        }
        // Five records match the five journal lines; the fatal check also keeps the index below
        // within range.
        ASSERT_EQ(stand_in.size(), 5u);
        EXPECT_EQ(stand_in[1], (sandbox::AndroidRecord{ANDROID_LOG_INFO, "qdutils", "configureDynRefreshRate op=2 rate=48"}));
    });
}

}  // namespace
