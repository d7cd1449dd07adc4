/*
 * Writes a call's pointer arguments into a record line by what they point to, before the call and
 * after it. Overload resolution picks these functions over the header's templates by parameter
 * types. Those that take a whole argument list move a Names cursor in step with the parameters, so
 * an argument left out still needs a skip() when another follows.
 */
#include "arguments.h"

#include <cstring>

namespace record {
namespace {

// Enough entries to see what a caller passed; more are counted, not listed.
constexpr int kMaxListed = 64;
// How much of the driver's event record is dumped; a pointer that is not null must lead to at
// least this many readable bytes.
constexpr size_t kEventBytes = 40;

// With 100 entries, 64 are listed and the end reads ",...~100]"; up to 64 it is a plain "]".
void list_end(Line &line, long count) {
    if (count > kMaxListed) {
        line.text(",...~");
        line.number(count);
    }
    line.character(']');
}

void put_element(Line &line, int value) { line.number(value); }
void put_element(Line &line, const char *value) { line.quoted(value); }

// An array a list call made: result + 1 entries.
template <class Element>
void out_array(Line &line, const KeyList &list, int result, Element **array) {
    Names names(list);
    names.next(line);
    // A negative result is tested before the array is touched, so what a failed call left there is
    // not followed.
    if (result < 0 || array == nullptr || *array == nullptr) {
        line.text("null");
        return;
    }
    line.character('[');
    // The result is the last index, so 0 means one entry. Widening before the addition keeps the
    // largest int from overflowing where long is wider.
    const long count = long{result} + 1;
    for (long i = 0; i < count && i < kMaxListed; ++i) {
        if (i > 0) line.character(',');
        put_element(line, (*array)[i]);
    }
    list_end(line, count);
}

}  // namespace

void put_range(Line &line, const dfps_info *range) {
    line.hex_number(reinterpret_cast<uintptr_t>(range));
    line.text(" {");
    line.unsigned_number(range->min_fps);
    line.character(',');
    line.unsigned_number(range->max_fps);
    line.character('}');
}


// The '&' tells a value read through a pointer from a plain one: 5 becomes "&5".
void put_value(Line &line, const int64_t *value) {
    if (value == nullptr) {
        line.text("null");
        return;
    }
    line.character('&');
    line.number(*value);
}

// The range slot's content: "null", "&null", or "&" and the range, by
// address only before the call and with its rates after it.
void put_range_slot(Line &line, dfps_info *const *range, bool with_rates) {
    if (range == nullptr) {
        line.text("null");
        return;
    }
    line.character('&');
    if (*range == nullptr) {
        line.text("null");
        return;
    }
    if (with_rates) {
        put_range(line, *range);
    } else {
        line.hex_number(reinterpret_cast<uintptr_t>(*range));
    }
}

void enter_value(Line &line, Names &names, dfps_info **range) {
    names.next(line);
    put_range_slot(line, range, false);
}

void enter_arguments(Line &line, const KeyList &list, int duration, int *states, int count) {
    Names names(list);
    names.next(line);
    line.number(duration);
    names.next(line);
    if (states == nullptr) {
        line.text("null");
    } else {
        // count bounds the read, so states must hold that many entries, up to 64. A zero or
        // negative count gives "[]".
        line.character('[');
        for (int i = 0; i < count && i < kMaxListed; ++i) {
            if (i > 0) line.character(',');
            line.number(states[i]);
        }
        list_end(line, count);
    }
    names.next(line);
    line.number(count);
}

void enter_arguments(Line &line, const KeyList &list, int **, const char *path) {
    Names names(list);
    // The array is out-only and has no value yet; without the skip the path would be written under
    // the array's key.
    names.skip();
    names.next(line);
    line.quoted(path);
}

void enter_arguments(Line &line, const KeyList &list, char ***, const char *path) {
    Names names(list);
    names.skip();
    names.next(line);
    line.quoted(path);
}

// The unnamed int is the result. It has no key in the list, so the first next() already names
// first.
void leave_arguments(Line &line, const KeyList &list, int, int64_t *first, int64_t *second) {
    Names names(list);
    names.next(line);
    put_value(line, first);
    names.next(line);
    put_value(line, second);
}

void leave_arguments(Line &line, const KeyList &list, int, int, int64_t *threshold) {
    Names names(list);
    names.skip();
    names.next(line);
    put_value(line, threshold);
}

void leave_arguments(Line &line, const KeyList &list, int, int, void *event) {
    Names names(list);
    names.skip();
    names.next(line);
    if (event == nullptr) {
        line.text("null");
        return;
    }
    line.hex_bytes(event, kEventBytes);
}

void leave_arguments(Line &line, const KeyList &list, dfps_info **range) {
    Names names(list);
    names.next(line);
    // A range there after the call is the one the library stored: following it is safe.
    put_range_slot(line, range, true);
}

// The path was an input and is on the enter line, so only the array is written.
void leave_arguments(Line &line, const KeyList &list, int result, int **values, const char *) {
    out_array(line, list, result, values);
}

void leave_arguments(Line &line, const KeyList &list, int result, char ***names, const char *) {
    out_array(line, list, result, names);
}

}  // namespace record
