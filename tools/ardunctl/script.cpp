/*
 * Cuts a script's text into numbered lines of words, turns each line into a parsed command, and
 * runs the commands in order against one loaded library. For a script the calls go split_lines,
 * parse_line for each line, check_references, then run; the last two read every line's command
 * pointer, so parsing must have succeeded first. One Library and one Host serve the whole run,
 * while each line gets its own Step, whose Report collects what the line did. The Steps are kept
 * to the end, when JSON output is written from them.
 */
#include "script.h"

#include <unistd.h>

#include <cstring>

#include "options.h"
#include "simulator_json.h"

namespace ardunctl::script {
namespace {

// ---- Word splitting -------------------------------------------------------------

// Splits as a shell would, one character at a time.
class Splitter {
public:
    // Keeps a reference to the text, so the string must outlive the splitter. One object serves
    // one split, since the line counters are not reset.
    explicit Splitter(const std::string &text) : text_(text) {}

    bool split(std::vector<WordLine> &lines, size_t &bad_line, std::string &error) {
        for (i_ = 0; i_ < text_.size(); ++i_) {
            const char c = text_[i_];
            if (c == '\0') return fail("a NUL byte", bad_line, error);
            if (quote_ == '\'') {
                take_single_quoted(c);
            } else if (quote_ == '"') {
                take_double_quoted(c);
            } else if (!take_plain(c, lines)) {
                return fail("a backslash ends the script", bad_line, error);
            }
        }
        if (quote_ != 0) {
            number_ = quote_line_;
            return fail(quote_ == '"' ? "an unclosed double quote" : "an unclosed single quote", bad_line, error);
        }
        end_line(lines);
        return true;
    }

private:
    bool fail(const char *what, size_t &bad_line, std::string &error) const {
        bad_line = number_;
        error = what;
        return false;
    }

    // Sets in_word_ before any character is added. That is how a pair of quotes with nothing
    // between them still gives an empty word: end_word tests the flag, not the length.
    void start_word() {
        if (!in_word_) {
            in_word_ = true;
            word_.clear();
        }
    }

    void end_word() {
        if (in_word_) words_.push_back(word_);
        in_word_ = false;
    }

    void end_line(std::vector<WordLine> &lines) {
        end_word();
        if (!words_.empty()) {
            lines.push_back({first_line_, text_.substr(line_start_, i_ - line_start_), words_});
        }
        words_.clear();
        ++number_;
        first_line_ = number_;
        line_start_ = i_ + 1;
    }

    // False for a backslash that ends the text.
    bool take_plain(char c, std::vector<WordLine> &lines) {
        switch (c) {
            case ' ':
            case '\t': end_word(); return true;
            case '\n': end_line(lines); return true;
            case '\\':
                if (i_ + 1 >= text_.size()) return false;
                if (text_[++i_] == '\n') {
                    // in_word_ and first_line_ are left alone, so "ab\" followed by "cd" on the
                    // next row makes the single word abcd.
                    ++number_;  // the line goes on
                    return true;
                }
                start_word();
                word_ += text_[i_];
                return true;
            case '\'':
            case '"':
                start_word();
                quote_ = c;
                quote_line_ = number_;
                return true;
            case '#':
                // Only a # ahead of the line's first word starts a comment; in "a #b" it falls
                // through and begins the word #b. The skip stops just before the newline, so that
                // split meets it next and end_line counts the row.
                if (!in_word_ && words_.empty()) {  // a comment line: skip to its end
                    while (i_ + 1 < text_.size() && text_[i_ + 1] != '\n') ++i_;
                    return true;
                }
                [[fallthrough]];
            default:
                start_word();
                word_ += c;
                return true;
        }
    }

    void take_single_quoted(char c) {
        if (c == '\'') {
            quote_ = 0;
            return;
        }
        if (c == '\n') ++number_;
        word_ += c;
    }

    // Inside double quotes a backslash keeps its meaning only before $ ` " \ and a newline.
    void take_double_quoted(char c) {
        if (c == '"') {
            quote_ = 0;
            return;
        }
        if (c == '\\' && i_ + 1 < text_.size() && std::strchr("$`\"\\\n", text_[i_ + 1]) != nullptr) {
            const char next = text_[++i_];
            if (next == '\n') {
                ++number_;
                return;
            }
            word_ += next;
            return;
        }
        if (c == '\n') ++number_;
        word_ += c;
    }

