// The trace commands' JSON, made by ardunctl's one JSON writer: trace show's
// JSON Lines record by record, and the writer's parts only they use (the
// unsigned and fixed-point numbers, the array with one element a line).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "report.h"
#include "trace_reader.h"
#include "trace_show.h"

namespace {

using ardunctl::JsonWriter;

// Parses the recording, lets trace::show print it as JSON into a memory stream and returns the
// text. A failed parse is only noted with EXPECT, since gtest's ASSERT macros cannot be used in a
// function that returns a value.
std::string shown_as_json(const std::string &recording) {
    trace::Trace trace;
    std::string error;
    EXPECT_TRUE(trace::parse(recording, trace, error)) << error;
    char *text = nullptr;
    size_t size = 0;
    std::FILE *out = ::open_memstream(&text, &size);
    if (out == nullptr) return "open_memstream failed";
    trace::show(trace, true, out);
    // The stream must be closed before text and size are read: open_memstream brings both up to
    // date only on a flush or close. The buffer is then the caller's, so it is copied and freed.
    std::fclose(out);
    std::string shown(text, size);
    std::free(text);
    return shown;
}

const std::string kHeader = "# ardun-record 1\n# process 42 host\n# first-call yes\n";

TEST(TraceShowJson, GivesOneRecordALineForCallsAndChanges) {
    // Six events give four lines: the change 1, the call 2 with its leave 3, the call 4 with its
    // leave 5, and the call 6, which has no leave and so no "left".
    const std::string shown = shown_as_json(
        kHeader + "=\t1\t100\t7\tgModel\t\"Q\\x01\\\\X\"\n" +
        ">\t2\t200\t7\tget_available_frequencies\tpath=\"/sys/f\\tx\"\n" +
        "<\t3\t300\t7\tget_available_frequencies\tresult=3\terrno=0\tvalues=[300,600,900,0]\n" +
        ">\t4\t400\t8\tset_gpufreq_max\thost-declared\n" + "<\t5\t500\t8\tset_gpufreq_max\tresult=-1\terrno=22\n" +
        ">\t6\t600\t9\tzram_try_config_devices\tsize_mb=256\tcount=1\n");
    // A recorded text keeps its own quotes and escapes and is escaped once more for JSON, so the
    // recorded \x01 shows as \\x01. Plain integers become numbers, a list stays one text, and a
    // bare word such as host-declared becomes true.
    EXPECT_EQ(shown,
              "{\"sequence\":1,\"time_ns\":100,\"thread\":7,\"object\":\"gModel\",\"value\":\"\\\"Q\\\\x01\\\\\\\\X\\\"\"}\n"
              "{\"sequence\":2,\"time_ns\":200,\"thread\":7,\"call\":\"get_available_frequencies\",\"arguments\":{"
              "\"path\":\"\\\"/sys/f\\\\tx\\\"\"},\"left\":{\"sequence\":3,\"time_ns\":300,\"thread\":7,\"values\":{"
              "\"result\":3,\"errno\":0,\"values\":\"[300,600,900,0]\"}}}\n"
              "{\"sequence\":4,\"time_ns\":400,\"thread\":8,\"call\":\"set_gpufreq_max\",\"arguments\":{"
              "\"host-declared\":true},\"left\":{\"sequence\":5,\"time_ns\":500,\"thread\":8,\"values\":{"
              "\"result\":-1,\"errno\":22}}}\n"
              "{\"sequence\":6,\"time_ns\":600,\"thread\":9,\"call\":\"zram_try_config_devices\",\"arguments\":{"
              "\"size_mb\":256,\"count\":1}}\n");
}

// A recording is untrusted: a value that is no JSON integer (a leading
// zero, too many digits for every reader) stays a text, and sequence
// numbers and times past the signed range keep their digits.
TEST(TraceShowJson, KeepsEveryRecordValidJson) {
    // The time 9223372036854775808 is one past INT64_MAX, so a signed conversion would spoil it.
    // The leave has a lower sequence number than its enter and is still shown as that call's
    // "left".
    const std::string shown = shown_as_json(kHeader +
                                            ">\t9999999999999999999\t9223372036854775808\t7\tzram_swap_extra_sysctl\t"
                                            "swappiness=007\n" +
                                            "<\t9999999999999999998\t9223372036854775809\t7\tzram_swap_extra_sysctl\t"
                                            "result=1234567890123456789\terrno=-0\n");
    // The 19-digit result would fit in int64_t but is past 2^53, where readers that keep numbers
    // as doubles lose digits, so it stays quoted. -0 comes out as 0.
    EXPECT_EQ(shown,
              "{\"sequence\":9999999999999999999,\"time_ns\":9223372036854775808,\"thread\":7,\"call\":"
              "\"zram_swap_extra_sysctl\",\"arguments\":{\"swappiness\":\"007\"},\"left\":{\"sequence\":"
              "9999999999999999998,\"time_ns\":9223372036854775809,\"thread\":7,\"values\":{\"result\":"
              "\"1234567890123456789\",\"errno\":0}}}\n");
}

TEST(JsonWriter, WritesFixedPointNumbersWithEveryPlace) {
    struct Case {
        uint64_t scaled;
        unsigned places;
        const char *written;
    };
    // The value 5 with three places needs zeros filled in on both sides of the point, giving
    // 0.005. With no places there is no point at all, and the last case is the largest uint64_t.
    const Case cases[] = {
        {1234567, 3, "1234.567"}, {5, 3, "0.005"}, {0, 3, "0.000"},   {1000, 3, "1.000"},
        {42, 0, "42"},            {18446744073709551615u, 3, "18446744073709551.615"},
    };
    for (const Case &c : cases) EXPECT_EQ(JsonWriter().decimal(c.scaled, c.places).str(), c.written) << c.scaled;
    EXPECT_EQ(JsonWriter().unsigned_number(18446744073709551615u).str(), "18446744073709551615");
}

TEST(JsonWriter, PutsEachElementOfALinedArrayOnItsOwnLine) {
    JsonWriter w;
    // Only this array is split over lines: a newline follows its opening bracket and each comma
    // between its elements, and one precedes its closing bracket. The array [2,3] inside it stays
    // compact.
    w.begin_object().key("events").begin_array_one_per_line();
    w.begin_object().key("a").number(1).end_object();
    w.begin_array().number(2).number(3).end_array();
    w.end_array().key("unit").text("ns").end_object();
    EXPECT_EQ(w.str(), "{\"events\":[\n{\"a\":1},\n[2,3]\n],\"unit\":\"ns\"}");
}

}  // namespace
