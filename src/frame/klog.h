#pragma once
#include <cstdarg>

namespace ardun {
// The body of klogging, for callers that already hold a va_list.
void vklogging(int level, const char *tag, const char *fmt, va_list args);
}  // namespace ardun
