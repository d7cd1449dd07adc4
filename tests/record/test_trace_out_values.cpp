// Replay writes what a replayed call handed back in the recording's own
// form, to compare it as text with the recorded "<" line: the same bytes
// the recording library's line writer makes, cuts included.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "line.h"
#include "trace_out_values.h"

namespace {

using ardunctl::Value;

// A list of texts as the recording library writes one, through its writer.
std::string written_list(const std::vector<std::string> &texts) {
    std::vector<char> buffer(record::kLineCapacity);
    record::Line line(buffer.data(), buffer.size());
    line.character('[');
    for (size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) line.character(',');
        line.quoted(texts[i].c_str(), texts[i].size());
    }
    line.character(']');
    return std::string(buffer.data(), line.size());
}

TEST(TraceOutValues, TextsAreWrittenAsTheRecordingWritesThem) {
    const std::vector<std::vector<std::string>> lists = {
        {"interactive", "performance"},
        {" leading blank", "tab\there", "new\nline", "back\\slash", std::string("\x01\x7f\xc3\xa9", 4)},
        {std::string(record::kMaxValueBytes, 'a'), std::string(record::kMaxValueBytes + 1, 'b')},
        {std::string(3000, 'c')},
    };
    for (const auto &texts : lists) {
        std::vector<Value> entries;
        for (const std::string &t : texts) entries.push_back(Value::of(t));
        EXPECT_EQ(trace::recorded_form(trace::Shape::List, Value::of(entries)), written_list(texts));
    }
}

TEST(TraceOutValues, EachShapeInTheRecordingsForm) {
    struct Case {
        trace::Shape shape;
        Value value;
        std::string form;
    };
    std::vector<Value> long_list;
    for (int i = 0; i < 70; ++i) long_list.push_back(Value::of(int64_t{i}));
    std::string listed = "[";
    for (int i = 0; i < 64; ++i) listed.append(i > 0 ? "," : "").append(std::to_string(i));
    listed += ",...~70]";
    const Case cases[] = {
        {trace::Shape::ByAddress, Value::of(int64_t{-9}), "&-9"},
        {trace::Shape::Hex, Value::of(std::string("00ff")), "00ff"},
        {trace::Shape::Range, Value::of(std::vector<Value>{Value::of(int64_t{30}), Value::of(int64_t{90})}), "{30,90}"},
        {trace::Shape::Range, Value::null(), "null"},
        {trace::Shape::List, Value::of(std::vector<Value>{Value::of(std::string("a")), Value::null()}), "[\"a\",null]"},
        {trace::Shape::List, Value::of(long_list), listed},
        {trace::Shape::Text, Value::of(std::string(" two\nlines")), "\"\\ two\\nlines\""},
    };
    for (const Case &c : cases) EXPECT_EQ(trace::recorded_form(c.shape, c.value), c.form);
}

}  // namespace
