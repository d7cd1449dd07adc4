// A session recorded through the recording library, exported by ardunctl
// and read back by real parsers: jsoncpp for the JSON trace events, with
// Perfetto's import rules; protoc, raw and with the schema's subset in this
// directory, for the protobuf trace, with its track and slice rules.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifdef ARDUN_HAS_JSONCPP
#include <json/json.h>
#endif

#include "ardun_drv.h"
#include "memsw_state_driver.h"
#include "process.h"
#include "recording_fixture.h"
#include "sandbox.h"

namespace {

// A macro because the name serves twice: as an identifier, whose declaration in the header gives
// the type, and as the string to look up.
#define FN(handle, name) recording::symbol<decltype(name)>(handle, #name)

// Two threads; power modes, a CABC hint, a refresh rate, swappiness,
// thresholds and a pressure event; failed calls.
void record_session(void *h) {
    sandbox::write_file("/proc/sys/vm/swappiness", "60");
    FN(h, klogging)(6, "ardun", "session %d", 1);
    std::thread other([h] { FN(h, klogging)(6, "ardun", "from another thread"); });
    // Joined at once, so the second thread's record has a fixed place between the calls around it.
    other.join();
    FN(h, platform_set_cpu_powermode)("low");
    FN(h, platform_set_cpu_powermode)("high");
    FN(h, platform_set_lcd_mode)("movie");
    FN(h, configure_dfps_enable)(true);
    FN(h, configure_dfps_rate)(60);
    // Differs from the 60 written to the file above, so the exported counter can be seen to carry
    // the requested value.
    FN(h, zram_swap_set_global_swappiness)(100);
    FN(h, zram_swap_activate)("/dev/block/zram0");
    int64_t mem = 2048, swap = 512;
    const int fd = FN(h, memsw_state_event_init)(&mem, &swap);
    // Must come before the poll. Both are on this thread, so a poll that had to wait would have
    // nobody to wake it.
    memsw_state_driver::raise_event(std::string(40, 'e').data(), 40);
    unsigned char event[40];
    FN(h, poll_memsw_state_event)(fd, event);
}

// What one run of the session leaves for the tests. If the run fails, the texts stay empty and the
// statuses stay -1, which no test takes for success.
struct Exported {
    std::string json;
    std::string protobuf;
    std::string check;
    std::string raw;      // protoc --decode_raw
    std::string decoded;  // protoc --decode with the schema subset
    int raw_status = -1;
    int decode_status = -1;
};

// Keeps spaces and shell characters literal inside sh -c. The text itself must hold no single
// quote, which would end the quoting.
std::string shell_quoted(const std::string &text) { return "'" + text + "'"; }

// Records the session in a sandbox and exports it there; the outputs come back.
Exported export_session() {
    Exported out;
    // The sandbox hands back one string, so the six outputs are joined with this mark and taken
    // apart again below.
    const std::string separator = "\n--8<--\n";
    const std::string all = recording::in_sandbox([&] {
        recording::empty_phone();
        sandbox::make_dirs("/dev/pradix");
        if (!memsw_state_driver::start("/dev/pradix/memsw_state", memsw_state_driver::Emulation::kInterposed)) {
            return std::string("no driver: ") + memsw_state_driver::reason();
        }
        const std::string file = recording::record_to("session.trace");
        void *handle = recording::load(ARDUN_RECORD_LIBRARY_PATH);
        if (handle == nullptr) return std::string("not loaded");
        record_session(handle);
        const std::string json = sandbox::scratch() + "/session.json";
        const std::string protobuf = sandbox::scratch() + "/session.pftrace";
        // The recording as the tool reads it: up to its first NUL.
        sandbox::write_file(file + ".done", recording::recorded(file));
        // The tool gets a copy without the preallocated rest, since the recording process is still
        // alive and its file has not been cut.
        const sandbox::Outcome check = sandbox::run_built(ARDUNCTL_PATH, {"trace", "check", file + ".done"});
        sandbox::run_built(ARDUNCTL_PATH, {"trace", "export", file + ".done", json, "--format", "json"});
        // Without --format the export is the protobuf form, which protoc reads next.
        sandbox::run_built(ARDUNCTL_PATH, {"trace", "export", file + ".done", protobuf});
        const std::string protoc = ARDUN_PROTOC;
        // protoc takes the message from standard input, so a shell is needed for the redirection.
        const sandbox::Outcome raw = sandbox::run_program({"sh", "-c", protoc + " --decode_raw < " + shell_quoted(protobuf)});
        const sandbox::Outcome decoded = sandbox::run_program(
            {"sh", "-c", protoc + " -I" + shell_quoted(ARDUN_RECORD_TEST_DIR) +
                             " --decode=perfetto.protos.Trace perfetto_subset.proto < " + shell_quoted(protobuf)});
        // The order here is the order of parts[0] to parts[5] below. The check's status goes in
        // front of its output, and both protoc statuses share the last part.
        return sandbox::read_file(json).value_or("") + separator + sandbox::read_file(protobuf).value_or("") +
               separator + std::to_string(check.status) + " " + check.out + check.err + separator + raw.out +
               separator + decoded.out + decoded.err + separator + std::to_string(raw.status) + " " +
               std::to_string(decoded.status);
    }, 60000);
    std::vector<std::string> parts;
    size_t at = 0;
    for (size_t next; (next = all.find(separator, at)) != std::string::npos; at = next + separator.size()) {
        parts.push_back(all.substr(at, next - at));
    }
    // The text after the last mark has no mark behind it, so the loop leaves it over.
    parts.push_back(all.substr(at));
    // Five marks give six parts. An early return such as "not loaded" holds no mark, gives one
    // part, and is shown whole as the failure.
    if (parts.size() != 6) {
        ADD_FAILURE() << all;
        return out;
    }
    out.json = parts[0];
    out.protobuf = parts[1];
    out.check = parts[2];
    out.raw = parts[3];
    out.decoded = parts[4];
    std::istringstream(parts[5]) >> out.raw_status >> out.decode_status;
    return out;
}

const Exported &session() {
    // Recorded and exported once, on first use, and then shared by the tests of this process. A
    // failed export is kept as well and not tried again.
    static const Exported exported = export_session();
    return exported;
}

// The check text starts with the exit status and a space, so "0 " means success and cannot match a
// status such as 10.
TEST(TraceExport, TheRecordingPassesCheck) { EXPECT_EQ(session().check.substr(0, 2), "0 ") << session().check; }

#ifdef ARDUN_HAS_JSONCPP
Json::Value parsed_json() {
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream in(session().json);
    // EXPECT and not ASSERT, because ASSERT returns without a value and this function has one to
    // return.
    EXPECT_TRUE(Json::parseFromStream(builder, in, &root, &errors)) << errors << session().json;
    return root;
}

TEST(TraceExport, JsonFollowsTheImportRules) {
    const Json::Value root = parsed_json();
    ASSERT_TRUE(root.isObject());
    const Json::Value &events = root["traceEvents"];
    ASSERT_TRUE(events.isArray());
    std::set<int64_t> named_threads, used_threads;
    // tid -> (start, end) in whole ns, as Perfetto's importer takes ts and dur
    std::map<int64_t, std::vector<std::pair<int64_t, int64_t>>> slices;
    std::set<std::string> names, thread_names;
    for (const Json::Value &e : events) {
        ASSERT_TRUE(e["ph"].isString()) << e;
        ASSERT_TRUE(e["pid"].isIntegral()) << e;
        ASSERT_TRUE(e["tid"].isIntegral()) << e;
        ASSERT_TRUE(e["name"].isString()) << e;
        const std::string ph = e["ph"].asString();
        names.insert(e["name"].asString());
        // Metadata events carry no time, so they leave the loop before the check of ts.
        if (ph == "M") {
            if (e["name"].asString() == "thread_name") {
                named_threads.insert(e["tid"].asInt64());
                thread_names.insert(e["args"]["name"].asString());
            }
            EXPECT_TRUE(e["args"]["name"].isString()) << e;
            continue;
        }
        ASSERT_TRUE(e["ts"].isNumeric()) << e;
        // Counters leave before their tid is noted as used, so they need no named thread.
        if (ph == "C") {
            for (const std::string &key : e["args"].getMemberNames()) EXPECT_TRUE(e["args"][key].isNumeric()) << e;
            continue;
        }
        used_threads.insert(e["tid"].asInt64());
        if (ph == "X") {
            ASSERT_TRUE(e["dur"].isNumeric()) << "a complete event needs dur: " << e;
            EXPECT_GE(e["dur"].asDouble(), 0) << e;
            // ts and dur are in microseconds and become whole nanoseconds: 12.345 turns into
            // 12345. Comparing integers keeps rounding noise in doubles from looking like an
            // overlap.
            const int64_t start = std::llround(e["ts"].asDouble() * 1000);
            slices[e["tid"].asInt64()].push_back({start, start + std::llround(e["dur"].asDouble() * 1000)});
        } else {
            EXPECT_EQ(ph, "i") << e;
        }
    }
    for (const int64_t tid : used_threads) EXPECT_TRUE(named_threads.count(tid)) << "thread " << tid << " has no name";
    // Slices nest per thread: sorted by start, each lies inside or after the one before.
    for (auto &[tid, list] : slices) {
        std::sort(list.begin(), list.end());
        std::vector<int64_t> open;
        // open holds the ends of the slices around the current start. With 0-100, 10-40 and 40-60,
        // the end 40 is dropped at start 40, and 60 fits inside 100. A further slice 50-70 would
        // fail, as 60 is still open.
        for (const auto &[start, end] : list) {
            while (!open.empty() && open.back() <= start) open.pop_back();
            if (!open.empty()) {
                EXPECT_LE(end, open.back()) << "thread " << tid << " slices overlap";
            }
            open.push_back(end);
        }
    }
    for (const char *wanted : {"klogging", "low", "high", "CABC", "dfps rate", "swappiness", "zram_swap_activate",
                               "memsw memory threshold", "memsw event"}) {
        EXPECT_TRUE(names.count(wanted)) << wanted << "\n" << session().json;
    }
    // These are tracks the exporter adds beside the real threads, found by their thread_name
    // metadata.
    for (const char *wanted : {"power profile", "failures", "memsw events"}) {
        EXPECT_TRUE(thread_names.count(wanted)) << wanted << "\n" << session().json;
    }
}

TEST(TraceExport, JsonCountersCarryTheRecordedValues) {
    std::map<std::string, std::vector<int64_t>> counters;
    // Held in a variable because the loop's reference points into it; a temporary would be gone
    // before the first pass.
    const Json::Value root = parsed_json();
    for (const Json::Value &e : root["traceEvents"]) {
        if (e["ph"].asString() == "C") counters[e["name"].asString()].push_back(e["args"]["value"].asInt64());
    }
    // The braces make a list of one element with the value 3, not three elements. Each comparison
    // thus also demands that the counter has exactly one sample.
    EXPECT_EQ(counters["CABC"], std::vector<int64_t>{3});
    EXPECT_EQ(counters["dfps rate"], std::vector<int64_t>{60});
    EXPECT_EQ(counters["swappiness"], std::vector<int64_t>{100});
    EXPECT_EQ(counters["memsw memory threshold"], std::vector<int64_t>{2048});
    EXPECT_EQ(counters["memsw swap threshold"], std::vector<int64_t>{512});
}
#else
// The same test name as in the other branch, so a build without the parser reports a skip and not
// silence.
TEST(TraceExport, JsonFollowsTheImportRules) {
    GTEST_SKIP() << "no jsoncpp for this build (Debian's is built against libstdc++, for the build machine)";
}
#endif

TEST(TraceExport, ProtobufDecodesRaw) {
    if (std::string(ARDUN_PROTOC).empty()) GTEST_SKIP() << "protoc is not installed (protobuf-compiler)";
    EXPECT_EQ(session().raw_status, 0) << session().raw;
    // Field 1 of the top-level message is the packet, and raw decoding shows fields by number.
    EXPECT_NE(session().raw.find("1 {"), std::string::npos) << session().raw;
}

// Packets from protoc's text form: what the rules below look at.
struct Packet {
    uint64_t timestamp = 0;
    // Stays 0 in a packet that describes no track; the rules below tell the two kinds apart by it.
    uint64_t descriptor_uuid = 0;
    std::string type;
    uint64_t track = 0;
    std::string name;
};

// The key must be in the line, which the callers test first. Reading stops at the first character
// that is no digit.
uint64_t number_after(const std::string &line, const std::string &key) {
    return std::stoull(line.substr(line.find(key) + key.size()));
}

// Walks the text line by line and keeps the names of the open messages in path. "packet {" makes
// its size 1 and starts a Packet; "track_event {" inside makes it 2, and each "}" takes one off.
std::vector<Packet> decoded_packets(const std::string &text, std::vector<std::string> &unknown) {
    std::vector<Packet> packets;
    std::vector<std::string> path;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const size_t first = line.find_first_not_of(' ');
        if (first == std::string::npos) continue;
        line = line.substr(first);
        // protoc prints a field it has no name for by its number, so a leading digit marks
        // something outside the schema subset.
        if (std::isdigit(static_cast<unsigned char>(line[0]))) unknown.push_back(line);
        if (line.back() == '{') {
            path.push_back(line.substr(0, line.find(' ')));
            if (path.size() == 1) packets.emplace_back();
            continue;
        }
        if (line == "}") {
            if (!path.empty()) path.pop_back();
            continue;
        }
        if (packets.empty()) continue;
        Packet &p = packets.back();
        const std::string where = path.size() > 1 ? path[1] : "";
        if (path.size() == 1 && line.rfind("timestamp: ", 0) == 0) p.timestamp = number_after(line, "timestamp: ");
        if (path.size() == 2 && where == "track_descriptor" && line.rfind("uuid: ", 0) == 0) {
            p.descriptor_uuid = number_after(line, "uuid: ");
        }
        // The size of exactly 2 keeps out fields of the same name in messages nested deeper.
        if (path.size() == 2 && where == "track_event" && line.rfind("type: ", 0) == 0) p.type = line.substr(6);
        if (path.size() == 2 && where == "track_event" && line.rfind("track_uuid: ", 0) == 0) {
            p.track = number_after(line, "track_uuid: ");
        }
        // The value keeps protoc's quotes, which is why the names wanted below are written with
        // them.
        if (path.size() == 2 && where == "track_event" && line.rfind("name: ", 0) == 0) p.name = line.substr(6);
    }
    return packets;
}

