// Host stand-in for the platform display library's dynamic refresh-rate call.
//
// Every call is reported as an Android-log record (tag "qdutils") and appended
// to "qdutils.journal" as one line "op=<op> rate=<rate>". Like the panel, it
// keeps the current refresh rate in "panel_fps": a rate set with op 2 shows
// there, and switching dynamic control off (op 1) puts the panel back to the
// highest rate its panel-info file names. Op 0 switches control on and leaves
// the rate alone.
//
// ARDUN_STANDIN_DIR names the directory (default "standin" in the stand-ins'
// private directory, see standin_files.h).
#include <android/log.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "standin_files.h"
#include "support/whole_file.h"

namespace qdutils {
__attribute__((visibility("default"))) int configureDynRefreshRate(unsigned int op, unsigned int rate);
}

namespace {

constexpr const char *kJournal = "qdutils.journal";
constexpr const char *kPanelRate = "panel_fps";
constexpr const char *kPanelInfo = "/sys/class/graphics/fb0/msm_fb_panel_info";
constexpr unsigned kEnable = 0, kDisable = 1, kSetRate = 2;

void append_journal(unsigned op, unsigned rate) {
    char line[64];
    const int n = std::snprintf(line, sizeof line, "op=%u rate=%u\n", op, rate);
    standin::append_line(standin::kStandinDir, kJournal, line, static_cast<size_t>(n));
}

void store_panel_rate(unsigned rate) {
    char text[16];
    const int n = std::snprintf(text, sizeof text, "%u\n", rate);
    standin::replace_file(standin::kStandinDir, kPanelRate, text, static_cast<size_t>(n));
}

// The panel's highest rate from its panel-info file, 0 when it names none.
unsigned panel_max_rate() {
    char text[4096];
    const ssize_t n = support::read_file(AT_FDCWD, kPanelInfo, text, sizeof text - 1);
    if (n <= 0) return 0;
    text[n] = '\0';
    const char *key = std::strstr(text, "max_fps=");
    return key != nullptr ? static_cast<unsigned>(std::strtoul(key + 8, nullptr, 10)) : 0;
}

}  // namespace

int qdutils::configureDynRefreshRate(unsigned int op, unsigned int rate) {
    __android_log_print(ANDROID_LOG_INFO, "qdutils", "configureDynRefreshRate op=%u rate=%u", op, rate);
    append_journal(op, rate);
    switch (op) {
        case kEnable:
            return 0;
        case kDisable:
            if (const unsigned max = panel_max_rate(); max != 0) store_panel_rate(max);
            return 0;
        case kSetRate:
            store_panel_rate(rate);
            return 0;
        default:
            return -1;
    }
}
