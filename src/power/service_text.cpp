#include "power/service_text.h"

#include <cstring>

namespace ardun {
namespace {

// Space and every control character, DEL included; bytes above 0x7f (UTF-8)
// are ordinary text.
bool splits_or_controls(unsigned char c) { return c <= 0x20 || c == 0x7f; }

}  // namespace

bool is_single_service_argument(const char *text, size_t max_length) {
    const size_t length = ::strnlen(text, max_length + 1);
    if (length == 0 || length > max_length) return false;
    for (size_t i = 0; i < length; ++i) {
        if (splits_or_controls(static_cast<unsigned char>(text[i]))) return false;
    }
    return true;
}

}  // namespace ardun
