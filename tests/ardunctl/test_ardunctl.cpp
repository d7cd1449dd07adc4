// ardunctl against a recording stand-in for the library: which function
// each command calls with which arguments, how results become exit
// statuses, and that no argument error ever reaches the library.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ardunctl_tool.h"

namespace {

using ardunctl_test::ardunctl;
using ardunctl_test::joined;
using ardunctl_test::Tool;

// One row per command: its words with valid arguments, the kinds of its
// arguments (N int, L int64, U unsigned, B byte, A address, T text, C
// choice, D descriptor, R range; lower case when optional, * when
// repeated), the calls the fake records, the exit status with every fake
// result at 0, and whether it only reads (runs past the workstation guard).
struct CommandCase {
    std::vector<std::string> words;
    // How many leading words name the command; the rest are arguments. With 2, {"zram", "config",
    // "512", "2"} is the command "zram config" with the arguments 512 and 2, while the autosave
    // rows have a one-word command.
    size_t command_words;
    // The letters stand in the order of the arguments. A '*' takes no argument of its own but lets
    // the letter before it repeat: "Nn*" is one required integer and then any number of further
    // ones.
    std::string kinds;
    // Compared as a whole, so the order of the calls and the absence of others are checked too.
    std::string calls;
    // The fake answers 0 unless told otherwise, so a command whose function reports success with
    // another value has 1 here.
    int status = 0;
    bool reads_only = false;
};

// Several tests walk this table: the calls and statuses, the refused arguments, the workstation
// guard, and the comparison with the help text. A command added to the help therefore needs a row
// here, with valid arguments, its kinds and the right reads_only.
const std::vector<CommandCase> kCommands = {
    {{"zram", "count"}, 2, "", "supported_zram_devices\n", 0, true},
    {{"zram", "config", "512", "2"}, 2, "NN", "zram_try_config_devices 512 2\n"},
    {{"swap", "on", "/dev/block/zram0"}, 2, "T", "zram_swap_activate /dev/block/zram0\n"},
    {{"swap", "off", "/dev/block/zram0"}, 2, "T", "zram_swap_deactivate /dev/block/zram0\n"},
    {{"vm", "swappiness", "100"}, 2, "N", "zram_swap_set_global_swappiness 100\n"},
    {{"vm", "extra", "60"}, 2, "N", "zram_swap_extra_sysctl 60\n"},
    {{"cgroup", "probe"}, 2, "", "cgroup_supported\n", 0, true},
    {{"cgroup", "probe-freezer"}, 2, "", "cgroup_freezer_supported\n", 0, true},
    {{"cgroup", "mount"}, 2, "", "cgroup_try_mount_cgroup\n"},
    {{"cgroup", "mount-freezer"}, 2, "", "cgroup_try_mount_cgroup_freezer\n"},
    {{"cgroup", "config"}, 2, "", "cgroup_basic_config\n", 1},  // succeeds with 1 only
    {{"cgroup", "config-freezer"}, 2, "", "cgroup_basic_freezer_config\n"},
    {{"power", "init"}, 2, "", "init_device_powerstate\n"},
    {{"power", "mode", "low"}, 2, "T", "init_device_powerstate\nplatform_set_cpu_powermode low uid=0\n"},
    {{"power", "apply", "high"}, 2, "T", "init_device_powerstate\nset_cpu_powermode_exp high\n"},
    {{"power", "profile", "game"}, 2, "T", "init_device_powerstate\nplatform_set_cpu_custprofile game model=\n"},
    {{"power", "profile-file", "/data/p"}, 2, "T", "init_device_powerstate\nset_cpu_with_userprofile /data/p\n"},
    {{"power", "param", "max_cpus"}, 2, "T", "init_device_powerstate\nget_cpu_param_path max_cpus\n"},
    {{"power", "bsp"}, 2, "", "init_device_powerstate\nprofile_bsp_support\n"},
    {{"power", "before-hook"}, 2, "", "init_device_powerstate\naction_before_set_profile\n"},
    {{"power", "after-hook"}, 2, "", "init_device_powerstate\naction_after_set_profile\n"},
    {{"autosave", "100", "0", "0", "0", "0", "2", "2"}, 1, "Nn*", "platform_autosave_handle 100 0 0 0 0 2 2\n"},
    {{"autosave-cpu", "5", "1"}, 1, "Nn*", "cpu_autosave_handle 5 1\n"},
    {{"dfps", "off"}, 2, "", "init_device_powerstate\nplatform_set_dfps_mode off feature=0\n"},
    {{"dfps", "low"}, 2, "", "init_device_powerstate\nplatform_set_dfps_mode low feature=0\n"},
    {{"dfps", "normal"}, 2, "", "init_device_powerstate\nplatform_set_dfps_mode normal feature=0\n"},
    {{"dfps", "mode", "Low"}, 2, "T", "init_device_powerstate\nplatform_set_dfps_mode Low feature=0\n"},
    {{"dfps", "init"}, 2, "", "init_device_dfps_state\n", 0, true},
    {{"dfps", "enable"}, 2, "", "init_device_powerstate\nconfigure_dfps_enable 1\n"},
    {{"dfps", "disable"}, 2, "", "init_device_powerstate\nconfigure_dfps_enable 0\n"},
    {{"dfps", "rate", "60"}, 2, "U", "init_device_powerstate\nconfigure_dfps_rate 60\n"},
    {{"lcd", "ui"}, 2, "", "init_device_powerstate\nplatform_set_lcd_mode ui\n"},
    {{"lcd", "still"}, 2, "", "init_device_powerstate\nplatform_set_lcd_mode still\n"},
    {{"lcd", "movie"}, 2, "", "init_device_powerstate\nplatform_set_lcd_mode movie\n"},
    {{"lcd", "mode", "game"}, 2, "T", "init_device_powerstate\nplatform_set_lcd_mode game\n"},
    {{"info", "freqs", "/sys/f"}, 2, "T", "get_available_frequencies /sys/f\n", 0, true},
    {{"info", "governors", "/sys/g"}, 2, "T", "get_available_governors /sys/g\n", 0, true},
    {{"info", "battery"}, 2, "", "get_current_battery_uAh\n", 0, true},
    {{"info", "gpufreq-max"}, 2, "", "set_gpufreq_max\n", 0, true},
    {{"info", "cpufreq-max"}, 2, "", "set_cpufreq_max total=0 battery=0 power=0 memory=0 range=null\n", 0, true},
    {{"log", "kmsg", "6", "hello"}, 2, "NT", "klogging 6 ardunctl hello\n"},
    {{"log", "wsevent", "4", "tag", "msg"}, 2, "NTT", "wsevent_log_buf_write 4 tag msg\n"},
    {{"log", "wsevent-print", "4", "tag", "msg"}, 2, "NTT", "wsevent_log_buf_print 4 tag msg\n"},
    {{"devices", "init"}, 2, "c", "wsevent_device_init\nmemsw_state_device_init\n"},
    {{"devices", "init", "memsw"}, 2, "c", "memsw_state_device_init\n"},
    {{"devices", "open", "rdonly"}, 2, "c", "wsevent_device_open 0\n"},
    {{"memsw", "arm", "100", "200"}, 2, "LL", "memsw_state_event_init 100 200\n"},
    {{"memsw", "get"}, 2, "", "memsw_state_get_threshold\n", 0, true},
    {{"memsw", "set", "1", "2"}, 2, "LL", "memsw_state_set_threshold 1 2\n"},
    {{"memsw", "change", "-1", "7"}, 2, "DL", "memsw_state_update_threshold 7 fd=closed\n"},
    {{"memsw", "poll", "-1"}, 2, "D", "poll_memsw_state_event fd=closed\n"},
    {{"memsw", "update", "1", "2", "3"}, 2, "LLL",
     "memsw_state_event_init 1 2\nmemsw_state_update_threshold 3 fd=armed\n"},
    {{"memsw", "watch", "1", "2", "2"}, 2, "LLn",
     "memsw_state_event_init 1 2\npoll_memsw_state_event fd=armed\npoll_memsw_state_event fd=armed\n"},

    // One command per export, with nothing called before it.
    {{"call", "klogging", "6", "tag", "hello"}, 2, "NTT", "klogging 6 tag hello\n"},
    {{"call", "wsevent_device_init"}, 2, "", "wsevent_device_init\n"},
    {{"call", "wsevent_device_open", "2"}, 2, "N", "wsevent_device_open 2\n"},
    {{"call", "memsw_state_device_init"}, 2, "", "memsw_state_device_init\n"},
    {{"call", "wsevent_log_buf_write", "4", "t", "m"}, 2, "NTT", "wsevent_log_buf_write 4 t m\n"},
    {{"call", "wsevent_log_buf_print", "4", "t", "m"}, 2, "NTT", "wsevent_log_buf_print 4 t m\n"},
    {{"call", "memsw_state_event_init", "1", "2"}, 2, "LL", "memsw_state_event_init 1 2\n"},
    {{"call", "memsw_state_get_threshold"}, 2, "", "memsw_state_get_threshold\n", 0, true},
    {{"call", "memsw_state_set_threshold", "1", "2"}, 2, "LL", "memsw_state_set_threshold 1 2\n"},
    {{"call", "memsw_state_update_threshold", "-1", "3"}, 2, "DL", "memsw_state_update_threshold 3 fd=closed\n"},
    {{"call", "poll_memsw_state_event", "-1"}, 2, "D", "poll_memsw_state_event fd=closed\n"},
    {{"call", "supported_zram_devices"}, 2, "", "supported_zram_devices\n", 0, true},
    {{"call", "zram_try_config_devices", "512", "2"}, 2, "NN", "zram_try_config_devices 512 2\n"},
    {{"call", "zram_swap_activate", "/dev/x"}, 2, "T", "zram_swap_activate /dev/x\n"},
    {{"call", "zram_swap_deactivate", "/dev/x"}, 2, "T", "zram_swap_deactivate /dev/x\n"},
    {{"call", "zram_swap_set_global_swappiness", "100"}, 2, "N", "zram_swap_set_global_swappiness 100\n"},
    {{"call", "zram_swap_extra_sysctl", "60"}, 2, "N", "zram_swap_extra_sysctl 60\n"},
    {{"call", "cgroup_supported"}, 2, "", "cgroup_supported\n", 0, true},
    {{"call", "cgroup_freezer_supported"}, 2, "", "cgroup_freezer_supported\n", 0, true},
    {{"call", "cgroup_try_mount_cgroup"}, 2, "", "cgroup_try_mount_cgroup\n"},
    {{"call", "cgroup_try_mount_cgroup_freezer"}, 2, "", "cgroup_try_mount_cgroup_freezer\n"},
    {{"call", "cgroup_basic_freezer_config"}, 2, "", "cgroup_basic_freezer_config\n"},
    {{"call", "cgroup_basic_config"}, 2, "", "cgroup_basic_config\n", 1},
    {{"call", "init_device_powerstate"}, 2, "", "init_device_powerstate\n"},
    {{"call", "platform_set_cpu_powermode", "low"}, 2, "T", "platform_set_cpu_powermode low uid=0\n"},
    {{"call", "set_cpu_powermode_exp", "high"}, 2, "T", "set_cpu_powermode_exp high\n"},
    {{"call", "profile_bsp_support"}, 2, "", "profile_bsp_support\n"},
    {{"call", "action_before_set_profile"}, 2, "", "action_before_set_profile\n"},
    {{"call", "action_after_set_profile"}, 2, "", "action_after_set_profile\n"},
    {{"call", "platform_set_cpu_custprofile", "game"}, 2, "T", "platform_set_cpu_custprofile game model=\n"},
    {{"call", "set_cpu_with_userprofile", "/data/p"}, 2, "T", "set_cpu_with_userprofile /data/p\n"},
    {{"call", "get_cpu_param_path", "max_cpus"}, 2, "T", "get_cpu_param_path max_cpus\n"},
    {{"call", "platform_autosave_handle", "100", "0", "2"}, 2, "Nn*", "platform_autosave_handle 100 0 2\n"},
    {{"call", "cpu_autosave_handle", "5", "1"}, 2, "Nn*", "cpu_autosave_handle 5 1\n"},
    {{"call", "init_device_dfps_state"}, 2, "", "init_device_dfps_state\n", 0, true},
    {{"call", "configure_dfps_enable", "1"}, 2, "C", "configure_dfps_enable 1\n"},
    {{"call", "configure_dfps_rate", "60"}, 2, "U", "configure_dfps_rate 60\n"},
    {{"call", "platform_set_dfps_mode", "low"}, 2, "T", "platform_set_dfps_mode low feature=0\n"},
    {{"call", "platform_set_lcd_mode", "ui"}, 2, "T", "platform_set_lcd_mode ui\n"},
    {{"call", "get_available_frequencies", "/f"}, 2, "T", "get_available_frequencies /f\n", 0, true},
    {{"call", "get_available_governors", "/g"}, 2, "T", "get_available_governors /g\n", 0, true},
    {{"call", "set_gpufreq_max"}, 2, "", "set_gpufreq_max\n", 0, true},
    {{"call", "set_cpufreq_max"}, 2, "", "set_cpufreq_max total=0 battery=0 power=0 memory=0 range=null\n", 0,
     true},
    {{"call", "get_current_battery_uAh"}, 2, "", "get_current_battery_uAh\n", 0, true},

    // The host's data objects: set in the process, nothing called.
    {{"data", "gModel", "QX"}, 2, "T", "", 0, true},
    {{"data", "gTotalMemoryKB", "4096"}, 2, "L", "", 0, true},
    {{"data", "gARPowerParams", "4096"}, 2, "A", "", 0, true},
    {{"data", "gARMemoryParams", "8192"}, 2, "A", "", 0, true},
    {{"data", "has_accuracy_battery_counter", "1"}, 2, "B", "", 0, true},
    {{"data", "s_dfps_info", "48-60"}, 2, "R", "", 0, true},
    {{"data", "s_dfps_feature", "1"}, 2, "B", "", 0, true},
};

// The words with one argument replaced.
std::vector<std::string> with(std::vector<std::string> words, size_t index, const std::string &word) {
    // The list was passed by value, so the change stays in this copy and the table row is left as
    // it is.
    words[index] = word;
    return words;
}

// Argument lists that must be refused for a case, each with a reason.
std::vector<std::pair<std::vector<std::string>, std::string>> bad_arguments(const CommandCase &c) {
    // Builds the lists from the row's valid words, changing one thing at a time, so that a refusal
    // can be put down to that change. The reason beside each list appears in the test's failure
    // message.
    std::vector<std::pair<std::vector<std::string>, std::string>> bad;
    const std::vector<std::string> command(c.words.begin(), c.words.begin() + static_cast<long>(c.command_words));
    size_t required = 0;
    // Capital letters are the required arguments; lower-case letters and '*' add nothing. "LLn"
    // gives 2 and "Nn*" gives 1.
    for (char k : c.kinds) required += (k >= 'A' && k <= 'Z') ? 1 : 0;
    if (required > 0) {
        std::vector<std::string> few = command;
        // Stops one short of the required number: "NTT" needs three arguments, so two are copied
        // from the row. With a single required argument the command stands alone.
        for (size_t i = 0; i + 1 < required; ++i) few.push_back(c.words[c.command_words + i]);
        bad.emplace_back(few, "too few arguments");
    }
    std::vector<std::string> more = c.words;
    // Starts at the first kind for which the row has no argument, so that "extra" lands behind the
    // last allowed place. For "devices init" with the kind "c" that adds one "1"; for a "memsw
    // watch" row with all three arguments it adds none.
    for (size_t i = c.words.size() - c.command_words; i < c.kinds.size(); ++i) {
        if (c.kinds[i] != '*') more.push_back("1");  // fill the optional ones
    }
    // After a repeated integer there is no last place, so there "extra" must be refused as a word
    // that is no number.
    more.push_back("extra");
    bad.emplace_back(more, "an unexpected argument");
    size_t position = 0;
    for (char k : c.kinds) {
        // Skipped before position moves on, since '*' stands for no word; otherwise the index
        // would run ahead of the arguments.
        if (k == '*') continue;
        const size_t index = c.command_words + position++;
        // An optional argument the row leaves out has no word to replace, and nothing after it can
        // have one either, so this ends the loop over the kinds.
        if (index >= c.words.size()) break;
        switch (k) {
            case 'N': case 'n':
                bad.emplace_back(with(c.words, index, "x"), "not a number");
                bad.emplace_back(with(c.words, index, "1.5"), "not an integer");
                // One more than the largest signed 32-bit value, 2147483647, so a parser that
                // wraps or cuts the number would let it through.
                bad.emplace_back(with(c.words, index, "2147483648"), "beyond 32 bits");
                bad.emplace_back(with(c.words, index, ""), "empty");
                break;
            case 'L':
                // This is 2 to the power of 63, one more than the largest signed 64-bit value.
                bad.emplace_back(with(c.words, index, "9223372036854775808"), "beyond 64 bits");
                // Starts with a valid number, so it is caught only if the parser insists on
                // reading the whole word.
                bad.emplace_back(with(c.words, index, "12k"), "a unit");
                break;
            case 'U':
                bad.emplace_back(with(c.words, index, "-1"), "negative");
                // This is 2 to the power of 32, which would become 0 if it were cut to 32 bits.
                bad.emplace_back(with(c.words, index, "4294967296"), "beyond 32 bits");
                break;
            case 'c': case 'C':
                bad.emplace_back(with(c.words, index, "bogus"), "not one of the choices");
                break;
            case 'B':
                // One more than a byte holds; cut to a byte it would be 0.
                bad.emplace_back(with(c.words, index, "256"), "beyond a byte");
                bad.emplace_back(with(c.words, index, "-1"), "negative");
                break;
            case 'A':
                bad.emplace_back(with(c.words, index, "-1"), "negative");
                bad.emplace_back(with(c.words, index, "0x10"), "not decimal");
                break;
            case 'D':
                bad.emplace_back(with(c.words, index, "x"), "neither @LINE nor a number");
                bad.emplace_back(with(c.words, index, "@0"), "no line 0");
                // An @LINE descriptor refers to the result of an earlier line, and a command given
                // alone has no such line.
                bad.emplace_back(with(c.words, index, "@1"), "a single command has no earlier line");
                break;
            case 'R':
                bad.emplace_back(with(c.words, index, "48"), "no MAX");
                bad.emplace_back(with(c.words, index, "48-x"), "not a number");
                // The leading minus makes this a range with a negative minimum, which must not be
                // split at the first '-' into an empty minimum and a maximum.
                bad.emplace_back(with(c.words, index, "-1-60"), "negative");
                break;
            // Text arguments (T) come here: any word is valid for them, so there is no bad value
            // to try.
            default: break;
        }
    }
    return bad;
}

TEST(Ardunctl, EachCommandCallsItsFunction) {
    sandbox::run([] {
        for (const CommandCase &c : kCommands) {
            // Each row starts the tool anew, and the helper removes the old log first, so the
            // calls compared are those of this row. The longer time limit of this test allows for
            // one process per row.
            const Tool tool = ardunctl(c.words);
            EXPECT_EQ(tool.calls, c.calls) << joined(c.words);
            EXPECT_EQ(tool.outcome.status, c.status) << joined(c.words) << "\n" << tool.outcome.err;
        }
    }, {.timeout_ms = 60000});
}

// Status 2 is the answer to wrong usage, while 1 means that a call failed. The helper passes
// --this-machine here, so the workstation guard, which also ends with 2, cannot be what causes it.
TEST(Ardunctl, ArgumentErrorsExitTwoAndCallNothing) {
    sandbox::run([] {
        for (const CommandCase &c : kCommands) {
            for (const auto &[words, why] : bad_arguments(c)) {
                const Tool tool = ardunctl(words);
                EXPECT_EQ(tool.outcome.status, 2) << joined(words) << ": " << why;
                // An absent log reads as empty text, so this holds when the library was not called
                // at all.
                EXPECT_EQ(tool.calls, "") << joined(words) << ": " << why;
                EXPECT_NE(tool.outcome.err.find("ardunctl: "), std::string::npos) << joined(words);
            }
        }
    }, {.timeout_ms = 120000});
}

TEST(Ardunctl, UnknownCommandsAndBadOptionsExitTwo) {
    // Mistakes outside the argument kinds: missing or unknown commands, options with bad or
    // missing values, shortened options, and script without a file. The model of 92 characters is
    // one too long, because gModel has 92 bytes with the terminator, and it is tried both as an
    // option and as a data command.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"nosuch"},
        {"zram"},
        {"zram", "nosuch"},
        {"sim"},  // the group exists, but not as a library command
        {"--dfps-feature", "x", "dfps", "low"},
        {"--dfps-feature", "256", "dfps", "low"},
        {"--as-user", "0", "vm", "swappiness", "1"},
        {"--as-user", "me", "vm", "swappiness", "1"},
        {"--model", std::string(92, 'm'), "power", "profile", "x"},
        {"--bogus", "zram", "count"},
        {"--lib"},
        {"--js", "zram", "count"},  // options are whole words, never prefixes
        {"--json=1", "zram", "count"},
        {"-hh"},
        {"-", "zram", "count"},
        {"--as-user", " 1000", "vm", "swappiness", "1"},
        {"data", "gModel", std::string(92, 'm')},
        {"script"},
        {"script", "--keep-going"},
        {"script", "--bogus", "x"},
    };
    sandbox::run([&] {
        for (const auto &words : cases) {
            const Tool tool = ardunctl(words);
            EXPECT_EQ(tool.outcome.status, 2) << joined(words) << "\n" << tool.outcome.err;
            EXPECT_EQ(tool.calls, "") << joined(words);
        }
    });
}

