// What a command prints: each library call with its arguments and result,
// then what the call handed back (out-parameters, arrays). Readable lines
// as the calls happen; for --json the calls are kept and written at the end
// by the one JSON writer below.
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

// Writes one JSON document: objects, arrays, keys and values in order,
// with the commas and escapes it needs. Every JSON the tool prints is
// made here, so none is pieced together from other text.
class JsonWriter {
public:
    JsonWriter &begin_object();
    JsonWriter &end_object();
    JsonWriter &begin_array();
    // An array with each element on a line of its own ("[\n", ",\n",
    // "\n]"): a long list of records (trace events) that a reader can diff.
    JsonWriter &begin_array_one_per_line();
    JsonWriter &end_array();
    JsonWriter &key(const std::string &name);
    JsonWriter &number(int64_t n);
    JsonWriter &unsigned_number(uint64_t n);
    // scaled / 10^places with every place written: 1234567 at 3 places is
    // 1234.567 (nanoseconds as microseconds).
    JsonWriter &decimal(uint64_t scaled, unsigned places);
    JsonWriter &boolean(bool b);
    JsonWriter &text(const std::string &s);
    JsonWriter &null();
    JsonWriter &value(const Value &v);  // Raw as text, Void as null

    const std::string &str() const { return out_; }

private:
    void separate();

    struct Open {
        bool empty = true;       // nothing written in it yet
        bool one_per_line = false;
    };
    std::string out_;
    std::vector<Open> open_;  // the containers not yet closed, innermost last
    bool after_key_ = false;
};

// One library call as the report keeps it.
struct Call {
    std::string function;
    std::vector<Value> args;
    Value result;
    bool ok = true;
    std::string note;
    int error = 0;  // errno after a failed call
};

class Report {
public:
    Report(bool json, std::FILE *out) : json_(json), out_(out) {}

    // Records one call; ok is the command's judgement of its result. A
    // void function has a Void result. error is errno after the call,
    // kept when the call failed. Returns ok.
    bool call(const std::string &function, std::vector<Value> args, Value result, bool ok,
              const std::string &note = {}, int error = 0);
    // Something a call handed back or the library shows afterwards.
    void value(const std::string &key, Value v);
    // A readable line of its own (a script line's heading, what changed).
    void line(const std::string &text);

    // The calls and values as members of the object the writer has open.
    void write(JsonWriter &w) const;

    const std::vector<Call> &calls() const { return calls_; }
    const std::vector<std::pair<std::string, Value>> &values() const { return values_; }

    // Why the command failed, for the closing message: the first failed call.
    const std::string &failure() const { return failure_; }
    bool json() const { return json_; }

private:
    bool json_;
    std::FILE *out_;
    std::vector<Call> calls_;
    std::vector<std::pair<std::string, Value>> values_;
    std::string failure_;
};

// C-style quoting of text for readable output.
std::string quoted(const std::string &text);
std::string readable(const Value &v);

// The symbolic name of an errno value ("ENOENT"), or "" for one the table lacks.
const char *errno_name(int error);

}  // namespace ardunctl
