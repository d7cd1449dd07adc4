// The bionic property back-end, over a property area of the test's own that
// answers as bionic's __system_property_get / __system_property_set do: the
// value's length, 0 and an empty value for an unset key.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>
#include <string>

#include "frame/property_backend.h"

namespace {

std::map<std::string, std::string> g_area;
std::string g_last_set_value;

}  // namespace

extern "C" int __system_property_get(const char *name, char *value) {
    const auto it = g_area.find(name);
    const std::string stored = it == g_area.end() ? "" : it->second.substr(0, 91);
    std::memcpy(value, stored.c_str(), stored.size() + 1);
    return static_cast<int>(stored.size());
}

extern "C" int __system_property_set(const char *name, const char *value) {
    g_last_set_value = value;
    if (std::strlen(value) > 91) return -1;
    g_area[name] = value;
    return 0;
}

namespace {

struct GetCase {
    const char *what;
    std::optional<std::string> stored;
    const char *fallback;
    std::string value;
};

TEST(BionicPropertyBackend, ReadsLikeTheCutilsCalls) {
    const std::string long_fallback(120, 'f');
    const std::string longest(91, 'v');
    const GetCase cases[] = {
        {"set key", "high", "middle", "high"},
        {"set key, no fallback", "3", nullptr, "3"},
        {"unset key", std::nullopt, "1", "1"},
        {"empty value reads as unset", "", "1", "1"},
        {"unset key, no fallback", std::nullopt, nullptr, ""},
        {"unset key, empty fallback", std::nullopt, "", ""},
        {"fallback cut to 91 bytes", std::nullopt, long_fallback.c_str(), std::string(91, 'f')},
        {"longest value", longest, "x", longest},
    };
    for (const GetCase &c : cases) {
        g_area.clear();
        if (c.stored) g_area["persist.sys.display_cabc"] = *c.stored;
        char value[92];
        std::memset(value, 'x', sizeof value);
        const int length = ardun::property_backend::get("persist.sys.display_cabc", value, c.fallback);
        EXPECT_EQ(std::string(value), c.value) << c.what;
        EXPECT_EQ(length, static_cast<int>(c.value.size())) << c.what;
    }
}

TEST(BionicPropertyBackend, SetsThroughAndReturnsTheResult) {
    g_area.clear();
    EXPECT_EQ(ardun::property_backend::set("persist.sys.oxbow.power_profile", "low"), 0);
    EXPECT_EQ(g_area["persist.sys.oxbow.power_profile"], "low");
    EXPECT_EQ(ardun::property_backend::set("ctl.start", "tqd_init:powermode low"), 0);
    EXPECT_EQ(g_area["ctl.start"], "tqd_init:powermode low");
    EXPECT_LT(ardun::property_backend::set("k", std::string(92, 'w').c_str()), 0);
    EXPECT_EQ(ardun::property_backend::set("k", nullptr), 0);
    EXPECT_EQ(g_last_set_value, "");
}

}  // namespace
