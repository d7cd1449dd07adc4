// The state directory and the device a simulator call works on: checked,
// opened, and laid out from the default description on first use.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "extension_library.h"
#include "simulator_parts.h"
#include "state.h"
#include "state_dir.h"
#include "support/description.h"

#ifndef ARDUN_SIM_DEVICE
#error "ARDUN_SIM_DEVICE names the default device description"
#endif

namespace ardunctl::simulator {

namespace {

// The failure said last, kept for the result of the sim command that met it.
std::string &said_last() {
    static std::string line;
    return line;
}

void say_failure(const std::string &what) {
    std::fprintf(stderr, "ardunctl: simulator: %s\n", what.c_str());
    said_last() = what;
}

}  // namespace

const std::string &last_failure() { return said_last(); }

// The named description's text, read once: what is laid out and what the
// state keeps are the same bytes.
bool read_description(const std::string &file, std::string &text) {
    std::string error;
    if (support::read_description(file, text, error)) return true;
    say_failure(error);
    return false;
}

void print_notes(std::FILE *out, const std::vector<std::string> &notes) {
    for (const std::string &n : notes) std::fprintf(out, "ardunctl: simulator: %s\n", n.c_str());
}

bool lay_out(const State &state, const std::string &source, const std::string &text, std::vector<std::string> &notes) {
    std::string error;
    if (sim::lay_out(state, source, text, notes, error)) return true;
    say_failure(error);
    return false;
}

// The state directory, checked and open.
bool open_state(const Invocation &invocation, State &state) {
    std::string error;
    if (sim::open_state_dir(invocation.state_dir, true, state, error)) return true;
    say_failure(error);
    return false;
}

// The state directory and its device, laid out on first use.
bool open_device(const Invocation &invocation, State &state, sim::Device &device) {
    if (!open_state(invocation, state)) return false;
    if (!state.laid_out()) {
        std::string text;
        std::vector<std::string> notes;
        if (!read_description(ARDUN_SIM_DEVICE, text) || !lay_out(state, ARDUN_SIM_DEVICE, text, notes)) return false;
        print_notes(stderr, notes);
        std::fprintf(stderr, "ardunctl: simulator: laid out %s in %s\n", ARDUN_SIM_DEVICE, state.shown.c_str());
    }
    std::string text, error;
    if (!read_description(state.description(), text) ||
        !support::parse_description(text, state.shown + "/device.desc", device, error)) {
        if (!error.empty()) say_failure(error);
        return false;
    }
    return true;
}

// The state and device for a call, with nothing a description names left
// to load (notes say what was replaced).
bool open_for_a_call(const Invocation &invocation, State &state, sim::Device &device, std::vector<std::string> &notes) {
    if (!open_device(invocation, state, device)) return false;
    if (sim::confine_extension_library(state, notes)) return true;
    std::string why = "cannot hold ";
    why.append(sim::kExtensionLibraryKey).append(" to the stand-ins: ").append(std::strerror(errno));
    say_failure(why);
    return false;
}

}  // namespace ardunctl::simulator
