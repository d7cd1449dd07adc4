// Storage the host fills. All of it is zero at load; the library reads only
// gModel (custom profiles), s_dfps_feature and s_dfps_info (refresh rate).
#include "ardun_drv.h"

extern "C" {
ARDUN_API constinit char gModel[92] = {};
ARDUN_API constinit int64_t gTotalMemoryKB = 0;
ARDUN_API constinit void *gARPowerParams = nullptr;
ARDUN_API constinit void *gARMemoryParams = nullptr;
ARDUN_API constinit unsigned char has_accuracy_battery_counter = 0;
ARDUN_API constinit dfps_info *s_dfps_info = nullptr;
ARDUN_API constinit unsigned char s_dfps_feature = 0;
}
