// The library's property read with a default, through the platform's
// property calls (the stand-in here): the whole value buffer is what the
// key holds, or the default, then zeroes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "frame/properties.h"
#include "property_read_cases.h"
#include "sandbox.h"

namespace {

TEST(PropertyRead, ReadsLikeTheCutilsCalls) {
    for (const property_cases::Read &c : property_cases::reads()) {
        SCOPED_TRACE(c.what);
        sandbox::run([&] {
            sandbox::use_properties();
            if (c.stored) sandbox::set_property(property_cases::kKey, *c.stored);
            ardun::PropertyValue value;
            std::memset(value, 'x', sizeof value);
            ardun::read_property(property_cases::kKey, value, c.fallback);
            std::string expected = c.value;
            expected.resize(sizeof value, '\0');
            EXPECT_EQ(std::string(value, sizeof value), expected);
        });
    }
}

}  // namespace
