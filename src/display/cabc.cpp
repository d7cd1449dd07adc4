#include "display/cabc.h"

#include <cstring>
#include <string_view>

#include "ardun_drv.h"
#include "frame/log.h"
#include "frame/properties.h"

namespace ardun::display {
namespace {

constexpr const char *kCabcProperty = "persist.sys.display_cabc";
constexpr const char *kActiveValue = "1";  // the only outside value that resumes
constexpr const char *kOffValue = "0";     // suspends when found at start-up

struct ContentKind {
    std::string_view name;
    const char *value;
};

constexpr ContentKind kContentKinds[] = {
    {"ui", "1"},
    {"still", "2"},
    {"movie", "3"},
};
constexpr const char *kOtherContentValue = "1";

// The property value as the library last read or wrote it.
constinit PropertyValue g_cache = {};
// 1 while somebody else's value stands: the property is left alone.
constinit int g_suspended = 0;

const char *target_value(std::string_view mode) {
    for (const ContentKind &kind : kContentKinds) {
        if (kind.name == mode) return kind.value;
    }
    return kOtherContentValue;
}

void store_in_cache(const char *value) {
    std::memset(g_cache, 0, sizeof g_cache);
    std::memcpy(g_cache, value, ::strnlen(value, sizeof g_cache - 1));
}

// A value that differs from the cache was set by another writer since the
// library last looked: "1" hands the property back, anything else is theirs.
void resynchronise(const PropertyValue &current) {
    if (std::strcmp(current, g_cache) == 0) return;
    g_suspended = std::strcmp(current, kActiveValue) == 0 ? 0 : 1;
    store_in_cache(current);
}

int set_lcd_mode(const char *mode) {
    log::info("common drv: set_lcd_mode %s\n", mode);
    const char *target = target_value(mode);
    PropertyValue current;
    read_property(kCabcProperty, current, kActiveValue);
    resynchronise(current);
    if (g_suspended == 1 || std::strcmp(target, g_cache) == 0) return 0;
    log::info("common drv: update display_cabc property %s\n", target);
    write_property(kCabcProperty, target);  // a failed write shows up as a change at the next call
    store_in_cache(target);
    return 0;
}

}  // namespace

void load_cabc_state() {
    read_property(kCabcProperty, g_cache, kActiveValue);
    if (std::strcmp(g_cache, kOffValue) == 0) g_suspended = 1;
}

}  // namespace ardun::display

extern "C" ARDUN_API int platform_set_lcd_mode(const char *mode) { return ardun::display::set_lcd_mode(mode); }
