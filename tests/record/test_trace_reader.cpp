// The trace reader on recordings it must refuse or flag, and trace check's
// findings, case by case.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "trace_reader.h"
#include "trace_show.h"
#include "watch.h"

namespace {

const std::string kReaderHeader =
    "# ardun-record 1\n# process 42 host\n# first-call yes\n"
    "# exclusive power platform_set_cpu_powermode,platform_set_lcd_mode\n";

struct Refused {
    const char *what;
    std::string text;
    std::string error;
};
// gtest finds this overload through the namespace of Refused and prints the short description for
// a parameter, in place of a dump of its bytes.
void PrintTo(const Refused &r, std::ostream *out) { *out << r.what; }

// The second case guards against a mere prefix match, as "# ardun-record 12" begins with the
// accepted first line. The thread number of twenty nines is above 2^64 - 1, about 1.8 * 10^19. The
// cases use kReaderHeader while they are initialized, so it must stay defined above them.
const Refused kRefused[] = {
    {"an empty file", "", "line 1: not a recording (it does not start with \"# ardun-record 1\")"},
    {"another format's version", "# ardun-record 12\n", "line 1: not a recording (it does not start with \"# ardun-record 1\")"},
    {"an event without its fields", kReaderHeader + ">\t1\t5\n", "line 5: not an event line"},
    {"a sequence that is no number", kReaderHeader + ">\t1x\t5\t7\tklogging\n",
     "line 5: an event needs a sequence number, a time, a thread and a name"},
    {"a call name with a slash", kReaderHeader + ">\t1\t5\t7\tk/x\n",
     "line 5: an event needs a sequence number, a time, a thread and a name"},
    {"a number past 64 bits", kReaderHeader + ">\t1\t5\t99999999999999999999\tklogging\n",
     "line 5: an event needs a sequence number, a time, a thread and a name"},
    {"a value without a name", kReaderHeader + ">\t1\t5\t7\tklogging\t=3\n", "line 5: a value needs a name"},
    {"a raw control byte", kReaderHeader + ">\t1\t5\t7\tklogging\tmessage=\"\x1b[2J\"\n",
     "line 5: holds a byte the recording library never writes"},
    {"a byte past ASCII", kReaderHeader + ">\t1\t5\t7\tklogging\tmessage=\"\xc3\xa9\"\n",
     "line 5: holds a byte the recording library never writes"},
    {"a header line among the events", kReaderHeader + ">\t1\t5\t7\tklogging\n# uid 0\n", "line 6: a header line among the events"},
    {"text after the truncation", kReaderHeader + "! truncated\n>\t1\t5\t7\tklogging\n", "line 6: text after \"! truncated\""},
    {"an unknown line", kReaderHeader + "?\n", "line 5: not a line of a recording"},
    {"more values than any call has", kReaderHeader + ">\t1\t5\t7\tklogging" + [] {
         // Builds 33 fields, one more than the 32 the message names. They all share the name a,
         // and the count is what gets reported.
         std::string fields;
         for (int i = 0; i < 33; ++i) fields += "\ta=1";
         return fields;
     }() + "\n",
     "line 5: more than 32 values"},
};

class TraceReaderRefuses : public ::testing::TestWithParam<Refused> {};

TEST_P(TraceReaderRefuses, WithOneLineNamingThePlace) {
    trace::Trace trace;
    std::string error;
    EXPECT_FALSE(trace::parse(GetParam().text, trace, error));
    EXPECT_EQ(error, GetParam().error);
}

// gtest takes only letters, digits and underscores in a test name and wants each name unique, so
// the description goes through case_name and no two cases should share one.
INSTANTIATE_TEST_SUITE_P(Inputs, TraceReaderRefuses, ::testing::ValuesIn(kRefused),
                         [](const ::testing::TestParamInfo<Refused> &info) { return sandbox::case_name(info.param.what); });

TEST(TraceReader, EndsAtTheFirstNulAndAtALineCutShort) {
    // The third event has neither its name's end nor a newline. It must be dropped and flagged,
    // not refused, so two events remain.
    const std::string text = kReaderHeader + ">\t1\t5\t7\tklogging\tlevel=6\n<\t2\t6\t7\tklogging\terrno=0\n>\t3\t7\t7\tklog";
    trace::Trace trace;
    std::string error;
    // The NULs are appended with an explicit length, because a string literal would end at the
    // first one. Had the reader gone on past them, "garbage" would have been refused as an unknown
    // line.
    ASSERT_TRUE(trace::parse(text + std::string(64, '\0') + "garbage", trace, error)) << error;
    EXPECT_TRUE(trace.cut_inside_line);
    ASSERT_EQ(trace.events.size(), 2u);
    EXPECT_EQ(trace.events[0].kind, '>');
    EXPECT_EQ(trace.events[0].sequence, 1u);
    EXPECT_EQ(trace.events[0].time_ns, 5u);
    EXPECT_EQ(trace.events[0].thread, 7);
    EXPECT_EQ(trace.events[0].name, "klogging");
    EXPECT_EQ(*trace.events[0].field("level"), "6");
    EXPECT_EQ(trace.pid, 42);
    EXPECT_EQ(trace.process, "host");
    EXPECT_TRUE(trace.first_call());
    EXPECT_EQ(trace.exclusive.at("platform_set_lcd_mode"), "power");
}

TEST(TraceReader, DecodesRecordedValues) {
    // The escaped blank keeps the leading space, \x41 becomes A, and the ~9 after the closing
    // quote is left out of the text.
    EXPECT_EQ(trace::text("\"\\ a\\x41\\tb\\\\\"~9"), " aA\tb\\");
    // Quotes inside a text are not escaped, so a reader must not stop at the first quote it meets
    // after the opening one.
    EXPECT_EQ(trace::text("\"say \"hi\"\""), "say \"hi\"");
    EXPECT_EQ(trace::text("null"), std::nullopt);
    // The & in front of a value handed back by address is skipped. The next two lines hold the
    // limits: INT64_MIN is read, one past INT64_MAX is not.
    EXPECT_EQ(trace::number("&-5"), -5);
    EXPECT_EQ(trace::number("-9223372036854775808"), INT64_MIN);
    EXPECT_EQ(trace::number("9223372036854775808"), std::nullopt);
    EXPECT_EQ(trace::number("0x10"), std::nullopt);
    EXPECT_EQ(trace::text("\"\\x4\""), std::nullopt) << "a cut escape";
    EXPECT_EQ(trace::unescaped("\\{0..2\\}"), "{0..2}");
}

// The events are appended to kReaderHeader, and the problems are listed in the order check reports
// them; an empty list means nothing was found.
struct Checked {
    const char *what;
    std::string events;
    std::vector<std::string> problems;
};
void PrintTo(const Checked &c, std::ostream *out) { *out << c.what; }

// A call still open is reported after the other findings, which is why sequence 2 comes before
// sequence 1 in two cases. Sequence numbers must rise strictly, so 2 after 2 is a problem, while
// times may repeat or go back, as in the calls made one after the other. Calls that overlap on two
// threads matter only within one group: klogging beside platform_set_lcd_mode is fine.
const Checked kChecked[] = {
    {"a clean recording",
     ">\t1\t5\t7\tklogging\n>\t2\t5\t8\tplatform_set_lcd_mode\n<\t3\t6\t7\tklogging\n<\t4\t6\t8\tplatform_set_lcd_mode\n",
     {}},
    {"a call that never returned", ">\t1\t5\t7\tpoll_memsw_state_event\tfd=3\n",
     {"sequence 1: poll_memsw_state_event on thread 7 never returned"}},
    {"a leave without its enter", "<\t1\t5\t7\tklogging\terrno=0\n",
     {"sequence 1: thread 7 leaves klogging, which it did not enter"}},
    {"a leave of another call", ">\t1\t5\t7\tklogging\n<\t2\t5\t7\tcgroup_supported\n",
     {"sequence 2: thread 7 leaves cgroup_supported, which it did not enter",
      "sequence 1: klogging on thread 7 never returned"}},
    {"an enter inside a call", ">\t1\t5\t7\tklogging\n>\t2\t5\t7\tcgroup_supported\n<\t3\t5\t7\tcgroup_supported\n",
     {"sequence 2: thread 7 enters cgroup_supported while klogging (sequence 1) has not returned",
      "sequence 1: klogging on thread 7 never returned"}},
    {"numbers out of order", ">\t2\t5\t7\tklogging\n<\t2\t5\t7\tklogging\n",
     {"sequence 2 (line 6) does not follow 2"}},
    {"calls of one group on two threads",
     ">\t1\t5\t7\tplatform_set_cpu_powermode\n>\t2\t5\t8\tplatform_set_lcd_mode\n<\t3\t6\t8\tplatform_set_lcd_mode\n"
     "<\t4\t6\t7\tplatform_set_cpu_powermode\n",
     {"sequence 2: platform_set_lcd_mode on thread 8 runs beside platform_set_cpu_powermode (sequence 1, thread 7); "
      "calls of the group power must not run concurrently"}},
    {"calls of one group one after the other",
     ">\t1\t5\t7\tplatform_set_cpu_powermode\n<\t2\t6\t7\tplatform_set_cpu_powermode\n>\t3\t5\t8\tplatform_set_lcd_mode\n"
     "<\t4\t6\t8\tplatform_set_lcd_mode\n",
     {}},
    {"a truncated recording", ">\t1\t5\t7\tklogging\n<\t2\t6\t7\tklogging\n! truncated\n",
     {"the recording was truncated at its size limit"}},
    {"a recording cut inside a line", ">\t1\t5\t7\tklogging\n<\t2\t6\t7\tklogging\n>\t3",
     {"the recording ends inside a line (the host stopped while writing)"}},
};

class TraceCheckFinds : public ::testing::TestWithParam<Checked> {};

TEST_P(TraceCheckFinds, EveryProblemOnce) {
    trace::Trace trace;
    std::string error;
    // Each of these recordings has to parse, the truncated one and the one cut inside a line too:
    // those states are findings of check, not reasons to refuse the file.
    ASSERT_TRUE(trace::parse(kReaderHeader + GetParam().events, trace, error)) << error;
    // Comparing the whole list fails on a missing, extra, repeated or reordered finding alike.
    EXPECT_EQ(trace::check(trace), GetParam().problems);
}

INSTANTIATE_TEST_SUITE_P(Recordings, TraceCheckFinds, ::testing::ValuesIn(kChecked),
                         [](const ::testing::TestParamInfo<Checked> &info) { return sandbox::case_name(info.param.what); });

}  // namespace