// Results the library returns, and the exit status and output they give.
struct ResultCase {
    std::vector<std::string> words;
    // The test puts "ARDUNCTL_FAKE_" in front of each entry. Most entries name a function, but
    // "RANGE=1" becomes ARDUNCTL_FAKE_RANGE, which makes the fake's init_device_powerstate publish
    // a range.
    std::vector<std::string> results;  // ARDUNCTL_FAKE_<function>=N entries
    int status;
    // Searched for anywhere in standard output, so a short piece such as "= -1" leaves the rest of
    // the line open.
    std::string shown;  // a piece of the readable output
};

// The rows show that success depends on the function and not on a result of 0. A device count of 3
// and a log write result of 6 are successes, cgroup_basic_config succeeds with 1, and a 1 for
// get_cpu_param_path makes the fake return null, which fails. The lists are shown with their end
// mark, so three frequencies print as [300 600 900 0].
const std::vector<ResultCase> kResults = {
    {{"zram", "config", "512", "2"}, {"zram_try_config_devices=-1"}, 1, "zram_try_config_devices(512, 2) = -1"},
    {{"zram", "count"}, {"supported_zram_devices=3"}, 0, "supported_zram_devices() = 3"},
    {{"zram", "count"}, {"supported_zram_devices=0"}, 0, "supported_zram_devices() = 0"},
    {{"cgroup", "config"}, {"cgroup_basic_config=1"}, 0, "cgroup_basic_config() = 1"},
    {{"cgroup", "config"}, {"cgroup_basic_config=-1"}, 1, "cgroup_basic_config() = -1"},
    {{"cgroup", "probe"}, {"cgroup_supported=0"}, 0, "cgroup_supported() = 0"},
    {{"cgroup", "mount"}, {"cgroup_try_mount_cgroup=-1"}, 1, "= -1"},
    {{"memsw", "watch", "1", "2"}, {"poll_memsw_state_event=0"}, 0, "= 0  no event"},
    {{"memsw", "watch", "1", "2"}, {"poll_memsw_state_event=1"}, 0, "event: \"abababab"},
    {{"memsw", "watch", "1", "2", "3"}, {"poll_memsw_state_event=-1"}, 1, "= -1  failure"},
    {{"memsw", "arm", "1", "2"}, {"memsw_state_event_init=-1"}, 1, "memsw_state_event_init(&mem=1, &swap=2) = -1"},
    {{"memsw", "get"}, {}, 0, "mem_threshold: 11"},
    {{"memsw", "get"}, {"memsw_state_get_threshold=-22"}, 1, "= -22"},
    {{"log", "wsevent", "7", "t", "m"}, {"wsevent_log_buf_write=6"}, 0, "= 6"},
    {{"log", "wsevent", "7", "t", "m"}, {"wsevent_log_buf_write=-1"}, 1, "= -1"},
    {{"info", "freqs", "/f"}, {"get_available_frequencies=3"}, 0, "values: [300 600 900 0]"},
    {{"info", "freqs", "/f"}, {"get_available_frequencies=-1"}, 1, "= -1"},
    {{"info", "governors", "/g"}, {"get_available_governors=2"}, 0,
     "names: [\"interactive\" \"performance\" null]"},
    {{"info", "battery"}, {"get_current_battery_uAh=0"}, 0, "get_current_battery_uAh() = 0"},
    {{"power", "param", "nosuch"}, {"get_cpu_param_path=1"}, 1, "get_cpu_param_path(\"nosuch\") = null"},
    {{"power", "param", "max_cpus"}, {}, 0, "= \"/sys/fake/node\""},
    {{"power", "mode", "turbo"}, {"platform_set_cpu_powermode=-1"}, 1, "platform_set_cpu_powermode(\"turbo\") = -1"},
    {{"power", "init"}, {"RANGE=1"}, 0, "s_dfps_info: [48 60]"},
    {{"power", "init"}, {}, 0, "s_dfps_info: null"},
    {{"dfps", "init"}, {}, 0, "range: [30 90]"},
    {{"devices", "init"}, {"memsw_state_device_init=-2"}, 1, "memsw_state_device_init() = -2"},
    {{"devices", "open"}, {"wsevent_device_open=-1"}, 1, "wsevent_device_open(O_WRONLY) = -1"},
};