TEST(TraceExport, ProtobufFollowsTheTrackRules) {
    if (std::string(ARDUN_PROTOC).empty()) GTEST_SKIP() << "protoc is not installed (protobuf-compiler)";
    ASSERT_EQ(session().decode_status, 0) << session().decoded;
    std::vector<std::string> unknown;
    const std::vector<Packet> packets = decoded_packets(session().decoded, unknown);
    EXPECT_TRUE(unknown.empty()) << "fields the schema does not know: " << ::testing::PrintToString(unknown);
    ASSERT_GT(packets.size(), 10u);
    std::set<uint64_t> described;
    std::map<uint64_t, int> depth;
    uint64_t last_time = 0;
    std::set<std::string> names;
    for (const Packet &p : packets) {
        // Descriptors are held to this too. A packet without a timestamp counts as 0 and passes
        // only while no later time has been seen.
        EXPECT_GE(p.timestamp, last_time) << "timestamps go back";
        last_time = p.timestamp;
        if (p.descriptor_uuid != 0) {
            described.insert(p.descriptor_uuid);
            continue;
        }
        // Checked in file order, so a descriptor that comes after the first event of its track
        // does not help.
        EXPECT_TRUE(described.count(p.track)) << "track " << p.track << " used before it is described";
        names.insert(p.name);
        if (p.type == "TYPE_SLICE_BEGIN") ++depth[p.track];
        if (p.type == "TYPE_SLICE_END") {
            // Begin adds one and end takes one off, per track. The depth may not fall below 0 on
            // the way and must be back at 0 after the last packet.
            --depth[p.track];
            EXPECT_GE(depth[p.track], 0) << "an end without its begin on track " << p.track;
        }
    }
    for (const auto &[track, open] : depth) EXPECT_EQ(open, 0) << "track " << track << " leaves slices open";
    for (const char *wanted : {"\"klogging\"", "\"low\"", "\"high\"", "\"CABC\"", "\"memsw event\""}) {
        EXPECT_TRUE(names.count(wanted)) << wanted;
    }
}

}  // namespace
