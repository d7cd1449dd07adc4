/*
 * Forks and executes a program with its output sent to memory files, then waits for it and reads
 * both files into the outcome. A program of the build takes the same path, with the words of the
 * emulator command put in front of its name. Nothing is read before the program has ended, and a
 * run that got no child leaves the status at -1.
 */
#include "process.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace sandbox {

// A child of run_program writes through a duplicate that shares this descriptor's offset, so
// without the seek the read would start at the end.
std::string read_back(int fd) {
    std::string text;
    char buffer[4096];
    ::lseek(fd, 0, SEEK_SET);
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    return text;
}

Outcome run_program(const std::vector<std::string> &argv, const std::vector<std::string> &env) {
    Outcome outcome;
    // Memory files rather than pipes: nothing to drain while the program runs.
    const int out = ::memfd_create("stdout", MFD_CLOEXEC);
    const int err = ::memfd_create("stderr", MFD_CLOEXEC);
    if (out < 0 || err < 0 || argv.empty()) return outcome;
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int input = ::open("/dev/null", O_RDONLY);
        ::dup2(input, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        for (const std::string &entry : env) ::putenv(const_cast<char *>(entry.c_str()));
        std::vector<char *> args;
        for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        // Reached only when the exec failed: the message lands in the outcome's err, with status
        // 127 as in a shell.
        std::perror(args[0]);
        _exit(127);
    }
    int status = 0;
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid) {
        // Death by SIGKILL (9) gives 137.
        outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    outcome.out = read_back(out);
    outcome.err = read_back(err);
    return outcome;
}

std::vector<std::string> runner_words(const std::string &runner) {
    std::vector<std::string> words;
    size_t start = 0;
    while (start < runner.size()) {
        size_t end = runner.find('|', start);
        if (end == std::string::npos) end = runner.size();
        // Empty words are dropped: "a||b" gives a and b, and "" gives no words, so argv then
        // starts with the program.
        if (end > start) words.push_back(runner.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

Outcome run_built(const std::string &program, const std::vector<std::string> &args,
                  const std::vector<std::string> &env) {
    std::vector<std::string> argv = runner_words(ARDUN_TOOL_RUNNER);
    argv.push_back(program);
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, env);
}

}  // namespace sandbox
