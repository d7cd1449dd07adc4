/*
 * Carries out ardunctl's commands by calling library functions looked up by name and writing each
 * call's arguments, result and errno to the report. A typical handler takes its parsed arguments,
 * makes the call inside calling(), which captures errno, and hands the outcome to record(), whose
 * verdict becomes the handler's return value. Descriptors the library opens go to Host::keep(),
 * filed under the current line, so that a later argument can refer back to them. Other handlers
 * call nothing and store a value in one of the library's data objects. Around them,
 * apply_options() prepares the process and restore_identity() undoes its change of user id.
 */
#include "handlers.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "support/descriptor.h"

// The library's own declaration gives each looked-up function its type.
#define LIBRARY_FUNCTION(host, name) (host).library.function<decltype(name)>(#name)

namespace ardunctl {

// The host owns the kept descriptors until it goes away. An open that failed was kept as -1, so
// that value reaches close_descriptor as well.
Host::~Host() {
    for (auto &[line, fd] : descriptors) support::close_descriptor(fd);
}

// Takes ownership of fd, so the caller must not close it.
void Host::keep(int fd) {
    // emplace leaves an existing entry alone, so kept->second is still the older descriptor and
    // can be closed before it is overwritten. If a line gives 7 and later 9, then 7 is closed and
    // 9 stays.
    const auto [kept, fresh] = descriptors.emplace(line, fd);
    if (!fresh) {  // a line that opens twice (a command run again in one process) keeps the last
        support::close_descriptor(kept->second);
        kept->second = fd;
    }
}

int Host::descriptor(const Arg &arg) const {
    if (arg.line == 0) return static_cast<int>(arg.number);
    const auto found = descriptors.find(arg.line);
    return found != descriptors.end() ? found->second : -1;
}

// The data objects are set through the same commands a user would run, so they are reported in the
// same way. find() has to know both names, as its result is used directly. The user id changes
// last.
void apply_options(Host &h, const CallOptions &options) {
    if (options.model) {
        const Command *c = find({"data", "gModel"});
        Args args(1);
        args[0].text = *options.model;
        c->run(h, *c, args);
    }
    if (options.dfps_feature) {
        const Command *c = find({"data", "s_dfps_feature"});
        Args args(1);
        args[0].number = *options.dfps_feature;
        c->run(h, *c, args);
    }
    if (options.as_user) {
        // Only the real id changes; -1 leaves the effective and saved ids as they are. That keeps
        // the way back open for restore_identity().
        if (::setresuid(*options.as_user, static_cast<uid_t>(-1), static_cast<uid_t>(-1)) != 0) {
            std::string why = "cannot take user id ";
            why.append(std::to_string(*options.as_user)).append(": ").append(std::strerror(errno));
            throw CannotRun(why);
        }
        // Reported only once the change has succeeded; a refusal throws before this.
        h.report->value("uid", Value::of(static_cast<int64_t>(*options.as_user)));
    }
}

// Does nothing unless a user id was asked for. The real id is copied from the effective one, not
// from a remembered value, so the two are equal afterwards.
void restore_identity(const CallOptions &options) {
    // The effective id stayed 0, which may set the real one back.
    if (options.as_user) (void)::setresuid(::geteuid(), static_cast<uid_t>(-1), static_cast<uid_t>(-1));
}

namespace handlers {

// ---- Results and arguments --------------------------------------------------

static Value number(int64_t n) { return Value::of(n); }
static Value text(const std::string &s) { return Value::of(s); }

// A call's result with errno as the call left it.
struct Result {
    // Wide enough for the library's int results as well as 64-bit ones.
    int64_t value;
    int error;
};
template <class Call>
static Result calling(Call &&call) {
    // A call that succeeds need not touch errno, so an older value would otherwise be reported as
    // this call's.
    errno = 0;
    const int64_t value = call();
    // errno is picked up right after the call, before the report's own work can change it.
    return {value, errno};
}

// Text fixed by the command wins over the typed argument, so such a command may come without
// arguments. The pointer borrows from c or a and is good only as long as they live.
static const char *text_argument(const Command &c, const Args &a, size_t index = 0) {
    return c.fixed != nullptr ? c.fixed : a[index].text.c_str();
}

// Rule::Answer results get no note, since they are not judged as failures here; under other rules
// only a rejected result is noted.
static std::string rule_note(Rule rule, int64_t result) {
    if (rule == Rule::Answer || judge(rule, result)) return {};
    return "failure";
}

// A note from the caller is used as it stands; an empty one is replaced by the rule's. The library
// call has already run by the time this is entered, so the report entry follows the call.
static bool record(Host &h, const char *function, Rule rule, std::vector<Value> args, Result result, std::string note = {}) {
    if (note.empty()) note = rule_note(rule, result.value);
    return h.report->call(function, std::move(args), number(result.value), judge(rule, result.value), note,
                          result.error);
}

// For commands that report under their own function and rule; memsw_arm and devices_init name
// theirs through the overload above.
static bool record(Host &h, const Command &c, std::vector<Value> args, Result result, std::string note = {}) {
    return record(h, c.function, c.rule, std::move(args), result, std::move(note));
}

// ---- Generic handlers, by the function's shape ------------------------------

bool call_void(Host &h, const Command &c, const Args &) {
    // The lookup goes by name alone, so the type written here has to be the function's real one.
    // The command table has to pair each function with the handler of its shape; the same holds
    // for the three handlers below.
    const auto f = h.library.function<int()>(c.function);
    return record(h, c, {}, calling([&] { return f(); }));
}

bool call_int(Host &h, const Command &c, const Args &a) {
    const auto f = h.library.function<int(int)>(c.function);
    // Narrowed once and then used for both the call and the report, so the report shows the value
    // the library got.
    const int value = static_cast<int>(a[0].number);
    return record(h, c, {number(value)}, calling([&] { return f(value); }));
}

bool call_int_int(Host &h, const Command &c, const Args &a) {
    const auto f = h.library.function<int(int, int)>(c.function);
    const int first = static_cast<int>(a[0].number), second = static_cast<int>(a[1].number);
    return record(h, c, {number(first), number(second)}, calling([&] { return f(first, second); }));
}

bool call_text(Host &h, const Command &c, const Args &a) {
    const auto f = h.library.function<int(const char *)>(c.function);
    const char *argument = text_argument(c, a);
    return record(h, c, {text(argument)}, calling([&] { return f(argument); }));
}

// ---- Logs --------------------------------------------------------------------

static bool klog(Host &h, const Command &c, int level, const std::string &tag, const std::string &message) {
    const auto f = LIBRARY_FUNCTION(h, klogging);
    // The message goes through "%s", so a percent sign in it is printed and not taken for a
    // conversion. The same is done for wsevent_log_buf_print below.
    f(level, tag.c_str(), "%s", message.c_str());
    // No result of klogging is looked at, so the call is reported as having succeeded with no
    // value.
    return h.report->call(c.function, {number(level), text(tag), text("%s"), text(message)}, Value::none(), true);
}

bool log_kmsg(Host &h, const Command &c, const Args &a) {
    return klog(h, c, static_cast<int>(a[0].number), "ardunctl", a[1].text);
}

bool raw_klogging(Host &h, const Command &c, const Args &a) {
    return klog(h, c, static_cast<int>(a[0].number), a[1].text, a[2].text);
}

bool log_wsevent(Host &h, const Command &c, const Args &a) {
    const auto f = LIBRARY_FUNCTION(h, wsevent_log_buf_write);
    const int prio = static_cast<int>(a[0].number);
    return record(h, c, {number(prio), text(a[1].text), text(a[2].text)},
                  calling([&] { return f(prio, a[1].text.c_str(), a[2].text.c_str()); }));
}

bool log_wsevent_print(Host &h, const Command &c, const Args &a) {
    const auto f = LIBRARY_FUNCTION(h, wsevent_log_buf_print);
    const int prio = static_cast<int>(a[0].number);
    return record(h, c, {number(prio), text(a[1].text), text("%s"), text(a[2].text)},
                  calling([&] { return f(prio, a[1].text.c_str(), "%s", a[2].text.c_str()); }));
}

// ---- Vendor devices ------------------------------------------------------------

struct DeviceInit {
    // choice is the word a user gives; function is the name looked up in the library.
    const char *choice;
    const char *function;
};
constexpr DeviceInit kDeviceInits[] = {
    {"wsevents", "wsevent_device_init"},
    {"memsw", "memsw_state_device_init"},
};

// Both devices, as the host's start-up does, or the one named.
bool devices_init(Host &h, const Command &c, const Args &a) {
    bool ok = true;
    for (const DeviceInit &d : kDeviceInits) {
        if (!a.empty() && a[0].text != d.choice) continue;
        const auto f = h.library.function<int()>(d.function);
        // record() stands to the left of &&, so the second device is still initialised and
        // reported after the first has failed. Swapped, a failure would skip it.
        ok = record(h, d.function, c.rule, {}, calling([&] { return f(); })) && ok;
    }
    return ok;
}

struct OpenFlag {
    const char *name;
    int flags;
    // What the report shows in place of the bare number.
    const char *expression;
};
constexpr OpenFlag kOpenFlags[] = {
    {"rdonly", O_RDONLY, "O_RDONLY"},
    {"wronly", O_WRONLY, "O_WRONLY"},
    {"rdwr", O_RDWR, "O_RDWR"},
};

// shown is how the flags appear in the report: a name from the table, or the number as typed.
static bool open_device(Host &h, const Command &c, int flags, Value shown) {
    const Result fd = calling([&] { return LIBRARY_FUNCTION(h, wsevent_device_open)(flags); });
    const bool ok = record(h, c, {std::move(shown)}, fd, fd.value < 0 ? std::strerror(fd.error) : "descriptor");
    // A failed open is kept too, as -1, so a later reference to this line finds -1.
    h.keep(static_cast<int>(fd.value));
    return ok;
}

bool devices_open(Host &h, const Command &c, const Args &a) {
    const std::string name = a.empty() ? "wronly" : a[0].text;
    // Index 1 is the wronly entry, the same as the default name above. Reordering the table would
    // change what an unmatched name opens.
    const OpenFlag *flag = &kOpenFlags[1];
    for (const OpenFlag &f : kOpenFlags) {
        if (name == f.name) flag = &f;
    }
    return open_device(h, c, flag->flags, Value::raw(flag->expression));
}

bool raw_device_open(Host &h, const Command &c, const Args &a) {
    return open_device(h, c, static_cast<int>(a[0].number), number(a[0].number));
}

// ---- Memory-pressure events ------------------------------------------------------

static Value by_address(const char *name, int64_t value) {
    // Shows an argument passed by pointer together with its value: "mem" and 5 give "&mem=5".
    std::string text = "&";
    text.append(name).append("=").append(std::to_string(value));
    return Value::raw(text);
}

// Arms both thresholds and keeps the descriptor; it, or -1 after reporting the failure.
static int memsw_arm(Host &h, int64_t mem, int64_t swap) {
    // The library gets pointers to these copies, so the report below shows the values asked for
    // even if the library writes through them.
    int64_t mem_threshold = mem, swap_threshold = swap;
    const Result fd =
        calling([&] { return LIBRARY_FUNCTION(h, memsw_state_event_init)(&mem_threshold, &swap_threshold); });
    record(h, "memsw_state_event_init", Rule::NonNegative, {by_address("mem", mem), by_address("swap", swap)}, fd,
           fd.value >= 0 ? "descriptor" : "failure");
    h.keep(static_cast<int>(fd.value));
    return static_cast<int>(fd.value);
}

// The command succeeds when a descriptor came back; memsw_arm has already reported the call.
bool memsw_arm_command(Host &h, const Command &, const Args &a) { return memsw_arm(h, a[0].number, a[1].number) >= 0; }

bool memsw_get(Host &h, const Command &c, const Args &) {
    int64_t mem = 0, swap = 0;
    const bool ok = record(h, c, {Value::raw("&mem"), Value::raw("&swap")},
                           calling([&] { return LIBRARY_FUNCTION(h, memsw_state_get_threshold)(&mem, &swap); }));
    // The two variables are reported only after success; until the library fills them they hold
    // just their starting zeros.
    if (ok) {
        h.report->value("mem_threshold", number(mem));
        h.report->value("swap_threshold", number(swap));
    }
    return ok;
}

bool memsw_set(Host &h, const Command &c, const Args &a) {
    int64_t mem = a[0].number, swap = a[1].number;
    return record(h, c, {by_address("mem", mem), by_address("swap", swap)},
                  calling([&] { return LIBRARY_FUNCTION(h, memsw_state_set_threshold)(&mem, &swap); }));
}

// fd has to come from arming: memsw_update passes a fresh one, raw_update_threshold one named by
// the user.
static bool update_threshold(Host &h, const Command &c, int fd, int64_t new_mem) {
    int64_t mem = new_mem;
    return record(h, c, {number(fd), by_address("mem", new_mem)},
                  calling([&] { return LIBRARY_FUNCTION(h, memsw_state_update_threshold)(fd, &mem); }));
}

bool memsw_update(Host &h, const Command &c, const Args &a) {
    const int fd = memsw_arm(h, a[0].number, a[1].number);
    // If arming failed, that is already in the report and no update is tried. The third argument
    // is the new memory threshold; the swap one stays as armed.
    return fd >= 0 && update_threshold(h, c, fd, a[2].number);
}

bool raw_update_threshold(Host &h, const Command &c, const Args &a) {
    return update_threshold(h, c, h.descriptor(a[0]), a[1].number);
}

static std::string hex(const unsigned char *bytes, size_t size) {
    std::string out;
    // Two digits and the NUL snprintf adds. Bytes 0x0a and 0xff give "0aff".
    char pair[3];
    for (size_t i = 0; i < size; ++i) {
        (void)std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
        out += pair;
    }
    return out;
}

// One wait; the poll's result (-1 also when the report says it failed).
static int poll_once(Host &h, int fd) {
    // Zeroed, so bytes the library leaves unwritten show as 00 in the report. The array has to be
    // at least as large as what the library writes.
    unsigned char event[40] = {};
    const Result result = calling([&] { return LIBRARY_FUNCTION(h, poll_memsw_state_event)(fd, event); });
    const char *note = result.value == 1 ? "event" : result.value == 0 ? "no event" : "failure";
    // Reported directly and not through record(), because 0 is a normal outcome here, a wait
    // without an event, and has its own note.
    h.report->call("poll_memsw_state_event", {number(fd), Value::raw("event")}, number(result.value),
                   result.value >= 0, note, result.error);
    if (result.value == 1) h.report->value("event", text(hex(event, sizeof event)));
    return static_cast<int>(result.value);
}

bool memsw_watch(Host &h, const Command &, const Args &a) {
    const int fd = memsw_arm(h, a[0].number, a[1].number);
    if (fd < 0) return false;
    // One wait unless a count is given.
    const int polls = a.size() > 2 ? static_cast<int>(a[2].number) : 1;
    for (int i = 0; i < polls; ++i) {
        // Only a failed wait ends the loop early. Waits without an event use up the count like the
        // others, so three polls with one event still succeed.
        if (poll_once(h, fd) < 0) return false;
    }
    return true;
}

// Waits on a descriptor given by number or by an earlier line and arms nothing itself.
bool raw_poll(Host &h, const Command &, const Args &a) { return poll_once(h, h.descriptor(a[0])) >= 0; }

// ---- Power --------------------------------------------------------------------------

static Value range_value(const dfps_info *range) {
    // A null range is a valid state and is shown as null; otherwise the report gets the pair,
    // lowest rate first.
    if (range == nullptr) return Value::null();
    return Value::of(std::vector<Value>{number(range->min_fps), number(range->max_fps)});
}

bool power_init(Host &h, const Command &c, const Args &) {
    const bool ok = record(h, c, {}, calling([&] { return LIBRARY_FUNCTION(h, init_device_powerstate)(); }));
    // The object is itself a pointer, so the lookup yields a pointer to a pointer and one
    // dereference gives the range. It is reported after a failed call as well.
    h.report->value("s_dfps_info", range_value(*h.library.data<dfps_info *>("s_dfps_info")));
    // Once set, the flag survives a later failure here, whereas start_up() below overwrites it.
    h.started_up = h.started_up || ok;
    return ok;
}

bool power_param(Host &h, const Command &c, const Args &a) {
    const char *path = LIBRARY_FUNCTION(h, get_cpu_param_path)(a[0].text.c_str());
    // The result is a pointer, so the verdict is whether it is null and no Rule is applied.
    return h.report->call(c.function, {text(a[0].text)}, path != nullptr ? text(path) : Value::null(),
                          path != nullptr, path != nullptr ? "" : "no such parameter");
}

bool autosave(Host &h, const Command &c, const Args &a) {
    // c.function is looked up with the type of cpu_autosave_handle, so a command using this
    // handler has to name a function of that same signature.
    const auto f = h.library.function<decltype(cpu_autosave_handle)>(c.function);
    const int duration = static_cast<int>(a[0].number);
    std::vector<int> states;
    std::vector<Value> shown;
    // Argument 0 is the duration, so the states start at 1: arguments 5 1 0 give duration 5,
    // states {1, 0} and count 2.
    for (size_t i = 1; i < a.size(); ++i) {
        states.push_back(static_cast<int>(a[i].number));
        shown.push_back(number(states.back()));
    }
    int none = 0;  // a valid address even for an empty report
    const int count = static_cast<int>(states.size());
    return record(h, c, {number(duration), Value::of(shown), number(count)},
                  calling([&] { return f(duration, states.empty() ? &none : states.data(), count); }));
}

// ---- Refresh rate -----------------------------------------------------------------------

bool dfps_init(Host &h, const Command &c, const Args &) {
    // Starts as null, so the report shows null if the library sets nothing.
    dfps_info *range = nullptr;
    LIBRARY_FUNCTION(h, init_device_dfps_state)(&range);
    h.report->call(c.function, {Value::raw("&range")}, Value::none(), true);
    h.report->value("range", range_value(range));
    return true;
}

bool dfps_enable(Host &h, const Command &c, const Args &a) {
    // A fixed command enables only for "on"; a typed argument enables only for "1". Other values
    // disable.
    const bool enable = c.fixed != nullptr ? std::strcmp(c.fixed, "on") == 0 : a[0].text == "1";
    LIBRARY_FUNCTION(h, configure_dfps_enable)(enable);
    return h.report->call(c.function, {Value::raw(enable ? "true" : "false")}, Value::none(), true);
}

bool dfps_rate(Host &h, const Command &c, const Args &a) {
    const auto rate = static_cast<unsigned>(a[0].number);
    LIBRARY_FUNCTION(h, configure_dfps_rate)(rate);
    return h.report->call(c.function, {number(rate)}, Value::none(), true);
}

// ---- Device information ---------------------------------------------------------------------

bool info_frequencies(Host &h, const Command &c, const Args &a) {
    int *values = nullptr;
    const Result result =
        calling([&] { return LIBRARY_FUNCTION(h, get_available_frequencies)(&values, a[0].text.c_str()); });
    const bool ok = record(h, c, {Value::raw("&values"), text(a[0].text)}, result);
    if (ok && values != nullptr) {
        std::vector<Value> list;
        // The result is the last index, not the number of entries, hence <=. A result of 2 lists
        // values[0] to values[2].
        for (int64_t i = 0; i <= result.value; ++i) list.push_back(number(values[i]));
        h.report->value("values", Value::of(list));
    }
    // The library allocates the array and the caller releases it. Freeing null does nothing, so a
    // call that allocated nothing needs no case of its own.
    std::free(values);
    return ok;
}

bool info_governors(Host &h, const Command &c, const Args &a) {
    char **names = nullptr;
    const Result result =
        calling([&] { return LIBRARY_FUNCTION(h, get_available_governors)(&names, a[0].text.c_str()); });
    const bool ok = record(h, c, {Value::raw("&names"), text(a[0].text)}, result);
    if (ok && names != nullptr) {
        std::vector<Value> list;
        // As with the frequencies, the result is the last index. A null entry is listed as null.
        for (int64_t i = 0; i <= result.value; ++i) {
            list.push_back(names[i] != nullptr ? text(names[i]) : Value::null());
            // Each name is an allocation of its own and has to go before the array that points to
            // it.
            std::free(names[i]);
        }
        h.report->value("names", Value::of(list));
    }
    std::free(names);
    return ok;
}

// ---- The host's data objects ------------------------------------------------------------------

bool set_model(Host &h, const Command &c, const Args &a) {
    char *model = h.library.data<char>(c.object);
    // Clears the whole object first, so nothing of a longer earlier name is left behind the new
    // one.
    std::memset(model, 0, 92);
    std::memcpy(model, a[0].text.c_str(), a[0].text.size() + 1);  // with its NUL; at most 91 bytes
    h.report->value(c.object, text(a[0].text));
    return true;
}

// The object is found by name only, so c.object has to name a 64-bit integer; a smaller object
// would be written past its end.
bool set_int64(Host &h, const Command &c, const Args &a) {
    *h.library.data<int64_t>(c.object) = a[0].number;
    h.report->value(c.object, number(a[0].number));
    return true;
}

bool set_byte(Host &h, const Command &c, const Args &a) {
    *h.library.data<unsigned char>(c.object) = static_cast<unsigned char>(a[0].number);
    h.report->value(c.object, number(a[0].number));
    return true;
}

// The pointer slots are the host's: the library never reads them, so any value is safe to store.
bool set_pointer(Host &h, const Command &c, const Args &a) {
    const auto value = static_cast<uintptr_t>(a[0].number);
    static_assert(sizeof value == sizeof(void *));
    std::memcpy(h.library.data<void *>(c.object), &value, sizeof value);  // the slot's bytes, as the host stores them
    h.report->value(c.object, number(a[0].number));
    return true;
}

// A range the host publishes, kept for the rest of the process as the library keeps its own.
bool set_range(Host &h, const Command &c, const Args &a) {
    dfps_info *range = nullptr;
    if (!a[0].null) {
        // Each range has its own allocation, so its address holds when the vector grows; ranges
        // stored by value would move and leave the library's pointer dangling. Earlier ranges stay
        // as well, as the library may still point to them.
        h.ranges.push_back(std::make_unique<dfps_info>(dfps_info{a[0].low, a[0].high}));
        range = h.ranges.back().get();
    }
    *h.library.data<dfps_info *>(c.object) = range;
    h.report->value(c.object, range_value(range));
    return true;
}

// The host's start-up call for the power and display side.
bool start_up(Host &h) {
    const Result result = calling([&] { return LIBRARY_FUNCTION(h, init_device_powerstate)(); });
    // No Command is at hand, so 0 is tested for directly. The stored flag is also the return
    // value, and a failure clears it.
    h.started_up = h.report->call("init_device_powerstate", {}, number(result.value), result.value == 0, {},
                                  result.error);
    return h.started_up;
}

}  // namespace handlers
}  // namespace ardunctl
