// The bytes a version-1 swap header leaves on a device or file whose first
// pages held `fill`: for the tests of the header writer and of swap areas.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace sandbox {

inline uint32_t u32_at(const std::string &bytes, size_t offset) {
    uint32_t value = 0;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

inline bool all_are(const std::string &bytes, size_t from, size_t to, unsigned char value) {
    for (size_t i = from; i < to; ++i) {
        if (static_cast<unsigned char>(bytes[i]) != value) return false;
    }
    return true;
}

// The header's fields, and the bytes it must leave as they were.
inline void expect_swap_header(const std::string &bytes, uint32_t last_page, size_t page, unsigned char fill) {
    ASSERT_GE(bytes.size(), page);
    EXPECT_TRUE(all_are(bytes, 0, 1024, 0)) << "boot block";
    EXPECT_EQ(u32_at(bytes, 1024), 1u) << "version";
    EXPECT_EQ(u32_at(bytes, 1028), last_page) << "last page";
    EXPECT_EQ(u32_at(bytes, 1032), 0u) << "bad pages";
    EXPECT_TRUE(all_are(bytes, 1036, 1540, 0)) << "uuid, label, padding, first bad page";
    EXPECT_TRUE(all_are(bytes, 1540, page - 10, fill)) << "rest of the first page";
    EXPECT_EQ(bytes.substr(page - 10, 10), "SWAPSPACE2");
    EXPECT_TRUE(all_are(bytes, page, bytes.size(), fill)) << "after the first page";
}

}  // namespace sandbox
