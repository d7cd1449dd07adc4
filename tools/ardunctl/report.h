// What a command prints: each library call with its arguments and result,
// then what the call handed back (out-parameters, arrays). Readable lines
// as the calls happen, or one JSON object at the end for scripts.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace ardunctl {

struct Value {
    enum class Kind { Void, Null, Number, Text, List, Raw };
    Kind kind = Kind::Void;
    int64_t number = 0;
    std::string text;  // Text; Raw is printed as it stands (a call's C expression, "event")
    std::vector<Value> list;

    static Value none() { return {}; }  // a void function's result
    static Value null() { return {Kind::Null, 0, {}, {}}; }
    static Value of(int64_t n) { return {Kind::Number, n, {}, {}}; }
    static Value of(std::string s) { return {Kind::Text, 0, std::move(s), {}}; }
    static Value raw(std::string s) { return {Kind::Raw, 0, std::move(s), {}}; }
    static Value of(std::vector<Value> items) { return {Kind::List, 0, {}, std::move(items)}; }
};

class Report {
public:
    Report(bool json, std::FILE *out) : json_(json), out_(out) {}

    // Records one call; ok is the command's judgement of its result. A
    // void function has a Null result. Returns ok.
    bool call(const std::string &function, std::vector<Value> args, Value result, bool ok,
              const std::string &note = {});
    // Something a call handed back or the library shows afterwards.
    void value(const std::string &key, Value v);

    // The closing output: the JSON object, or nothing in readable mode.
    void finish(const std::string &command, bool ok);

    // Why the command failed, for the closing message: the first failed call.
    const std::string &failure() const { return failure_; }

private:
    struct Call {
        std::string function;
        std::vector<Value> args;
        Value result;
        bool ok;
        std::string note;
    };

    bool json_;
    std::FILE *out_;
    std::vector<Call> calls_;
    std::vector<std::pair<std::string, Value>> values_;
    std::string failure_;
};

// C-style quoting of text for readable output and JSON escaping.
std::string quoted(const std::string &text);
std::string json_text(const std::string &text);
std::string readable(const Value &v);
std::string json(const Value &v);

}  // namespace ardunctl
