// The panel-info reader (init_device_dfps_state) on hostile panel-info
// files. The oracle reads the file the plain way: lines end at "\n"; the
// first of dyn_fps_en, min_fps and max_fps that a line contains takes the
// line's value, the decimal start of its second "="-piece, as atoi reads it.
#include <cstdlib>
#include <string>
#include <string_view>

#include "ardun_drv.h"
#include "input.h"
#include "jail.h"

namespace {

constexpr const char *kPanelInfo = "/sys/class/graphics/fb0/msm_fb_panel_info";

struct Expected {
    int support = 0;
    int min_fps = 0;
    int max_fps = 0;
};

std::string_view second_piece(std::string_view line) {
    size_t start = line.find_first_not_of('=');
    if (start == std::string_view::npos) return {};
    start = line.find('=', start);
    if (start == std::string_view::npos) return {};
    start = line.find_first_not_of('=', start);
    if (start == std::string_view::npos) return {};
    const size_t end = line.find('=', start);
    return line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

int atoi_of(std::string_view text) {
    const std::string copy(text);
    return static_cast<int>(std::strtol(copy.c_str(), nullptr, 10));
}

Expected expected_from(std::string_view file) {
    Expected e;
    while (!file.empty()) {
        const size_t newline = file.find('\n');
        const std::string_view line = file.substr(0, newline);
        file = newline == std::string_view::npos ? std::string_view() : file.substr(newline + 1);
        if (line.find("dyn_fps_en") != std::string_view::npos) {
            e.support = atoi_of(second_piece(line)) != 0 ? 1 : 0;
        } else if (line.find("min_fps") != std::string_view::npos) {
            e.min_fps = atoi_of(second_piece(line));
        } else if (line.find("max_fps") != std::string_view::npos) {
            e.max_fps = atoi_of(second_piece(line));
        }
    }
    return e;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    fuzz::enter(argc, argv);
    fuzz::quiet_android_log();
    fuzz::mount_tmpfs("/sys/class");
    fuzz::make_dirs("/sys/class/graphics/fb0");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Input in(data, size);
    const std::string file = in.rest();
    fuzz::write_file(kPanelInfo, file);
    dfps_info earlier{7, 9};
    dfps_info *range = &earlier;
    init_device_dfps_state(&range);
    const Expected e = expected_from(file);
    if (e.support == 0) {
        if (range != &earlier) fuzz::fail("range stored without support", file);
        return 0;
    }
    if (range == &earlier) fuzz::fail("no range stored", file);
    if (range->min_fps != static_cast<uint32_t>(e.min_fps) || range->max_fps != static_cast<uint32_t>(e.max_fps)) {
        fuzz::fail("range", std::to_string(range->min_fps) + " " + std::to_string(range->max_fps));
    }
    std::free(range);  // the library keeps no reference to a range it hands out
    return 0;
}
