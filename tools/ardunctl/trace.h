// ardunctl trace: show, check and export a recording made by
// libardun_drv_record.so. None of them loads the library.
#pragma once

#include <string>
#include <vector>

namespace trace {

// words: what follows "trace". Exit status: 0 done (check: no problem),
// 1 the recording cannot be read or (check) has problems, 2 usage.
int command(const std::vector<std::string> &words, bool json);

}  // namespace trace