    const std::string &text_;
    size_t i_ = 0;
    size_t number_ = 1, first_line_ = 1, quote_line_ = 1;
    size_t line_start_ = 0;
    char quote_ = 0;
    bool in_word_ = false;
    std::string word_;
    std::vector<std::string> words_;
};

bool never_a_group(const std::string &) { return false; }

// ---- Running ---------------------------------------------------------------------

// What one line did, kept for the JSON document.
struct Step {
    const Line *line;
    Report report;
    bool ok = false;
    bool sim = false;
    simulator::Differences differences;
};

std::string where(const Run &how, const Line &line) {
    if (how.name.empty()) return {};
    std::string at = how.name;
    at.append(":").append(std::to_string(line.number)).append(": ");
    return at;
}

void print_differences(Report &report, const simulator::Differences &d) {
    report.line("  what changed:");
    if (d.changes.empty() && d.notes.empty()) report.line("    (nothing)");
    for (const simulator::Difference &c : d.changes) report.line("    " + c.text);
    for (const std::string &n : d.notes) report.line("    " + n);
}

void write_step(JsonWriter &w, const Step &s, bool in_script) {
    w.begin_object();
    if (in_script) w.key("line").number(static_cast<int64_t>(s.line->number)).key("text").text(s.line->text);
    w.key("command").text(name_of(*s.line->command)).key("ok").boolean(s.ok);
    s.report.write(w);
    if (s.sim) write_differences(w, s.differences);
    w.end_object();
}

void write_document(std::FILE *out, const std::vector<Step> &steps, const Run &how, bool ok) {
    JsonWriter w;
    // A single command's step is the whole document. A script, even of one line, is wrapped in an
    // object with a steps array, which ends at the step where the run stopped.
    if (how.name.empty() && steps.size() == 1) {
        write_step(w, steps[0], false);
    } else {
        w.begin_object().key("script").text(how.name).key("ok").boolean(ok).key("steps").begin_array();
        for (const Step &s : steps) write_step(w, s, true);
        w.end_array().end_object();
    }
    std::fprintf(out, "%s\n", w.str().c_str());
    std::fflush(out);
}

// The line's own options over those before the command; gModel and
// s_dfps_feature from before the command are written once, before line 1.
CallOptions effective(const Line &line, const Run &how, bool first) {
    CallOptions o = line.options;
    if (!o.as_user) o.as_user = how.before.as_user;
    // Without the test for the first line, every later line would write these values again, over
    // whatever the lines before it had changed.
    if (first && !o.model) o.model = how.before.model;
    if (first && !o.dfps_feature) o.dfps_feature = how.before.dfps_feature;
    return o;
}

// Looks every function and object up before anything is called.
bool look_up_all(Library &library, const std::vector<Line> &lines, const Run &how) {
    std::vector<const char *> objects;
    if (how.before.model) objects.push_back("gModel");
    if (how.before.dfps_feature) objects.push_back("s_dfps_feature");
    for (const Line &line : lines) {
        // Names are gathered line by line so that a failed lookup can be reported with its script
        // line. Objects asked for before the command belong to no line and are looked up
        // afterwards, without that prefix.
        std::vector<const char *> names = functions_of(*line.command);
        if (line.options.model) names.push_back("gModel");
        if (line.options.dfps_feature) names.push_back("s_dfps_feature");
        try {
            for (const char *name : names) library.symbol(name);
        } catch (const CannotRun &e) {
            std::fprintf(stderr, "ardunctl: %s%s\n", where(how, line).c_str(), e.what());
            return false;
        }
    }
    try {
        for (const char *name : objects) library.symbol(name);
    } catch (const CannotRun &e) {
        std::fprintf(stderr, "ardunctl: %s\n", e.what());
        return false;
    }
    return true;
}

// Runs one line; false when the script cannot go on at all (after the message).
bool run_line(Host &host, Step &step, const Run &how, bool first, const simulator::Checkpoint *checkpoint) {
    const Line &line = *step.line;
    host.report = &step.report;
    host.line = line.number;
    if (!how.name.empty()) {
        std::string heading = "# ";
        heading.append(std::to_string(line.number)).append(": ").append(line.text);
        step.report.line(heading);
    }
    const CallOptions options = effective(line, how, first);
    try {
        apply_options(host, options);
        step.ok = run_command(host, *line.command, line.args);
        // Called here and again in the catch, because CannotRun can leave the try block after
        // apply_options has done its work.
        restore_identity(options);
    } catch (const CannotRun &e) {
        restore_identity(options);
        // Flushes every output stream, so that what the calls printed comes out ahead of the
        // message on stderr.
        std::fflush(nullptr);
        std::fprintf(stderr, "ardunctl: %s%s\n", where(how, line).c_str(), e.what());
        return false;
    }
    if (checkpoint != nullptr) {
        step.sim = true;
        step.differences = (*checkpoint)();
        if (!how.json) print_differences(step.report, step.differences);
    }
    if (!step.ok) {
        std::string message = where(how, line);
        message.append(name_of(*line.command)).append(": ").append(step.report.failure());
        if (const std::string hint = failure_hint(*line.command, line.args); !hint.empty()) {
            message.append("; ").append(hint);
        }
        std::fflush(nullptr);
        std::fprintf(stderr, "ardunctl: %s\n", message.c_str());
    }
    // True even when the command failed: run reads step.ok for that and lets keep_going decide
    // whether to continue.
    return true;
}

}  // namespace

bool split_lines(const std::string &text, std::vector<WordLine> &lines, size_t &bad_line, std::string &error) {
    return Splitter(text).split(lines, bad_line, error);
}

bool parse_line(const std::vector<std::string> &words, Line &line, std::string &error,
                bool (*not_in_scripts)(const std::string &)) {
    Options options;
    size_t next = 0;
    if (!parse_options(words, next, OptionPlace::ScriptLine, options, never_a_group, error)) return false;
    line.options = options.call;
    const std::vector<std::string> command(words.begin() + static_cast<std::ptrdiff_t>(next), words.end());
    if (!command.empty() && not_in_scripts != nullptr && not_in_scripts(command[0])) {
        error = command[0];
        error.insert(0, 1, '\'').append("' cannot run in a script");
        return false;
    }
    line.command = parse(command, line.args, error);
    return line.command != nullptr;
}

bool check_references(const std::vector<Line> &lines, size_t &bad_line, std::string &error) {
    for (const Line &line : lines) {
        for (const Arg &a : line.args) {
            if (a.line == 0) continue;
            const Line *named = nullptr;
            for (const Line &earlier : lines) {
                if (earlier.number == a.line && earlier.number < line.number) named = &earlier;
            }
            if (named == nullptr || !named->command->yields_descriptor) {
                bad_line = line.number;
                error = a.text;
                error.append(named == nullptr ? " names no earlier line" : " names a line that opens no descriptor");
                return false;
            }
        }
    }
    return true;
}

int run(const std::vector<Line> &lines, const Run &how, std::FILE *out, const simulator::Checkpoint *checkpoint) {
    Library library(how.library);
    if (!look_up_all(library, lines, how)) return 1;
    Host host(library);
    std::vector<Step> steps;
    // The loop adds at most one step per line, so the vector never reallocates and host.report
    // stays valid while it points into a step.
    steps.reserve(lines.size());
    bool ok = true;
    for (const Line &line : lines) {
        steps.push_back({.line = &line, .report = Report(how.json, out), .ok = false, .sim = false, .differences = {}});
        const bool went = run_line(host, steps.back(), how, steps.size() == 1, checkpoint);
        // The observer sees lines that ran, failed ones included, but not a line that ended in
        // CannotRun.
        if (went && how.observe) how.observe({line, steps.back().report, steps.back().ok});
        ok = ok && went && steps.back().ok;
        if (!went || (!steps.back().ok && !how.keep_going)) break;
    }
    if (how.json) write_document(out, steps, how, ok);
    return ok ? 0 : 1;
}

}  // namespace ardunctl::script