TEST(Ardunctl, ResultsGiveTheExitStatus) {
    sandbox::run([] {
        for (const ResultCase &c : kResults) {
            std::vector<std::string> env;
            // Turns "supported_zram_devices=3" into "ARDUNCTL_FAKE_supported_zram_devices=3", the
            // variable that the fake's result_of looks up.
            for (const auto &r : c.results) env.push_back("ARDUNCTL_FAKE_" + r);
            const Tool tool = ardunctl(c.words, env);
            EXPECT_EQ(tool.outcome.status, c.status) << joined(c.words) << "\n" << tool.outcome.err;
            EXPECT_NE(tool.outcome.out.find(c.shown), std::string::npos) << joined(c.words) << "\n" << tool.outcome.out;
            // A failure must also be explained on standard error, apart from the result shown on
            // standard output. Successful rows make no demand on standard error.
            if (c.status == 1) {
                EXPECT_NE(tool.outcome.err.find("ardunctl: "), std::string::npos) << joined(c.words);
            }
        }
    }, {.timeout_ms = 60000});
}

// A failed start-up call fails the command, which then calls nothing more:
// its function would work on state that was never loaded.
TEST(Ardunctl, FailedStartUpFailsTheCommandBeforeItsCall) {
    // One command each from the power, dfps and lcd groups, which share init_device_powerstate as
    // their start-up call. The first two words of each are its name, from which the expected
    // message below is put together.
    const std::vector<std::vector<std::string>> cases = {
        {"power", "mode", "low"},
        {"dfps", "low"},
        {"lcd", "mode", "game"},
    };
    sandbox::run([&] {
        for (const auto &words : cases) {
            const Tool tool = ardunctl(words, {"ARDUNCTL_FAKE_init_device_powerstate=-1"});
            EXPECT_EQ(tool.outcome.status, 1) << joined(words);
            // The log holds the start-up call alone, so the command's own function was not
            // reached.
            EXPECT_EQ(tool.calls, "init_device_powerstate\n") << joined(words);
            EXPECT_EQ(tool.outcome.out, "init_device_powerstate() = -1\n") << joined(words);
            EXPECT_EQ(tool.outcome.err,
                      "ardunctl: " + words[0] + " " + words[1] + ": init_device_powerstate returned -1\n");
        }
        // The same failure as JSON: calls has one entry and values is empty. The errno is 0 with a
        // null name because the fake leaves errno alone unless ARDUNCTL_FAKE_ERRNO is set.
        const Tool json = ardunctl({"--json", "power", "mode", "low"}, {"ARDUNCTL_FAKE_init_device_powerstate=-1"});
        EXPECT_EQ(json.outcome.status, 1);
        EXPECT_EQ(json.outcome.out,
                  "{\"command\":\"power mode\",\"ok\":false,\"calls\":[{\"function\":\"init_device_powerstate\","
                  "\"args\":[],\"result\":-1,\"ok\":false,\"errno\":0,\"errno_name\":null}],\"values\":{}}\n");
        EXPECT_EQ(json.calls, "init_device_powerstate\n");
    });
}

