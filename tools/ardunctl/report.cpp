#include "report.h"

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
    out += static_cast<char>(c);
}

std::string joined(const std::vector<Value> &items, const char *separator, std::string (*render)(const Value &)) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += separator;
        out += render(items[i]);
    }
    return out;
}

// Appends rather than "[" + text: g++ 12 at -O3 sees a false overlap in the latter.
std::string bracketed(const std::string &inner) {
    std::string out = "[";
    out.append(inner).append("]");
    return out;
}

}  // namespace

std::string quoted(const std::string &text) {
    std::string out = "\"";
    for (unsigned char c : text) escape(out, c, false);
    return out + "\"";
}

std::string json_text(const std::string &text) {
    std::string out = "\"";
    for (unsigned char c : text) escape(out, c, true);
    return out + "\"";
}

std::string readable(const Value &v) {
    switch (v.kind) {
        case Value::Kind::Void:
        case Value::Kind::Null: return "null";
        case Value::Kind::Number: return std::to_string(v.number);
        case Value::Kind::Text: return quoted(v.text);
        case Value::Kind::Raw: return v.text;
        case Value::Kind::List: return bracketed(joined(v.list, " ", readable));
    }
    return {};
}

std::string json(const Value &v) {
    switch (v.kind) {
        case Value::Kind::Void:
        case Value::Kind::Null: return "null";
        case Value::Kind::Number: return std::to_string(v.number);
        case Value::Kind::Text:
        case Value::Kind::Raw: return json_text(v.text);
        case Value::Kind::List: return bracketed(joined(v.list, ",", json));
    }
    return {};
}

bool Report::call(const std::string &function, std::vector<Value> args, Value result, bool ok,
                  const std::string &note) {
    if (!ok && failure_.empty()) {
        failure_ = function + (result.kind == Value::Kind::Void ? "" : " returned " + readable(result));
        if (!note.empty()) failure_ += " (" + note + ")";
    }
    if (!json_) {
        std::string line = function + "(" + joined(args, ", ", readable) + ")";
        if (result.kind != Value::Kind::Void) line += " = " + readable(result);
        if (!note.empty()) line += "  " + note;
        std::fprintf(out_, "%s\n", line.c_str());
        std::fflush(out_);
    }
    calls_.push_back({function, std::move(args), std::move(result), ok, note});
    return ok;
}

void Report::value(const std::string &key, Value v) {
    if (!json_) {
        std::fprintf(out_, "  %s: %s\n", key.c_str(), readable(v).c_str());
        std::fflush(out_);
    }
    values_.emplace_back(key, std::move(v));
}

void Report::finish(const std::string &command, bool ok) {
    if (!json_) return;
    std::string out = "{\"command\":" + json_text(command) + ",\"ok\":" + (ok ? "true" : "false") + ",\"calls\":[";
    for (size_t i = 0; i < calls_.size(); ++i) {
        const Call &c = calls_[i];
        if (i > 0) out += ",";
        out += "{\"function\":" + json_text(c.function) + ",\"args\":" + json(Value::of(c.args)) +
               ",\"result\":" + json(c.result) + ",\"ok\":" + (c.ok ? "true" : "false");
        if (!c.note.empty()) out += ",\"note\":" + json_text(c.note);
        out += "}";
    }
    out += "],\"values\":{";
    for (size_t i = 0; i < values_.size(); ++i) {
        if (i > 0) out += ",";
        out += json_text(values_[i].first) + ":" + json(values_[i].second);
    }
    out += "}}";
    std::fprintf(out_, "%s\n", out.c_str());
    std::fflush(out_);
}

}  // namespace ardunctl
