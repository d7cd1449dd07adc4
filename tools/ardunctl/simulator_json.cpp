/*
 * Turns the simulator's results into JSON through the caller's JsonWriter, so keys come out in the
 * order of the calls here. write_outcome writes a complete object of its own, while
 * write_differences only adds the changes and notes arrays to an object the caller has already
 * opened and will close. Both share the small array writers above them.
 */
#include "simulator_json.h"

#include <string>
#include <vector>

namespace ardunctl {
namespace {

void write_member(JsonWriter &w, const simulator::Member &m) {
    w.key(m.key);
    // Each kind has to write exactly one value, because the key is already out and would otherwise
    // stand alone.
    switch (m.kind) {
        case simulator::Member::Kind::Text: w.text(m.text); return;
        case simulator::Member::Kind::Flag: w.boolean(m.flag); return;
    }
}

// The array key of items, each written by write_one.
template <class Item, class WriteOne>
void write_array(JsonWriter &w, const char *key, const std::vector<Item> &items, const WriteOne &write_one) {
    w.key(key).begin_array();
    for (const Item &item : items) write_one(item);
    w.end_array();
}

void write_loops(JsonWriter &w, const std::vector<simulator::LoopDevice> &loops) {
    write_array(w, "loops", loops, [&w](const simulator::LoopDevice &l) {
        w.begin_object().key("zram").number(l.zram).key("loop").number(l.loop);
        w.key("size").number(l.size).key("swapping").boolean(l.swapping).end_object();
    });
}

void write_changes(JsonWriter &w, const std::vector<simulator::Difference> &changes) {
    write_array(w, "changes", changes, [&w](const simulator::Difference &c) {
        w.begin_object().key("kind").text(c.kind).key("subject").text(c.subject);
        w.key("before").text(c.before).key("after").text(c.after).end_object();
    });
}

void write_notes(JsonWriter &w, const std::vector<std::string> &notes) {
    write_array(w, "notes", notes, [&w](const std::string &n) { w.text(n); });
}

// errno's number and name where a system call failed; null for both where
// none did (a refusal, a usage error).
void write_failure(JsonWriter &w, const simulator::Outcome &outcome) {
    w.key("error").text(outcome.error);
    const char *name = errno_name(outcome.error_number);
    // The number decides first, then the name. On Linux, 2 gives 2 and "ENOENT"; a number the
    // table lacks keeps its number with a null name. Both keys are present in all three cases.
    if (outcome.error_number == 0) {
        w.key("errno").null().key("errno_name").null();
    } else if (*name == '\0') {
        w.key("errno").number(outcome.error_number).key("errno_name").null();
    } else {
        w.key("errno").number(outcome.error_number).key("errno_name").text(name);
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
    // Notes and Changes exclude each other: an outcome listing changes adds the loops but leaves
    // out its notes, and any other setting writes no list.
    if (outcome.lists == simulator::Outcome::Lists::Notes) write_notes(w, outcome.differences.notes);
    if (outcome.lists == simulator::Outcome::Lists::Changes) {
        write_changes(w, outcome.differences.changes);
        write_loops(w, outcome.loops);
    }
    if (!outcome.ok) write_failure(w, outcome);
    w.end_object();
}

}  // namespace ardunctl
