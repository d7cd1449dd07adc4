// The simulator's own commands: their readable lines, and under --json one
// object of each command's own fields (what it read, wrote, removed or
// found), a failure with its line and, where a system call failed, errno's
// number and name. Every JSON answer is parsed and compared whole.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "built_tools.h"
#include "kernel_guards.h"
#include "process.h"
#include "sandbox.h"

namespace {

using sandbox::ardunctl;

std::string filled_with_state(std::string text, const std::string &state) {
    for (size_t at = text.find("{state}"); at != std::string::npos; at = text.find("{state}", at + state.size())) {
        text.replace(at, 7, state);
    }
    return text;
}

struct SimCase {
    std::vector<std::string> words;  // after "--sim DIR [--json] sim"
    int status;
    const char *text;    // standard output without --json, with {state}
    const char *object;  // the whole answer with --json, with {state}
    const char *err;     // standard error either way, with {state}
};

const char kCapacity[] = "/sys/class/power_supply/bms/capacity";

// In order, on one state: each case sees what the ones before it did (the
// reset lays the device out afresh, and a link is planted in it then).
const std::vector<SimCase> kSimCases = {
    {{"reset"}, 0, "laid out a fresh device in {state}\n",
     R"({"command":"sim reset","ok":true,"state":"{state}","device":"{state}/device.desc","notes":[]})", ""},
    {{"set", kCapacity, "43"}, 0, "/sys/class/power_supply/bms/capacity: 76 -> 43\n",
     R"({"command":"sim set","ok":true,"state":"{state}","path":"/sys/class/power_supply/bms/capacity",
         "before":"76","after":"43"})",
     ""},
    {{"show", "capacity"}, 0, "changed since the layout ({state}):\n    /sys/class/power_supply/bms/capacity: 76 -> 43\n",
     R"({"command":"sim show","ok":true,"state":"{state}","filter":"capacity",
         "changes":[{"kind":"node","subject":"/sys/class/power_supply/bms/capacity","before":"76","after":"43"}],
         "loops":[]})",
     ""},
    {{"show", "/proc/sys/vm/swappiness"}, 0,
     "changed since the layout ({state}):\n    /proc/sys/vm/swappiness: 60 (unchanged)\n",
     R"({"command":"sim show","ok":true,"state":"{state}","filter":"/proc/sys/vm/swappiness",
         "path":"/proc/sys/vm/swappiness","value":"60","changes":[],"loops":[]})",
     ""},
    {{"remove", "/sys/class/kgsl"}, 0, "removed /sys/class/kgsl and all it held\n",
     R"({"command":"sim remove","ok":true,"state":"{state}","path":"/sys/class/kgsl","directory":true})", ""},
    {{"remove", kCapacity}, 0, "removed /sys/class/power_supply/bms/capacity\n",
     R"({"command":"sim remove","ok":true,"state":"{state}","path":"/sys/class/power_supply/bms/capacity",
         "directory":false})",
     ""},
    // Gone now: the kernel's ENOENT, by number and name.
    {{"set", kCapacity, "1"}, 1, "",
     R"({"command":"sim set","ok":false,"state":"{state}",
         "error":"/sys/class/power_supply/bms/capacity is no node of the simulated device",
         "errno":2,"errno_name":"ENOENT"})",
     "ardunctl: simulator: /sys/class/power_supply/bms/capacity is no node of the simulated device\n"},
    // Refused by the simulator before anything is opened: no errno.
    {{"set", "/sys/../etc/passwd", "owned"}, 1, "",
     R"({"command":"sim set","ok":false,"error":"refusing /sys/../etc/passwd: it has a component \"..\"",
         "errno":null,"errno_name":null})",
     "ardunctl: simulator: refusing /sys/../etc/passwd: it has a component \"..\"\n"},
    // Refused by the kernel's walk, which follows no link.
    {{"remove", "/sys/escape/file"}, 1, "",
     R"({"command":"sim remove","ok":false,"state":"{state}",
         "error":"/sys/escape/file is no node of the simulated device: a component of it is a symbolic link",
         "errno":40,"errno_name":"ELOOP"})",
     "ardunctl: simulator: /sys/escape/file is no node of the simulated device: a component of it is a symbolic "
     "link\n"},
    {{"set", "relative"}, 2, "",
     R"({"command":"sim set","ok":false,"error":"usage: ardunctl --sim [DIR] sim set PATH VALUE",
         "errno":null,"errno_name":null})",
     "ardunctl: usage: ardunctl --sim [DIR] sim set PATH VALUE\n"},
    {{"teardown"}, 0, "no loop device or swap area to tear down\n",
     R"({"command":"sim teardown","ok":true,"state":"{state}","notes":[]})", ""},
};

