// How each parameter type of the surface is written into a line. Values
// passed by pointer are written by content: the thresholds both ways, the
// states array with its count, the out-arrays by the result's count, the
// driver's event record in hex. The parameter names come from the table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ardun_drv.h"
#include "keys.h"
#include "line.h"

namespace record {

// A variadic call's text as formatted here: what was kept, and the length
// the whole text had.
struct Message {
    const char *text;
    size_t total;
};

// The parameters' keys in order, one at each call.
class Names {
public:
    explicit Names(const KeyList &keys) : keys_(keys) {}
    // "\tname="
    void next(Line &line) {
        if (at_ < keys_.segments) {
            line.text(keys_.text + keys_.start[at_], keys_.start[at_ + 1] - keys_.start[at_]);
        }
        ++at_;
    }
    void skip() { ++at_; }

private:
    const KeyList &keys_;
    size_t at_ = 1;  // segment 0 is the call's name
};

inline void put_value(Line &line, int value) { line.number(value); }
inline void put_value(Line &line, unsigned value) { line.unsigned_number(value); }
inline void put_value(Line &line, bool value) { line.unsigned_number(value ? 1 : 0); }
inline void put_value(Line &line, const char *value) { line.quoted(value); }
void put_value(Line &line, const int64_t *value);
// A refresh-rate range: its address and {min,max}.
void put_range(Line &line, const dfps_info *range);

// Inputs: every parameter but the out-only ones.
inline void enter_value(Line &line, Names &names, int value) { names.next(line); put_value(line, value); }
inline void enter_value(Line &line, Names &names, unsigned value) { names.next(line); put_value(line, value); }
inline void enter_value(Line &line, Names &names, bool value) { names.next(line); put_value(line, value); }
inline void enter_value(Line &line, Names &names, const char *value) { names.next(line); put_value(line, value); }
inline void enter_value(Line &line, Names &names, int64_t *value) { names.next(line); put_value(line, value); }
void enter_value(Line &line, Names &names, dfps_info **range);
inline void enter_value(Line &line, Names &names, Message message) {
    names.next(line);
    line.quoted(message.text, std::strlen(message.text), message.total);
}
// Out-only: the event record, the arrays the list calls make.
inline void enter_value(Line &, Names &names, void *) { names.skip(); }

template <class... Args>
void enter_arguments(Line &line, const KeyList &list, Args... args) {
    Names names(list);
    (enter_value(line, names, args), ...);
}
// The autosave calls: states has count entries.
void enter_arguments(Line &line, const KeyList &list, int duration, int *states, int count);
void enter_arguments(Line &line, const KeyList &list, int **values, const char *path);
void enter_arguments(Line &line, const KeyList &list, char ***names, const char *path);

// Outputs after the call: the thresholds, the range, the event record, the arrays.
template <class... Args>
void leave_arguments(Line &, const KeyList &, Args...) {}
void leave_arguments(Line &line, const KeyList &list, int result, int64_t *first, int64_t *second);
void leave_arguments(Line &line, const KeyList &list, int result, int fd, int64_t *threshold);
void leave_arguments(Line &line, const KeyList &list, int result, int fd, void *event);
void leave_arguments(Line &line, const KeyList &list, dfps_info **range);
void leave_arguments(Line &line, const KeyList &list, int result, int **values, const char *path);
void leave_arguments(Line &line, const KeyList &list, int result, char ***names, const char *path);

}  // namespace record
