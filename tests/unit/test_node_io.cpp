// The sysfs read every numeric node goes through: one decimal integer
// wherever it starts in the attribute, however many digits it has, from at
// most the attribute's 4096 bytes.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

#include "common/node_io.h"

namespace {

using ardun::node::ReadResult;

// An attribute holding content, reached by a path as a node is: a memory
// file, opened afresh through /proc/self/fd.
class Attribute {
public:
    // Writing leaves this descriptor's offset at the end of the content. Opening the /proc/self/fd
    // path creates a new open file that starts at offset 0, so the reader sees everything.
    explicit Attribute(const std::string &content) : fd_(::memfd_create("attribute", MFD_CLOEXEC)) {
        EXPECT_GE(fd_, 0) << std::strerror(errno);
        EXPECT_EQ(::write(fd_, content.data(), content.size()), static_cast<ssize_t>(content.size()));
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    // The path works only while the descriptor is open, so the object has to outlive each read of
    // it.
    ~Attribute() { ::close(fd_); }
    // The object owns its descriptor; a copy would close it a second time.
    Attribute(const Attribute &) = delete;
    Attribute &operator=(const Attribute &) = delete;

    const char *path() const { return path_.c_str(); }

private:
    int fd_;
    std::string path_;
};

struct ReadCase {
    const char *name;
    std::string content;
    ReadResult result;
    int64_t value;  // the value after the read, which starts at -1
};

std::string repeat(size_t count, char c) { return std::string(count, c); }

// The 4096-byte limit is pinned from both sides: after 4094 spaces both digits of "50" fit, after
// 4095 only the 5 does, and after 4096 no number is found. Digits that fall into separate reads
// must still form one value, and values out of range stop at the int64_t limits.
TEST(NodeRead, ScansOneDecimalIntegerWhereverItStarts) {
    const ReadCase cases[] = {
        {"a plain value", "50\n", ReadResult::kValue, 50},
        {"no newline", "1", ReadResult::kValue, 1},
        {"white space of every kind first", " \t\n\v\f\r-7\n", ReadResult::kValue, -7},
        {"62 spaces first", repeat(62, ' ') + "50", ReadResult::kValue, 50},
        {"70 zeros first", repeat(70, '0') + "50", ReadResult::kValue, 50},
        {"digits across many reads", "+" + repeat(1000, '0') + "1248000\n", ReadResult::kValue, 1248000},
        {"the attribute's last bytes", repeat(4094, ' ') + "50", ReadResult::kValue, 50},
        {"digits beyond 4096 bytes are not read", repeat(4095, ' ') + "50", ReadResult::kValue, 5},
        {"a number beyond 4096 bytes is not read", repeat(4096, ' ') + "50", ReadResult::kNoNumber, -1},
        {"beyond int64_t saturates", repeat(300, '9') + "\n", ReadResult::kValue, INT64_MAX},
        {"below int64_t saturates", "-" + repeat(300, '9') + "\n", ReadResult::kValue, INT64_MIN},
        {"text after the number", "12 34\n", ReadResult::kValue, 12},
        {"a sign alone", "-\n", ReadResult::kNoNumber, -1},
        {"a sign, then white space", repeat(63, ' ') + "+ 5", ReadResult::kNoNumber, -1},
        {"not a number", "full\n", ReadResult::kNoNumber, -1},
        {"white space only", repeat(5000, '\n'), ReadResult::kNoNumber, -1},
        {"empty", "", ReadResult::kNoNumber, -1},
    };
    for (const ReadCase &c : cases) {
        SCOPED_TRACE(c.name);
        const Attribute attribute(c.content);
        // No successful case expects -1, so finding it afterwards shows that a read without a
        // number left the output alone.
        int64_t value = -1;
        EXPECT_EQ(ardun::node::read_integer(attribute.path(), &value), c.result);
        EXPECT_EQ(value, c.value);
    }
}

TEST(NodeRead, MissingNodeLeavesTheOpensErrorInErrno) {
    int64_t value = -1;
    // Cleared first, so that the ENOENT checked below can only come from this read.
    errno = 0;
    EXPECT_EQ(ardun::node::read_integer("/proc/self/fd/no-such-node", &value), ReadResult::kOpenFailed);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(value, -1);
}

}  // namespace