// The fake writes the host data it sees into its records, as model=, feature= and uid=. That shows
// both that an option arrived and that it was in place by the time of the call.
TEST(Ardunctl, OptionsFillTheHostDataBeforeTheCall) {
    sandbox::run([] {
        EXPECT_EQ(ardunctl({"--model", "QX PANEL 7S", "power", "profile", "x"}).calls,
                  "init_device_powerstate\nplatform_set_cpu_custprofile x model=QX PANEL 7S\n");
        EXPECT_EQ(ardunctl({"--dfps-feature", "1", "dfps", "low"}).calls,
                  "init_device_powerstate\nplatform_set_dfps_mode low feature=1\n");
        // Uses the --option=value form, where the cases above give the value as a separate word.
        // Without the option the table expects uid=0, so 1000 proves the change of user.
        EXPECT_EQ(ardunctl({"--as-user=1000", "power", "mode", "high"}).calls,
                  "init_device_powerstate\nplatform_set_cpu_powermode high uid=1000\n");
        // Arguments may look like options once the command has begun.
        EXPECT_EQ(ardunctl({"log", "kmsg", "3", "--help-me"}).calls, "klogging 3 ardunctl --help-me\n");
        // A negative number must be taken as the argument and not as an option. Its range is not
        // the tool's concern: -1 is handed on to the library.
        EXPECT_EQ(ardunctl({"vm", "swappiness", "-1"}).calls, "zram_swap_set_global_swappiness -1\n");
    });
}

