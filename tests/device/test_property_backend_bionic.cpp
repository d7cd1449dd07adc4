// The bionic property back-end, over a property area of the test's own that
// answers as bionic's __system_property_get / __system_property_set do: the
// value's length, 0 and an empty value for an unset key.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "frame/property_backend.h"
#include "property_read_cases.h"

namespace {

// Defines bionic's two property calls over an in-memory map, so the back-end under test reads and
// writes g_area instead of the system's properties. Both variables outlive a test, so each case
// clears the map before it starts.
std::map<std::string, std::string> g_area;
std::string g_last_set_value;

}  // namespace

extern "C" int __system_property_get(const char *name, char *value) {
    const auto it = g_area.find(name);
    // At most 91 characters, which with the terminator fill the caller's 92-byte buffer: a stored
    // 100 would read back as 91.
    const std::string stored = it == g_area.end() ? "" : it->second.substr(0, 91);
    std::memcpy(value, stored.c_str(), stored.size() + 1);
    return static_cast<int>(stored.size());
}

extern "C" int __system_property_set(const char *name, const char *value) {
    // Kept before the length check, so a refused value is recorded too.
    g_last_set_value = value;
    if (std::strlen(value) > 91) return -1;
    g_area[name] = value;
    return 0;
}

namespace {

TEST(BionicPropertyBackend, ReadsLikeTheCutilsCalls) {
    for (const property_cases::Read &c : property_cases::reads()) {
        SCOPED_TRACE(c.what);
        g_area.clear();
        if (c.stored) g_area[property_cases::kKey] = *c.stored;
        char value[92];
        // Filled with 'x' so that a missing terminator or an untouched buffer shows up in the
        // comparison.
        std::memset(value, 'x', sizeof value);
        const int length = ardun::property_backend::get(property_cases::kKey, value, c.fallback);
        EXPECT_EQ(std::string(value), c.value);
        EXPECT_EQ(length, static_cast<int>(c.value.size()));
    }
}

TEST(BionicPropertyBackend, SetsThroughAndReturnsTheResult) {
    g_area.clear();
    EXPECT_EQ(ardun::property_backend::set("persist.sys.oxbow.power_profile", "low"), 0);
    EXPECT_EQ(g_area["persist.sys.oxbow.power_profile"], "low");
    EXPECT_EQ(ardun::property_backend::set("ctl.start", "tqd_init:powermode low"), 0);
    EXPECT_EQ(g_area["ctl.start"], "tqd_init:powermode low");
    EXPECT_LT(ardun::property_backend::set("k", std::string(92, 'w').c_str()), 0);
    // The fake can't take a null value, so the back-end has to pass an empty string. Earlier calls
    // left g_last_set_value non-empty, so the check below proves that this one arrived.
    EXPECT_EQ(ardun::property_backend::set("k", nullptr), 0);
    EXPECT_EQ(g_last_set_value, "");
}

}  // namespace
