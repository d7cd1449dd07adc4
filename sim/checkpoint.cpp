/*
 * Carries a Differences value over a descriptor as tagged records: 'c' opens a change of five
 * fields, 'n' a note of one, and 'e' ends the answer. encode() builds the answer in memory,
 * send_all() pushes out bytes, and receive() takes an answer apart on the other side. A new tag or
 * field has to go into encode() and receive() together.
 */
#include "checkpoint.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace sim::checkpoint {
namespace {

using ardunctl::simulator::Difference;
using ardunctl::simulator::Differences;

// A field is its length in decimal, a colon, and its bytes.
void put(std::string &out, const std::string &field) {
    out.append(std::to_string(field.size())).append(":").append(field);
}

// Takes no byte beyond what is asked for: a Reader lives for one call, so anything it read ahead
// would be lost to the next one.
class Reader {
public:
    explicit Reader(int fd) : fd_(fd) {}

    bool byte(char &c) {
        for (;;) {
            const ssize_t n = ::read(fd_, &c, 1);
            if (n == 1) return true;
            if (n < 0 && errno == EINTR) continue;
            return false;
        }
    }

    // For "12:" size goes 0, 1, 12, and the next 12 bytes are the field, whatever they contain. A
    // colon with no digit before it fails; an empty field is "0:".
    bool field(std::string &text) {
        size_t size = 0;
        char c = 0;
        for (int digits = 0;; ++digits) {
            if (!byte(c)) return false;
            if (c == ':' && digits > 0) break;
            if (c < '0' || c > '9' || digits >= 9) return false;  // at most 999,999,999 bytes
            size = size * 10 + static_cast<size_t>(c - '0');
        }
        text.assign(size, '\0');
        size_t got = 0;
        while (got < size) {
            const ssize_t n = ::read(fd_, text.data() + got, size - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            got += static_cast<size_t>(n);
        }
        return true;
    }

private:
    int fd_;
};

}  // namespace

// A single note "ab" becomes "n2:abe", and no differences at all become "e".
std::string encode(const Differences &differences) {
    std::string out;
    for (const Difference &d : differences.changes) {
        out += 'c';
        for (const std::string *field : {&d.kind, &d.subject, &d.before, &d.after, &d.text}) put(out, *field);
    }
    for (const std::string &note : differences.notes) {
        out += 'n';
        put(out, note);
    }
    out += 'e';
    return out;
}

// On false, differences may hold the records read before the failure, so it counts only on true.
bool receive(int fd, Differences &differences) {
    Reader in(fd);
    differences = {};
    for (;;) {
        char tag = 0;
        if (!in.byte(tag)) return false;
        if (tag == 'e') return true;
        if (tag == 'n') {
            std::string note;
            if (!in.field(note)) return false;
            differences.notes.push_back(std::move(note));
            continue;
        }
        if (tag != 'c') return false;
        Difference d;
        // Must keep the order encode() writes: the fields carry no names, so a swap would go
        // unnoticed.
        for (std::string *field : {&d.kind, &d.subject, &d.before, &d.after, &d.text}) {
            if (!in.field(*field)) return false;
        }
        differences.changes.push_back(std::move(d));
    }
}

// send() may take only part of the bytes, so the loop resumes at sent; fd must be a socket.
bool send_all(int fd, const std::string &bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL: a child that died mid-script ends the channel, not the parent.
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

bool ask(int fd) { return send_all(fd, "?"); }

bool wait_for_question(int fd) {
    char c = 0;
    return Reader(fd).byte(c) && c == '?';
}

}  // namespace sim::checkpoint
