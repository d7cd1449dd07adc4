// One forwarded call: the data objects copied in, the ">" line, the real
// call, the objects copied out, the "<" line. The caller's errno is the
// real call's when the wrapper returns.
#pragma once

#include <cerrno>
#include <type_traits>

#include "arguments.h"
#include "data_objects.h"
#include "real.h"
#include "recording.h"

namespace record {

template <class Result>
Result failure() {
    if constexpr (std::is_pointer_v<Result>) {
        return nullptr;
    } else if constexpr (!std::is_void_v<Result>) {
        return -1;
    }
}

// name and names ("(a, b)") come from the table; fn is the real call.
template <class Result, class... Params, class... Args>
Result forward(const char *name, const char *names, Result (*fn)(Params...), Args... args) {
    if (fn == nullptr) {
        missing(name);
        return failure<Result>();
    }
    copy_in();
    // One look-up of the thread's id serves both lines.
    const int thread = recording() ? thread_id() : 0;
    if (recording()) {
        Event enter('>', name, thread);
        enter_arguments(enter.line(), names, args...);
        enter.write();
    }
    if constexpr (std::is_void_v<Result>) {
        fn(args...);
        const int error = errno;
        copy_out();
        if (recording()) {
            Event leave('<', name, thread);
            leave.line().key("errno");
            leave.line().number(error);
            leave_arguments(leave.line(), names, args...);
            leave.write();
        }
        errno = error;
    } else {
        const Result result = fn(args...);
        const int error = errno;
        copy_out();
        if (recording()) {
            Event leave('<', name, thread);
            leave.line().key("result");
            put_value(leave.line(), result);
            leave.line().key("errno");
            leave.line().number(error);
            leave_arguments(leave.line(), names, result, args...);
            leave.write();
        }
        errno = error;
        return result;
    }
}

}  // namespace record
