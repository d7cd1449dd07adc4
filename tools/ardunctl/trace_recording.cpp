#include "trace_recording.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace trace {

int hand_recording_to_simulator() {
    const char *target = std::getenv("ARDUN_RECORD");
    if (target == nullptr || *target == '\0' || std::strncmp(target, "fd:", 3) == 0) return -1;
    // Not close-on-exec: the simulator's child and the programs it runs inherit it.
    const int fd = ::open(target, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (fd < 0) {
        std::fprintf(stderr, "ardunctl: cannot create the recording %s: %s\n", target, std::strerror(errno));
        return 1;
    }
    const std::string handed = "fd:" + std::to_string(fd);
    ::setenv("ARDUN_RECORD", handed.c_str(), 1);
    return -1;
}

}  // namespace trace
