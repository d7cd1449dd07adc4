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

// keys (the name and its parameters') come from the table; fn is the real call.
template <class Result, class... Params, class... Args>
Result forward(const KeyList &keys, Result (*fn)(Params...), Args... args) {
    if (fn == nullptr) {
        missing(keys.name);
        return failure<Result>();
    }
    copy_in();
    // One look-up of the thread's texts serves both lines.
    ThreadText *const thread = recording() ? &this_thread() : nullptr;
    if (thread != nullptr) {
        Event enter('>', keys, *thread);
        enter_arguments(enter.line(), keys, args...);
        enter.write();
    }
    if constexpr (std::is_void_v<Result>) {
        fn(args...);
        const int error = errno;
        copy_out();
        if (thread != nullptr && recording()) {
            Event leave('<', keys, *thread);
            leave.line().literal("\terrno=");
            leave.line().number(error);
            leave_arguments(leave.line(), keys, args...);
            leave.write();
        }
        errno = error;
    } else {
        const Result result = fn(args...);
        const int error = errno;
        copy_out();
        if (thread != nullptr && recording()) {
            Event leave('<', keys, *thread);
            leave.line().literal("\tresult=");
            put_value(leave.line(), result);
            leave.line().literal("\terrno=");
            leave.line().number(error);
            leave_arguments(leave.line(), keys, result, args...);
            leave.write();
        }
        errno = error;
        return result;
    }
}

}  // namespace record
