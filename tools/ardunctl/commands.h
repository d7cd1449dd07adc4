// The command table: every command names its group and word, its
// parameters, the library function it calls and how that function's result
// is judged. Arguments are checked against the parameters before anything
// is loaded or called.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "library.h"
#include "report.h"

namespace ardunctl {

enum class Kind { Int, Int64, UInt, Text, Choice };

struct Param {
    const char *name;
    Kind kind;
    bool optional = false;
    bool repeated = false;  // the last parameter may take one or more words
    const char *choices = nullptr;  // "a|b|c" for Kind::Choice
};

// A command's parameters, held in place so that the command table is a
// constant: a longer list does not compile.
class Params {
public:
    static constexpr size_t kMost = 3;

    constexpr Params() = default;
    constexpr Params(std::initializer_list<Param> list) : count_(list.size()) {
        size_t i = 0;
        for (const Param &p : list) items_[i++] = p;
    }
    constexpr const Param *begin() const { return items_; }
    constexpr const Param *end() const { return items_ + count_; }

private:
    Param items_[kMost] = {};
    size_t count_ = 0;
};

// How a result counts: which values are success.
enum class Rule {
    Zero,         // 0 is success
    One,          // 1 is success (cgroup_basic_config)
    NonNegative,  // a count, byte count or descriptor; negative is failure
    Answer,       // every value is an answer (probes, counts, estimates)
    NonNull,      // a pointer result
};

struct Arg {
    int64_t number = 0;
    std::string text;
};
using Args = std::vector<Arg>;

struct Options {
    std::string library;
    bool json = false;
    std::optional<std::string> model;
    std::optional<int> dfps_feature;
    std::optional<unsigned> as_user;
};

struct Host {
    Library &library;
    Report &report;
    const Options &options;
};

struct Command;
using Handler = bool (*)(Host &, const Command &, const Args &);

struct Command {
    const char *group;
    const char *word;  // nullptr: the group word alone is the command
    Params params;
    const char *function;  // the library function the command is about
    Rule rule;
    Handler run;
    const char *help;
    const char *fixed = nullptr;  // text argument the command passes itself (dfps low -> "low")
    bool powerstate = false;      // runs init_device_powerstate first, as the host does at start-up;
                                  // a failed start-up fails the command before its own call
    const char *also = nullptr;   // a second function the command calls
};

// Every library function the command may call, so that all of them can be
// looked up before the first is called.
std::vector<const char *> functions_of(const Command &c);

// False for the commands that only read (counts, probes, lists, queries).
bool changes_the_machine(const Command &c);

struct Group {
    const char *name;
    const char *help;
};

std::span<const Group> groups();
bool is_group(const std::string &word);

// Finds the command for words (group, then command word) and checks the
// arguments after it. On a usage error, returns nullptr and sets error.
const Command *parse(const std::vector<std::string> &words, Args &args, std::string &error);
// The command the words name, whatever their arguments; nullptr if none.
const Command *find(const std::vector<std::string> &words);

// A decimal integer from low to high, the whole word and nothing else (no
// sign where low is not negative, no blank, no unit).
bool parse_number(const std::string &word, int64_t low, int64_t high, int64_t &value);

bool judge(Rule rule, int64_t result);
std::string usage(const Command &c);
void print_group_help(std::FILE *out, const std::string &group);

}  // namespace ardunctl
