#include "display/panel_info.h"

#include <fcntl.h>

#include <string_view>

#include "common/line_reader.h"
#include "common/node_io.h"
#include "common/text.h"
#include "frame/descriptor.h"

namespace ardun::display {
namespace {

// Keys are found anywhere in a line; the first row whose key the line
// contains takes it, so a line naming two keys counts for the earlier row.
struct PanelKey {
    std::string_view key;
    int32_t PanelInfo::*field;
    bool is_flag;  // nonzero reads as 1
};

constexpr PanelKey kPanelKeys[] = {
    {"dyn_fps_en", &PanelInfo::support, true},
    {"min_fps", &PanelInfo::min_fps, false},
    {"max_fps", &PanelInfo::max_fps, false},
};

// The text after the first run of "=": a line without one reads as 0.
int32_t line_value(std::string_view line) { return text::atoi(text::piece(line, '=', 1)); }

void take_line(std::string_view line, PanelInfo &info) {
    for (const PanelKey &row : kPanelKeys) {
        if (line.find(row.key) == std::string_view::npos) continue;
        const int32_t value = line_value(line);
        info.*row.field = row.is_flag ? (value != 0 ? 1 : 0) : value;
        return;
    }
}

}  // namespace

PanelInfo read_panel_info(const char *path) {
    PanelInfo info;
    const Descriptor fd = node::open(path, O_RDONLY | O_CLOEXEC, {});  // an unreadable file reads as all zero
    if (!fd.is_open()) return info;
    LineReader reader(fd.get());
    std::string_view line;
    while (reader.next(&line)) take_line(line, info);
    return info;
}

}  // namespace ardun::display
