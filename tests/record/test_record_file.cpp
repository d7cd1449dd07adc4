// The recording file: when it is made and when not, how it is made, what
// its header says, its size limit, and what a killed or forked host leaves.
#include <android/log.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "ardun_drv.h"
#include "memsw_state_driver.h"
#include "recording_fixture.h"
#include "sandbox.h"

namespace {

using Lines = std::vector<std::string>;
// 16 << 20 is 16777216 bytes. The tests below hold this one number against the preallocated file
// size, the header's "limit" and the length of a truncated recording.
constexpr size_t kLimit = size_t{16} << 20;
constexpr char kLogTag[] = "ardun_drv_record";

// Looks the function up through the handle it is given, so the same helper calls the recording
// library or, with a handle on the real one, goes past the recorder. The call takes no arguments
// and leaves a short, fixed pair of lines.
int call_get_battery(void *handle) { return recording::symbol<decltype(get_current_battery_uAh)>(handle, "get_current_battery_uAh")(); }

TEST(RecordFile, IsNotMadeWithoutTheVariable) {
    sandbox::run([] {
        ::unsetenv("ARDUN_RECORD");
        ::setenv("ARDUN_RECORD_LIBRARY", ARDUN_LIBRARY_PATH, 1);
        sandbox::capture_android_log();
        void *handle = recording::load(ARDUN_RECORD_LIBRARY_PATH);
        ASSERT_NE(handle, nullptr);
        EXPECT_EQ(call_get_battery(handle), 0);
        // Other tags may appear in the log. What must not appear is a record under the recorder's
        // own tag, since an unset variable is no error.
        for (const sandbox::AndroidRecord &r : sandbox::android_log()) EXPECT_NE(r.tag, kLogTag) << r.message;
    });
}

// Without a real library (or with this one in its place) every call fails
// as the header's failures do, with ENOSYS, and the log says why once.
struct Missing {
    const char *what;
    const char *library;
    // The whole text of the first log record, compared exactly. It is a std::string because one
    // case joins in a path that comes from a macro.
    std::string first_record;
};
// googletest finds this by argument-dependent lookup and shows the case by its name in place of
// the struct's raw bytes.
void PrintTo(const Missing &m, std::ostream *out) { *out << m.what; }

// The first text ends in the dynamic loader's own message, which repeats the path, so the path
// stands in it twice. The second case names a file that loads well but is the recorder itself.
const Missing kMissing[] = {
    {"no such file", "/nonexistent/libardun_drv.so",
     "cannot load /nonexistent/libardun_drv.so: /nonexistent/libardun_drv.so: cannot open shared object file: No such "
     "file or directory"},
    {"the recording library itself", ARDUN_RECORD_LIBRARY_PATH,
     std::string("cannot load ") + ARDUN_RECORD_LIBRARY_PATH + ": it is this recording library"},
};

class RecordWithoutRealLibrary : public ::testing::TestWithParam<Missing> {};

TEST_P(RecordWithoutRealLibrary, FailsEveryCallWithENOSYS) {
    sandbox::run([] {
        sandbox::capture_android_log();
        ::unsetenv("ARDUN_RECORD");
        ::setenv("ARDUN_RECORD_LIBRARY", GetParam().library, 1);
        void *handle = recording::load(ARDUN_RECORD_LIBRARY_PATH);
        ASSERT_NE(handle, nullptr);
        for (int i = 0; i < 3; ++i) {
            // Cleared on each round, so that ENOSYS left by the round before cannot pass for this
            // round's.
            errno = 0;
            EXPECT_EQ(call_get_battery(handle), -1);
            EXPECT_EQ(errno, ENOSYS);
        }
        // A function that returns a pointer reports the failure as null, where the int function
        // gave -1.
        EXPECT_EQ(recording::symbol<decltype(get_cpu_param_path)>(handle, "get_cpu_param_path")("max_cpus"), nullptr);
        // An exact list: four calls leave two records. The load failure is logged once, the
        // missing battery function once in spite of its three calls, and get_cpu_param_path adds
        // none.
        EXPECT_EQ(sandbox::android_log(),
                  (std::vector<sandbox::AndroidRecord>{{ANDROID_LOG_ERROR, kLogTag, GetParam().first_record},
                                                       {ANDROID_LOG_ERROR, kLogTag,
                                                        "the real library has no get_current_battery_uAh"}}));
    });
}

INSTANTIATE_TEST_SUITE_P(Libraries, RecordWithoutRealLibrary, ::testing::ValuesIn(kMissing));

// The umask is cleared first so that the mode seen is the one the library asked for. Under a umask
// of 077, a file requested with 0666 would also come out as 0600 and the test would prove nothing.
TEST(RecordFile, IsCreatedForTheOwnerAlone) {
    sandbox::run([] {
        ::umask(0);
        const std::string file = recording::record_to();
        void *handle = recording::load(ARDUN_RECORD_LIBRARY_PATH);
        ASSERT_NE(handle, nullptr);
        call_get_battery(handle);
        struct stat st {};
        // lstat does not follow a link, so S_ISREG speaks of the path itself and not of something
        // it points to.
        ASSERT_EQ(::lstat(file.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        // The host is still running here, so the file has its full size although it holds only a
        // header and two lines. The cut to length comes at exit.
        EXPECT_EQ(static_cast<size_t>(st.st_size), kLimit) << "preallocated to its limit";
    });
}

// Whatever stands at the path is left alone, and the calls go on unrecorded.
struct Planted {
    const char *what;
    // A plain function pointer is enough because the lambdas in the table capture nothing; all
    // they need is the path.
    void (*plant)(const std::string &path);
    std::string content;  // what the planted target holds afterwards
};
void PrintTo(const Planted &p, std::ostream *out) { *out << p.what; }

// Links are made to path + ".target", the name the test reads back. The dangling link is the case
// where creating the file through the link would succeed and leave a new file elsewhere.
const Planted kPlanted[] = {
    {"an existing file", [](const std::string &path) { sandbox::write_file(path, "mine"); }, "mine"},
    {"a link to a file", [](const std::string &path) {
         sandbox::write_file(path + ".target", "target");
         sandbox::make_symlink(path + ".target", path);
     }, "target"},
    {"a dangling link", [](const std::string &path) { sandbox::make_symlink(path + ".target", path); }, ""},
};

class RecordFilePlanted : public ::testing::TestWithParam<Planted> {};

TEST_P(RecordFilePlanted, IsRefusedWithOneAndroidLogRecord) {
    sandbox::run([] {
        sandbox::capture_android_log();
        const std::string file = recording::record_to();
        // Planted after record_to has given the path and before the library is loaded, so the
        // recorder meets it at its first attempt.
        GetParam().plant(file);
        void *handle = recording::load(ARDUN_RECORD_LIBRARY_PATH);
        ASSERT_NE(handle, nullptr);
        EXPECT_EQ(call_get_battery(handle), 0);
        // The second call shows that the refusal is logged once and not per call.
        EXPECT_EQ(call_get_battery(handle), 0);
        std::vector<sandbox::AndroidRecord> mine;
        for (const sandbox::AndroidRecord &r : sandbox::android_log()) {
            if (r.tag == kLogTag) mine.push_back(r);
        }
        // All three cases expect the same words, the text of EEXIST. An exclusive create gives
        // that error for a link as well, even a dangling one.
        EXPECT_EQ(mine, (std::vector<sandbox::AndroidRecord>{
                            {ANDROID_LOG_ERROR, kLogTag, "not recording: cannot create " + file + ": File exists"}}));
        // The target is read first, then the path itself, then empty text stands in. An existing
        // file has no target and gives "mine", the linked file gives "target", and the dangling
        // link gives "".
        EXPECT_EQ(sandbox::read_file(file + ".target").value_or(sandbox::read_file(file).value_or("")),
                  GetParam().content);
        // Needed for the dangling link: an empty file created at its target would also read as "",
        // so the comparison above could not tell it from no file at all.
        EXPECT_FALSE(sandbox::exists(file + ".target") && GetParam().content.empty());
    });
}

INSTANTIATE_TEST_SUITE_P(Paths, RecordFilePlanted, ::testing::ValuesIn(kPlanted));

TEST(RecordFile, TakesAnInheritedDescriptor) {
    sandbox::run([] {
        const std::string file = sandbox::scratch() + "/inherited.trace";
        // Opened for reading and writing, which the recorder demands of a descriptor, as the next
        // test shows. The number is then handed over as "fd:N" in place of a path.
        const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        ::setenv("ARDUN_RECORD", ("fd:" + std::to_string(fd)).c_str(), 1);
        ::setenv("ARDUN_RECORD_LIBRARY", ARDUN_LIBRARY_PATH, 1);
        void *handle = recording::load(ARDUN_RECORD_LIBRARY_PATH);
        ASSERT_NE(handle, nullptr);
        call_get_battery(handle);
        // The battery call returns 0 and still leaves errno at 2, ENOENT. The recording keeps both
        // values as they were.
        EXPECT_EQ(recording::event_lines(file),
                  (Lines{"> get_current_battery_uAh", "< get_current_battery_uAh\tresult=0\terrno=2"}));
    });
}

TEST(RecordFile, RefusesADescriptorItCannotWrite) {
    sandbox::run([] {
        sandbox::capture_android_log();
        const std::string file = sandbox::scratch() + "/read-only.trace";
        sandbox::write_file(file, "");
        // The file is a regular one, so the access mode is the only thing left for the recorder to
        // refuse.
        const int fd = ::open(file.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        const std::string target = "fd:" + std::to_string(fd);
        ::setenv("ARDUN_RECORD", target.c_str(), 1);
        ::setenv("ARDUN_RECORD_LIBRARY", ARDUN_LIBRARY_PATH, 1);
        void *handle = recording::load(ARDUN_RECORD_LIBRARY_PATH);
        ASSERT_NE(handle, nullptr);
        EXPECT_EQ(call_get_battery(handle), 0);
        // The call itself still works, and nothing, not even a header, reaches the file.
        EXPECT_EQ(sandbox::read_file(file), "");
        std::vector<sandbox::AndroidRecord> mine;
        for (const sandbox::AndroidRecord &r : sandbox::android_log()) {
            if (r.tag == kLogTag) mine.push_back(r);
        }
        EXPECT_EQ(mine, (std::vector<sandbox::AndroidRecord>{
                            {ANDROID_LOG_ERROR, kLogTag,
                             "not recording: " + target + " is no regular file open for reading and writing"}}));
    });
}

TEST(RecordFile, HeaderSaysWhoRecordedWhat) {
    sandbox::run([] {
        const std::string file = recording::record_to();
        void *handle = recording::load(ARDUN_RECORD_LIBRARY_PATH);
        ASSERT_NE(handle, nullptr);
        call_get_battery(handle);
        const trace::Trace trace = recording::parsed(file);
        EXPECT_EQ(trace.header.at("library"), ARDUN_LIBRARY_PATH);
        // 40 hex digits are a 20-byte build ID, the length of a SHA-1.
        EXPECT_EQ(trace.header.at("build-id").size(), 40u) << trace.header.at("build-id");
        EXPECT_EQ(trace.pid, ::getpid());
        EXPECT_EQ(trace.header.at("uid"), "0 euid 0");
        EXPECT_EQ(trace.header.at("limit"), std::to_string(kLimit));
        // rfind from position 0 can match only at the start, so this tests the prefix and leaves
        // the clock values open.
        EXPECT_EQ(trace.header.at("clocks").rfind("boottime ", 0), 0u);
        EXPECT_TRUE(trace.first_call());
        // The map leads from a call's name to the name of its group. klogging is in no group, so
        // it must be absent from the map.
        EXPECT_EQ(trace.exclusive.at("platform_set_cpu_powermode"), "power");
        EXPECT_EQ(trace.exclusive.at("memsw_state_set_threshold"), "threshold");
        EXPECT_EQ(trace.exclusive.count("klogging"), 0u);
        EXPECT_EQ(trace.errno_result, (std::set<std::string>{"wsevent_device_open", "wsevent_log_buf_write",
                                                               "wsevent_log_buf_print"}));
    });
}

TEST(RecordFile, HeaderSaysWhenTheProcessUsedTheLibraryFirst) {
    sandbox::run([] {
        // The real library must be loaded and called before the recorder is. The header test above
        // does without this step and expects first_call() to be true.
        void *direct = recording::load(ARDUN_LIBRARY_PATH);
        ASSERT_NE(direct, nullptr);
        call_get_battery(direct);
        const std::string file = recording::record_to();
        void *handle = recording::load(ARDUN_RECORD_LIBRARY_PATH);
        ASSERT_NE(handle, nullptr);
        call_get_battery(handle);
        EXPECT_FALSE(recording::parsed(file).first_call());
    });
}

TEST(RecordFile, EndsWithTruncatedAtItsLimitAndKeepsTheStart) {
    sandbox::run([] {
        sandbox::mount_tmpfs("/dev");  // no kernel log: klogging drops its records
        const std::string file = recording::record_to();
        void *handle = recording::load(ARDUN_RECORD_LIBRARY_PATH);
        ASSERT_NE(handle, nullptr);
        auto klogging = recording::symbol<decltype(::klogging)>(handle, "klogging");
        // At about 620 bytes a call, 16777216 bytes are full after some 27000 calls, so the last
        // third or so of the 40000 finds no room.
        const std::string message(500, 'm');
        // Each call records about 620 bytes: 16 MiB is reached well within these.
        for (int i = 0; i < 40000; ++i) klogging(6, "ardun", "%d %s", i, message.c_str());
        EXPECT_EQ(call_get_battery(handle), 0) << "calls go on";
        const std::string bytes = recording::recorded(file);
        EXPECT_LE(bytes.size(), kLimit);
        // The recorder may give up early only by a little: 2048 bytes are about three of these
        // calls.
        EXPECT_GT(bytes.size(), kLimit - 2048);
        // The leading newline is part of the check: the line before the mark must be whole, not
        // cut in the middle.
        const std::string tail = "\n! truncated\n";
        ASSERT_GE(bytes.size(), tail.size());
        EXPECT_EQ(bytes.substr(bytes.size() - tail.size()), tail);
        const trace::Trace trace = recording::parsed(file);
        EXPECT_TRUE(trace.truncated);
        ASSERT_FALSE(trace.events.empty());
        // The start is what survives. The first event has sequence 1 and carries the message of i
        // = 0, in the quotes the recording puts around text.
        EXPECT_EQ(trace.events.front().sequence, 1u);
        EXPECT_EQ(*trace.events.front().field("message"), "\"0 " + message + "\"");
    });
}

// Start-up publishes a range in the real library's own s_dfps_info: the host
// finds it in the recording library's, the recording shows it by content,
// and the refresh-rate request that reads it works.
TEST(RecordFile, CarriesTheLibrarysDataObjectWritesBackToTheHost) {
    sandbox::run([] {
        recording::empty_phone();
        sandbox::make_dirs("/sys/class/graphics/fb0");
        sandbox::write_file("/sys/class/graphics/fb0/msm_fb_panel_info", "dyn_fps_en=1\nmin_fps=48\nmax_fps=60\n");
        const std::string file = recording::record_to();
        void *handle = recording::load(ARDUN_RECORD_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr);
        // The address of the library's pointer, taken before start-up has filled it in. Reading
        // *range after the call therefore shows what was published, without a second lookup.
        dfps_info *const *range = recording::symbol<dfps_info *>(handle, "s_dfps_info");
        *recording::symbol<unsigned char>(handle, "s_dfps_feature") = 1;
        EXPECT_EQ(recording::symbol<decltype(init_device_powerstate)>(handle, "init_device_powerstate")(), 0);
        ASSERT_NE(*range, nullptr);
        EXPECT_EQ((*range)->min_fps, 48u);
        EXPECT_EQ((*range)->max_fps, 60u);
        EXPECT_EQ(recording::symbol<decltype(platform_set_dfps_mode)>(handle, "platform_set_dfps_mode")("low"), 0);
        const trace::Trace trace = recording::parsed(file);
        std::vector<std::string> shape;
        // Kind and name only, so the order of the six events can be compared without addresses or
        // times. The host's own write to s_dfps_feature comes first, as a "=" line before the call
        // that follows it.
        for (const trace::Event &e : trace.events) shape.push_back(std::string(1, e.kind) + " " + e.name);
        // The change is seen as the call returns, before its "<" line.
        ASSERT_EQ(shape, (Lines{"= s_dfps_feature", "> init_device_powerstate", "= s_dfps_info",
                                "< init_device_powerstate", "> platform_set_dfps_mode", "< platform_set_dfps_mode"}));
        char published[64];
        // The address differs from run to run, so the expected text is built from the pointer the
        // host sees, followed by the limits 48 and 60 from the panel file.
        std::snprintf(published, sizeof published, "0x%lx {48,60}", reinterpret_cast<unsigned long>(*range));
        EXPECT_EQ(*trace.events[2].field("value"), published);
        EXPECT_EQ(*trace.events[5].field("result"), "0");
    });
}

// Run in a child that exits normally: the file is cut to what was written.
TEST(RecordFile, IsCutToLengthWhenTheHostExits) {
    sandbox::run([] {
        // Set up before the fork, so that the child inherits the environment and the parent knows
        // the path.
        const std::string file = recording::record_to();
        const pid_t child = ::fork();
        if (child == 0) {
            // The child is the first to load the library, so the recording is its own. It makes no
            // assertions; a failed load shows in the parent as missing lines.
            void *handle = dlopen(ARDUN_RECORD_LIBRARY_PATH, RTLD_NOW);
            if (handle != nullptr) call_get_battery(handle);
            std::exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        const std::string bytes = sandbox::read_file(file).value_or("");
        // The preallocated rest of the file would read as NUL bytes, so finding none means it was
        // cut exactly at the end of the text.
        EXPECT_EQ(bytes.find('\0'), std::string::npos);
        EXPECT_EQ(recording::event_lines(file),
                  (Lines{"> get_current_battery_uAh", "< get_current_battery_uAh\tresult=0\terrno=2"}));
    });
}

// A forked child is another process: it does not write into its parent's recording.
TEST(RecordFile, AForkedChildWritesNothingIntoIt) {
    sandbox::run([] {
        const std::string file = recording::record_to();
        void *handle = recording::load(ARDUN_RECORD_LIBRARY_PATH);
        ASSERT_NE(handle, nullptr);
        call_get_battery(handle);
        const pid_t child = ::fork();
        if (child == 0) {
            call_get_battery(handle);
            // A normal exit runs the exit handlers in the child too. They must not cut the file,
            // because the parent goes on writing into it.
            std::exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // Called after the child is gone, to show that the parent's recording still works: two
        // parent calls make four lines, and the child's call adds none.
        call_get_battery(handle);
        EXPECT_EQ(recording::event_lines(file),
                  (Lines{"> get_current_battery_uAh", "< get_current_battery_uAh\tresult=0\terrno=2",
                         "> get_current_battery_uAh", "< get_current_battery_uAh\tresult=0\terrno=2"}));
        EXPECT_EQ(recording::parsed(file).events.size(), 4u);
    });
}

// The ">" line is written before the call: a host killed in a wait leaves it.
TEST(RecordFile, APollerKilledInItsWaitLeavesItsEnterLine) {
    sandbox::run([] {
        sandbox::mount_tmpfs("/dev");
        sandbox::make_dirs("/dev/pradix");
        ASSERT_TRUE(memsw_state_driver::start("/dev/pradix/memsw_state", memsw_state_driver::Emulation::kInterposed))
            << memsw_state_driver::reason();
        const std::string file = recording::record_to();
        const pid_t child = ::fork();
        if (child == 0) {
            void *handle = dlopen(ARDUN_RECORD_LIBRARY_PATH, RTLD_NOW);
            if (handle == nullptr) std::_Exit(1);
            int64_t mem = 2048, swap = 512;
            const int fd = recording::symbol<decltype(memsw_state_event_init)>(handle, "memsw_state_event_init")(&mem, &swap);
            unsigned char event[40];
            // The test raises no event, so the poll stays in its wait until the kill.
            for (;;) recording::symbol<decltype(poll_memsw_state_event)>(handle, "poll_memsw_state_event")(fd, event);
        }
        // Until the poll's ">" is there (bounded: 10 s).
        bool waiting = false;
        for (int i = 0; i < 1000 && !waiting; ++i) {
            // The raw text is searched while the child is still writing. The tabs on both sides
            // make it match the whole name field.
            waiting = recording::recorded(file).find("\tpoll_memsw_state_event\t") != std::string::npos;
            if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // Checked only after the child has been killed and reaped, so a failure here leaves no
        // process behind.
        ASSERT_TRUE(waiting);
        const trace::Trace trace = recording::parsed(file);
        // Enter and leave of the init call, then the enter of the poll. SIGKILL runs no exit
        // handler, so these lines were in the file before the child died.
        ASSERT_EQ(trace.events.size(), 3u) << recording::recorded(file);
        EXPECT_EQ(trace.events[0].name, "memsw_state_event_init");
        // The descriptor's number is known only in the child, so it is taken from the recorded
        // result and must come back as the poll's argument.
        const std::string *descriptor = trace.events[1].field("result");
        ASSERT_NE(descriptor, nullptr);
        EXPECT_EQ(recording::event_lines(file).back(), "> poll_memsw_state_event\tfd=" + *descriptor);
        EXPECT_NE(*descriptor, "-1");
    }, {.timeout_ms = 30000});
}

}  // namespace
