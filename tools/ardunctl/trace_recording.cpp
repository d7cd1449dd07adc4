/*
 * Creates the recording's file before a simulator run and trims it afterwards.
 * hand_recording_to_simulator swaps the path in ARDUN_RECORD for a descriptor number and keeps
 * both in g_handed; finish_handed_recording cuts or removes the file through them and resets
 * g_handed, so it acts only after a successful hand-over and a second call does nothing.
 */
#include "trace_recording.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/descriptor.h"

namespace trace {
namespace {

struct Handed {
    int fd = -1;
    std::string path;
};
Handed g_handed;

// The recording's length: up to its first NUL byte.
off_t written_length(int fd) {
    char buffer[65536];
    off_t at = 0;
    for (;;) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
        if (n <= 0) return at;
        const void *nul = std::memchr(buffer, '\0', static_cast<size_t>(n));
        if (nul != nullptr) return at + (static_cast<const char *>(nul) - buffer);
        at += n;
    }
}

}  // namespace

int hand_recording_to_simulator() {
    const char *target = std::getenv("ARDUN_RECORD");
    // A value already in the fd: form names a descriptor, not a path to create; g_handed then
    // stays empty, so the file is left alone at the end.
    if (target == nullptr || *target == '\0' || std::strncmp(target, "fd:", 3) == 0) return -1;
    // Not close-on-exec: the simulator's child and the programs it runs inherit it.
    const int fd = ::open(target, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (fd < 0) {
        std::fprintf(stderr, "ardunctl: cannot create the recording %s: %s\n", target, std::strerror(errno));
        return 1;
    }
    const std::string handed = "fd:" + std::to_string(fd);
    ::setenv("ARDUN_RECORD", handed.c_str(), 1);
    g_handed = {fd, target};
    return -1;
}

void finish_handed_recording() {
    if (g_handed.fd < 0) return;
    const off_t length = written_length(g_handed.fd);
    if (length == 0) {
        (void)::unlink(g_handed.path.c_str());
    } else {
        (void)::ftruncate(g_handed.fd, length);
    }
    support::close_descriptor(g_handed.fd);
    g_handed = {};
}

}  // namespace trace
