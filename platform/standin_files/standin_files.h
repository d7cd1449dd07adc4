// Files the host stand-ins keep their state and journals in: a directory an
// environment variable names, journals appended one line per write, values
// replaced whole (temporary file, then rename) so that a reader in another
// process never sees half of one.
#pragma once
#include <cstddef>

namespace standin {

// The directory named by env_var, or fallback when it is unset or empty.
const char *directory(const char *env_var, const char *fallback);

// "<dir>/<name>" into path; false when it does not fit.
bool path_in(const char *dir, const char *name, char *path, size_t size);

// Appends text (one line, newline included) to dir/name in one write,
// creating the directory and the file as needed.
int append_line(const char *dir, const char *name, const char *text, size_t size);

// Replaces dir/name with text. 0 on success, -1 otherwise.
int replace_file(const char *dir, const char *name, const char *text, size_t size);

}  // namespace standin
