#include "simulator_json.h"

namespace ardunctl {
namespace {

void write_member(JsonWriter &w, const simulator::Member &m) {
    w.key(m.key);
    switch (m.kind) {
        case simulator::Member::Kind::Text: w.text(m.text); return;
        case simulator::Member::Kind::Number: w.number(m.number); return;
        case simulator::Member::Kind::Flag: w.boolean(m.number != 0); return;
    }
}

void write_loops(JsonWriter &w, const std::vector<simulator::LoopDevice> &loops) {
    w.key("loops").begin_array();
    for (const simulator::LoopDevice &l : loops) {
        w.begin_object().key("zram").number(l.zram).key("loop").number(l.loop);
        w.key("size").number(l.size).key("swapping").boolean(l.swapping).end_object();
    }
    w.end_array();
}

void write_changes(JsonWriter &w, const std::vector<simulator::Difference> &changes) {
    w.key("changes").begin_array();
    for (const simulator::Difference &c : changes) {
        w.begin_object().key("kind").text(c.kind).key("subject").text(c.subject);
        w.key("before").text(c.before).key("after").text(c.after).end_object();
    }
    w.end_array();
}

void write_notes(JsonWriter &w, const std::vector<std::string> &notes) {
    w.key("notes").begin_array();
    for (const std::string &n : notes) w.text(n);
    w.end_array();
}

void write_failure(JsonWriter &w, const simulator::Outcome &outcome) {
    w.key("error").text(outcome.error).key("errno");
    const char *name = outcome.error_number != 0 ? errno_name(outcome.error_number) : "";
    if (outcome.error_number != 0) {
        w.number(outcome.error_number);
    } else {
        w.null();
    }
    w.key("errno_name");
    if (*name != '\0') {
        w.text(name);
    } else {
        w.null();
    }
}

}  // namespace

void write_differences(JsonWriter &w, const simulator::Differences &d) {
    write_changes(w, d.changes);
    write_notes(w, d.notes);
}

void write_outcome(JsonWriter &w, const simulator::Outcome &outcome) {
    w.begin_object().key("command").text(outcome.command).key("ok").boolean(outcome.ok);
    for (const simulator::Member &m : outcome.members) write_member(w, m);
    if (outcome.lists == simulator::Outcome::Lists::Notes) write_notes(w, outcome.differences.notes);
    if (outcome.lists == simulator::Outcome::Lists::Changes) {
        write_changes(w, outcome.differences.changes);
        write_loops(w, outcome.loops);
    }
    if (!outcome.ok) write_failure(w, outcome);
    w.end_object();
}

}  // namespace ardunctl
