// Running ardunctl from a test against the recording stand-in for the
// library (fake_library.cpp), which appends one line per call to a log.
#pragma once

#include <unistd.h>

#include <string>
#include <vector>

#include "process.h"
#include "sandbox.h"

namespace ardunctl_test {

struct Tool {
    sandbox::Outcome outcome;
    std::string calls;  // the fake library's record, one line per call
};

// Runs ardunctl with the recording library (or another one) and env. The
// sandbox is no Android device: commands that change the machine are let
// through with --this-machine, unless a case is about that guard.
inline Tool ardunctl(std::vector<std::string> words, std::vector<std::string> env = {},
                     const std::string &library = ARDUNCTL_FAKE, bool this_machine = true) {
    const std::string log = sandbox::scratch() + "/calls.log";
    ::unlink(log.c_str());
    std::vector<std::string> args = {"--lib=" + library};
    if (this_machine) args.push_back("--this-machine");
    args.insert(args.end(), words.begin(), words.end());
    env.push_back("ARDUNCTL_FAKE_LOG=" + log);
    return {sandbox::run_built(ARDUNCTL_PATH, args, env), sandbox::read_file(log).value_or("")};
}

inline std::string joined(const std::vector<std::string> &words) {
    std::string out;
    for (const auto &w : words) {
        if (!out.empty()) out += ' ';
        out += w;
    }
    return out;
}

// Writes a script into the scratch directory and returns its path.
inline std::string script_file(const std::string &text, const std::string &name = "test.script") {
    const std::string path = sandbox::scratch() + "/" + name;
    sandbox::write_file(path, text);
    return path;
}

}  // namespace ardunctl_test
