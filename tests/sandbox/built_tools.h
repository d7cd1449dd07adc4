// The build's ardunctl and the simulator's default device, for the tests
// that run the tool: its words as given, or a session on the simulated
// phone of state directory STATE ("--sim STATE" before the words). Inline,
// for the test programs that define ARDUNCTL_PATH and ARDUN_SOURCE_DIR.
#pragma once

#include <string>
#include <vector>

#include "process.h"
#include "sandbox.h"

namespace sandbox {

inline Outcome ardunctl(const std::vector<std::string> &words) { return run_built(ARDUNCTL_PATH, words); }

inline Outcome ardunctl(const std::string &state, const std::vector<std::string> &words) {
    std::vector<std::string> args = {"--sim", state};
    args.insert(args.end(), words.begin(), words.end());
    return run_built(ARDUNCTL_PATH, args);
}

// Whether a tool's output holds piece anywhere.
inline bool has(const std::string &text, const std::string &piece) { return text.find(piece) != std::string::npos; }

// The description the simulator lays out when given none ("" when it cannot be read).
inline std::string default_description() {
    return read_file(std::string(ARDUN_SOURCE_DIR) + "/sim/default.device").value_or("");
}

}  // namespace sandbox
