// CABC content hints: what platform_set_lcd_mode writes to
// "persist.sys.display_cabc", and how it steps back when somebody else sets
// the property, step by step through the property stand-in's store.
#include <android/log.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "ardun_drv.h"
#include "sandbox.h"

namespace {

constexpr const char *kKey = "persist.sys.display_cabc";

enum class CabcAction {
    kStartUp,   // the host's start-up call, which loads the CABC state
    kOther,     // another writer sets the property to text
    kRequest,   // platform_set_lcd_mode(text)
    kReadOnly,  // property writes fail from now on
};

struct CabcStep {
    CabcAction action;
    std::string text;
    std::optional<std::string> written = std::nullopt;  // target of the update line, if any
};

struct CabcScenario {
    const char *name;
    std::optional<std::string> initial;  // the property before the library is used
    std::vector<CabcStep> steps;
};

void PrintTo(const CabcScenario &scenario, std::ostream *out) { *out << scenario.name; }

CabcStep start_up() { return {CabcAction::kStartUp, ""}; }
CabcStep other(const std::string &value) { return {CabcAction::kOther, value}; }
CabcStep request(const std::string &mode) { return {CabcAction::kRequest, mode}; }
CabcStep request(const std::string &mode, const std::string &written) { return {CabcAction::kRequest, mode, written}; }
CabcStep read_only() { return {CabcAction::kReadOnly, ""}; }

const CabcScenario kCabcScenarios[] = {
    {"UnsetWritesOnlyWhatDiffers", std::nullopt,
     {start_up(), request("ui"), request("movie", "3"), request("movie"), request("still", "2"),
      request("ui", "1")}},
    {"OtherWritersZeroSuspendsUntilOne", std::nullopt,
     {start_up(), request("movie", "3"), other("0"), request("ui"), request("still"), request("movie"),
      request("game"), other("1"), request("movie", "3")}},
    {"OtherWritersTwoOverThreeSuspends", std::nullopt,
     {start_up(), request("movie", "3"), other("2"), request("ui"), request("movie"), request("still")}},
    {"OtherWritersOneResumesInTheSameCall", std::nullopt,
     {start_up(), request("still", "2"), other("3"), request("ui"), other("1"), request("movie", "3")}},
    {"OtherWriterRepeatingTheCacheIsNoChange", std::nullopt,
     {start_up(), request("movie", "3"), other("3"), request("still", "2")}},
    {"StartUpZeroSuspends", "0",
     {start_up(), request("movie"), request("ui"), request("still"), other("1"), request("still", "2")}},
    {"StartUpThreeStaysActive", "3", {start_up(), request("ui", "1")}},
    {"StartUpTwoStaysActive", "2", {start_up(), request("movie", "3")}},
    // The shorter "1" replaces all of "00" in the cache: asked again, it is no change.
    {"StartUpDoubleZeroStaysActive", "00", {start_up(), request("ui", "1"), request("ui")}},
    {"StartUpOneIsActive", "1", {start_up(), request("ui"), request("still", "2")}},
    // A second start-up reloads the cache but never clears the flag: the "1"
    // it loads is then no change, so the library stays suspended.
    {"SecondStartUpNeverResumes", "0",
     {start_up(), request("movie"), other("1"), start_up(), request("movie"), request("still")}},
    {"SecondStartUpCanSuspend", std::nullopt,
     {start_up(), request("movie", "3"), other("0"), start_up(), request("still"), request("ui")}},
    {"BeforeStartUpUnsetIsActive", std::nullopt, {request("ui"), request("movie", "3")}},
    {"BeforeStartUpAnyOtherValueSuspends", "3", {request("ui"), request("still")}},
    {"BeforeStartUpOneIsActive", "1", {request("still", "2")}},
    {"OverLongAndOddTextsAreOtherContent", std::string(91, '1'),
     {start_up(), request(std::string(100000, 'a'), "1"), request(""), request("movie\n")}},
    {"OtherContentKindsSelectOne", "3",
     {start_up(), request("game", "1"), request("movie", "3"), request("UI", "1"), request("Movie"),
      request("movie", "3"), request("", "1"), request("movie", "3"), request("movie ", "1")}},
    // The cache holds the target even when the write failed, so the next
    // request sees the old value as somebody else's: an old "1" keeps the
    // library active and the target is written again.
    {"FailedWriteOverOneIsRetried", std::nullopt,
     {start_up(), read_only(), request("movie", "3"), request("movie", "3"), request("ui"),
      request("still", "2")}},
    // ... and any other old value suspends it.
    {"FailedWriteOverTwoSuspends", "2",
     {start_up(), read_only(), request("movie", "3"), request("movie"), request("ui"), request("still")}},
};

// The log library formats a record into 1024 bytes: a longer message arrives as its first 1023.
std::string as_logged(const std::string &message) { return message.substr(0, 1023); }

std::vector<sandbox::AndroidRecord> expected_records(const CabcStep &step) {
    std::vector<sandbox::AndroidRecord> records{
        {ANDROID_LOG_INFO, "ardun_drv", as_logged("common drv: set_lcd_mode " + step.text + "\n")}};
    if (step.written) {
        records.push_back({ANDROID_LOG_INFO, "ardun_drv", "common drv: update display_cabc property " + *step.written + "\n"});
    }
    return records;
}

class Cabc : public ::testing::TestWithParam<CabcScenario> {};

TEST_P(Cabc, Steps) {
    sandbox::run([] {
        const CabcScenario &scenario = GetParam();
        sandbox::use_data_root();
        sandbox::use_properties();
        if (scenario.initial) sandbox::set_property(kKey, *scenario.initial);
        sandbox::capture_android_log();
        std::optional<std::string> property = scenario.initial;
        const std::string property_dir = sandbox::scratch() + "/properties";
        bool writes_fail = false;
        int index = 0;
        for (const CabcStep &step : scenario.steps) {
            SCOPED_TRACE("step " + std::to_string(index++) + ": " + step.text.substr(0, 40));
            switch (step.action) {
                case CabcAction::kStartUp:
                    EXPECT_EQ(init_device_powerstate(), 0);
                    sandbox::android_log();
                    break;
                case CabcAction::kOther:
                    sandbox::set_property(kKey, step.text);
                    property = step.text;
                    break;
                case CabcAction::kReadOnly:
                    sandbox::make_read_only(property_dir);
                    writes_fail = true;
                    break;
                case CabcAction::kRequest:
                    EXPECT_EQ(platform_set_lcd_mode(step.text.c_str()), 0);
                    EXPECT_EQ(sandbox::android_log(), expected_records(step));
                    if (step.written && !writes_fail) property = step.written;
                    break;
            }
            EXPECT_EQ(sandbox::property(kKey), property);
        }
    });
}

INSTANTIATE_TEST_SUITE_P(Scenarios, Cabc, ::testing::ValuesIn(kCabcScenarios),
                         [](const ::testing::TestParamInfo<CabcScenario> &info) { return info.param.name; });

}  // namespace
