// klogging with hostile levels, tags and messages, and with hostile widths
// and precisions for the formatter. The oracle is the C library's own
// snprintf: a record is "<level>tag: " and the formatted message, cut so that
// both fit 511 bytes, ended early by a %c of NUL, in one write.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "ardun_drv.h"
#include "input.h"
#include "jail.h"

namespace {

constexpr size_t kRecordSize = 512;
int g_kmsg = -1;  // the reading end of the FIFO that stands over /dev/kmsg

std::string take_record() {
    std::string bytes;
    char chunk[4096];
    for (ssize_t n; (n = ::read(g_kmsg, chunk, sizeof chunk)) > 0;) bytes.append(chunk, static_cast<size_t>(n));
    return bytes;
}

struct Call {
    int level;
    std::string tag;
    std::string message;
    int width;
    int precision;
    int number;
    char character;
};

// The same record as klogging would make it, built by the C library.
template <class... Args>
std::string reference(const Call &call, const char *fmt, Args... args) {
    char record[kRecordSize] = {};
    int prefix = std::snprintf(record, sizeof record, "<%d>%s: ", call.level, call.tag.c_str());
    size_t length = prefix < 0 ? 0 : std::strlen(record);
    if (length + 1 < kRecordSize) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        const int wanted = std::snprintf(record + length, kRecordSize - length, fmt, args...);
#pragma GCC diagnostic pop
        if (wanted < 0) record[length] = '\0';
        length = std::strlen(record);
    }
    return std::string(record, length);
}

// klogging and the C library, each given the same format and arguments.
template <class... Args>
void compare(const char *what, const Call &call, const char *fmt, Args... args) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    klogging(call.level, call.tag.c_str(), fmt, args...);
#pragma GCC diagnostic pop
    const std::string expected = reference(call, fmt, args...);
    const std::string record = take_record();
    if (record != expected) fuzz::fail(what, record + " <> " + expected);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    fuzz::enter(argc, argv);
    fuzz::make_fifo("/dev/kmsg");
    g_kmsg = ::open("/dev/kmsg", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Input in(data, size);
    Call call;
    call.level = in.number<int>();
    call.width = in.number<int16_t>();
    call.precision = in.number<int16_t>();
    call.number = in.number<int>();
    call.character = in.number<char>();
    call.tag = in.text();
    call.message = in.text();
    const char *message = call.message.c_str();
    const auto number = static_cast<unsigned>(call.number);

    compare("plain", call, "%s", message);
    compare("widths", call, "%*.*s|%c|%s", call.width, call.precision, message, call.character, message);
    compare("numbers", call, "%-*d|%+.*i|% d|%#x|%#o|%lld|%zu|%%", call.width, call.number, call.precision,
            call.number, call.number, number, number, static_cast<long long>(call.number) * call.width,
            call.tag.size());
    return 0;
}