TEST(Ardunctl, JsonReportsCallsAndValues) {
    sandbox::run([] {
        const Tool tool = ardunctl({"--json", "memsw", "get"});
        EXPECT_EQ(tool.outcome.status, 0);
        // The whole text is compared, so the order of the keys and the final newline count as
        // well. Output parameters appear by name, as "&mem", with what they received under values:
        // the fake's fixed 11 and 22. A successful call has no errno fields.
        EXPECT_EQ(tool.outcome.out,
                  "{\"command\":\"memsw get\",\"ok\":true,\"calls\":[{\"function\":\"memsw_state_get_threshold\","
                  "\"args\":[\"&mem\",\"&swap\"],\"result\":0,\"ok\":true}],"
                  "\"values\":{\"mem_threshold\":11,\"swap_threshold\":22}}\n");
        // The fake answers 0 here, and cgroup_basic_config succeeds with 1 alone, so the JSON must
        // report a failure although no result was negative.
        const Tool failed = ardunctl({"--json", "cgroup", "config"});
        EXPECT_EQ(failed.outcome.status, 1);
        EXPECT_NE(failed.outcome.out.find("\"ok\":false"), std::string::npos) << failed.outcome.out;
    });
}

TEST(Ardunctl, MissingFunctionOrLibraryIsAFailureBeforeAnyCall) {
    sandbox::run([] {
        // The fake library has memsw_state_event_init in either build, so an empty log shows that
        // the tool looks up all the functions a command needs before it makes the first call.
        // Otherwise the thresholds would be armed with nothing to poll them.
        const Tool watch = ardunctl({"memsw", "watch", "1", "2"}, {}, ARDUNCTL_FAKE_PARTIAL);
        EXPECT_EQ(watch.outcome.status, 1);
        EXPECT_EQ(watch.calls, "");  // not even the arming call
        EXPECT_NE(watch.outcome.err.find("does not export poll_memsw_state_event"), std::string::npos)
            << watch.outcome.err;
        // Here the start-up function is present and the command's own is missing. The start-up
        // call must not be made either.
        const Tool mode = ardunctl({"power", "mode", "low"}, {}, ARDUNCTL_FAKE_PARTIAL);
        EXPECT_EQ(mode.outcome.status, 1);
        EXPECT_EQ(mode.calls, "");
        // A function that is missing affects the commands that use it and no others.
        const Tool other = ardunctl({"zram", "count"}, {}, ARDUNCTL_FAKE_PARTIAL);
        EXPECT_EQ(other.outcome.status, 0);
        // Nothing creates this file in the scratch directory, so loading fails before any function
        // can be looked up.
        const Tool none = ardunctl({"zram", "count"}, {}, sandbox::scratch() + "/nosuch.so");
        EXPECT_EQ(none.outcome.status, 1);
        EXPECT_NE(none.outcome.err.find("cannot load"), std::string::npos) << none.outcome.err;
    });
}

