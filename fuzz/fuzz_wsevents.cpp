// wsevent_log_buf_write and wsevent_log_buf_print with hostile priorities,
// tags and messages, over a FIFO at the flat device path. Each record must be
// the priority's low byte, the tag and its NUL (one NUL for a null tag), the
// message and its NUL, cut to 1023 message bytes by the print form, and the
// result its length.
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "ardun_drv.h"
#include "input.h"
#include "jail.h"

namespace {

constexpr size_t kMessageMax = 1023;
int g_device = -1;  // the reading end

std::string take_record() {
    std::string bytes;
    char chunk[4096];
    for (ssize_t n; (n = ::read(g_device, chunk, sizeof chunk)) > 0;) bytes.append(chunk, static_cast<size_t>(n));
    return bytes;
}

std::string record_of(int prio, const std::string &tag, const std::string &message) {
    std::string record(1, static_cast<char>(prio & 0xff));
    record += tag;
    record += '\0';
    record += message;
    record += '\0';
    return record;
}

void check(const char *what, int result, const std::string &expected) {
    const std::string record = take_record();
    if (record != expected) fuzz::fail(what, record + " <> " + expected);
    if (result != static_cast<int>(expected.size())) fuzz::fail(what, "result " + std::to_string(result));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    fuzz::enter(argc, argv);
    fuzz::quiet_android_log();
    fuzz::make_fifo("/dev/pradix_wsevents");
    g_device = ::open("/dev/pradix_wsevents", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Input in(data, size);
    const int prio = in.number<int>();
    const bool null_tag = (in.number<uint8_t>() & 1) != 0;
    const std::string tag = in.text();
    const std::string message = in.text();
    const char *tag_argument = null_tag ? nullptr : tag.c_str();
    const std::string sent_tag = null_tag ? std::string() : tag;

    check("write", wsevent_log_buf_write(prio, tag_argument, message.c_str()), record_of(prio, sent_tag, message));
    check("print", wsevent_log_buf_print(prio, tag_argument, "%s", message.c_str()),
          record_of(prio, sent_tag, message.substr(0, kMessageMax)));
    const std::string doubled = message + "|" + message;
    check("print twice", wsevent_log_buf_print(prio, tag_argument, "%s|%s", message.c_str(), message.c_str()),
          record_of(prio, sent_tag, doubled.substr(0, kMessageMax)));
    return 0;
}
