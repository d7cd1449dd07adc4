/*
 * Records library calls and named values, and gives them out as text or JSON. Report::call and
 * Report::value print at once in text mode and store their entry in both modes; Report::write
 * later sends the stored entries through a JsonWriter. The writer appends to one string and keeps
 * a stack of open containers, from which separate() works out the commas before each key or value.
 * Its calls must therefore nest properly: each begin needs its end, and each key is followed by
 * exactly one value. Both forms share escape(), differing only in how they show control
 * characters.
 */
#include "report.h"

#include <cerrno>
#include <cstring>

namespace ardunctl {
namespace {

void escape(std::string &out, unsigned char c, bool for_json) {
    switch (c) {
        case '"': out += "\\\""; return;
        case '\\': out += "\\\\"; return;
        case '\n': out += "\\n"; return;
        case '\t': out += "\\t"; return;
        case '\r': out += "\\r"; return;
        default: break;
    }
    if (c < 0x20 || c == 0x7f) {
        char code[8];
        (void)std::snprintf(code, sizeof code, for_json ? "\\u%04x" : "\\x%02x", c);
        out += code;
        return;
    }
    // Bytes from 0x80 up pass unchanged, so UTF-8 text stays whole.
    out += static_cast<char>(c);
}

// Calls readable(), which calls this for a list, so nested lists are written to any depth.
std::string joined(const std::vector<Value> &items, const char *separator) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += separator;
        out += readable(items[i]);
    }
    return out;
}

struct ErrnoName {
    int error;
    const char *name;
};
// The # operator takes its argument unexpanded, so the name is kept as text while the first field
// becomes the number.
#define ERRNO_NAME(e) {e, #e}
constexpr ErrnoName kErrnoNames[] = {
    ERRNO_NAME(EPERM),  ERRNO_NAME(ENOENT),  ERRNO_NAME(ESRCH),   ERRNO_NAME(EINTR),     ERRNO_NAME(EIO),
    ERRNO_NAME(ENXIO),  ERRNO_NAME(E2BIG),   ERRNO_NAME(EBADF),   ERRNO_NAME(ECHILD),    ERRNO_NAME(EAGAIN),
    ERRNO_NAME(ENOMEM), ERRNO_NAME(EACCES),  ERRNO_NAME(EFAULT),  ERRNO_NAME(ENOTBLK),   ERRNO_NAME(EBUSY),
    ERRNO_NAME(EEXIST), ERRNO_NAME(EXDEV),   ERRNO_NAME(ENODEV),  ERRNO_NAME(ENOTDIR),   ERRNO_NAME(EISDIR),
    ERRNO_NAME(EINVAL), ERRNO_NAME(ENFILE),  ERRNO_NAME(EMFILE),  ERRNO_NAME(ENOTTY),    ERRNO_NAME(ETXTBSY),
    ERRNO_NAME(EFBIG),  ERRNO_NAME(ENOSPC),  ERRNO_NAME(ESPIPE),  ERRNO_NAME(EROFS),     ERRNO_NAME(EMLINK),
    ERRNO_NAME(EPIPE),  ERRNO_NAME(EDOM),    ERRNO_NAME(ERANGE),  ERRNO_NAME(EDEADLK),   ERRNO_NAME(ENAMETOOLONG),
    ERRNO_NAME(ENOLCK), ERRNO_NAME(ENOSYS),  ERRNO_NAME(ENOTEMPTY), ERRNO_NAME(ELOOP),    ERRNO_NAME(ENODATA),
    ERRNO_NAME(EOVERFLOW), ERRNO_NAME(EOPNOTSUPP), ERRNO_NAME(ETIMEDOUT), ERRNO_NAME(EALREADY),
};
#undef ERRNO_NAME

}  // namespace

// Returns a constant string, empty for a number not in the table, 0 included; write() turns that
// into a JSON null.
const char *errno_name(int error) {
    for (const ErrnoName &e : kErrnoNames) {
        if (e.error == error) return e.name;
    }
    return "";
}

std::string quoted(const std::string &text) {
    std::string out = "\"";
    // Unsigned on purpose of the range test in escape(): as a signed char, a byte from 0x80 up
    // would be negative and count as a control character.
    for (unsigned char c : text) escape(out, c, false);
    out += "\"";
    return out;
}

std::string readable(const Value &v) {
    switch (v.kind) {
        case Value::Kind::Void:
        case Value::Kind::Null: return "null";
        case Value::Kind::Number: return std::to_string(v.number);
        case Value::Kind::Text: return quoted(v.text);
        // Raw text is shown as it stands, without quotes or escapes.
        case Value::Kind::Raw: return v.text;
        case Value::Kind::List: {
            // Appends rather than "[" + text: g++ 12 at -O3 sees a false overlap in the latter.
            std::string out = "[";
            out.append(joined(v.list, " ")).append("]");
            return out;
        }
    }
    return {};
}

// ---- JsonWriter ---------------------------------------------------------------

void JsonWriter::separate() {
    // The key already wrote the comma for the pair, so its value only clears the flag.
    if (after_key_) {
        after_key_ = false;
        return;
    }
    // A value at the top level has no neighbours and needs no separator.
    if (open_.empty()) return;
    Open &open = open_.back();
    // For the items 1 and 2, the first finds the container empty and writes no comma, then clears
    // the flag, so the second writes one.
    if (!open.empty) out_ += ',';
    if (open.one_per_line) out_ += '\n';
    open.empty = false;
}

JsonWriter &JsonWriter::begin_object() {
    // Must come before the push: the comma belongs to the enclosing container, not to the new one.
    separate();
    out_ += '{';
    open_.push_back({});
    return *this;
}