// Away from a phone (no /system/build.prop, as in the sandbox) a command
// that changes the machine needs --this-machine; one that only reads does
// not. Every command of the table is tried.
TEST(Ardunctl, GuardKeepsChangesOffAWorkstation) {
    sandbox::run([&] {
        // With that file present the tool would take the machine for a phone and the guard would
        // not apply, so the checks below would mean nothing.
        ASSERT_FALSE(sandbox::exists("/system/build.prop")) << "this machine looks like an Android device";
        for (const CommandCase &c : kCommands) {
            // The last argument leaves out --this-machine, which the helper otherwise adds.
            const Tool guarded = ardunctl(c.words, {}, ARDUNCTL_FAKE, false);
            // Commands that only read must behave just as they do with the option, so the same
            // calls and status from the table are expected.
            if (c.reads_only) {
                EXPECT_EQ(guarded.calls, c.calls) << joined(c.words);
                EXPECT_EQ(guarded.outcome.status, c.status) << joined(c.words) << "\n" << guarded.outcome.err;
                continue;
            }
            EXPECT_EQ(guarded.outcome.status, 2) << joined(c.words);
            EXPECT_EQ(guarded.calls, "") << joined(c.words);
            // The message names the command without its arguments: the row for "zram config 512 2"
            // is reported as 'zram config'.
            const std::string name = joined({c.words.begin(), c.words.begin() + static_cast<long>(c.command_words)});
            EXPECT_EQ(guarded.outcome.err,
                      "ardunctl: '" + name +
                          "' would change this machine, which is not an Android device (no /system/build.prop)\n"
                          "ardunctl: run it on the simulated phone with --sim, or on this machine with "
                          "--this-machine\n")
                << joined(c.words);
        }
        // Doctor and capture read only: they run anywhere, and call nothing.
        const Tool doctor = ardunctl({"doctor"}, {}, ARDUNCTL_FAKE, false);
        // Doctor may end with 0 or 1, depending on what it finds on the machine; 2 would mean that
        // the guard had refused it.
        EXPECT_NE(doctor.outcome.status, 2) << doctor.outcome.err;
        EXPECT_EQ(doctor.calls, "");
        const std::string file = sandbox::scratch() + "/captured.device";
        const Tool capture = ardunctl({"capture", file}, {}, ARDUNCTL_FAKE, false);
        EXPECT_EQ(capture.outcome.status, 0) << capture.outcome.err;
        EXPECT_EQ(capture.calls, "");
        // The capture must have left its file behind, so a status of 0 without any output would
        // not pass.
        EXPECT_TRUE(sandbox::exists(file));
    }, {.timeout_ms = 60000});
}

// Doctor's judgement of each kind of entry, over fixture trees: a wrong
// type, a node it may not write, a "one of" group that one member
// satisfies and one that none does, a directory the library creates.
TEST(Ardunctl, DoctorJudgesEachEntryByItsKind) {
    sandbox::run([] {
        // The steps below build one state for each kind of verdict. /data/system exists while tqd
        // inside it does not, which is the case of a directory the library creates itself and
        // which therefore counts as fine.
        sandbox::use_data_root();
        sandbox::make_dirs("/data/system", 0775);
        sandbox::mount_tmpfs("/sys/class");
        // A directory is put where doctor expects a file, for the wrong type verdict.
        sandbox::make_dirs("/sys/class/graphics/fb0/msm_fb_panel_info");
        sandbox::write_file("/sys/class/kgsl/kgsl-3d0/max_gpuclk", "510000000\n");
        // Has to follow the write above, which could not create the file in a tree that is already
        // read-only. The file stays readable, so doctor can still report its value.
        sandbox::make_read_only("/sys/class/kgsl");
        sandbox::mount_tmpfs("/dev");
        // One of the two places for the wsevents device is filled and /dev has nothing else, so
        // the wsevents group is satisfied while the memsw_state group has no member. Major 1,
        // minor 3 is the number of /dev/null on Linux.
        sandbox::make_char_device("/dev/pradix_wsevents", 1, 3, 0660);
        const Tool json = ardunctl({"--json", "doctor"}, {}, ARDUNCTL_FAKE, false);
        EXPECT_EQ(json.outcome.status, 1) << json.outcome.err;
        EXPECT_EQ(json.calls, "");
        // "ok" speaks of the entry itself and "failing" of its effect on the verdict. The missing
        // /dev/pradix/wsevents is not ok, yet not failing, because the other member of its group
        // is there.
        const std::vector<std::string> pieces = {
            "\"path\":\"/sys/class/graphics/fb0/msm_fb_panel_info\",\"ok\":false,\"failing\":true,\"kind\":\"required\"",
            "\"found\":\"wrong type (a directory)\"",
            "\"path\":\"/sys/class/kgsl/kgsl-3d0/max_gpuclk\",\"ok\":false,\"failing\":true,\"kind\":\"required\"",
            "\"found\":\"not writable\",\"consequence\":\"platform_set_cpu_powermode, set_cpu_powermode_exp and the "
            "profiles of platform_set_cpu_custprofile and set_cpu_with_userprofile do not set the GPU clock cap (the "
            "mode still counts as applied)\",\"value\":\"510000000\"",
            "\"path\":\"/dev/pradix_wsevents\",\"ok\":true,\"failing\":false,\"kind\":\"one of\","
            "\"group\":\"wsevents device\"",
            "\"path\":\"/dev/pradix/wsevents\",\"ok\":false,\"failing\":false,\"kind\":\"one of\","
            "\"group\":\"wsevents device\"",
            "\"path\":\"/data/system/tqd/\",\"ok\":true,\"failing\":false,\"kind\":\"created\"",
            "\"found\":\"absent; the library creates it\"",
        };
        for (const std::string &piece : pieces) {
            EXPECT_NE(json.outcome.out.find(piece), std::string::npos) << piece << "\n" << json.outcome.out;
        }
        const Tool text = ardunctl({"doctor"}, {}, ARDUNCTL_FAKE, false);
        // The same judgements as readable text. "--" marks a missing member of a group that
        // another member satisfies, and "FAIL" an entry that counts against the machine. For a
        // group without any member, the lines after the entry name the functions affected and what
        // follows from it.
        const std::vector<std::string> lines = {
            "\n  ok    /dev/pradix_wsevents: present, \"0:0 0660\"  (wsevents device (flat), one of wsevents device; ",
            "\n  --    /dev/pradix/wsevents: missing  (wsevents device (nested), one of wsevents device; ",
            "\n  FAIL  /dev/pradix/memsw_state: missing  (memsw_state device (nested), one of memsw_state device; ",
            "\n        memsw_state device: memsw_state_device_init and memsw_state_event_init, "
            "memsw_state_get_threshold, memsw_state_set_threshold, memsw_state_update_threshold take none (no member "
            "is there)\n        memsw_state_device_init answers -2 or -1; memsw_state_event_init, "
            "memsw_state_get_threshold, memsw_state_set_threshold and memsw_state_update_threshold fail: "
            "memory-pressure thresholds cannot be armed\n",
            "\n  FAIL  /sys/class/kgsl/kgsl-3d0/max_gpuclk: not writable, \"510000000\"  (GPU clock cap; ",
            "\n        platform_set_cpu_powermode, set_cpu_powermode_exp and the profiles of platform_set_cpu_custprofile "
            "and set_cpu_with_userprofile do not set the GPU clock cap (the mode still counts as applied) "
            "(/sys/class/kgsl/kgsl-3d0/max_gpuclk not writable)\n",
        };
        for (const std::string &line : lines) {
            EXPECT_NE(text.outcome.out.find(line), std::string::npos) << line << "\n" << text.outcome.out;
        }
    }, {.timeout_ms = 60000});
}

