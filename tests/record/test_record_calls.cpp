// One call per export: through the recording library it gives the host
// what a direct call gives (result, errno, out-values, what reached the
// logs), and the recording holds exactly its lines.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ardun_drv.h"
#include "recording_fixture.h"
#include "sandbox.h"
#include "watch.h"

// Defined in host_declared_calls.c, hence the C linkage. The set_gpufreq_max and set_cpufreq_max
// cases call through these two, passing the address that dlsym gave them.
extern "C" int record_test_call_with_int(void *setter, int argument);
extern "C" int record_test_call_with_nothing(void *setter);

namespace {

using Lines = std::vector<std::string>;

// One call and its expected recording. call runs twice, in separate children and against different
// libraries, so it has to create the files and buffers it needs itself and put all that the host
// could notice into the returned text.
struct Case {
    const char *what;
    // Makes the call through handle and says what the host saw, its errno last.
    std::function<std::string(void *handle)> call;
    // Recorded, without sequence, time and thread. "errno=*" stands for the
    // errno the host saw where errno is no part of the result: what the
    // library happens to leave there is recorded as it is.
    Lines lines;
};

// The expected lines with the host's errno (the last "errno N" it saw) put in.
Lines with_errno(const Lines &lines, const std::string &saw) {
    // The last "errno " counts, and the number ends at a space, a newline or the end of the text.
    // From "result -1 errno 2 2048 512" this takes "2". A text without it gives "?", which matches
    // no recorded errno.
    const size_t at = saw.rfind("errno ");
    const std::string error = at == std::string::npos ? "?" : saw.substr(at + 6, saw.find_first_of(" \n", at + 6) - at - 6);
    Lines out;
    for (std::string line : lines) {
        const size_t star = line.find("errno=*");
        // 7 is the length of "errno=*". A line that spells out a number, such as errno=2, has no
        // star and is left alone, so that value is checked as written.
        if (star != std::string::npos) line.replace(star, 7, "errno=" + error);
        out.push_back(line);
    }
    return out;
}

// GoogleTest finds this by argument-dependent lookup and prints the case's name in failures
// instead of the bytes of the struct.
void PrintTo(const Case &c, std::ostream *out) { *out << c.what; }

// Takes the function's type from its declaration in ardun_drv.h and its address from the loaded
// handle, so the call goes to the library under test and is still checked against the declared
// parameters.
#define FN(handle, name) recording::symbol<decltype(name)>(handle, #name)

// The argument is evaluated before the body runs, so in seen(FN(...)(...)) the errno read here is
// the one that call left. Where a result is stored first, seen has to come before other work that
// could change errno.
std::string seen(int64_t result) { return "result " + std::to_string(result) + " errno " + std::to_string(errno); }
std::string seen_void() { return "errno " + std::to_string(errno); }
std::string text(size_t length, char c) { return std::string(length, c); }

template <class Function>
std::string plain(void *handle, const char *name) {
    // A successful call need not touch errno, so without clearing it an older value would be
    // reported as the call's own.
    errno = 0;
    return seen(recording::symbol<Function>(handle, name)());
}

// The error text is pasted after "result=" as an adjacent literal, so it must be a string literal
// and may carry further fields. With wsevent_device_init and "-2\terrno=*" the second line becomes
// "< wsevent_device_init\tresult=-2\terrno=*".
#define NO_ARGUMENTS(name, error)                                                      \
    Case {                                                                             \
        #name, [](void *h) { return plain<decltype(name)>(h, #name); },                \
            {"> " #name, "< " #name "\tresult=" error}                                 \
    }

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
// The expected results are those on the phone that empty_phone sets up, where the device nodes and
// the /sys and /proc/sys/vm files are missing; that is why so many calls fail. A change to that
// fixture can change the values here.
const Case kCases[] = {
    {"klogging",
     [](void *h) {
         errno = 0;
         // The recording holds the finished message, not the format and its arguments: "%s to %d"
         // with "x" and 5 appears as "x to 5". The newline is written as an escape, so that the
         // event stays on one line.
         FN(h, klogging)(6, "ardun", "config %s to %d success\n", "x", 5);
         return seen_void();
     },
     {"> klogging\tlevel=6\ttag=\"ardun\"\tmessage=\"config x to 5 success\\n\"", "< klogging\terrno=*"}},
    {"klogging cut at 511 bytes",
     [](void *h) {
         errno = 0;
         // 600 characters go in, 511 are kept, and "~600" after the closing quote gives the full
         // length. The uncut messages in this table carry no such mark.
         FN(h, klogging)(6, "ardun", "%s", text(600, 'a').c_str());
         return seen_void();
     },
     {"> klogging\tlevel=6\ttag=\"ardun\"\tmessage=\"" + text(511, 'a') + "\"~600", "< klogging\terrno=*"}},
    {"klogging of 100,000 characters",
     [](void *h) {
         errno = 0;
         // The length counts the whole formatted message: 100,000 letters and the newline make
         // 100001. The newline lies beyond the cut, so it shows only in that number.
         FN(h, klogging)(6, "ardun", "%s%s", text(100000, 'b').c_str(), "\n");
         return seen_void();
     },
     {"> klogging\tlevel=6\ttag=\"ardun\"\tmessage=\"" + text(511, 'b') + "\"~100001", "< klogging\terrno=*"}},
    {"klogging with a null tag and bytes to escape",
     [](void *h) {
         errno = 0;
         // A null tag is recorded as null without quotes, which tells it from the string "null".
         // In the message the leading space, the tab, the backslash and the bytes 0x01 and 0x7f
         // each come out escaped.
         FN(h, klogging)(3, nullptr, " a\tb\\%c\x7f", 1);
         return seen_void();
     },
     {"> klogging\tlevel=3\ttag=null\tmessage=\"\\ a\\tb\\\\\\x01\\x7f\"", "< klogging\terrno=*"}},
    NO_ARGUMENTS(wsevent_device_init, "-2\terrno=*"),
    {"wsevent_device_open",
     [](void *h) {
         errno = 0;
         // errno is spelled out as 2, ENOENT, instead of a star, so the recording must hold
         // exactly that value. The two log buffer writers below are checked the same way.
         return seen(FN(h, wsevent_device_open)(1));
     },
     {"> wsevent_device_open\tflags=1", "< wsevent_device_open\tresult=-1\terrno=2"}},
    NO_ARGUMENTS(memsw_state_device_init, "-2\terrno=*"),
    {"wsevent_log_buf_write",
     [](void *h) {
         errno = 0;
         return seen(FN(h, wsevent_log_buf_write)(4, "tag", "message"));
     },
     {"> wsevent_log_buf_write\tprio=4\ttag=\"tag\"\tmsg=\"message\"", "< wsevent_log_buf_write\tresult=-1\terrno=2"}},
    {"wsevent_log_buf_print cut at 1023 bytes",
     [](void *h) {
         errno = 0;
         // This call keeps up to 1023 bytes of the message where klogging keeps 511. Of 2000
         // characters, 1023 are recorded, with "~2000" for the full length.
         return seen(FN(h, wsevent_log_buf_print)(4, "tag", "%s", text(2000, 'c').c_str()));
     },
     {"> wsevent_log_buf_print\tprio=4\ttag=\"tag\"\tmessage=\"" + text(1023, 'c') + "\"~2000",
      "< wsevent_log_buf_print\tresult=-1\terrno=2"}},
    {"memsw_state_event_init",
     [](void *h) {
         // Pointer arguments are recorded by the value they point to, once before and once after
         // the call. The host's view appends both values, so a write through either pointer would
         // show in both comparisons.
         int64_t mem = 2048, swap = 512;
         errno = 0;
         const int result = FN(h, memsw_state_event_init)(&mem, &swap);
         return seen(result) + " " + std::to_string(mem) + " " + std::to_string(swap);
     },
     {"> memsw_state_event_init\tmem_threshold=&2048\tswap_threshold=&512",
      "< memsw_state_event_init\tresult=-1\terrno=*\tmem_threshold=&2048\tswap_threshold=&512"}},
    {"memsw_state_get_threshold",
     [](void *h) {
         // 1 and 2 are start values that differ from each other, so a failed call that wrote to
         // them or swapped them would be noticed.
         int64_t mem = 1, swap = 2;
         errno = 0;
         const int result = FN(h, memsw_state_get_threshold)(&mem, &swap);
         return seen(result) + " " + std::to_string(mem) + " " + std::to_string(swap);
     },
     {"> memsw_state_get_threshold\tmem_threshold=&1\tswap_threshold=&2",
      "< memsw_state_get_threshold\tresult=-1\terrno=*\tmem_threshold=&1\tswap_threshold=&2"}},
    {"memsw_state_set_threshold",
     [](void *h) {
         // Negative thresholds, one of them the smallest 64-bit value, show that the recording
         // keeps the sign and all 19 digits.
         int64_t mem = -5, swap = INT64_MIN;
         errno = 0;
         return seen(FN(h, memsw_state_set_threshold)(&mem, &swap));
     },
     {"> memsw_state_set_threshold\tmem_threshold=&-5\tswap_threshold=&-9223372036854775808",
      "< memsw_state_set_threshold\tresult=-1\terrno=*\tmem_threshold=&-5\tswap_threshold=&-9223372036854775808"}},
    {"memsw_state_update_threshold",
     [](void *h) {
         int64_t mem = 7;
         errno = 0;
         // -1 is never an open descriptor, so the call fails without a device, and both the
         // descriptor and the pointed-to threshold are still recorded.
         return seen(FN(h, memsw_state_update_threshold)(-1, &mem));
     },
     {"> memsw_state_update_threshold\tfd=-1\tmem_threshold=&7",
      "< memsw_state_update_threshold\tresult=-1\terrno=*\tmem_threshold=&7"}},
    {"poll_memsw_state_event",
     [](void *h) {
         // The buffer is output only, so the line for the call's start does not mention it. It is
         // filled with a known byte: after the failed poll the recording must show those 40 bytes
         // untouched, as 80 hex digits.
         unsigned char event[40];
         std::memset(event, 0xab, sizeof event);
         errno = 0;
         const int result = FN(h, poll_memsw_state_event)(-1, event);
         return seen(result) + " " + std::to_string(event[0]);
     },
     {"> poll_memsw_state_event\tfd=-1",
      "< poll_memsw_state_event\tresult=-1\terrno=*\tevent=" + [] {
          // Built by a lambda called on the spot: "ab" forty times, one pair for each byte of the
          // buffer.
          std::string hex;
          for (int i = 0; i < 40; ++i) hex += "ab";
          return hex;
      }()}},
    NO_ARGUMENTS(supported_zram_devices, "0\terrno=*"),
    {"zram_try_config_devices",
     [](void *h) {
         errno = 0;
         return seen(FN(h, zram_try_config_devices)(256, 1));
     },
     {"> zram_try_config_devices\tsize_mb=256\tcount=1", "< zram_try_config_devices\tresult=-1\terrno=*"}},
    {"zram_swap_activate",
     [](void *h) {
         errno = 0;
         return seen(FN(h, zram_swap_activate)("/dev/block/zram0"));
     },
     {"> zram_swap_activate\tpath=\"/dev/block/zram0\"", "< zram_swap_activate\tresult=-1\terrno=*"}},
    {"zram_swap_deactivate",
     [](void *h) {
         errno = 0;
         return seen(FN(h, zram_swap_deactivate)("/dev/block/zram0"));
     },
     {"> zram_swap_deactivate\tpath=\"/dev/block/zram0\"", "< zram_swap_deactivate\tresult=-1\terrno=*"}},
    {"zram_swap_set_global_swappiness",
     [](void *h) {
         errno = 0;
         return seen(FN(h, zram_swap_set_global_swappiness)(60)) + " " +
                sandbox::read_file("/proc/sys/vm/swappiness").value_or("none");
     },
     {"> zram_swap_set_global_swappiness\tswappiness=60", "< zram_swap_set_global_swappiness\tresult=-1\terrno=*"}},
    {"zram_swap_extra_sysctl",
     [](void *h) {
         errno = 0;
         return seen(FN(h, zram_swap_extra_sysctl)(100));
     },
     {"> zram_swap_extra_sysctl\tswappiness=100", "< zram_swap_extra_sysctl\tresult=-1\terrno=*"}},
    NO_ARGUMENTS(cgroup_supported, "0\terrno=*"),
    NO_ARGUMENTS(cgroup_freezer_supported, "0\terrno=*"),
    NO_ARGUMENTS(cgroup_try_mount_cgroup, "-1\terrno=*"),
    NO_ARGUMENTS(cgroup_try_mount_cgroup_freezer, "-1\terrno=*"),
    NO_ARGUMENTS(cgroup_basic_freezer_config, "-1\terrno=*"),
    NO_ARGUMENTS(cgroup_basic_config, "-1\terrno=*"),
    NO_ARGUMENTS(init_device_powerstate, "0\terrno=*"),
    {"platform_set_cpu_powermode",
     [](void *h) {
         errno = 0;
         return seen(FN(h, platform_set_cpu_powermode)("low"));
     },
     {"> platform_set_cpu_powermode\tmode=\"low\"", "< platform_set_cpu_powermode\tresult=0\terrno=*"}},
    {"set_cpu_powermode_exp",
     [](void *h) {
         errno = 0;
         return seen(FN(h, set_cpu_powermode_exp)("turbo"));
     },
     {"> set_cpu_powermode_exp\tmode=\"turbo\"", "< set_cpu_powermode_exp\tresult=-1\terrno=*"}},
    NO_ARGUMENTS(profile_bsp_support, "0\terrno=*"),
    NO_ARGUMENTS(action_before_set_profile, "0\terrno=*"),
    NO_ARGUMENTS(action_after_set_profile, "0\terrno=*"),
    {"platform_set_cpu_custprofile",
     [](void *h) {
         errno = 0;
         return seen(FN(h, platform_set_cpu_custprofile)("../x"));
     },
     {"> platform_set_cpu_custprofile\tname=\"../x\"", "< platform_set_cpu_custprofile\tresult=-1\terrno=*"}},
    {"set_cpu_with_userprofile",
     [](void *h) {
         errno = 0;
         return seen(FN(h, set_cpu_with_userprofile)("/data/none"));
     },
     {"> set_cpu_with_userprofile\tpath=\"/data/none\"", "< set_cpu_with_userprofile\tresult=-1\terrno=*"}},
    {"get_cpu_param_path",
     [](void *h) {
         errno = 0;
         // The returned pointer is recorded as the string it points to. An address could differ
         // between the two processes and would make the comparison useless.
         const char *path = FN(h, get_cpu_param_path)("max_gpuclk");
         return std::string(path != nullptr ? path : "null") + " " + seen_void();
     },
     {"> get_cpu_param_path\tname=\"max_gpuclk\"",
      "< get_cpu_param_path\tresult=\"/sys/class/kgsl/kgsl-3d0/max_gpuclk\"\terrno=*"}},
    {"platform_autosave_handle",
     [](void *h) {
         // The array is recorded element by element, with count giving its length: eight entries
         // here. The next case passes a null array with count 0, which is recorded as null and not
         // as an empty list.
         int states[] = {0, 0, 0, 0, 1, 2, 0, 1};
         errno = 0;
         return seen(FN(h, platform_autosave_handle)(100, states, 8));
     },
     {"> platform_autosave_handle\tduration=100\tstates=[0,0,0,0,1,2,0,1]\tcount=8",
      "< platform_autosave_handle\tresult=0\terrno=*"}},
    {"cpu_autosave_handle",
     [](void *h) {
         errno = 0;
         return seen(FN(h, cpu_autosave_handle)(5, nullptr, 0));
     },
     {"> cpu_autosave_handle\tduration=5\tstates=null\tcount=0", "< cpu_autosave_handle\tresult=0\terrno=*"}},
    {"init_device_dfps_state",
     [](void *h) {
         // A pointer to a pointer: "&null" says that the outer pointer was given and the inner one
         // is null. The call leaves it null here, so both lines show the same.
         dfps_info *range = nullptr;
         errno = 0;
         FN(h, init_device_dfps_state)(&range);
         return seen_void() + (range == nullptr ? " null" : " range");
     },
     {"> init_device_dfps_state\trange=&null", "< init_device_dfps_state\terrno=*\trange=&null"}},
    {"configure_dfps_enable",
     [](void *h) {
         errno = 0;
         // The bool is recorded as a number, so true appears as 1.
         FN(h, configure_dfps_enable)(true);
         return seen_void();
     },
     {"> configure_dfps_enable\tenable=1", "< configure_dfps_enable\terrno=*"}},
    {"configure_dfps_rate",
     [](void *h) {
         errno = 0;
         // The largest 32-bit unsigned value, which would appear as -1 if the rate were handled as
         // signed on the way.
         FN(h, configure_dfps_rate)(4294967295u);
         return seen_void();
     },
     {"> configure_dfps_rate\trate=4294967295", "< configure_dfps_rate\terrno=*"}},
    {"platform_set_dfps_mode",
     [](void *h) {
         errno = 0;
         return seen(FN(h, platform_set_dfps_mode)("low"));
     },
     {"> platform_set_dfps_mode\tmode=\"low\"", "< platform_set_dfps_mode\tresult=-1\terrno=*"}},
    {"platform_set_lcd_mode",
     [](void *h) {
         errno = 0;
         return seen(FN(h, platform_set_lcd_mode)("movie")) + " " +
                sandbox::property("persist.sys.display_cabc").value_or("unset");
     },
     {"> platform_set_lcd_mode\tmode=\"movie\"", "< platform_set_lcd_mode\tresult=0\terrno=*"}},
    {"get_available_frequencies",
     [](void *h) {
         // Written inside the call because each of the two children has its own empty /sys.
         sandbox::write_file("/sys/freqs", "300 600 900 \n");
         int *values = nullptr;
         errno = 0;
         const int result = FN(h, get_available_frequencies)(&values, "/sys/freqs");
         std::string out = seen(result);
         // Reads result + 1 entries: a result of 3 covers 300, 600, 900 and the 0 after them, the
         // same four values that the recording lists.
         for (int i = 0; values != nullptr && i <= result; ++i) out += " " + std::to_string(values[i]);
         // The library hands the array over to the host, which has to free it, here as well as
         // through the recording library.
         std::free(values);
         return out;
     },
     {"> get_available_frequencies\tpath=\"/sys/freqs\"",
      "< get_available_frequencies\tresult=3\terrno=*\tvalues=[300,600,900,0]"}},
    {"get_available_governors",
     [](void *h) {
         sandbox::write_file("/sys/governors", "interactive performance\n");
         char **names = nullptr;
         errno = 0;
         const int result = FN(h, get_available_governors)(&names, "/sys/governors");
         std::string out = seen(result);
         // The result is the index of the last name and not the number of names: two governors
         // give 1, so the loop runs over 0 and 1.
         for (int i = 0; names != nullptr && i <= result; ++i) {
             out += " " + std::string(names[i] != nullptr ? names[i] : "null");
             // Each name is an allocation of its own. It is freed after its text has been copied
             // into out, and the array that holds the names goes last.
             std::free(names[i]);
         }
         std::free(names);
         return out;
     },
     {"> get_available_governors\tpath=\"/sys/governors\"",
      "< get_available_governors\tresult=1\terrno=*\tnames=[\"interactive\",\"performance\"]"}},
    {"set_gpufreq_max",
     [](void *h) {
         errno = 0;
         // The argument does not appear in the recording. The lines say host-declared in its
         // place, and the same words follow the result.
         return seen(record_test_call_with_int(dlsym(h, "set_gpufreq_max"), 1804800));
     },
     {"> set_gpufreq_max\thost-declared", "< set_gpufreq_max\tresult=0\terrno=*\thost-declared"}},
    {"set_cpufreq_max",
     [](void *h) {
         errno = 0;
         return seen(record_test_call_with_nothing(dlsym(h, "set_cpufreq_max")));
     },
     {"> set_cpufreq_max\thost-declared", "< set_cpufreq_max\tresult=0\terrno=*\thost-declared"}},
    NO_ARGUMENTS(get_current_battery_uAh, "0\terrno=*"),
    {"the data objects, seen changed by the next call",
     [](void *h) {
         // The host writes straight into the loaded library's data objects, which makes no call
         // and so leaves no line by itself. The next call notices the changes: five "=" lines come
         // before its ">" line.
         std::strcpy(recording::symbol<char>(h, "gModel"), "QX PANEL 7S");
         *recording::symbol<int64_t>(h, "gTotalMemoryKB") = 3999;
         *recording::symbol<void *>(h, "gARMemoryParams") = reinterpret_cast<void *>(0x1234);
         *recording::symbol<unsigned char>(h, "has_accuracy_battery_counter") = 1;
         *recording::symbol<unsigned char>(h, "s_dfps_feature") = 255;
         errno = 0;
         // Unprivileged, the model "QX PANEL 7S" applies the profile itself:
         // the real library read the host's gModel.
         sandbox::become_unprivileged();
         return seen(FN(h, platform_set_cpu_custprofile)("none"));
     },
     {"= gModel\t\"QX PANEL 7S\"", "= gTotalMemoryKB\t3999", "= gARMemoryParams\t0x1234",
      "= has_accuracy_battery_counter\t1", "= s_dfps_feature\t255", "> platform_set_cpu_custprofile\tname=\"none\"",
      "< platform_set_cpu_custprofile\tresult=-1\terrno=*"}},
};
#pragma GCC diagnostic pop

class RecordedCall : public ::testing::TestWithParam<Case> {};

// Makes the same call in two children, first on the real library and then through the recording
// library. Each child starts from its own empty_phone, so the second cannot see files, properties
// or log lines left by the first.
TEST_P(RecordedCall, SeesWhatADirectCallSeesAndRecordsItsLines) {
    const Case &c = GetParam();
    const std::string direct = recording::in_sandbox([&] {
        recording::empty_phone();
        void *handle = recording::load(ARDUN_LIBRARY_PATH);
        // A library that fails to load still gives a text to return, while the failed expectation
        // inside load marks the test as failed.
        const std::string saw = handle != nullptr ? c.call(handle) : "not loaded";
        return saw + "\n" + recording::channels();
    });
    sandbox::run([&] {
        recording::empty_phone();
        const std::string file = recording::record_to();
        void *handle = recording::load(ARDUN_RECORD_LIBRARY_PATH);
        ASSERT_NE(handle, nullptr);
        const std::string saw = c.call(handle);
        // One comparison covers the result, errno, the out-values and both logs and standard
        // error, since the channels are appended to what the host saw.
        EXPECT_EQ(saw + "\n" + recording::channels(), direct);
        // The recording is read while the host process is still alive, so the file may still end
        // in zero bytes; event_lines drops them through recorded. The stars are filled from this
        // child's own errno.
        EXPECT_EQ(recording::event_lines(file), with_errno(c.lines, saw));
    });
}

// GoogleTest needs test names that are unique and made of letters, digits and underscores, so
// case_name turns each free-text label into one. Two cases must therefore not share a label.
INSTANTIATE_TEST_SUITE_P(Exports, RecordedCall, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &info) { return sandbox::case_name(info.param.what); });

}  // namespace
