// The framebuffer driver's panel-info file: whether the panel can lower its
// refresh rate, and between which rates.
#pragma once
#include <cstdint>

namespace ardun::display {

inline constexpr const char *kPanelInfoPath = "/sys/class/graphics/fb0/msm_fb_panel_info";

struct PanelInfo {
    int32_t support = 0;  // 1 when the panel supports a dynamic refresh rate
    int32_t min_fps = 0;
    int32_t max_fps = 0;
};

// Reads the file at path; a file that cannot be opened reads as all zero.
PanelInfo read_panel_info(const char *path);

}  // namespace ardun::display
