// Start-up of the power and display side: the profile directory, the
// current-profile record, the CABC state and the panel's refresh-rate range.
#include <android/log.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "ardun_drv.h"
#include "power_fixture.h"
#include "sandbox.h"

namespace {

using namespace power_fixture;

const std::string kProfiles = "/data/system/tqd";
const std::string kPanelInfo = "/sys/class/graphics/fb0/msm_fb_panel_info";

void lay_out() {
    sandbox::use_data_root();
    sandbox::use_properties();
    lay_out_sys("untouched");
    sandbox::make_dirs("/data/system");
    sandbox::capture_android_log();
}

mode_t mode_of(const std::string &path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// The record holds `name` exactly when a request for it is skipped without
// even the board hook's record.
bool record_holds(const char *name) {
    sandbox::android_log();
    const bool skipped = platform_set_cpu_powermode(name) == 0 && sandbox::android_log().empty();
    return skipped;
}

TEST(PowerState, RecordComesFromTheProperty) {
    struct Case {
        std::optional<std::string> property;
        std::string record;
    };
    const std::string longest(91, 'p');  // all that the record holds
    const Case cases[] = {{std::nullopt, "middle"}, {"custom", "custom"}, {"low", "low"}, {longest, longest}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.record);
        sandbox::run([&] {
            lay_out();
            if (c.property) sandbox::set_property("persist.sys.oxbow.power_profile", *c.property);
            EXPECT_EQ(init_device_powerstate(), 0);
            EXPECT_TRUE(record_holds(c.record.c_str()));
            EXPECT_EQ(sandbox::read_file(kMinCpus), "untouched");
            EXPECT_TRUE(sandbox::service_requests().empty());
        });
    }
}

// What start-up finds where the profile directory belongs, and what it leaves there.
struct DirectoryLayout {
    const char *name;
    void (*lay_out)();
    mode_t mode;  // of what stands at the path afterwards (0: nothing)
    std::optional<std::string> file;  // what the directory's file, or the file itself, reads afterwards
};

const DirectoryLayout kDirectoryLayouts[] = {
    {"missing directory is created", [] {}, S_IFDIR | 0755, std::nullopt},
    {"existing directory is left alone",
     [] {
         sandbox::make_dirs(kProfiles, 0700);
         sandbox::write_file(kProfiles + "/mine", "2>min_cpus\n");
     },
     S_IFDIR | 0700, "2>min_cpus\n"},
    {"a file in the directory's place stays", [] { sandbox::write_file(kProfiles, "not a directory"); },
     S_IFREG | 0644, "not a directory"},
    {"nothing to create it in", [] { sandbox::remove_path("/data/system"); }, 0, std::nullopt},
};

TEST(PowerState, ProfileDirectoryLayoutsLeaveStartUpGoingOn) {
    for (const DirectoryLayout &layout : kDirectoryLayouts) {
        SCOPED_TRACE(layout.name);
        sandbox::run([&] {
            lay_out();
            layout.lay_out();
            sandbox::set_property("persist.sys.oxbow.power_profile", "high");
            EXPECT_EQ(init_device_powerstate(), 0);
            EXPECT_EQ(mode_of(kProfiles), layout.mode);
            const std::string file = S_ISDIR(layout.mode) ? kProfiles + "/mine" : kProfiles;
            EXPECT_EQ(sandbox::read_file(file), layout.file);
            EXPECT_TRUE(record_holds("high"));
            EXPECT_EQ(s_dfps_info, nullptr);  // no panel here
        });
    }
}

TEST(PowerState, SecondStartUpReloadsTheRecord) {
    sandbox::run([] {
        lay_out();
        ASSERT_EQ(init_device_powerstate(), 0);
        sandbox::write_file(kProfiles + "/evening", "");
        ASSERT_EQ(platform_set_cpu_custprofile("evening"), 0);
        EXPECT_TRUE(record_holds("evening"));
        EXPECT_EQ(init_device_powerstate(), 0);
        EXPECT_TRUE(record_holds("custom"));
    });
}

// Start-up "0" suspends the CABC updates; any other value leaves them on, so
// that a "movie" report sets the property to "3".
TEST(PowerState, CabcStateIsLoaded) {
    struct Case {
        std::optional<std::string> start;
        std::string after_movie;
    };
    const Case cases[] = {{"0", "0"}, {std::nullopt, "3"}, {"2", "3"}, {"00", "3"}, {std::string(91, '0'), "3"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.start.value_or("unset"));
        sandbox::run([&] {
            lay_out();
            if (c.start) sandbox::set_property("persist.sys.display_cabc", *c.start);
            EXPECT_EQ(init_device_powerstate(), 0);
            EXPECT_EQ(platform_set_lcd_mode("movie"), 0);
            EXPECT_EQ(sandbox::property("persist.sys.display_cabc"), c.after_movie);
        });
    }
}

TEST(PowerState, RefreshRateRangeIsRead) {
    sandbox::run([] {
        lay_out();
        sandbox::make_dirs("/sys/class/graphics/fb0");
        sandbox::write_file(kPanelInfo, "panel_name=demo\nmax_fps=60\ndyn_fps_en=1\nmin_fps=48\n");
        EXPECT_EQ(init_device_powerstate(), 0);
        ASSERT_NE(s_dfps_info, nullptr);
        EXPECT_EQ(s_dfps_info->min_fps, 48u);
        EXPECT_EQ(s_dfps_info->max_fps, 60u);
        EXPECT_EQ(sandbox::android_log(),
                  (std::vector<sandbox::AndroidRecord>{
                      {ANDROID_LOG_INFO, "ardun_drv", "dyn_fps_support = 1, min_fps = 48, max_fps = 60"}}));
    });
}

}  // namespace
