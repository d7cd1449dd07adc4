/*
 * Reads and describes the options from one table, kOptions. parse_options walks the words from
 * next, option_of finds the table row and the start of an attached value, the row's Takes says
 * where else a value may come from, and its take function stores the result in Options.
 * is_option_word uses the same lookup without storing anything, and print_option_help prints the
 * same rows, so a new row reaches all three. Options are stored as they are met: a later one
 * overrides an earlier one, and those before a bad option remain set when parsing fails.
 */
#include "options.h"

#include <cstring>

namespace ardunctl {
namespace {

// Nothing refuses "=value", Value needs one attached or as the next word, and MaybeValue accepts
// either form or none.
enum class Takes { Nothing, Value, MaybeValue };

struct Option {
    const char *name;  // without the leading "--"
    Takes takes;
    bool per_call;     // may start a script line too
    // value_name also reads this: the text after the first space names the missing value in the
    // error message.
    const char *shown;  // the help line's left side
    const char *help;
    // Stores the value; false, with error, when it is not one.
    bool (*take)(Options &o, const std::string &value, std::string &error);
};

// On failure the whole message is replaced by what, so that text must name the option and its
// range by itself.
bool take_number(const std::string &value, int64_t low, int64_t high, const char *what, int64_t &n,
                 std::string &error) {
    if (parse_number(value, low, high, n)) return true;
    error = what;
    return false;
}

// The help row must stay last, because option_of answers "-h" with the last row. The take
// functions capture nothing, which lets them be stored as plain function pointers.
constexpr Option kOptions[] = {
    {"lib", Takes::Value, false, "--lib PATH", "the library to load",
     [](Options &o, const std::string &v, std::string &) { return o.library = v, true; }},
    {"json", Takes::Nothing, false, "--json", "print the calls and results as one JSON object",
     [](Options &o, const std::string &, std::string &) { return o.json = true; }},
    {"model", Takes::Value, true, "--model TEXT", "fill gModel before the call",
     [](Options &o, const std::string &v, std::string &error) {
         // Counts bytes: a text of 91 passes and one of 92 is refused before anything is stored.
         if (v.size() > 91) {
             error = "--model: gModel holds at most 91 characters";
             return false;
         }
         return o.call.model = v, true;
     }},
    {"dfps-feature", Takes::Value, true, "--dfps-feature N",
     "fill s_dfps_feature before the call (nonzero enables refresh-rate control)",
     [](Options &o, const std::string &v, std::string &error) {
         int64_t n = 0;
         if (!take_number(v, 0, 255, "--dfps-feature needs N from 0 to 255", n, error)) return false;
         return o.call.dfps_feature = static_cast<int>(n), true;
     }},
    {"as-user", Takes::Value, true, "--as-user UID",
     "call with real user id UID (effective id kept), as an unprivileged host",
     [](Options &o, const std::string &v, std::string &error) {
         int64_t n = 0;
         // The lower bound of 1 refuses UID 0.
         if (!take_number(v, 1, 0x7fffffff, "--as-user needs a UID other than 0", n, error)) return false;
         return o.call.as_user = static_cast<unsigned>(n), true;
     }},
    {"sim", Takes::MaybeValue, false, "--sim [DIR]", "run in the device simulator whose state is in DIR",
     [](Options &o, const std::string &v, std::string &) { return o.sim = true, o.sim_dir = v, true; }},
    {"this-machine", Takes::Nothing, false, "--this-machine",
     "let a command change this machine though it is no Android device",
     [](Options &o, const std::string &, std::string &) { return o.this_machine = true; }},
    {"help", Takes::Nothing, false, "--help", "this text; 'ardunctl GROUP --help' for a group",
     [](Options &o, const std::string &, std::string &) { return o.help = true; }},
};

// The option a word names ("--name" or "--name=value"), and where its value starts.
const Option *option_of(const std::string &word, size_t &value_at) {
    if (word == "-h") {
        value_at = std::string::npos;
        return &kOptions[sizeof kOptions / sizeof kOptions[0] - 1];
    }
    // Also turns away a bare "--" and single-dash words, as a name needs at least one character
    // after the two dashes.
    if (word.size() < 3 || word[0] != '-' || word[1] != '-') return nullptr;
    const size_t equals = word.find('=');
    const size_t end = equals == std::string::npos ? word.size() : equals;
    for (const Option &o : kOptions) {
        // The whole name must match, so "--li" is not taken for "--lib". For "--lib=x" the equals
        // sign is at 5, the three characters from 2 are compared, and the value starts at 6.
        if (word.compare(2, end - 2, o.name) == 0 && std::strlen(o.name) == end - 2) {
            // npos means that no value is attached. "--lib=" differs: it gives 6, the end of the
            // word, and so an empty value.
            value_at = equals == std::string::npos ? std::string::npos : equals + 1;
            return &o;
        }
    }
    return nullptr;
}

// Takes the name from the help text: "--lib PATH" gives "a PATH", "--as-user UID" gives "UID".
std::string value_name(const Option &o) {
    const char *space = std::strchr(o.shown, ' ');
    std::string name = space != nullptr ? space + 1 : "a value";
    if (name == "PATH" || name == "TEXT") name.insert(0, "a ");
    return name;
}

}  // namespace

bool is_option_word(const std::string &word) {
    size_t value_at = 0;
    return option_of(word, value_at) != nullptr;
}

bool parse_options(const std::vector<std::string> &words, size_t &next, OptionPlace place, Options &options,
                   bool (*is_group)(const std::string &), std::string &error) {
    while (next < words.size()) {
        const std::string &word = words[next];
        if (word == "--") {
            ++next;
            return true;
        }
        // next stays on this word, so the caller finds the command there.
        if (word.empty() || word[0] != '-') return true;  // the command
        size_t value_at = 0;
        const Option *o = option_of(word, value_at);
        // A known option that is not per-call fails on a script line too, but with a message that
        // says where it goes.
        if (o == nullptr || (place == OptionPlace::ScriptLine && !o->per_call)) {
            error = "unknown option '";
            error.append(word).append("'");
            if (o != nullptr) error.append(" on a script line (write it before 'script')");
            return false;
        }
        // Moves past the option first, so that words[next] below is the candidate for its value.
        ++next;
        // Stays empty when --sim has no directory, which Options reads as the default one.
        std::string value;
        if (value_at != std::string::npos) {
            if (o->takes == Takes::Nothing) {
                error = "unknown option '";
                error.append(word).append("'");
                return false;
            }
            value = word.substr(value_at);
        } else if (o->takes == Takes::Value) {
            if (next >= words.size()) {
                error = "--";
                error.append(o->name).append(" needs ").append(value_name(*o));
                return false;
            }
            // Taken whatever it looks like, so a value may begin with a dash.
            value = words[next++];
        } else if (o->takes == Takes::MaybeValue && next < words.size() && !words[next].empty() &&
                   words[next][0] != '-' && !is_group(words[next])) {
            // DIR may be a word of its own: a next word that is neither an option nor a group.
            value = words[next++];
        }
        if (!o->take(options, value, error)) return false;
    }
    return true;
}

void print_option_help(std::FILE *out, const char *default_library, const std::string &sim_default) {
    std::string sim = " (not in this build)", library = " (default ";
    if (!sim_default.empty()) sim.assign(" (default ").append(sim_default).append(")");
    library.append(default_library).append(")");
    for (const Option &o : kOptions) {
        // Only the library and the simulator show a default; the other rows are marked when a
        // script line may carry them.
        const char *suffix = std::strcmp(o.name, "lib") == 0 ? library.c_str()
                             : std::strcmp(o.name, "sim") == 0 ? sim.c_str()
                             : o.per_call ? " (also per script line)"
                                          : "";
        std::fprintf(out, "  %-19s %s%s\n", o.shown, o.help, suffix);
    }
}

}  // namespace ardunctl
