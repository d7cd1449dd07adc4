// What the power operations may hand to the companion service. init splits
// the request into the service's command-line arguments, so forwarded text
// must stay one argument, and it must reach the service whole.
#pragma once
#include <cstddef>

namespace ardun {

// True when text is not empty, is at most max_length characters long and
// holds no white space or control character.
bool is_single_service_argument(const char *text, size_t max_length);

}  // namespace ardun
