// The dependency table held to the library, row by row: each entry is
// broken in a fresh simulated phone (for a row with "<N>" or "<NAME>", the
// instance the library uses first), doctor is run, and the row's functions
// are called through ardunctl. Doctor must fail exactly when the row is
// required, and the consequence the row states must happen: the call fails,
// or the effect it names is missing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "built_tools.h"
#include "dependencies.h"
#include "process.h"
#include "sandbox.h"

namespace {

using ardunctl::dependencies::Dependency;
using ardunctl::dependencies::Need;

using sandbox::ardunctl;
using sandbox::has;

enum class Break {
    None,       // the default phone already lacks it
    Remove,     // sim remove TARGET
    Directory,  // TARGET replaced by a directory
    Link,       // TARGET (a directory) renamed, a symbolic link to it in its place
    Described,  // only the description's lines changed
    Identity,   // the options alone (another caller, another library)
};

enum class Seen {
    Fails,     // the last call exits 1
    Shows,     // the last call succeeds and its transcript holds text
    Lacks,     // the last call's transcript lacks text
    NoFile,    // after the calls the phone has no file text
    Succeeds,  // the library makes the entry: the last call succeeds
    Nothing,   // a row no function uses: doctor only
};

struct RowCase {
    std::string what;    // the row's "what"
    std::string check;   // the path doctor reports for the instance
    Break how;
    std::string target;  // what is broken
    std::vector<std::vector<std::string>> calls;  // ardunctl words after doctor; the last one is judged
    Seen seen;
    std::string text = "";
    std::vector<std::string> options = {};  // before the command, for doctor and the calls
    bool alone = true;  // false: the break takes other rows along (a directory and what it holds)
    std::vector<std::vector<std::string>> setup = {};  // ardunctl words run before doctor
    // Lines of the description replaced before the layout: (line start, new line; empty: left out).
    std::vector<std::pair<std::string, std::string>> described = {};
};

const std::string kCpu = "/sys/devices/system/cpu/cpu";
const std::string kCoreCtl = kCpu + "4/core_ctl/";
const std::string kProfile = "/data/system/tqd/lines";

const std::vector<RowCase> kCases = {
    {"the driver library", "library:/nonexistent/libardun_drv.so", Break::Identity, "", {{"zram", "count"}},
     Seen::Fails, "", {"--lib", "/nonexistent/libardun_drv.so"}},
    {"the caller's privilege", "privilege", Break::Identity, "", {{"power", "apply", "high"}}, Seen::Fails, "",
     {"--as-user", "1000"}},
    {"kernel log", "/dev/kmsg", Break::Remove, "/dev/kmsg", {{"log", "kmsg", "3", "lost record"}}, Seen::Lacks,
     "kernel log: <3>ardunctl: lost record"},
    {"vendor device directory", "/dev/pradix", Break::Link, "/dev/pradix", {{"devices", "init", "memsw"}},
     Seen::Fails, "", {}, false},
    {"wsevents device (flat)", "/dev/pradix_wsevents", Break::Remove, "/dev/pradix_wsevents",
     {{"devices", "init", "wsevents"}, {"log", "wsevent", "3", "tag", "text"}}, Seen::Fails},
    // The flat node gone, the nested path a directory: the resolver takes it.
    {"wsevents device (nested)", "/dev/pradix/wsevents", Break::Directory, "/dev/pradix/wsevents",
     {{"devices", "open"}}, Seen::Fails, "", {}, true, {{"sim", "remove", "/dev/pradix_wsevents"}}},
    // The phone's driver node flat, the nested path a directory: the
    // memsw_state resolver tries the nested path first and takes it.
    {"memsw_state device (nested)", "/dev/pradix/memsw_state", Break::Directory, "/dev/pradix/memsw_state",
     {{"memsw", "arm", "100", "100"}}, Seen::Fails, "", {}, true, {},
     {{"memsw /dev/pradix/memsw_state", "memsw /dev/pradix_memsw_state 1800 700"}}},
    {"block devices", "/sys/block/", Break::Remove, "/sys/block", {{"zram", "config", "512", "2"}}, Seen::Fails, "", {}, false},
    // The whole device: the library still addresses zram0 by its index.
    {"zram size", "/sys/block/zram0/disksize", Break::Remove, "/sys/block/zram0", {{"zram", "config", "512", "2"}},
     Seen::Fails},
    {"zram compression", "/sys/block/zram0/comp_algorithm", Break::Remove, "/sys/block/zram0/comp_algorithm", {},
     Seen::Nothing},
    {"zram use", "/sys/block/zram0/mm_stat", Break::None, "", {}, Seen::Nothing},
    // The phone has the node from the start, as the simulator lays it out; without it, swap on fails.
    {"zram block device", "/dev/block/zram0", Break::Remove, "/dev/block/zram0", {{"swap", "on", "/dev/block/zram0"}},
     Seen::Fails},
    {"swappiness", "/proc/sys/vm/swappiness", Break::Remove, "/proc/sys/vm/swappiness", {{"vm", "swappiness", "10"}},
     Seen::Fails},
    {"page cluster", "/proc/sys/vm/page-cluster", Break::Remove, "/proc/sys/vm/page-cluster", {{"vm", "extra", "10"}},
     Seen::Fails},
    {"cgroup root", "/sys/fs/cgroup", Break::Remove, "/sys/fs/cgroup", {{"cgroup", "mount"}}, Seen::Fails, "", {}, false},
    {"memory controller", "/sys/fs/cgroup/memory", Break::Remove, "/sys/fs/cgroup/memory", {{"cgroup", "mount"}},
     Seen::Succeeds, "", {}, false},
    {"memory limit", "/sys/fs/cgroup/memory/memory.limit_in_bytes", Break::Remove,
     "/sys/fs/cgroup/memory/memory.limit_in_bytes", {{"cgroup", "probe"}}, Seen::Shows, "cgroup_supported() = 0"},
    {"memory task list", "/sys/fs/cgroup/memory/tasks", Break::Remove, "/sys/fs/cgroup/memory/tasks",
     {{"cgroup", "config"}}, Seen::Fails},
    {"charge moving", "/sys/fs/cgroup/memory/memory.move_charge_at_immigrate", Break::Remove,
     "/sys/fs/cgroup/memory/memory.move_charge_at_immigrate", {{"cgroup", "config"}}, Seen::Fails},
    {"freezer controller", "/sys/fs/cgroup/freezer", Break::Remove, "/sys/fs/cgroup/freezer",
     {{"cgroup", "mount-freezer"}}, Seen::Succeeds, "", {}, false},
    {"freezer task list", "/sys/fs/cgroup/freezer/tasks", Break::Remove, "/sys/fs/cgroup/freezer/tasks",
     {{"cgroup", "probe-freezer"}, {"cgroup", "config-freezer"}}, Seen::Fails},
    {"system data directory", "/data/system", Break::Remove, "/data/system", {{"power", "init"}}, Seen::NoFile,
     "/data/system/tqd", {}, false},
    {"profile directory", "/data/system/tqd/", Break::Remove, "/data/system/tqd", {{"power", "init"}},
     Seen::Succeeds},
    // A profile taken away is no entry of the directory any more: doctor has
    // nothing to say about it, and the call fails.
    {"custom profile", "/data/system/tqd/game", Break::Remove, "/data/system/tqd/game", {{"power", "profile", "game"}},
     Seen::Fails},
    {"big-cluster frequency cap", "/sys/module/msm_performance/parameters/cpu_max_freq", Break::Remove,
     "/sys/module/msm_performance/parameters/cpu_max_freq", {{"power", "mode", "high"}}, Seen::Lacks,
     "cpu_max_freq:"},
    {"governor sample time", "/sys/devices/system/cpu/cpu4/cpufreq/interactive/min_sample_time", Break::Remove,
     "/sys/devices/system/cpu/cpu4/cpufreq/interactive/min_sample_time", {{"power", "mode", "low"}}, Seen::Lacks,
     "min_sample_time:"},
    {"most online big cores", "/sys/devices/system/cpu/cpu4/core_ctl/max_cpus", Break::Remove,
     "/sys/devices/system/cpu/cpu4/core_ctl/max_cpus",
     {{"sim", "set", kCpu + "4/cpufreq/scaling_cur_freq", "2208000"}, {"autosave", "0", "0", "0", "0", "0", "2", "2"}},
     Seen::Lacks, "perf_lock_acq"},
    {"fewest online big cores", "/sys/devices/system/cpu/cpu4/core_ctl/min_cpus", Break::Remove,
     "/sys/devices/system/cpu/cpu4/core_ctl/min_cpus", {{"autosave", "0", "0", "0", "0", "0", "0", "0"}},
     Seen::Lacks, "perf_lock_acq"},
    {"core offline delay", "/sys/devices/system/cpu/cpu4/core_ctl/offline_delay_ms", Break::Remove,
     "/sys/devices/system/cpu/cpu4/core_ctl/offline_delay_ms", {{"power", "profile-file", kProfile}}, Seen::Lacks,
     "offline_delay_ms:"},
    {"core task threshold", "/sys/devices/system/cpu/cpu4/core_ctl/task_thres", Break::Remove,
     "/sys/devices/system/cpu/cpu4/core_ctl/task_thres", {{"power", "profile-file", kProfile}}, Seen::Lacks,
     "task_thres:"},
    {"GPU clock cap", "/sys/class/kgsl/kgsl-3d0/max_gpuclk", Break::Remove, "/sys/class/kgsl/kgsl-3d0/max_gpuclk",
     {{"power", "mode", "high"}}, Seen::Lacks, "max_gpuclk:"},
    {"current profile", "property:persist.sys.oxbow.power_profile", Break::None, "", {{"power", "mode", "middle"}},
     Seen::Lacks, "platform_set_cpu_powermode(\"middle\") = 0\n  what changed:\n    /"},
    {"vendor library name", "property:ro.vendor.extension_library", Break::Described, "",
     {{"power", "profile", "game"}}, Seen::Lacks, "perf_lock_acq", {}, true, {},
     {{"property ro.vendor.extension_library", ""}}},
    {"big core online", "/sys/devices/system/cpu/cpu4/online", Break::Remove, "/sys/devices/system/cpu/cpu4/online",
     {{"power", "mode", "high"}, {"autosave", "0", "0", "0", "0", "0", "0", "0"}}, Seen::Shows, "list={1794}"},
    {"big-cluster frequency", "/sys/devices/system/cpu/cpu4/cpufreq/scaling_cur_freq", Break::Remove,
     "/sys/devices/system/cpu/cpu4/cpufreq/scaling_cur_freq", {{"autosave", "0", "0", "0", "0", "0", "2", "2"}},
     Seen::Lacks, "perf_lock_acq"},
    {"panel information", "/sys/class/graphics/fb0/msm_fb_panel_info", Break::Remove,
     "/sys/class/graphics/fb0/msm_fb_panel_info", {{"dfps", "low"}}, Seen::Fails},
    {"battery state of charge", "/sys/class/power_supply/bms/capacity", Break::Remove,
     "/sys/class/power_supply/bms/capacity", {{"info", "battery"}}, Seen::Shows, "get_current_battery_uAh() = 0\n"},
    {"battery design capacity", "/sys/class/power_supply/bms/charge_full_design", Break::Remove,
     "/sys/class/power_supply/bms/charge_full_design", {{"info", "battery"}}, Seen::Shows,
     "get_current_battery_uAh() = 0\n"},
    {"CPUs", "/sys/devices/system/cpu", Break::Remove, "/sys/devices/system/cpu",
     {{"info", "freqs", kCpu + "0/cpufreq/scaling_available_frequencies"}}, Seen::Fails, "", {}, false},
    {"CPU frequencies", kCpu + "0/cpufreq/scaling_available_frequencies", Break::Remove,
     kCpu + "0/cpufreq/scaling_available_frequencies",
     {{"info", "freqs", kCpu + "0/cpufreq/scaling_available_frequencies"}}, Seen::Fails},
    {"CPU governors", kCpu + "0/cpufreq/scaling_available_governors", Break::Remove,
     kCpu + "0/cpufreq/scaling_available_governors",
     {{"info", "governors", kCpu + "0/cpufreq/scaling_available_governors"}}, Seen::Fails},
    {"CPU online", kCpu + "0/online", Break::Remove, kCpu + "0/online", {}, Seen::Nothing},
    {"CPU governor", kCpu + "0/cpufreq/scaling_governor", Break::Remove, kCpu + "0/cpufreq/scaling_governor", {},
     Seen::Nothing},
    {"CPU frequency", kCpu + "0/cpufreq/scaling_cur_freq", Break::Remove, kCpu + "0/cpufreq/scaling_cur_freq", {},
     Seen::Nothing},
    {"GPU clock", "/sys/class/kgsl/kgsl-3d0/gpuclk", Break::Remove, "/sys/class/kgsl/kgsl-3d0/gpuclk", {},
     Seen::Nothing},
};

// Rows whose consequence the simulated phone cannot show, and why.
const std::map<std::string, std::string> kNotSeen = {
    {"Android log library", "the simulator runs on the workstation's own liblog; taking it away changes the machine"},
    {"property library", "the property stand-in is the build's own; taking it away breaks every other run"},
#ifdef __BIONIC__
    {"dynamic loader library", "the simulator runs on the workstation's C library, which holds the loader's calls"},
#endif
    {"display library", "the display stand-in is the build's own; taking it away breaks every other run"},
    {"device directory", "the simulated /dev also holds the nodes every process needs (null, zero, tty)"},
    {"swap areas", "the simulated phone's /proc/swaps is the running kernel's"},
    {"service requests", "nothing to take away: the library writes the request property and reads nothing"},
    {"companion service tqd_init", "the simulator starts no service: a request is recorded either way"},
    {"CABC mode", "the CABC start value is the library's own state; nothing on the phone shows it"},
    {"vendor performance library", "the simulator puts its stand-in in place of any vendor library a phone names"},
    {"memsw_state device (flat)",
     "the simulator makes the described memsw_state node again at each invocation, and discovery takes a flat "
     "directory only when /dev happens to list it before /dev/pradix"},
};

const Dependency *row_of(const std::string &what) {
    for (const Dependency &d : ardunctl::dependencies::table()) {
        if (d.what == what) return &d;
    }
    return nullptr;
}

// The check object of doctor's JSON for path.
std::string check_of(const std::string &json, const std::string &path) {
    const std::string key = "\"path\":\"" + path + "\",";
    const size_t at = json.find(key);
    if (at == std::string::npos) return {};
    const size_t begin = json.rfind("{\"subsystem\"", at);
    return json.substr(begin, json.find("\"consequence\"", at) - begin);
}

// The default description with some lines replaced.
std::string description_with(const std::vector<std::pair<std::string, std::string>> &changes) {
    const std::string all = sandbox::default_description();
    std::string out;
    for (size_t at = 0; at < all.size();) {
        const size_t end = std::min(all.find('\n', at), all.size());
        std::string line = all.substr(at, end - at);
        for (const auto &[start, replacement] : changes) {
            if (line.compare(0, start.size(), start) == 0) line = replacement;
        }
        if (!line.empty()) out += line + "\n";
        at = end + 1;
    }
    return out;
}

std::vector<std::string> with_options(const std::string &dir, const RowCase &c, std::vector<std::string> words) {
    std::vector<std::string> all = {"--sim", dir};
    all.insert(all.end(), c.options.begin(), c.options.end());
    all.insert(all.end(), words.begin(), words.end());
    return all;
}

void lay_out(const std::string &dir, const RowCase &c) {
    // Every case lays the phone out from its own description: a reset
    // without one keeps the last.
    const std::string description = sandbox::scratch() + "/case.device";
    sandbox::write_file(description, description_with(c.described));
    const sandbox::Outcome out = ardunctl({"--sim", dir, "sim", "reset", description});
    ASSERT_EQ(out.status, 0) << out.err;
    sandbox::write_file(dir + "/device" + kProfile,
                        "100>/sys/devices/system/cpu/cpu4/core_ctl/offline_delay_ms\n"
                        "5>/sys/devices/system/cpu/cpu4/core_ctl/task_thres\n");
    const std::string target = dir + "/device" + c.target;
    switch (c.how) {
        case Break::Remove: ASSERT_EQ(ardunctl({"--sim", dir, "sim", "remove", c.target}).status, 0) << c.target; break;
        case Break::Directory:
            if (sandbox::exists(target)) sandbox::remove_path(target);
            sandbox::make_dirs(target);
            break;
        case Break::Link:
            ASSERT_EQ(::rename(target.c_str(), (target + ".real").c_str()), 0) << target;
            sandbox::make_symlink(c.target.substr(c.target.rfind('/') + 1) + ".real", target);
            break;
        default: break;
    }
    for (const std::vector<std::string> &words : c.setup) {
        const sandbox::Outcome done = ardunctl(with_options(dir, c, words));
        ASSERT_EQ(done.status, 0) << done.out << done.err;
    }
}

void judge_consequence(const std::string &dir, const RowCase &c) {
    if (c.seen == Seen::Nothing) {
        EXPECT_TRUE(c.calls.empty()) << c.what << ": a row no function uses has no call";
        return;
    }
    sandbox::Outcome last;
    for (const std::vector<std::string> &words : c.calls) last = ardunctl(with_options(dir, c, words));
    const std::string transcript = last.out + last.err;
    switch (c.seen) {
        case Seen::Fails: EXPECT_EQ(last.status, 1) << c.what << ": the call should fail\n" << transcript; break;
        case Seen::Shows:
            EXPECT_EQ(last.status, 0) << c.what << "\n" << transcript;
            EXPECT_TRUE(has(transcript, c.text)) << c.what << ": expected " << c.text << "\n" << transcript;
            break;
        case Seen::Lacks:
            EXPECT_FALSE(has(transcript, c.text)) << c.what << ": the effect happened: " << c.text << "\n" << transcript;
            EXPECT_NE(last.status, 2) << c.what << ": a usage error proves nothing\n" << transcript;
            break;
        case Seen::NoFile:
            EXPECT_FALSE(sandbox::exists(dir + "/device" + c.text)) << c.what << ": " << c.text << " was made";
            break;
        case Seen::Succeeds: EXPECT_EQ(last.status, 0) << c.what << ": the library makes it\n" << transcript; break;
        case Seen::Nothing: break;
    }
}

// Doctor fails exactly when the row is required (a "one of" row when its
// group has no member left that serves; a created row only when the
// library cannot make it, which none of these breaks does).
bool doctor_should_fail(const Dependency &d) { return d.need == Need::Required || d.need == Need::OneOf; }

TEST(DoctorTable, EachRowIsCoveredOnceOrListedWithAReason) {
    std::set<std::string> covered;
    for (const RowCase &c : kCases) {
        EXPECT_NE(row_of(c.what), nullptr) << "no row " << c.what;
        EXPECT_TRUE(covered.insert(c.what).second) << "two cases for " << c.what;
    }
    for (const auto &[what, reason] : kNotSeen) {
        EXPECT_NE(row_of(what), nullptr) << "no row " << what;
        EXPECT_FALSE(reason.empty());
        EXPECT_TRUE(covered.insert(what).second) << what << " is both tested and listed as not seen";
    }
    for (const Dependency &d : ardunctl::dependencies::table()) {
        EXPECT_TRUE(covered.count(d.what)) << "row " << d.what << " (" << d.path << ") has no case";
    }
}

TEST(DoctorTable, DoctorFailsExactlyWhenTheRowIsRequiredAndTheConsequenceHappens) {
    SANDBOX_SKIP_WITHOUT_SIMULATOR();
    if (::geteuid() != 0) GTEST_SKIP() << "the simulator needs root (mount namespaces)";
    sandbox::run([] {
        const std::string dir = std::string(ARDUN_BINARY_DIR) + "/test-doctor-table";
        for (const RowCase &c : kCases) {
            SCOPED_TRACE(c.what);
            const Dependency *row = row_of(c.what);
            ASSERT_NE(row, nullptr);
            lay_out(dir, c);
            const sandbox::Outcome doctor = ardunctl(with_options(dir, c, {"--json", "doctor"}));
            const std::string check = check_of(doctor.out, c.check);
            const bool fails = doctor_should_fail(*row);
            if (row->numbers == ardunctl::dependencies::Numbers::Files && c.how == Break::Remove) {
                EXPECT_TRUE(check.empty()) << check;
                EXPECT_EQ(doctor.status, 0) << doctor.out.substr(0, 600);
            } else {
                ASSERT_FALSE(check.empty()) << "doctor has no check " << c.check << "\n" << doctor.out.substr(0, 600);
                EXPECT_TRUE(has(check, fails ? "\"failing\":true" : "\"failing\":false")) << check;
                if (c.how != Break::Identity && c.seen != Seen::Succeeds) {
                    EXPECT_TRUE(has(check, "\"ok\":false")) << check;
                }
                // Another caller's identity, or a break that takes other rows
                // along, also fails other rows: then only the row's own verdict counts.
                if (fails || (c.alone && c.how != Break::Identity)) {
                    EXPECT_EQ(doctor.status, fails ? 1 : 0) << check;
                }
            }
            judge_consequence(dir, c);
        }
        // Whatever a case sized gets a loop device: given back.
        EXPECT_EQ(ardunctl({"--sim", dir, "sim", "teardown"}).status, 0);
    }, {.timeout_ms = 240000});
}

}  // namespace
