// Dynamic refresh rate: the panel's range, read once at start-up, and the
// host's "off" / "low" / "normal" requests, which reach the display library
// only when they change what it was last told.
#include <cstdlib>
#include <string_view>

#include "ardun_drv.h"
#include "display/panel_info.h"
#include "display/qdutils.h"
#include "display/refresh_rate.h"
#include "frame/log.h"

namespace ardun::display {
namespace {

enum DynRefreshOp : unsigned { kEnableOp = 0, kDisableOp = 1, kSetRateOp = 2 };

// What the display library was last asked for. The rate is 0 when none was
// sent since control was last switched off or the state was reset.
constinit bool g_enabled = false;
constinit unsigned g_rate = 0;

struct DfpsMode {
    std::string_view name;
    bool enable;
    uint32_t dfps_info::*rate;  // null: no rate to send
};

constexpr DfpsMode kDfpsModes[] = {
    {"off", false, nullptr},
    {"low", true, &dfps_info::min_fps},
    {"normal", true, &dfps_info::max_fps},
};

void reset_state() {
    g_enabled = false;
    g_rate = 0;
}

void enable(bool on) {
    if (on == g_enabled) return;
    if (on) {
        qdutils::configureDynRefreshRate(kEnableOp, 0);
        g_enabled = true;
        return;
    }
    qdutils::configureDynRefreshRate(kDisableOp, 0);
    reset_state();
}

void set_rate(unsigned rate) {
    if (!g_enabled || rate == g_rate) return;
    qdutils::configureDynRefreshRate(kSetRateOp, rate);
    g_rate = rate;
}

void publish_range(const PanelInfo &info, dfps_info **range) {
    auto *fresh = static_cast<dfps_info *>(std::malloc(sizeof(dfps_info)));
    if (fresh == nullptr) return;  // the earlier range, if any, stays published
    fresh->min_fps = static_cast<uint32_t>(info.min_fps);
    fresh->max_fps = static_cast<uint32_t>(info.max_fps);
    *range = fresh;
}

int set_mode(const char *mode) {
    if (s_dfps_feature == 0) {
        log::error("common drv: platform_set_dfps_mode -> dfps feature disable");
        return -1;
    }
    if (s_dfps_info == nullptr) {
        log::error("common drv: platform_set_dfps_mode -> platform not support");
        return -1;
    }
    log::info("common drv: set_dfps_mode %s\n", mode);
    for (const DfpsMode &row : kDfpsModes) {
        if (row.name != mode) continue;
        enable(row.enable);
        if (row.rate != nullptr) set_rate(s_dfps_info->*row.rate);
        break;
    }
    return 0;
}

}  // namespace

void init_dfps_state(dfps_info **range) {
    reset_state();
    const PanelInfo info = read_panel_info(kPanelInfoPath);
    log::info("dyn_fps_support = %d, min_fps = %d, max_fps = %d", info.support, info.min_fps, info.max_fps);
    if (info.support == 1) publish_range(info, range);
}

}  // namespace ardun::display

extern "C" ARDUN_API void init_device_dfps_state(dfps_info **range) { ardun::display::init_dfps_state(range); }
extern "C" ARDUN_API void configure_dfps_enable(bool enable) { ardun::display::enable(enable); }
extern "C" ARDUN_API void configure_dfps_rate(unsigned int rate) { ardun::display::set_rate(rate); }
extern "C" ARDUN_API int platform_set_dfps_mode(const char *mode) { return ardun::display::set_mode(mode); }
