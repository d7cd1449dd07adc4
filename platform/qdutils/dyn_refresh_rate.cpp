// Host stand-in for the platform display library's dynamic refresh-rate call.
//
// Every call is reported as an Android-log record (tag "qdutils") and appended
// to "qdutils.journal" as one line "op=<op> rate=<rate>". Like the panel, it
// keeps the current refresh rate in "panel_fps": a rate set with op 2 shows
// there, and switching dynamic control off (op 1) puts the panel back to the
// highest rate its panel-info file names. Op 0 switches control on and leaves
// the rate alone.
//
// ARDUN_STANDIN_DIR names the directory (default /tmp/ardun-standin).
#include <android/log.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qdutils {
__attribute__((visibility("default"))) int configureDynRefreshRate(unsigned int op, unsigned int rate);
}

namespace {

constexpr const char *kDefaultDir = "/tmp/ardun-standin";
constexpr const char *kJournal = "qdutils.journal";
constexpr const char *kPanelRate = "panel_fps";
constexpr const char *kPanelInfo = "/sys/class/graphics/fb0/msm_fb_panel_info";
constexpr unsigned kEnable = 0, kDisable = 1, kSetRate = 2;

const char *standin_dir() {
    const char *dir = std::getenv("ARDUN_STANDIN_DIR");
    return dir != nullptr && *dir != '\0' ? dir : kDefaultDir;
}

bool file_path(const char *name, char *path, size_t size) {
    const int n = std::snprintf(path, size, "%s/%s", standin_dir(), name);
    return n > 0 && static_cast<size_t>(n) < size;
}

int write_all(int fd, const char *data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return 0;
}

void append_journal(unsigned op, unsigned rate) {
    char path[4096];
    if (!file_path(kJournal, path, sizeof path)) return;
    char line[64];
    const int n = std::snprintf(line, sizeof line, "op=%u rate=%u\n", op, rate);
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    write_all(fd, line, static_cast<size_t>(n));  // O_APPEND: one write, one line
    ::close(fd);
}

// Replaced whole (temporary file, then rename), so a reader never sees half a number.
void store_panel_rate(unsigned rate) {
    char path[4096];
    char temp[4096 + 16];
    if (!file_path(kPanelRate, path, sizeof path)) return;
    std::snprintf(temp, sizeof temp, "%s/.%s.XXXXXX", standin_dir(), kPanelRate);
    const int fd = ::mkstemp(temp);
    if (fd < 0) return;
    char text[16];
    const int n = std::snprintf(text, sizeof text, "%u\n", rate);
    const bool written = write_all(fd, text, static_cast<size_t>(n)) == 0 && ::fchmod(fd, 0644) == 0;
    ::close(fd);
    if (!written || ::rename(temp, path) != 0) ::unlink(temp);
}

// The panel's highest rate from its panel-info file, 0 when it names none.
unsigned panel_max_rate() {
    const int fd = ::open(kPanelInfo, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[4096];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) return 0;
    text[n] = '\0';
    const char *key = std::strstr(text, "max_fps=");
    return key != nullptr ? static_cast<unsigned>(std::strtoul(key + 8, nullptr, 10)) : 0;
}

}  // namespace

int qdutils::configureDynRefreshRate(unsigned int op, unsigned int rate) {
    __android_log_print(ANDROID_LOG_INFO, "qdutils", "configureDynRefreshRate op=%u rate=%u", op, rate);
    ::mkdir(standin_dir(), 0755);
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
