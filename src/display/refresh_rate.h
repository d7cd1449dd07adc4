// Dynamic refresh rate state: the panel's range and what the display library
// was last told.
#pragma once

#include "ardun_drv.h"

namespace ardun::display {

// Start-up: forgets what the display library was told and reads the panel's
// range, published in *range when the panel supports a dynamic rate.
// Called by init_device_powerstate.
void init_dfps_state(dfps_info **range);

}  // namespace ardun::display
