// A library no simulated phone may have loaded: its constructor says so on
// standard error the moment anything loads it.
#include <unistd.h>

namespace {

__attribute__((constructor)) void announce() {
    static const char kMark[] = "foreign library loaded\n";
    if (::write(STDERR_FILENO, kMark, sizeof kMark - 1) < 0) {
    }
}

}  // namespace
