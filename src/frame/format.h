// Bounded printf-style formatting without the C library's stream set-up.
//
// snprint and vsnprint keep vsnprintf's contract and produce its bytes: at
// most `capacity` bytes are written, the terminating NUL included (nothing at
// all when capacity is 0), and the result is what vsnprintf returns: the
// length of the whole text, however much of it fitted, or a negative value
// on error.
//
// Formatted here: %d %i %u %o %x %X %c %s %p %%, with the flags "-+ #0",
// width and precision (digits or '*') and the length modifiers hh h l ll z j
// t, wherever C defines the combination (e.g. '#' only with o, x, X; '+', ' '
// only with d, i). Everything else -- floating point, %n, %m, positional
// arguments, wide characters, a null %s or %p, combinations C leaves
// undefined, texts longer than INT_MAX -- goes to the C library's vsnprintf
// with the arguments from the start, so the result never differs from the
// platform's own.
#pragma once

#include <cstdarg>
#include <cstddef>

namespace ardun::format {

int snprint(char *buffer, size_t capacity, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
int vsnprint(char *buffer, size_t capacity, const char *fmt, va_list args)
    __attribute__((format(printf, 3, 0)));

// vsnprint for a buffer of capacity > 0 whose text is then used as a C
// string: returns the length of that string, the text up to where it was cut
// or up to the first NUL a %c put there (0 on error). One pass, no strnlen.
size_t vprint_kept(char *buffer, size_t capacity, const char *fmt, va_list args)
    __attribute__((format(printf, 3, 0)));

}  // namespace ardun::format
