// The frequency and governor lists of a cpufreq policy. The kernel writes
// every entry followed by one space; the number of spaces on the first line
// is the readers' result and sizes the array handed to the caller, who frees
// it (and, for governors, each text first).
#include <fcntl.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "ardun_drv.h"
#include "common/node_io.h"
#include "common/text.h"
#include "frame/descriptor.h"
#include "frame/log.h"

namespace ardun {
namespace {

constexpr size_t kListSize = 2048;

constexpr node::Messages kListMessages = {
    .channel = node::Channel::kAndroidLog,
    .open_failed = "open sysfile %s for read error, %s\n",
    .read_failed = "fread sysfile %s error, %s\n",
};

// Reads into buffer until the first newline, the end of the file or size
// bytes. A kernel list arrives in one read; a file that comes in pieces (a
// FIFO, a file system that answers short) is read on to the end of its first
// line, without waiting for what follows it. False (reported) on a read error.
bool read_to_first_newline(const Descriptor &fd, const char *path, char *buffer, size_t size) {
    size_t total = 0;
    while (total < size) {
        const ssize_t got = node::read(fd, path, buffer + total, size - total, kListMessages);
        if (got < 0) return false;
        if (got == 0) return true;
        const bool ends_line = std::memchr(buffer + total, '\n', static_cast<size_t>(got)) != nullptr;
        total += static_cast<size_t>(got);
        if (ends_line) return true;
    }
    return true;
}

// The first line of the list file at path, cut to kListSize - 1 bytes, in
// buffer; false (reported) when it cannot be opened or read.
bool read_first_line(const char *path, char (&buffer)[kListSize], std::string_view *line) {
    std::memset(buffer, 0, sizeof buffer);
    const Descriptor fd = node::open(path, O_RDONLY | O_CLOEXEC, kListMessages);
    if (!fd.is_open()) return false;
    // The last byte stays NUL.
    if (!read_to_first_newline(fd, path, buffer, sizeof buffer - 1)) return false;
    std::string_view text(buffer, ::strnlen(buffer, sizeof buffer));
    text = text::up_to(text, '\n');
    buffer[text.size()] = '\0';
    *line = text;
    return true;
}

size_t count_spaces(std::string_view line) {
    size_t count = 0;
    for (const char c : line) count += c == ' ';
    return count;
}

// Fills elements (slots of them) with one element per piece of line and
// zeroes the slots left over, those after a failed one too. make_element
// returns false when it cannot make one.
template <class Element, class Make>
bool fill_from_pieces(std::string_view line, Element *elements, size_t slots, Make &&make_element) {
    size_t next = 0;
    bool made = true;
    text::for_each_piece(line, ' ', [&](std::string_view piece) {
        if (next == slots) return false;
        made = make_element(piece, &elements[next++]);
        return made;
    });
    for (; next < slots; ++next) elements[next] = Element{};
    return made;
}

// Room for n elements, or null; n is at most kListSize, so the size cannot
// wrap. fill_from_pieces writes every slot.
template <class Element>
Element *array_of(size_t n) {
    return static_cast<Element *>(std::malloc(n * sizeof(Element)));
}

// A C string of its own holding piece (which has no NUL), or null.
char *copy_of(std::string_view piece) {
    auto *copy = static_cast<char *>(std::malloc(piece.size() + 1));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, piece.data(), piece.size());
    copy[piece.size()] = '\0';
    return copy;
}

void free_governors(char **names, size_t slots) {
    for (size_t i = 0; i < slots; ++i) std::free(names[i]);
    std::free(names);
}

int read_frequencies(int **values, const char *path) {
    char buffer[kListSize];
    std::string_view line;
    if (!read_first_line(path, buffer, &line)) return -1;
    log::info("available frequency: %s\n", buffer);
    const size_t spaces = count_spaces(line);
    int *frequencies = array_of<int>(spaces + 1);
    if (frequencies == nullptr) return -1;
    fill_from_pieces(line, frequencies, spaces + 1, [](std::string_view piece, int *element) {
        *element = text::atoi(piece);
        return true;
    });
    *values = frequencies;
    return static_cast<int>(spaces);
}

int read_governors(char ***names, const char *path) {
    char buffer[kListSize];
    std::string_view line;
    if (!read_first_line(path, buffer, &line)) return -1;
    log::info("available governors: %s\n", buffer);
    const size_t spaces = count_spaces(line);
    char **governors = array_of<char *>(spaces + 1);
    if (governors == nullptr) return -1;
    const bool copied = fill_from_pieces(line, governors, spaces + 1, [](std::string_view piece, char **element) {
        *element = copy_of(piece);
        return *element != nullptr;
    });
    if (!copied) {
        free_governors(governors, spaces + 1);
        return -1;
    }
    *names = governors;
    return static_cast<int>(spaces);
}

}  // namespace
}  // namespace ardun

extern "C" ARDUN_API int get_available_frequencies(int **values, const char *path) {
    return ardun::read_frequencies(values, path);
}
extern "C" ARDUN_API int get_available_governors(char ***names, const char *path) {
    return ardun::read_governors(names, path);
}