// Compares each line of got with the same line of wanted as parsed JSON;
// prints the first that differs and exits 1.
const char kCompare[] = R"(
import json, sys
got = open(sys.argv[1]).read().splitlines()
wanted = open(sys.argv[2]).read().splitlines()
if len(got) != len(wanted):
    sys.exit("%d answers for %d cases" % (len(got), len(wanted)))
for g, w in zip(got, wanted):
    if json.loads(g) != json.loads(w):
        sys.exit("got    " + g + "\nwanted " + w)
)";

std::string one_line(std::string object) {
    for (size_t at = object.find('\n'); at != std::string::npos; at = object.find('\n', at)) object.erase(at, 1);
    return object;
}

// The cases run once for their readable lines, then again for JSON: each
// command's lines and its object come from the same result.
TEST(SimCommandsJson, EachCommandAnswersWithItsOwnFields) {
    SANDBOX_SKIP_WITHOUT_SIMULATOR();
    if (::geteuid() != 0) GTEST_SKIP() << "the simulator needs root (mount namespaces)";
    if (sandbox::run_program({"python3", "-c", ""}).status != 0) {
        GTEST_SKIP() << "no python3 to parse the JSON (make deps installs it)";
    }
    static_assert(ELOOP == 40 && ENOENT == 2, "the expected answers name Linux's numbers");
    const std::string state = std::string(ARDUN_BINARY_DIR) + "/test-sim-json";
    const sandbox::LoopsBeneath session_devices(state);
    sandbox::run([&] {
        // Laid out once, so that the reset below starts from the state's own description.
        ASSERT_EQ(ardunctl({"--sim", state, "sim", "reset"}).status, 0);
        sandbox::write_file(sandbox::scratch() + "/file", "untouched\n");
        std::string got, wanted;
        for (const bool json : {false, true}) {
            for (const SimCase &c : kSimCases) {
                std::vector<std::string> argv = {"--sim", state, "sim"};
                if (json) argv.insert(argv.begin() + 2, "--json");
                argv.insert(argv.end(), c.words.begin(), c.words.end());
                SCOPED_TRACE((json ? "--json " : "") + c.words[0] + " " + (c.words.size() > 1 ? c.words[1] : ""));
                const sandbox::Outcome run = ardunctl(argv);
                EXPECT_EQ(run.status, c.status) << run.err;
                EXPECT_EQ(run.err, filled_with_state(c.err, state));
                if (json) {
                    got.append(run.out);
                    wanted.append(one_line(filled_with_state(c.object, state))).append("\n");
                } else {
                    EXPECT_EQ(run.out, filled_with_state(c.text, state));
                }
                // A link planted in the fresh layout, to a directory outside it.
                if (c.words[0] == "reset") sandbox::make_symlink(sandbox::scratch(), state + "/device/sys/escape");
            }
        }
        // A state directory others could change is refused before any command
        // runs; the refusal's line is the answer's error.
        ASSERT_EQ(::chmod(state.c_str(), 0770), 0);
        const sandbox::Outcome refused = ardunctl({"--sim", state, "--json", "sim", "show"});
        ASSERT_EQ(::chmod(state.c_str(), 0700), 0);
        EXPECT_EQ(refused.status, 1);
        got.append(refused.out);
        wanted.append(R"({"command":"sim show","ok":false,"error":"refusing )")
            .append(state)
            .append(R"j(: group or others can write it (mode 0770)","errno":null,"errno_name":null})j")
            .append("\n");
        EXPECT_EQ(sandbox::read_file(sandbox::scratch() + "/file").value_or(""), "untouched\n");
        sandbox::write_file(sandbox::scratch() + "/got.json", got);
        sandbox::write_file(sandbox::scratch() + "/wanted.json", wanted);
        const sandbox::Outcome compared = sandbox::run_program(
            {"python3", "-c", kCompare, sandbox::scratch() + "/got.json", sandbox::scratch() + "/wanted.json"});
        EXPECT_EQ(compared.status, 0) << compared.err;
    }, {.timeout_ms = 60000});
}

}  // namespace
