// The simulated kernel log: the library writes its records with the system
// call itself, so the simulator gives every descriptor opened for writing
// on the node a packet pipe instead, whose reads are the records as they
// were written, however many wait unread.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "interpose.h"
#include "sandbox.h"

namespace {

// Written past any write() of the process, as the library writes.
long system_write(int fd, const std::string &bytes) { return ::syscall(SYS_write, fd, bytes.data(), bytes.size()); }

// Arms the simulated kernel with a kernel-log node in scratch; returns the node.
std::string arm_with_node() {
    const std::string node = sandbox::scratch() + "/kmsg";
    sandbox::write_file(node, "held by the node\n");
    struct stat st {};
    EXPECT_EQ(::stat(node.c_str(), &st), 0);
    sim::interpose::Setup setup;
    setup.kmsg_dev = st.st_dev;
    setup.kmsg_ino = st.st_ino;
    EXPECT_TRUE(sim::interpose::arm(setup));
    return node;
}

std::string read_once(int fd) {
    char buffer[8192];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    return n < 0 ? "(error " + std::to_string(errno) + ")" : std::string(buffer, static_cast<size_t>(n));
}

TEST(SimulatedKernelLog, EachWriteIsOneRecordEvenWhenSeveralWaitUnread) {
    sandbox::run([] {
        const std::string node = arm_with_node();
        const int writer = ::open(node.c_str(), O_WRONLY);
        ASSERT_GE(writer, 0);
        EXPECT_EQ(::fcntl(writer, F_GETFD), 0) << "no close-on-exec where the opener asked for none";
        const std::vector<std::string> records = {"<6>ardun: first\n", "<3>ardun: no newline", "<6>a: two\nlines\n",
                                                  "<6>t: " + std::string(506, 'x')};
        for (const std::string &record : records) {
            ASSERT_EQ(system_write(writer, record), static_cast<long>(record.size()));
        }
        const int reader = sim::interpose::kmsg_records();
        ASSERT_GE(reader, 0);
        for (const std::string &record : records) EXPECT_EQ(read_once(reader), record);
        EXPECT_EQ(read_once(reader), "(error " + std::to_string(EAGAIN) + ")") << "nothing more, and no wait";
        // Reading the node reads the node, and its file keeps what it held.
        EXPECT_EQ(sandbox::read_file(node).value_or("(none)"), "held by the node\n");
        ::close(reader);
        ::close(writer);
    });
}

TEST(SimulatedKernelLog, WritesFailRatherThanWaitOnceNobodyReads) {
    sandbox::run([] {
        const std::string node = arm_with_node();
        const int writer = ::open(node.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(writer, 0);
        EXPECT_EQ(::fcntl(writer, F_GETFD), FD_CLOEXEC);
        sim::interpose::stop_kmsg_records();
        const std::string record = "<6>ardun: unread\n";
        int written = 0;
        long result = 0;
        while (written < 4096 && (result = system_write(writer, record)) > 0) ++written;
        EXPECT_GT(written, 0) << "the pipe takes records until it is full";
        EXPECT_EQ(result, -1);
        EXPECT_EQ(errno, EAGAIN);
        ::close(writer);
    });
}

struct LineCase {
    std::string record, line;
};

TEST(SimulatedKernelLog, JournalLineIsTheRecordEscapedOnOneLine) {
    const std::vector<LineCase> cases = {
        {"<6>ardun: done\n", "<6>ardun: done\n"},
        {"<6>ardun: done", "<6>ardun: done\n"},
        {"<6>a: two\nlines\n", "<6>a: two\\nlines\n"},
        {"<6>a: blank line\n\n", "<6>a: blank line\\n\n"},
        {std::string("<6>a: \t\x01", 8), "<6>a: \\t\\x01\n"},
        {"", "\n"},
    };
    for (const LineCase &c : cases) {
        EXPECT_EQ(sim::interpose::journal_line(c.record.data(), c.record.size()), c.line) << c.record;
    }
}

}  // namespace
