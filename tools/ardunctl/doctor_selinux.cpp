#include "doctor_selinux.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "support/descriptor.h"
#include "support/whole_file.h"

namespace ardunctl::selinux {
namespace {

constexpr size_t kLabelLimit = 256;
constexpr size_t kRecordLimit = 20000;        // records read from /dev/kmsg at most
constexpr size_t kLogBytesLimit = size_t{4} << 20;
constexpr size_t kShownRecordLength = 400;

// The simulator keeps a described label in a user attribute, since
// setting security.selinux takes a kernel with SELinux.
constexpr const char *kLabelAttributes[] = {"security.selinux", "user.selinux"};

bool is_denial(const std::string &record) {
    const size_t avc = record.find("avc:");
    if (avc == std::string::npos) return false;
    size_t at = avc + 4;
    while (at < record.size() && record[at] == ' ') ++at;
    return record.compare(at, 6, "denied") == 0;
}

// A /dev/kmsg record is "PRIORITY,SEQUENCE,TIME,FLAGS;TEXT\n" with
// continuation lines; the text is what a reader wants.
std::string record_text(const std::string &record, bool with_prefix) {
    const size_t semicolon = with_prefix ? record.find(';') : std::string::npos;
    std::string text = semicolon == std::string::npos ? record : record.substr(semicolon + 1);
    text.resize(std::min(text.find('\n'), text.size()));
    if (text.size() > kShownRecordLength) text.resize(kShownRecordLength);
    return text;
}

// The value of key="..." (or key=word) in a record; empty without it.
std::string field(const std::string &record, const std::string &key) {
    const std::string wanted = " " + key + "=";
    const size_t at = record.find(wanted);
    if (at == std::string::npos) return {};
    size_t begin = at + wanted.size();
    if (begin < record.size() && record[begin] == '"') {
        const size_t end = record.find('"', begin + 1);
        return end == std::string::npos ? std::string() : record.substr(begin + 1, end - begin - 1);
    }
    const size_t end = record.find_first_of(" \n", begin);
    return record.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

void read_device(int fd, KernelLog &log) {
    // Each read(2) of /dev/kmsg is one record; a non-blocking reader gets
    // EAGAIN at the end. A reader has its own position: nothing is taken.
    char buffer[8192];
    for (size_t records = 0; records < kRecordLimit; ++records) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EPIPE) continue;  // overwritten while reading: the next one
        if (n <= 0) break;
        const std::string record(buffer, static_cast<size_t>(n));
        if (is_denial(record)) log.denials.push_back(record_text(record, true));
    }
}

void read_record_file(int fd, KernelLog &log) {
    std::string all;
    (void)support::read_all(fd, all, kLogBytesLimit);  // a failed read leaves the records before it
    for (size_t at = 0; at < all.size();) {
        const size_t end = std::min(all.find('\n', at), all.size());
        std::string line = all.substr(at, end - at);
        // A record as written to the log: "<PRIORITY>TEXT".
        const size_t close = line.find('>');
        if (!line.empty() && line[0] == '<' && close != std::string::npos &&
            line.find_first_not_of("0123456789", 1) == close) {
            line.erase(0, close + 1);
        }
        if (is_denial(line)) log.denials.push_back(record_text(line, false));
        at = end + 1;
    }
}

}  // namespace

std::string label_of(const std::string &path) {
    char label[kLabelLimit];
    ssize_t n = -1;
    for (const char *attribute : kLabelAttributes) {
        if (n <= 0) n = ::getxattr(path.c_str(), attribute, label, sizeof label - 1);
    }
    if (n <= 0) return {};
    std::string text(label, static_cast<size_t>(n));
    text.resize(std::min(text.find('\0'), text.size()));
    return text;
}

KernelLog read_denials() {
    KernelLog log;
    const support::Descriptor kmsg(support::open_file(AT_FDCWD, "/dev/kmsg", O_RDONLY | O_NONBLOCK));
    const int fd = kmsg.get();
    if (fd < 0) {
        log.why_not = std::string("the kernel log cannot be read: ") + std::strerror(errno);
        return log;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !(S_ISCHR(st.st_mode) || S_ISREG(st.st_mode))) {
        log.why_not = "the kernel log is neither a device nor a file here";
    } else {
        log.known = true;
        if (S_ISCHR(st.st_mode)) {
            read_device(fd, log);
        } else {
            read_record_file(fd, log);
        }
    }
    return log;
}

std::vector<std::string> naming(const KernelLog &log, const std::string &path) {
    std::string bare = path;
    while (bare.size() > 1 && bare.back() == '/') bare.pop_back();
    const std::string last = bare.substr(bare.rfind('/') + 1);
    std::vector<std::string> out;
    for (const std::string &record : log.denials) {
        const std::string named_path = field(record, "path");
        if (named_path == bare || (named_path.empty() && !last.empty() && field(record, "name") == last)) {
            out.push_back(record);
        }
    }
    return out;
}

std::vector<std::string> from_context(const KernelLog &log, const std::string &context) {
    std::vector<std::string> out;
    if (context.empty()) return out;
    for (const std::string &record : log.denials) {
        if (field(record, "scontext") == context) out.push_back(record);
    }
    return out;
}

}  // namespace ardunctl::selinux
