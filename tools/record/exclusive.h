// The header lines that carry the table's machine-readable columns: which
// calls must not run beside each other, and whose errno is part of the
// result. The trace reader takes them from the recording, not from here.
#pragma once

#include "line.h"

namespace record {

// "# exclusive GROUP NAME,NAME,..." per group, then "# errno-result NAME,...".
void write_exclusive_lines(Line &line);

}  // namespace record
