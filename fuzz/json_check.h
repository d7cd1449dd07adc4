// A strict JSON reader for the fuzz targets: whether text is one JSON
// value (RFC 8259) and nothing else. It builds nothing; it only walks, so
// a target can hold every document the tools write to the grammar a
// real parser accepts.
#pragma once

#include <cstddef>
#include <string_view>

namespace fuzz {

class JsonCheck {
public:
    explicit JsonCheck(std::string_view text) : text_(text) {}

    // One value, with blanks around it and nothing else.
    bool document() {
        blanks();
        if (!value(0)) return false;
        blanks();
        return at_ == text_.size();
    }

private:
    static constexpr int kMaxDepth = 64;

    bool more() const { return at_ < text_.size(); }
    char peek() const { return more() ? text_[at_] : '\0'; }
    bool take(char c) {
        if (peek() != c) return false;
        ++at_;
        return true;
    }
    void blanks() {
        while (more() && (peek() == ' ' || peek() == '\n' || peek() == '\t' || peek() == '\r')) ++at_;
    }
    bool word(std::string_view w) {
        if (text_.size() - at_ < w.size() || text_.compare(at_, w.size(), w) != 0) return false;
        at_ += w.size();
        return true;
    }
    bool digits() {
        const size_t start = at_;
        while (peek() >= '0' && peek() <= '9') ++at_;
        return at_ > start;
    }
    static bool hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

    bool number() {
        (void)take('-');
        if (take('0')) {
            if (peek() >= '0' && peek() <= '9') return false;  // no leading zero
        } else if (!digits()) {
            return false;
        }
        if (take('.') && !digits()) return false;
        if (take('e') || take('E')) {
            if (!take('+')) (void)take('-');
            if (!digits()) return false;
        }
        return true;
    }

    bool string() {
        if (!take('"')) return false;
        while (more()) {
            const auto c = static_cast<unsigned char>(text_[at_++]);
            if (c == '"') return true;
            if (c < 0x20) return false;
            if (c != '\\') continue;
            const char e = peek();
            ++at_;
            if (e == 'u') {
                for (int i = 0; i < 4; ++i) {
                    if (!hex(peek())) return false;
                    ++at_;
                }
            } else if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' && e != 'r' && e != 't') {
                return false;
            }
        }
        return false;
    }

    // The elements of an array or the members of an object, up to close.
    bool elements(char close, bool members, int depth) {
        blanks();
        if (take(close)) return true;
        do {
            blanks();
            if (members) {
                if (!string()) return false;
                blanks();
                if (!take(':')) return false;
                blanks();
            }
            if (!value(depth + 1)) return false;
            blanks();
        } while (take(','));
        return take(close);
    }

    bool value(int depth) {
        if (depth > kMaxDepth) return false;
        switch (peek()) {
            case '{': ++at_; return elements('}', true, depth);
            case '[': ++at_; return elements(']', false, depth);
            case '"': return string();
            case 't': return word("true");
            case 'f': return word("false");
            case 'n': return word("null");
            default: return number();
        }
    }

    std::string_view text_;
    size_t at_ = 0;
};

inline bool is_json(std::string_view text) { return JsonCheck(text).document(); }

}  // namespace fuzz
