// The change watch's own test program, for the writes no system tool makes
// on request: change_watch_probe mmap FILE writes one byte into FILE
// through a shared writable mapping. Exit 0 when the byte was written, 1
// when a call was refused (the error on standard error), 2 on a usage error.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

int refused(const char *call) {
    std::fprintf(stderr, "%s: %s\n", call, std::strerror(errno));
    return 1;
}

int write_through_mapping(const char *path) {
    const int fd = ::open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) return refused("open");
    void *mapped = ::mmap(nullptr, 1, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (mapped == MAP_FAILED) return refused("mmap");
    *static_cast<char *>(mapped) = '!';
    ::munmap(mapped, 1);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 3 && std::strcmp(argv[1], "mmap") == 0) return write_through_mapping(argv[2]);
    std::fprintf(stderr, "usage: change_watch_probe mmap FILE\n");
    return 2;
}
