// The cpufreq list readers on hostile list files. The oracle reads the file
// as the C library would: the first 2047 bytes as text (to its first NUL),
// the first line of that; its spaces are the result, and its pieces between
// spaces, in order, the first elements (atoi's value, or a copy of the
// text), the rest of the space count + 1 elements zero.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "ardun_drv.h"
#include "input.h"
#include "jail.h"

namespace {

std::string g_list;

std::string first_line(const std::string &file) {
    std::string text = file.substr(0, 2047);
    text = text.substr(0, text.find('\0'));
    return text.substr(0, text.find('\n'));
}

std::vector<std::string> pieces_of(const std::string &line) {
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start < line.size()) {
        const size_t end = line.find(' ', start);
        const size_t stop = end == std::string::npos ? line.size() : end;
        if (stop > start) pieces.push_back(line.substr(start, stop - start));
        start = stop + 1;
    }
    return pieces;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    fuzz::enter(argc, argv);
    fuzz::quiet_android_log();
    g_list = fuzz::scratch() + "/scaling_available_frequencies";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Input in(data, size);
    const std::string file = in.rest();
    fuzz::write_file(g_list, file);
    const std::string line = first_line(file);
    const int spaces = static_cast<int>(std::count(line.begin(), line.end(), ' '));
    const std::vector<std::string> pieces = pieces_of(line);

    int *values = nullptr;
    if (get_available_frequencies(&values, g_list.c_str()) != spaces) fuzz::fail("frequency count", line);
    for (int i = 0; i <= spaces; ++i) {
        const size_t at = static_cast<size_t>(i);
        const int expected = at < pieces.size() ? std::atoi(pieces[at].c_str()) : 0;
        if (values[i] != expected) fuzz::fail("frequency", line);
    }
    std::free(values);

    char **names = nullptr;
    if (get_available_governors(&names, g_list.c_str()) != spaces) fuzz::fail("governor count", line);
    for (int i = 0; i <= spaces; ++i) {
        const size_t at = static_cast<size_t>(i);
        const bool same = at < pieces.size() ? names[i] != nullptr && pieces[at] == names[i] : names[i] == nullptr;
        if (!same) fuzz::fail("governor", line);
        std::free(names[i]);
    }
    std::free(names);
    return 0;
}
