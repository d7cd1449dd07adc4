#include "standin_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace standin {
namespace {

int write_all(int fd, const char *data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return 0;
}

}  // namespace

const char *directory(const char *env_var, const char *fallback) {
    const char *dir = std::getenv(env_var);
    return dir != nullptr && *dir != '\0' ? dir : fallback;
}

bool path_in(const char *dir, const char *name, char *path, size_t size) {
    const int n = std::snprintf(path, size, "%s/%s", dir, name);
    return n > 0 && static_cast<size_t>(n) < size;
}

int append_line(const char *dir, const char *name, const char *text, size_t size) {
    ::mkdir(dir, 0755);
    char path[4096];
    if (!path_in(dir, name, path, sizeof path)) return -1;
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    const int result = write_all(fd, text, size);  // O_APPEND: the line lands whole
    ::close(fd);
    return result;
}

int replace_file(const char *dir, const char *name, const char *text, size_t size) {
    ::mkdir(dir, 0755);
    char path[4096];
    char temp[4096];
    if (!path_in(dir, name, path, sizeof path)) return -1;
    if (std::snprintf(temp, sizeof temp, "%s/.%s.XXXXXX", dir, name) >= static_cast<int>(sizeof temp)) return -1;
    const int fd = ::mkstemp(temp);
    if (fd < 0) return -1;
    const bool written = write_all(fd, text, size) == 0 && ::fchmod(fd, 0644) == 0;
    ::close(fd);
    if (!written || ::rename(temp, path) != 0) {
        ::unlink(temp);
        return -1;
    }
    return 0;
}

}  // namespace standin
