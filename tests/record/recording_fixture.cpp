/*
 * Prepares a sandboxed child for recorded calls and turns what they leave behind into text that
 * tests can compare. A child first sets up its mounts and captures with empty_phone, then names
 * the recording with record_to, then loads a library and makes its calls. The recording's name and
 * the library to forward to travel through the process environment, so record_to affects the
 * process that calls it. Reading back goes through recorded, on which both event_lines and parsed
 * are built. in_sandbox carries a string from the child to the parent over a pipe, since the
 * child's memory is out of the parent's reach.
 */
#include "recording_fixture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "sandbox.h"

namespace recording {

void *load(const std::string &path, int flags) {
    void *handle = dlopen(path.c_str(), flags);
    // A failed expectation does not end the function, so a null handle still reaches the caller,
    // which has to check it before use.
    EXPECT_NE(handle, nullptr) << dlerror();
    return handle;
}

std::string record_to(const std::string &name) {
    const std::string path = sandbox::scratch() + "/" + name;
    ::setenv("ARDUN_RECORD", path.c_str(), 1);
    ::setenv("ARDUN_RECORD_LIBRARY", ARDUN_LIBRARY_PATH, 1);
    return path;
}

std::string recorded(const std::string &path) {
    const std::string bytes = sandbox::read_file(path).value_or("");
    // Without a NUL, find gives npos and substr keeps the whole text, so a recording already cut
    // to length comes back unchanged.
    return bytes.substr(0, bytes.find('\0'));
}

std::vector<std::string> event_lines(const std::string &path) {
    std::vector<std::string> lines;
    std::istringstream in(recorded(path));
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        // Only call starts, call ends and data changes carry the four leading fields; a line of
        // another kind is kept whole, so that an unexpected one shows up in a comparison.
        if (line[0] != '>' && line[0] != '<' && line[0] != '=') {
            lines.push_back(line);
            continue;
        }
        // kind \t sequence \t time \t thread \t name ...
        size_t at = 0;
        // Steps over four tabs to the one before the name. ">\t1\t99\t7\tklogging\tlevel=6"
        // becomes "> klogging\tlevel=6". With fewer than four tabs at ends as npos and only the
        // kind and a space remain.
        for (int field = 0; field < 4 && at != std::string::npos; ++field) at = line.find('\t', at + 1);
        lines.push_back(line.substr(0, 1) + " " + (at == std::string::npos ? "" : line.substr(at + 1)));
    }
    return lines;
}

trace::Trace parsed(const std::string &path) {
    trace::Trace trace;
    std::string error;
    EXPECT_TRUE(trace::parse(recorded(path), trace, error)) << error;
    return trace;
}

std::string in_sandbox(const std::function<std::string()> &body, int timeout_ms) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return "no pipe";
    // The parent starts reading only once this returns, so the result has to fit in the pipe's
    // buffer.
    sandbox::run(
        [&] {
            ::close(pipe_fds[0]);
            const std::string result = body();
            size_t done = 0;
            while (done < result.size()) {
                // write may take only part of the data, so the loop goes on from done until all of
                // it is out or a write fails.
                const ssize_t n = ::write(pipe_fds[1], result.data() + done, result.size() - done);
                if (n <= 0) break;
                done += static_cast<size_t>(n);
            }
            ::close(pipe_fds[1]);
        },
        {.timeout_ms = timeout_ms});
    ::close(pipe_fds[1]);
    std::string result;
    char buffer[4096];
    // read reports the end only when no write end is open any more, which is why the parent closes
    // its own copy above first.
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) result.append(buffer, static_cast<size_t>(n));
    ::close(pipe_fds[0]);
    return result;
}

void empty_phone() {
    sandbox::use_data_root();
    sandbox::mount_tmpfs("/sys");
    sandbox::mount_tmpfs("/proc/sys/vm");
    sandbox::mount_tmpfs("/dev");
    sandbox::use_properties();
    sandbox::use_standins();
    sandbox::capture_kernel_log();
    sandbox::capture_android_log();
    sandbox::capture_standard_error();
}

std::string channels() {
    std::string out = "kernel log: " + sandbox::kernel_log() + "\n";
    for (const sandbox::AndroidRecord &r : sandbox::android_log()) {
        out += "android log: " + std::to_string(r.priority) + " " + r.tag + ": " + r.message + "\n";
    }
    out += "stderr: " + sandbox::standard_error() + "\n";
    return out;
}

}  // namespace recording
