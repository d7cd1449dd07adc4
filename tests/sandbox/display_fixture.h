// What the refresh-rate tests share: the panel-info file, the display
// library stand-in's journal and the library's own Android-log records.
#pragma once

#include <android/log.h>

#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "sandbox.h"

namespace display_fixture {

inline constexpr const char *kPanelInfo = "/sys/class/graphics/fb0/msm_fb_panel_info";

// A private /sys/class with the framebuffer's panel-info file, or without
// one when content is null.
inline void lay_out_panel(const std::optional<std::string> &content) {
    sandbox::mount_tmpfs("/sys/class");
    if (content) sandbox::write_file(kPanelInfo, *content);
}

struct Call {
    unsigned op;
    unsigned rate;
    bool operator==(const Call &) const = default;
};

inline void PrintTo(const Call &call, std::ostream *out) { *out << "(" << call.op << ", " << call.rate << ")"; }

// Display-library calls journalled by the stand-in since the last call of this.
inline std::vector<Call> new_calls() {
    static size_t seen = 0;
    const std::vector<std::string> lines = sandbox::standin_lines("qdutils.journal");
    std::vector<Call> calls;
    for (size_t i = seen; i < lines.size(); ++i) {
        Call call{~0u, ~0u};
        if (std::sscanf(lines[i].c_str(), "op=%u rate=%u", &call.op, &call.rate) != 2) ADD_FAILURE() << lines[i];
        calls.push_back(call);
    }
    seen = lines.size();
    return calls;
}

// The library's own records (the stand-in logs under a tag of its own).
inline std::vector<sandbox::AndroidRecord> library_records() {
    std::vector<sandbox::AndroidRecord> mine;
    for (auto &record : sandbox::android_log()) {
        if (record.tag == "ardun_drv") mine.push_back(record);
    }
    return mine;
}

using sandbox::error;
using sandbox::info;

// Sandbox set-up every refresh-rate case starts from.
inline void start(const std::optional<std::string> &panel) {
    lay_out_panel(panel);
    sandbox::use_standins();
    sandbox::capture_android_log();
}

}  // namespace display_fixture
