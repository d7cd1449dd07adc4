// The property read path with hostile values: start-up loads the power
// profile record and the CABC state from their properties, then the CABC and
// power-mode requests compare and copy them. Values are whatever bytes the
// property store holds, at and beyond the 92-byte value size.
#include <cstdlib>
#include <string>

#include "ardun_drv.h"
#include "input.h"
#include "jail.h"

namespace {

std::string g_store;

void set_property(const char *key, const std::string &value) { fuzz::write_file(g_store + "/" + key, value); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    fuzz::enter(argc, argv);
    fuzz::quiet_android_log();
    g_store = fuzz::scratch() + "/properties";
    fuzz::make_dirs(g_store);
    ::setenv("ARDUN_PROPERTY_DIR", g_store.c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Input in(data, size);
    const std::string mode = in.text();
    set_property("persist.sys.display_cabc", in.text());
    set_property("persist.sys.oxbow.power_profile", in.text());
    set_property("ro.vendor.extension_library", "");
    if (init_device_powerstate() != 0) fuzz::fail("start-up result", mode);
    if (platform_set_lcd_mode(mode.c_str()) != 0) fuzz::fail("lcd mode result", mode);
    set_property("persist.sys.display_cabc", in.text());
    if (platform_set_lcd_mode(mode.c_str()) != 0) fuzz::fail("lcd mode result", mode);
    const int powermode = platform_set_cpu_powermode(mode.c_str());
    if (powermode != 0 && powermode != -1) fuzz::fail("power mode result", mode);
    return 0;
}
