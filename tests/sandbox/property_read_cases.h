// How a property read with a default answers, as libcutils' property_get
// does on a device. One table for the property stand-in, the bionic
// back-end and the library's own read: an empty value is an unset key, a
// default is cut to the 91 bytes a value can hold.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace property_cases {

inline constexpr const char *kKey = "persist.sys.display_cabc";

struct Read {
    const char *what;
    std::optional<std::string> stored;  // the key's value; nullopt: never set
    const char *fallback;
    std::string value;  // what the read gives; its length is the result
};

inline const std::vector<Read> &reads() {
    static const std::string long_fallback(120, 'f');
    static const std::string longest(91, 'v');
    static const std::vector<Read> cases = {
        {"set key", "high", "middle", "high"},
        {"set key, no fallback", "3", nullptr, "3"},
        {"unset key", std::nullopt, "1", "1"},
        {"empty value reads as unset", "", "1", "1"},
        {"empty value, no fallback", "", nullptr, ""},
        {"unset key, no fallback", std::nullopt, nullptr, ""},
        {"unset key, empty fallback", std::nullopt, "", ""},
        {"fallback cut to 91 bytes", std::nullopt, long_fallback.c_str(), std::string(91, 'f')},
        {"longest value", longest, "x", longest},
    };
    return cases;
}

}  // namespace property_cases
