// The command table: every command names its group and word, its
// parameters, the library function it calls and how that function's result
// is judged. Arguments are checked against the parameters before anything
// is loaded or called.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ardun_drv.h"
#include "library.h"
#include "report.h"

namespace ardunctl {

enum class Kind {
    Int,         // a 32-bit integer
    Int64,       // a 64-bit integer
    UInt,        // an unsigned 32-bit integer
    Byte,        // 0 to 255
    Address,     // an unsigned 64-bit integer, a pointer slot's value
    Text,
    Choice,      // one of Param::choices
    Descriptor,  // @LINE, the descriptor the call on that script line returned, or a number
    Range,       // MIN-MAX (a refresh-rate range) or "null"
};

struct Param {
    const char *name;
    Kind kind;
    bool optional = false;
    bool repeated = false;          // the last parameter may take one or more words
    const char *choices = nullptr;  // "a|b|c" for Kind::Choice; for Kind::Text, the names a hint offers
    size_t most = 0;                // Kind::Text: at most this many bytes (0: no limit)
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
    size_t line = 0;  // Kind::Descriptor: the script line whose descriptor this is (0: the number itself)
    bool null = false;  // Kind::Range: "null"
    uint32_t low = 0, high = 0;  // Kind::Range
};
using Args = std::vector<Arg>;

// The per-call options: what the host sets before a call.
struct CallOptions {
    std::optional<std::string> model;
    std::optional<int> dfps_feature;
    std::optional<unsigned> as_user;
};

// The host's process as the commands see it: one loaded library, and what
// the calls so far left in the process (start-up done, open descriptors),
// as in a host that calls one function after another.
struct Host {
    Library &library;
    Report *report = nullptr;  // the current command's
    size_t line = 0;           // the current script line
    bool started_up = false;   // init_device_powerstate has succeeded in this process
    std::map<size_t, int> descriptors;  // returned by the call on each script line; closed at the end
    std::vector<std::unique_ptr<dfps_info>> ranges;  // ranges the host published in s_dfps_info

    explicit Host(Library &l) : library(l) {}
    Host(const Host &) = delete;
    Host &operator=(const Host &) = delete;
    ~Host();

    // Keeps a descriptor the current line's call returned, for later lines.
    void keep(int fd);
    int descriptor(const Arg &arg) const;
};

struct Command;
using Handler = bool (*)(Host &, const Command &, const Args &);

struct Command {
    const char *group;
    const char *word = nullptr;  // nullptr: the group word alone is the command
    Params params = {};
    const char *function = nullptr;  // the library function the command calls (nullptr: it sets a data object)
    Rule rule = Rule::Answer;
    Handler run = nullptr;
    const char *help = "";
    const char *fixed = nullptr;  // text argument the command passes itself (dfps low -> "low")
    bool powerstate = false;      // runs init_device_powerstate first, once per process, as the host does
                                  // at start-up; a failed start-up fails the command before its own call
    bool changes_machine = true;  // false: only reads; runs anywhere
    const char *also = nullptr;   // a convenience: a second function the command calls first
    bool yields_descriptor = false;  // its call returns a descriptor a later line may use
    const char *object = nullptr;    // the data object the command sets
};

// Every library function the command may call, so that all of them can be
// looked up before the first is called.
std::vector<const char *> functions_of(const Command &c);

std::span<const Command> commands();
bool is_command_group(const std::string &word);

// Finds the command for words (group, then command word) and checks the
// arguments after it. On a usage error, returns nullptr and sets error.
const Command *parse(const std::vector<std::string> &words, Args &args, std::string &error);
// The command the words name, whatever their arguments; nullptr if none.
const Command *find(const std::vector<std::string> &words);

// A decimal integer from low to high, the whole word and nothing else (no
// sign where low is not negative, no blank, no unit).
bool parse_number(const std::string &word, int64_t low, int64_t high, int64_t &value);

// The command's full name ("power mode", "autosave").
std::string name_of(const Command &c);

// Runs the command's call (after start-up, where it needs that) in the
// host; false when a call failed by its rule.
bool run_command(Host &h, const Command &c, const Args &args);

// Applies the per-call options to the data objects and the real uid; the
// uid comes back with restore_identity. Throws CannotRun.
void apply_options(Host &h, const CallOptions &options);
void restore_identity(const CallOptions &options);

// For a failed command: a text argument that is not one of the names its
// parameter knows, with those names; "" otherwise.
std::string failure_hint(const Command &c, const Args &args);
bool in_choices(const char *choices, const std::string &word);

bool judge(Rule rule, int64_t result);
std::string usage(const Command &c);
void print_group_help(std::FILE *out, const std::string &group);

}  // namespace ardunctl
