/*
 * Builds two compile-time tables by redefining the macros of calls.def before each include: call
 * names with their exclusive group, and names whose errno counts as result.
 * write_exclusive_lines() goes through the groups in kGroups order, and list() scans the whole
 * call table again for each. The static_assert ties both ends together, so a call is left out of
 * the group lines only when its group is "none".
 */
#include "exclusive.h"

#include <cstring>

namespace record {
namespace {

struct Column {
    const char *name;
    const char *exclusive;
};

#define ARDUN_CALL(result, name, parameters, arguments, exclusive) {#name, #exclusive},
#define ARDUN_VARIADIC_CALL(result, name, parameters, exclusive) {#name, #exclusive},
#define ARDUN_HOST_DECLARED_CALL(name, exclusive) {#name, #exclusive},
constexpr Column kColumns[] = {
#include "calls.def"
};

#define ARDUN_ERRNO_RESULT(name) #name,
constexpr const char *kErrnoResults[] = {
#include "calls.def"
};

constexpr const char *kGroups[] = {"power", "threshold", "swap"};

// Usable in a constant expression, unlike std::strcmp. It stops at the first difference or at a's
// end, so "swap" against "swaps" compares '\0' with 's' and is false.
constexpr bool same(const char *a, const char *b) {
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

// A group in the table that is not listed here would never reach the header.
constexpr bool every_group_listed() {
    for (const Column &column : kColumns) {
        bool listed = same(column.exclusive, "none");
        for (const char *group : kGroups) listed = listed || same(column.exclusive, group);
        if (!listed) return false;
    }
    return true;
}
static_assert(every_group_listed(), "calls.def names an exclusive group kGroups lacks");

void list(Line &line, const char *group) {
    bool first = true;
    for (const Column &column : kColumns) {
        if (std::strcmp(column.exclusive, group) != 0) continue;
        // The comma goes before each name but the first, so a group without calls leaves nothing
        // after its blank.
        if (!first) line.character(',');
        line.text(column.name);
        first = false;
    }
}

}  // namespace

void write_exclusive_lines(Line &line) {
    for (const char *group : kGroups) {
        line.text("# exclusive ");
        line.text(group);
        line.character(' ');
        list(line, group);
        line.character('\n');
    }
    line.text("# errno-result ");
    bool first = true;
    for (const char *name : kErrnoResults) {
        if (!first) line.character(',');
        line.text(name);
        first = false;
    }
    line.character('\n');
}

}  // namespace record