// Help is asked for once for the whole tool and once for a group. The group's help must show its
// own functions and leave out those of the others, and the library must not be called for it.
TEST(Ardunctl, HelpExitsZero) {
    sandbox::run([] {
        const Tool all = ardunctl({"--help"});
        EXPECT_EQ(all.outcome.status, 0);
        EXPECT_NE(all.outcome.out.find("ardunctl memsw watch MEM SWAP [POLLS]"), std::string::npos);
        const Tool group = ardunctl({"cgroup", "--help"});
        EXPECT_EQ(group.outcome.status, 0);
        EXPECT_NE(group.outcome.out.find("cgroup_basic_config"), std::string::npos);
        EXPECT_EQ(group.outcome.out.find("zram_try_config_devices"), std::string::npos);
        EXPECT_EQ(group.calls, "");
    });
}

// The commands ardunctl lists in its help: name, and the function (or data
// object) each names.
std::map<std::string, std::string> listed_commands() {
    // Reads the commands from the tool's own help text, so the comparison below follows what users
    // are shown. It has to run inside the sandbox, as it starts the tool.
    const Tool help = ardunctl({"--help"});
    std::map<std::string, std::string> listed;
    std::istringstream in(help.outcome.out);
    // Group 1 is the first word, group 2 an optional second word with its leading space, and group
    // 3 the name in the brackets that end the line. The second word must begin with a lower-case
    // letter, so a placeholder such as MEM is not taken for part of the command.
    const std::regex line(R"(^  ardunctl (\S+)( [a-z][A-Za-z0-9_-]*)?\b.*\(([A-Za-z_][A-Za-z0-9_]*)\)$)");
    std::string text;
    std::smatch m;
    while (std::getline(in, text)) {
        // Group 2 brings its own space, so "memsw" and " watch" make "memsw watch", the same key
        // that joined() gives for a table row. Help lines of another form are passed over.
        if (std::regex_match(text, m, line)) listed[m[1].str() + m[2].str()] = m[3].str();
    }
    return listed;
}

// The exported names of the library's version script.
std::set<std::string> exported_names() {
    std::ifstream map(std::string(ARDUN_SOURCE_DIR) + "/src/libardun_drv.map");
    std::stringstream text;
    text << map.rdbuf();
    const std::string all = text.str();
    // Takes the text between "global:" and "local:". The 7 is the length of "global:", added to
    // the start to skip the label and taken off the length to stop right before "local:".
    const std::string global = all.substr(all.find("global:") + 7, all.find("local:") - all.find("global:") - 7);
    std::set<std::string> names;
    // Matches whole identifiers, so the semicolons and white space between the names fall away.
    const std::regex name("[A-Za-z_][A-Za-z0-9_]*");
    for (auto it = std::sregex_iterator(global.begin(), global.end(), name); it != std::sregex_iterator(); ++it) {
        names.insert(it->str());
    }
    return names;
}

// Every export has a command; every command in the help has a case above
// (so the guard and the argument checks reach it); and each command calls
// its one function, beside the start-up call of the power and display
// commands, but for the three conveniences.
TEST(Ardunctl, EveryExportHasACommandAndEachCommandCallsOneFunction) {
    sandbox::run([] {
        const std::map<std::string, std::string> listed = listed_commands();
        // If the help text changed its form, the pattern could match nothing and the loop over the
        // commands below would pass without checking any. The lower bound stops the test in that
        // case.
        ASSERT_GT(listed.size(), 50u);
        std::set<std::string> covered;
        // Different commands may name the same function, as "vm swappiness" and its "call" form
        // record the same call, so the functions are gathered in a set.
        for (const auto &[name, function] : listed) covered.insert(function);
        for (const std::string &name : exported_names()) EXPECT_TRUE(covered.count(name)) << name << " has no command";

        std::map<std::string, const CommandCase *> cases;
        for (const CommandCase &c : kCommands) {
            // Keyed by the command words without the arguments, to match the keys from the help.
            // The pointers stay valid because kCommands is a constant that outlives the test.
            cases[joined({c.words.begin(), c.words.begin() + static_cast<long>(c.command_words)})] = &c;
        }
        // These three call more than one function by design: "memsw update", for instance, arms
        // first and then changes the threshold. They still need a row in the table, since the
        // search for the case comes before the exception.
        const std::set<std::string> conveniences = {"devices init", "memsw update", "memsw watch"};
        for (const auto &[name, function] : listed) {
            const auto found = cases.find(name);
            if (found == cases.end()) {
                ADD_FAILURE() << "no case for '" << name << "'";
                continue;
            }
            if (conveniences.count(name) != 0) continue;
            std::vector<std::string> calls;
            std::istringstream in(ardunctl(found->second->words).calls);
            // Each record begins with the function's name, so cutting at the first space leaves
            // the name. When there is no space, find gives npos and substr keeps the whole line.
            for (std::string call; std::getline(in, call);) calls.push_back(call.substr(0, call.find(' ')));
            // The start-up call is dropped only when another call follows it. For "power init" it
            // is the command's own function and the single call, and has to stay.
            if (calls.size() == 2 && calls[0] == "init_device_powerstate") calls.erase(calls.begin());
            const bool data_object = name.compare(0, 5, "data ") == 0;
            // Data commands set an object in the process and must leave the log empty; every other
            // command must have called exactly the function its help line names.
            EXPECT_EQ(calls, data_object ? std::vector<std::string>{} : std::vector<std::string>{function}) << name;
        }
    }, {.timeout_ms = 60000});
}

