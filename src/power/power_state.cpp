// init_device_powerstate: the host's start-up call for the power and display
// side.
#include <sys/stat.h>

#include "ardun_drv.h"
#include "display/cabc.h"
#include "display/refresh_rate.h"
#include "power/current_profile.h"

namespace ardun {
namespace {

// A path that exists as another kind of file stays as it is: the failed
// creation is only noticed when a custom profile cannot be opened.
void make_profile_directory() {
    struct stat st;
    if (::stat(kProfileDirectory, &st) == 0 && S_ISDIR(st.st_mode)) return;
    [[maybe_unused]] const int ignored = ::mkdir(kProfileDirectory, 0755);
}

int init_power_state() {
    make_profile_directory();
    load_current_power_profile();
    display::load_cabc_state();
    display::init_dfps_state(&s_dfps_info);
    return 0;
}

}  // namespace
}  // namespace ardun

extern "C" ARDUN_API int init_device_powerstate(void) { return ardun::init_power_state(); }
