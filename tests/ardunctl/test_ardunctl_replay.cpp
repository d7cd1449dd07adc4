// ardunctl replay against the recording stand-in: hand-written recordings
// of calls that hand values back through pointers, replayed in one
// process; what each call handed back is held to what its "<" line
// recorded, and a difference is named by sequence number with both values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ardunctl_tool.h"

namespace {

using ardunctl_test::ardunctl;
using ardunctl_test::script_file;
using ardunctl_test::Tool;

const std::string kHeader = "# ardun-record 1\n# process 42 host\n# uid 0 euid 0\n# first-call yes\n";

// An event line: kind, sequence, time, thread 7, the call, its fields.
std::string event(char kind, int sequence, const std::string &call, const std::string &fields) {
    std::string line(1, kind);
    line.append("\t").append(std::to_string(sequence)).append("\t").append(std::to_string(1000 + sequence));
    line.append("\t7\t").append(call);
    if (!fields.empty()) line.append("\t").append(fields);
    return line + "\n";
}

std::string hex_event(const std::string &pair) {
    std::string hex;
    for (int i = 0; i < 40; ++i) hex += pair;
    return hex;
}

struct Case {
    const char *what;
    std::string recording;              // the events after the header
    std::vector<std::string> env;       // the stand-in's results
    int status;
    std::string out;                    // replay's verdict
};
void PrintTo(const Case &c, std::ostream *out) { *out << c.what; }

// The stand-in hands back the thresholds 11 and 22; the frequencies 300,
// 600, ... and a terminating 0; the governors "interactive" and
// "performance" and a terminating null; the rate range {30,90}; and an
// event record of 0xab bytes.
const Case kCases[] = {
    {"every out-value as recorded",
     event('>', 1, "memsw_state_get_threshold", "mem_threshold=&0\tswap_threshold=&0") +
         event('<', 2, "memsw_state_get_threshold", "result=0\terrno=0\tmem_threshold=&11\tswap_threshold=&22") +
         event('>', 3, "get_available_frequencies", "path=\"/sys/f\"") +
         event('<', 4, "get_available_frequencies", "result=3\terrno=0\tvalues=[300,600,900,0]") +
         event('>', 5, "get_available_governors", "path=\"/sys/g\"") +
         event('<', 6, "get_available_governors", "result=2\terrno=0\tnames=[\"interactive\",\"performance\",null]") +
         event('>', 7, "init_device_dfps_state", "range=&null") +
         event('<', 8, "init_device_dfps_state", "errno=0\trange=&0x7f0012345678 {30,90}") +
         event('>', 9, "memsw_state_event_init", "mem_threshold=&2048\tswap_threshold=&512") +
         event('<', 10, "memsw_state_event_init", "result=9\terrno=0\tmem_threshold=&2048\tswap_threshold=&512") +
         event('>', 11, "poll_memsw_state_event", "fd=9") +
         event('<', 12, "poll_memsw_state_event", "result=1\terrno=0\tevent=" + hex_event("ab")),
     {"ARDUNCTL_FAKE_get_available_frequencies=3", "ARDUNCTL_FAKE_get_available_governors=2",
      "ARDUNCTL_FAKE_poll_memsw_state_event=1"},
     0, "replay: 6 lines, every result as recorded\n"},
    {"thresholds a getter handed back",
     event('>', 1, "memsw_state_get_threshold", "mem_threshold=&0\tswap_threshold=&0") +
         event('<', 2, "memsw_state_get_threshold", "result=0\terrno=0\tmem_threshold=&11\tswap_threshold=&23"),
     {}, 1, "sequence 1: memsw_state_get_threshold: swap_threshold recorded &23, replayed &22\n"},
    {"a frequency list",
     event('>', 1, "get_available_frequencies", "path=\"/sys/f\"") +
         event('<', 2, "get_available_frequencies", "result=3\terrno=0\tvalues=[300,600,800,0]"),
     {"ARDUNCTL_FAKE_get_available_frequencies=3"}, 1,
     "sequence 1: get_available_frequencies: values recorded [300,600,800,0], replayed [300,600,900,0]\n"},
    {"a governor list",
     event('>', 1, "get_available_governors", "path=\"/sys/g\"") +
         event('<', 2, "get_available_governors", "result=2\terrno=0\tnames=[\"interactive\",\"powersave\",null]"),
     {"ARDUNCTL_FAKE_get_available_governors=2"}, 1,
     "sequence 1: get_available_governors: names recorded [\"interactive\",\"powersave\",null], replayed "
     "[\"interactive\",\"performance\",null]\n"},
    {"a rate range",
     event('>', 1, "init_device_dfps_state", "range=&null") +
         event('<', 2, "init_device_dfps_state", "errno=0\trange=&0x7f0012345678 {48,60}"),
     {}, 1, "sequence 1: init_device_dfps_state: range recorded {48,60}, replayed {30,90}\n"},
    {"a rate range the library did not find",
     event('>', 1, "init_device_dfps_state", "range=&null") + event('<', 2, "init_device_dfps_state", "errno=0\trange=&null"),
     {}, 1, "sequence 1: init_device_dfps_state: range recorded null, replayed {30,90}\n"},
    {"an event record",
     event('>', 1, "memsw_state_event_init", "mem_threshold=&2048\tswap_threshold=&512") +
         event('<', 2, "memsw_state_event_init", "result=9\terrno=0\tmem_threshold=&2048\tswap_threshold=&512") +
         event('>', 3, "poll_memsw_state_event", "fd=9") +
         event('<', 4, "poll_memsw_state_event", "result=1\terrno=0\tevent=" + hex_event("cd")),
     {"ARDUNCTL_FAKE_poll_memsw_state_event=1"}, 1,
     "sequence 3: poll_memsw_state_event: event recorded " + hex_event("cd") + ", replayed " + hex_event("ab") +
         "\n"},
    // What a failed call or a wait without an event leaves in the caller's
    // memory is no out-value: it is not compared.
    {"a failed getter's memory",
     event('>', 1, "memsw_state_get_threshold", "mem_threshold=&0\tswap_threshold=&0") +
         event('<', 2, "memsw_state_get_threshold", "result=-1\terrno=5\tmem_threshold=&0\tswap_threshold=&0"),
     {"ARDUNCTL_FAKE_memsw_state_get_threshold=-1"}, 0, "replay: 1 lines, every result as recorded\n"},
    {"a wait without an event",
     event('>', 1, "memsw_state_event_init", "mem_threshold=&2048\tswap_threshold=&512") +
         event('<', 2, "memsw_state_event_init", "result=9\terrno=0\tmem_threshold=&2048\tswap_threshold=&512") +
         event('>', 3, "poll_memsw_state_event", "fd=9") +
         event('<', 4, "poll_memsw_state_event", "result=0\terrno=0\tevent=" + hex_event("cd")),
     {}, 0, "replay: 2 lines, every result as recorded\n"},
    // A different result is the difference; the out-values after it are not listed too.
    {"a list beside a different result",
     event('>', 1, "get_available_frequencies", "path=\"/sys/f\"") +
         event('<', 2, "get_available_frequencies", "result=2\terrno=0\tvalues=[300,600,0]"),
     {"ARDUNCTL_FAKE_get_available_frequencies=3"}, 1,
     "sequence 1: get_available_frequencies: recorded 2, replayed 3\n"},
};

// The verdict: replay's differences and its closing line, without the
// transcript of the calls before them.
std::string verdict(const std::string &out) {
    std::string kept;
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        end = end == std::string::npos ? out.size() : end + 1;
        const std::string line = out.substr(start, end - start);
        if (line.rfind("sequence ", 0) == 0 || line.rfind("replay: ", 0) == 0) kept += line;
        start = end;
    }
    return kept;
}