// A failed mode names the modes there are; a failed call's errno is in the JSON.
TEST(Ardunctl, FailuresSayWhatWentWrong) {
    sandbox::run([] {
        // The fake is told to fail, because the misspelt mode is itself passed to the library as
        // text. The tool adds the list of modes after the library has refused the word.
        const Tool typo = ardunctl({"power", "mode", "hihg"}, {"ARDUNCTL_FAKE_platform_set_cpu_powermode=-1"});
        EXPECT_EQ(typo.outcome.status, 1);
        EXPECT_EQ(typo.outcome.err,
                  "ardunctl: power mode: platform_set_cpu_powermode returned -1 (failure); "
                  "MODE is one of high|middle|low, not 'hihg'\n");
        // The same failure with a mode that is on the list: the word is not to blame, so the
        // message must end without the hint.
        const Tool known = ardunctl({"power", "mode", "low"}, {"ARDUNCTL_FAKE_platform_set_cpu_powermode=-1"});
        EXPECT_EQ(known.outcome.err, "ardunctl: power mode: platform_set_cpu_powermode returned -1 (failure)\n");

        // ARDUNCTL_FAKE_ERRNO takes effect because the result is negative. The 2 has to come out
        // both as the number and by its name, ENOENT.
        const Tool json = ardunctl({"--json", "swap", "on", "/dev/x"},
                                   {"ARDUNCTL_FAKE_zram_swap_activate=-1", "ARDUNCTL_FAKE_ERRNO=2"});
        EXPECT_EQ(json.outcome.status, 1);
        EXPECT_EQ(json.outcome.out,
                  "{\"command\":\"swap on\",\"ok\":false,\"calls\":[{\"function\":\"zram_swap_activate\","
                  "\"args\":[\"/dev/x\"],\"result\":-1,\"ok\":false,\"note\":\"failure\",\"errno\":2,"
                  "\"errno_name\":\"ENOENT\"}],\"values\":{}}\n");
    });
}

// A global option after the command is refused there with a hint; the
// command's own arguments may still begin with "--".
TEST(Ardunctl, OptionsAfterTheCommandGetAHint) {
    sandbox::run([] {
        // "zram count" takes no arguments, so the word is refused as unexpected, and the hint is
        // given since it is a known option. The empty log shows that the command did not run
        // first.
        const Tool late = ardunctl({"zram", "count", "--json"});
        EXPECT_EQ(late.outcome.status, 2);
        EXPECT_EQ(late.calls, "");
        EXPECT_EQ(late.outcome.err,
                  "ardunctl: unexpected argument '--json'\n"
                  "ardunctl: '--json': options go before the command\n"
                  "usage: ardunctl zram count\n");
        // Doctor is not a library command, but the same hint must be given there.
        const Tool doctor = ardunctl({"doctor", "--sim"});
        EXPECT_EQ(doctor.outcome.status, 2);
        EXPECT_NE(doctor.outcome.err.find("'--sim': options go before the command"), std::string::npos);
        // Here the word stands where a text argument is due, so it is logged as the message and
        // not treated as an option.
        EXPECT_EQ(ardunctl({"log", "kmsg", "3", "--json"}).calls, "klogging 3 ardunctl --json\n");
    });
}

}  // namespace

// Each kind of file found where the wsevents device belongs, named in
// doctor's verdict: a socket, a block device and a regular file are no
// device the library can hand its records to.
TEST(Ardunctl, DoctorNamesTheKindOfFileFoundWhereADeviceBelongs) {
    struct KindCase {
        // The file type bits for mknod; the permission bits are added at the call.
        mode_t type;
        const char *found;
    };
    const KindCase cases[] = {
        {S_IFSOCK, "wrong type (a socket)"},
        {S_IFBLK, "wrong type (a block device)"},
        {S_IFREG, "wrong type (a regular file)"},
    };
    for (const KindCase &c : cases) {
        // Each kind gets a sandbox run of its own with a new, empty /dev, so the node of one case
        // cannot be in the way of the next.
        sandbox::run([&] {
            sandbox::mount_tmpfs("/dev");
            // The device number matters for the block device alone; mknod ignores it for a socket
            // and a regular file. The assertion leaves the lambda if the node cannot be made, as
            // the checks below would then judge a missing entry instead.
            ASSERT_EQ(::mknod("/dev/pradix_wsevents", c.type | 0660, ::makedev(7, 250)), 0) << std::strerror(errno);
            const Tool json = ardunctl({"--json", "doctor"}, {}, ARDUNCTL_FAKE, false);
            EXPECT_EQ(json.outcome.status, 1) << json.outcome.err;
            const std::string &out = json.outcome.out;
            const size_t path = out.find("\"path\":\"/dev/pradix_wsevents\"");
            ASSERT_NE(path, std::string::npos) << out;
            // Widens the match to the entry's whole JSON object, from the nearest '{' before the
            // path to the first '}' after it. This works because an entry has no object nested in
            // it; its functions are an array.
            const size_t begin = out.rfind('{', path), end = out.find('}', path);
            ASSERT_NE(end, std::string::npos) << out;
            // The + 1 takes in the closing brace. The entry must be failing, and not just not ok,
            // because the new /dev has no other member of the group to satisfy it. The wording of
            // found is the one part that differs between the cases.
            EXPECT_EQ(out.substr(begin, end + 1 - begin),
                      std::string("{\"subsystem\":\"Kernel log and vendor devices\",\"what\":\"wsevents device (flat)\","
                                  "\"path\":\"/dev/pradix_wsevents\",\"ok\":false,\"failing\":true,\"kind\":\"one of\","
                                  "\"group\":\"wsevents device\",\"functions\":[\"wsevent_device_init\","
                                  "\"wsevent_device_open\",\"wsevent_log_buf_write\",\"wsevent_log_buf_print\"],"
                                  "\"found\":\"") +
                          c.found +
                          "\",\"consequence\":\"wsevent_device_init answers -2 or -1; wsevent_device_open answers -1 "
                          "and wsevent_log_buf_write, wsevent_log_buf_print write no wsevents record\",\"label\":null}")
                << c.found;
        }, {.timeout_ms = 60000});
    }
}
