// How each command calls its library function and reports the call: one
// handler per shape of function (no argument, an int, a text...) and one
// for each function whose arguments or out-values need their own care.
#pragma once

#include "commands.h"

namespace ardunctl::handlers {

bool call_void(Host &h, const Command &c, const Args &a);
bool call_int(Host &h, const Command &c, const Args &a);
bool call_int_int(Host &h, const Command &c, const Args &a);
bool call_text(Host &h, const Command &c, const Args &a);
bool log_kmsg(Host &h, const Command &c, const Args &a);
bool raw_klogging(Host &h, const Command &c, const Args &a);
bool log_wsevent(Host &h, const Command &c, const Args &a);
bool log_wsevent_print(Host &h, const Command &c, const Args &a);
bool devices_init(Host &h, const Command &c, const Args &a);
bool devices_open(Host &h, const Command &c, const Args &a);
bool raw_device_open(Host &h, const Command &c, const Args &a);
bool memsw_arm_command(Host &h, const Command &c, const Args &a);
bool memsw_get(Host &h, const Command &c, const Args &a);
bool memsw_set(Host &h, const Command &c, const Args &a);
bool memsw_update(Host &h, const Command &c, const Args &a);
bool raw_update_threshold(Host &h, const Command &c, const Args &a);
bool memsw_watch(Host &h, const Command &c, const Args &a);
bool raw_poll(Host &h, const Command &c, const Args &a);
bool power_init(Host &h, const Command &c, const Args &a);
bool power_param(Host &h, const Command &c, const Args &a);
bool autosave(Host &h, const Command &c, const Args &a);
bool dfps_init(Host &h, const Command &c, const Args &a);
bool dfps_enable(Host &h, const Command &c, const Args &a);
bool dfps_rate(Host &h, const Command &c, const Args &a);
bool info_frequencies(Host &h, const Command &c, const Args &a);
bool info_governors(Host &h, const Command &c, const Args &a);
bool set_model(Host &h, const Command &c, const Args &a);
bool set_int64(Host &h, const Command &c, const Args &a);
bool set_byte(Host &h, const Command &c, const Args &a);
bool set_pointer(Host &h, const Command &c, const Args &a);
bool set_range(Host &h, const Command &c, const Args &a);

// The host's start-up call for the power and display side; true when it succeeded.
bool start_up(Host &h);

}  // namespace ardunctl::handlers