class ArdunctlReplayOutValues : public ::testing::TestWithParam<Case> {};

TEST_P(ArdunctlReplayOutValues, AreComparedWithTheRecordedOnes) {
    const Case &c = GetParam();
    sandbox::run([&c] {
        const std::string recording = script_file(kHeader + c.recording, "session.trace");
        const Tool tool = ardunctl({"replay", recording}, c.env);
        EXPECT_EQ(tool.outcome.status, c.status) << tool.outcome.out << tool.outcome.err;
        EXPECT_EQ(verdict(tool.outcome.out), c.out) << tool.outcome.out << tool.outcome.err;
    });
}

INSTANTIATE_TEST_SUITE_P(Recordings, ArdunctlReplayOutValues, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &info) { return "Case" + std::to_string(info.index); });

// --json ends with one object holding the verdict, each difference a text.
TEST(ArdunctlReplay, JsonEndsWithTheVerdictObject) {
    sandbox::run([] {
        const std::string recording = script_file(
            kHeader + event('>', 1, "init_device_dfps_state", "range=&null") +
                event('<', 2, "init_device_dfps_state", "errno=0\trange=&0x7f0012345678 {48,\"60\"}"),
            "session.trace");
        const Tool tool = ardunctl({"--json", "replay", recording});
        EXPECT_EQ(tool.outcome.status, 1) << tool.outcome.out << tool.outcome.err;
        const std::string out = tool.outcome.out;
        const size_t last = out.rfind('\n', out.size() - 2);
        EXPECT_EQ(out.substr(last == std::string::npos ? 0 : last + 1),
                  "{\"replay\":{\"lines\":1,\"matched\":false,\"differences\":[\"sequence 1: init_device_dfps_state: "
                  "range recorded {48,\\\"60\\\"}, replayed {30,90}\"]}}\n")
            << out;
    });
}

}  // namespace
