// The trace group in ardunctl's dispatch: what follows "trace", with the
// --json option; the recording is read, never the library loaded.
#include "dispatch.h"
#include "trace.h"

namespace ardunctl {

int run_trace(const CommandLine &line) {
    return trace::command({line.words.begin() + 1, line.words.end()}, line.options.json);
}

}  // namespace ardunctl
