/*
 * Reads a recording from disk and turns its lines into a Trace. read_file fetches the bytes, parse
 * checks the opening mark and goes through the lines, and take_line sends headers to take_header
 * and events to take_event. Order matters: headers come before the first event, and no complete
 * line may follow the truncation mark. The first bad line ends the parse with its number in error,
 * leaving in the Trace what was read before it. Field values stay in their recorded form until
 * number or text decodes them.
 */
#include "trace_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/descriptor.h"
#include "support/escape.h"

namespace trace {
namespace {


constexpr std::string_view kMagic = "# ardun-record 1";
constexpr std::string_view kTruncated = "! truncated";

// Nineteen digits are the limit because 9999999999999999999 still fits in 64 bits, so to_unsigned
// cannot overflow on accepted text. Signs and empty text are refused.
bool digits_only(std::string_view text) {
    if (text.empty() || text.size() > 19) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

uint64_t to_unsigned(std::string_view text) {
    uint64_t value = 0;
    for (char c : text) value = value * 10 + static_cast<uint64_t>(c - '0');
    return value;
}

bool parse_signed(std::string_view text, int64_t &value) {
    const bool negative = !text.empty() && text[0] == '-';
    if (negative) text.remove_prefix(1);
    if (!digits_only(text)) return false;
    const uint64_t magnitude = to_unsigned(text);
    // The negative side reaches one further: -9223372036854775808 has the magnitude 2^63, which is
    // taken only with the sign.
    if (magnitude > (negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1)) return false;
    value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
    return true;
}

// Splits at tabs, at most limit pieces (the last keeps the rest).
std::vector<std::string_view> split(std::string_view line, size_t limit) {
    std::vector<std::string_view> pieces;
    // With limit 3, the tab-separated a, b, c, d become a, b and a last piece holding c, the tab
    // and d. An empty line gives one empty piece.
    while (pieces.size() + 1 < limit) {
        const size_t tab = line.find('\t');
        if (tab == std::string_view::npos) break;
        pieces.push_back(line.substr(0, tab));
        line.remove_prefix(tab + 1);
    }
    pieces.push_back(line);
    return pieces;
}

// Allows tabs and printable ASCII only, so a carriage return or a raw UTF-8 byte makes the line
// invalid.
bool only_recorded_bytes(std::string_view line) {
    for (unsigned char c : line) {
        if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
    }
    return true;
}

bool is_name(std::string_view name) {
    if (name.empty() || name.size() > 64) return false;
    for (char c : name) {
        if (c != '_' && !(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z') && !(c >= '0' && c <= '9')) return false;
    }
    return true;
}

std::string at_line(size_t line, const std::string &what) { return "line " + std::to_string(line) + ": " + what; }

// An empty group sends the names to errno_result; otherwise each name is mapped to the group, a
// later entry replacing an earlier one. Names that fail is_name, such as the empty one in a,,b,
// are skipped without an error.
void take_list(const std::string &group, std::string_view names, Trace &trace) {
    while (!names.empty()) {
        const size_t comma = names.find(',');
        const std::string_view name = names.substr(0, comma);
        if (is_name(name)) {
            if (group.empty()) {
                trace.errno_result.insert(std::string(name));
            } else {
                trace.exclusive[std::string(name)] = group;
            }
        }
        if (comma == std::string_view::npos) break;
        names.remove_prefix(comma + 1);
    }
}

void take_header(std::string_view line, Trace &trace) {
    line.remove_prefix(2);
    const size_t space = line.find(' ');
    const std::string key(line.substr(0, space));
    const std::string_view value = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    if (key == "exclusive") {
        const size_t gap = value.find(' ');
        if (gap != std::string_view::npos && is_name(value.substr(0, gap))) {
            take_list(std::string(value.substr(0, gap)), value.substr(gap + 1), trace);
        }
        return;
    }
    if (key == "errno-result") {
        take_list("", value, trace);
        return;
    }
    if (key == "process") {
        const size_t gap = value.find(' ');
        int64_t pid = 0;
        // The value "412 app" sets pid to 412 and process to app; a number that does not parse
        // leaves pid as it was. Unlike the two keys above, this one is also kept in header.
        if (parse_signed(value.substr(0, gap), pid)) trace.pid = pid;
        if (gap != std::string_view::npos) trace.process = unescaped(value.substr(gap + 1)).value_or("");
    }
    // At 64 keys the map is closed, even to a new value for a key it already has. The recording's
    // opening line takes one of the places, since parse passes it through here as well.
    if (trace.header.size() < 64) trace.header[key] = std::string(value);
}

bool take_event(std::string_view line, size_t number, Trace &trace, std::string &error) {
    // One piece more than allowed is asked for, so that a value too many shows up as a piece of
    // its own in the loop below instead of hiding in the last value.
    const std::vector<std::string_view> pieces = split(line, 5 + kMaxFields + 1);
    if (pieces.size() < 5 || pieces[0].size() != 1) {
        error = at_line(number, "not an event line");
        return false;
    }
    Event event;
    event.kind = pieces[0][0];
    event.line = number;
    if (!digits_only(pieces[1]) || !digits_only(pieces[2]) || !parse_signed(pieces[3], event.thread) ||
        !is_name(pieces[4])) {
        error = at_line(number, "an event needs a sequence number, a time, a thread and a name");
        return false;
    }
    event.sequence = to_unsigned(pieces[1]);
    event.time_ns = to_unsigned(pieces[2]);
    event.name = std::string(pieces[4]);
    for (size_t i = 5; i < pieces.size(); ++i) {
        const std::string_view piece = pieces[i];
        if (i == 5 + kMaxFields) {
            error = at_line(number, "more than " + std::to_string(kMaxFields) + " values");
            return false;
        }
        if (piece == "..." || piece == "host-declared") {
            event.fields.push_back({std::string(piece), ""});
            continue;
        }
        const size_t equals = piece.find('=');
        // The first value of a "=" line has no name and is taken whole, even if it holds an equals
        // sign.
        if (event.kind == '=' && i == 5) {
            event.fields.push_back({"value", std::string(piece)});
            continue;
        }
        if (equals == std::string_view::npos || !is_name(piece.substr(0, equals))) {
            error = at_line(number, "a value needs a name");
            return false;
        }
        // Split at the first equals sign only: path=a=b is the key path with the value a=b.
        event.fields.push_back({std::string(piece.substr(0, equals)), std::string(piece.substr(equals + 1))});
    }
    trace.events.push_back(std::move(event));
    return true;
}

bool take_line(std::string_view line, size_t number, Trace &trace, std::string &error) {
    if (!only_recorded_bytes(line)) {
        error = at_line(number, "holds a byte the recording library never writes");
        return false;
    }
    if (trace.truncated) {
        error = at_line(number, "text after \"! truncated\"");
        return false;
    }
    if (line.size() >= 2 && line[0] == '#' && line[1] == ' ') {
        if (!trace.events.empty()) {
            error = at_line(number, "a header line among the events");
            return false;
        }
        take_header(line, trace);
        return true;
    }
    if (line == kTruncated) {
        trace.truncated = true;
        return true;
    }
    if (!line.empty() && (line[0] == '>' || line[0] == '<' || line[0] == '=')) {
        return take_event(line, number, trace, error);
    }
    if (!line.empty() && line[0] == '@') return true;  // effect lines: not read yet
    error = at_line(number, "not a line of a recording");
    return false;
}

}  // namespace

// The first field with the key wins. The pointer is good only while fields is not changed.
const std::string *Event::field(std::string_view key) const {
    for (const Field &f : fields) {
        if (f.key == key) return &f.value;
    }
    return nullptr;
}

bool Trace::first_call() const {
    const auto it = header.find("first-call");
    return it != header.end() && it->second == "yes";
}

bool parse(std::string_view text, Trace &trace, std::string &error) {
    trace = Trace();
    // Whatever follows the first zero byte is left out, before the size is judged, so zero fill
    // after the last line is not taken for text.
    const size_t nul = text.find('\0');
    if (nul != std::string_view::npos) text = text.substr(0, nul);
    if (text.size() > kMaxTraceBytes) {
        error = "larger than " + std::to_string(kMaxTraceBytes) + " bytes";
        return false;
    }
    // The mark must fill its line: "# ardun-record 12" is refused.
    if (text.substr(0, kMagic.size()) != kMagic || (text.size() > kMagic.size() && text[kMagic.size()] != '\n')) {
        error = "line 1: not a recording (it does not start with \"# ardun-record 1\")";
        return false;
    }
    size_t number = 0;
    while (!text.empty()) {
        ++number;
        const size_t newline = text.find('\n');
        // A last line without its newline is dropped unparsed, and parse still succeeds, with
        // cut_inside_line set.
        if (newline == std::string_view::npos) {
            // A host that stopped while a line was being copied in.
            trace.cut_inside_line = true;
            break;
        }
        if (!take_line(text.substr(0, newline), number, trace, error)) return false;
        text.remove_prefix(newline + 1);
    }
    return true;
}

bool read_file(const std::string &path, Trace &trace, std::string &error) {
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; the fstat below then refuses
    // it.
    const support::Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.is_open()) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        error = path + " is not a regular file";
        return false;
    }
    // Judged before the buffer is allocated, so an oversized file costs no memory.
    if (static_cast<uint64_t>(st.st_size) > kMaxTraceBytes) {
        error = path + ": larger than " + std::to_string(kMaxTraceBytes) + " bytes";
        return false;
    }
    std::string bytes(static_cast<size_t>(st.st_size), '\0');
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    // If the file shrank after fstat, the unread tail of the buffer is cut off instead of being
    // parsed.
    bytes.resize(done);
    if (!parse(bytes, trace, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

std::optional<int64_t> number(const std::string &value) {
    std::string_view text = value;
    // Both &42 and 42 give 42, while &null gives none.
    if (!text.empty() && text[0] == '&') text.remove_prefix(1);
    int64_t n = 0;
    if (!parse_signed(text, n)) return std::nullopt;
    return n;
}

std::optional<std::string> text(const std::string &value) {
    if (value.size() < 2 || value[0] != '"') return std::nullopt;
    // Looks for the last quote, not the end of the value, so a cut text followed by its full
    // length, such as ~2000, still ends at its closing quote. Position 0 means the opening quote
    // has no partner.
    const size_t close = value.rfind('"');
    if (close == 0) return std::nullopt;
    return unescaped(std::string_view(value).substr(1, close - 1));
}

std::optional<std::string> unescaped(std::string_view escaped) {
    std::string out;
    if (support::unescape(escaped, out) != nullptr) return std::nullopt;
    return out;
}

}  // namespace trace