JsonWriter &JsonWriter::end_object() {
    out_ += '}';
    // Must match the latest begin, as popping an empty stack is undefined.
    open_.pop_back();
    return *this;
}

JsonWriter &JsonWriter::begin_array() {
    separate();
    out_ += '[';
    open_.push_back({});
    return *this;
}

JsonWriter &JsonWriter::begin_array_one_per_line() {
    separate();
    out_ += '[';
    open_.push_back({.empty = true, .one_per_line = true});
    return *this;
}

JsonWriter &JsonWriter::end_array() {
    // Puts the closing bracket on a line of its own, even when the array has no items.
    if (open_.back().one_per_line) out_ += '\n';
    out_ += ']';
    open_.pop_back();
    return *this;
}

JsonWriter &JsonWriter::key(const std::string &name) {
    text(name);
    out_ += ':';
    // Set only after text(), whose own separate() call would otherwise clear it and leave the
    // value with a stray comma.
    after_key_ = true;
    return *this;
}

JsonWriter &JsonWriter::number(int64_t n) {
    separate();
    out_ += std::to_string(n);
    return *this;
}

// Separate from number() because values above the int64_t maximum would turn negative there.
JsonWriter &JsonWriter::unsigned_number(uint64_t n) {
    separate();
    out_ += std::to_string(n);
    return *this;
}

JsonWriter &JsonWriter::decimal(uint64_t scaled, unsigned places) {
    separate();
    std::string digits = std::to_string(scaled);
    if (places == 0) {
        out_ += digits;
        return *this;
    }
    // Pads with zeros until one digit is left before the point: 5 with 3 places becomes "0005" and
    // is written 0.005, while 1234 with 2 places needs no padding and gives 12.34.
    if (digits.size() <= places) digits.insert(0, places + 1 - digits.size(), '0');
    out_.append(digits, 0, digits.size() - places).append(".").append(digits, digits.size() - places);
    return *this;
}

JsonWriter &JsonWriter::boolean(bool b) {
    separate();
    out_ += b ? "true" : "false";
    return *this;
}

JsonWriter &JsonWriter::text(const std::string &s) {
    separate();
    out_ += '"';
    for (unsigned char c : s) escape(out_, c, true);
    out_ += '"';
    return *this;
}

JsonWriter &JsonWriter::null() {
    separate();
    out_ += "null";
    return *this;
}

JsonWriter &JsonWriter::value(const Value &v) {
    switch (v.kind) {
        case Value::Kind::Void:
        case Value::Kind::Null: return null();
        case Value::Kind::Number: return number(v.number);
        case Value::Kind::Text:
        // Raw text becomes a quoted string here, unlike in readable(), so the output stays valid
        // JSON whatever it holds.
        case Value::Kind::Raw: return text(v.text);
        case Value::Kind::List:
            begin_array();
            for (const Value &item : v.list) value(item);
            return end_array();
    }
    return *this;
}

// ---- Report -------------------------------------------------------------------

bool Report::call(const std::string &function, std::vector<Value> args, Value result, bool ok,
                  const std::string &note, int error) {
    // Keeps the first failure only; later ones are still recorded as calls but leave this text as
    // it is.
    if (!ok && failure_.empty()) {
        failure_ = function;
        if (result.kind != Value::Kind::Void) failure_.append(" returned ").append(readable(result));
        if (!note.empty()) failure_.append(" (").append(note).append(")");
    }
    if (!json_) {
        std::string line = function;
        line.append("(").append(joined(args, ", ")).append(")");
        // A Void result is left out of the line, while a Null one shows as "= null".
        if (result.kind != Value::Kind::Void) line.append(" = ").append(readable(result));
        if (!note.empty()) line.append("  ").append(note);
        std::fprintf(out_, "%s\n", line.c_str());
        // Flushed at once, so the line is out before the next call runs, even if that call ends
        // the process.
        std::fflush(out_);
    }
    // The moves come last because the text above still reads args and result. An error number
    // given with a successful call is dropped.
    calls_.push_back({function, std::move(args), std::move(result), ok, note, ok ? 0 : error});
    // Passed straight through, so a caller can report a call and return its outcome in one
    // statement.
    return ok;
}

void Report::value(const std::string &key, Value v) {
    if (!json_) {
        std::fprintf(out_, "  %s: %s\n", key.c_str(), readable(v).c_str());
        std::fflush(out_);
    }
    values_.emplace_back(key, std::move(v));
}

void Report::line(const std::string &text) {
    // Such lines are for text output only and are not stored, so JSON output never holds them.
    if (json_) return;
    std::fprintf(out_, "%s\n", text.c_str());
    std::fflush(out_);
}

void Report::write(JsonWriter &w) const {
    // Writes two members, "calls" and "values", so the caller must have an object open and must
    // close it afterwards.
    w.key("calls").begin_array();
    for (const Call &c : calls_) {
        w.begin_object().key("function").text(c.function).key("args").begin_array();
        for (const Value &a : c.args) w.value(a);
        w.end_array().key("result").value(c.result).key("ok").boolean(c.ok);
        if (!c.note.empty()) w.key("note").text(c.note);
        if (!c.ok) {
            // Only failed calls carry these two keys; the number is written even when the table
            // has no name for it.
            w.key("errno").number(c.error).key("errno_name");
            if (const char *name = errno_name(c.error); *name != '\0') {
                w.text(name);
            } else {
                w.null();
            }
        }
        w.end_object();
    }
    w.end_array().key("values").begin_object();
    for (const auto &[key, v] : values_) w.key(key).value(v);
    w.end_object();
}

}  // namespace ardunctl
