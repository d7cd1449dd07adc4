// The reader of recordings. A recording pulled from a phone is untrusted
// input read by root: the reader takes bytes, checks every line against the
// format the recording library writes, keeps to fixed limits and never
// throws; what it cannot read it refuses with one line that names the
// place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace trace {

// Larger than any recording (16 MiB by default): a bigger file is refused
// before it is read.
inline constexpr size_t kMaxTraceBytes = size_t{256} << 20;
inline constexpr size_t kMaxFields = 32;

struct Field {
    std::string key;
    std::string value;  // as recorded: escaped, printable ASCII
};

struct Event {
    char kind = 0;  // '>' entered, '<' left, '=' a data object seen changed
    uint64_t sequence = 0;
    uint64_t time_ns = 0;  // CLOCK_BOOTTIME
    int64_t thread = 0;
    std::string name;  // the call, or the data object
    std::vector<Field> fields;
    size_t line = 0;

    const std::string *field(std::string_view key) const;
};

struct Trace {
    std::map<std::string, std::string> header;   // "# key value" lines
    std::map<std::string, std::string> exclusive;  // call -> its group
    std::set<std::string> errno_result;
    std::vector<Event> events;
    bool truncated = false;       // "! truncated": the size limit was met
    bool cut_inside_line = false;  // the last line has no newline (the host stopped)
    int64_t pid = 0;
    std::string process;

    bool first_call() const;
};

// Parses text (up to its first NUL byte, where a recording of a host that
// did not exit cleanly ends). False with error set ("line N: ...").
bool parse(std::string_view text, Trace &trace, std::string &error);

// Reads and parses the file at path. False with error set.
bool read_file(const std::string &path, Trace &trace, std::string &error);

// A recorded value: a number ("-5", "&5" by address, "1" for a byte), a
// text ("..." unescaped, with its recorded length when cut), or null.
std::optional<int64_t> number(const std::string &value);
std::optional<std::string> text(const std::string &value);
// The recording's escapes (the host programs' shared ones) undone; none
// for a malformed escape.
std::optional<std::string> unescaped(std::string_view escaped);

}  // namespace trace
