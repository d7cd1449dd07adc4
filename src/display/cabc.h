// Content-adaptive backlight (CABC) state: a cache of the panel's CABC
// property and a suspend flag that keeps the library from overriding a value
// somebody else chose. platform_set_lcd_mode is the host's entry point.
#pragma once

namespace ardun::display {

// Start-up load: reads "persist.sys.display_cabc" (default "1") into the
// cache; exactly "0" suspends the library, any other value leaves the flag
// as it was. Called by init_device_powerstate.
void load_cabc_state();

}  // namespace ardun::display
