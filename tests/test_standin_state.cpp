// Where the host stand-ins keep their state: a private directory, refused
// when someone else could have planted or can change what is in it (a
// property naming the vendor library a privileged host loads, a link that
// makes a journal append to another file). A refusal writes nothing
// anywhere and says why on standard error.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "sandbox.h"

extern "C" {
int property_get(const char *key, char *value, const char *default_value);
int property_set(const char *key, const char *value);
}

namespace {

constexpr char kPropertyEnv[] = "ARDUN_PROPERTY_DIR";
constexpr char kStandinEnv[] = "ARDUN_STANDIN_DIR";
constexpr char kLibraryKey[] = "ro.vendor.extension_library";
constexpr char kPlanted[] = "/tmp/libplanted.so";

using RefreshRateFunction = int (*)(unsigned, unsigned);
using PerfRelease = int (*)(int);

RefreshRateFunction display_library() {
    return reinterpret_cast<RefreshRateFunction>(::dlsym(RTLD_DEFAULT, "_ZN7qdutils23configureDynRefreshRateEjj"));
}

PerfRelease perf_library() {
    void *library = ::dlopen(ARDUN_PERF_PATH, RTLD_NOW);
    return library != nullptr ? reinterpret_cast<PerfRelease>(::dlsym(library, "perf_lock_rel")) : nullptr;
}

// A stand-in call and the files of its state directory it writes, in order.
struct Writer {
    const char *what;
    const char *env_var;
    std::vector<std::string> files;
    std::function<void()> call;
};

const std::vector<Writer> &writers() {
    static const std::vector<Writer> rows = {
        {"property", kPropertyEnv, {"persist.sys.display_cabc"},
         [] { property_set("persist.sys.display_cabc", "3"); }},
        {"service request", kPropertyEnv, {"init.journal"}, [] { property_set("ctl.start", "tqd_init:powermode high"); }},
        {"display library", kStandinEnv, {"qdutils.journal", "panel_fps"}, [] { display_library()(2, 48); }},
        {"performance library", kStandinEnv, {"perf.journal"}, [] { perf_library()(1); }},
    };
    return rows;
}

std::string refusal(const std::string &path, const std::string &why) {
    return "ardun stand-in: refusing " + path + ": " + why + "\n";
}

std::string another_users(unsigned uid) {
    return "it belongs to uid " + std::to_string(uid) + ", not to uid " + std::to_string(::geteuid());
}

// Names in a directory (through a link to one).
std::vector<std::string> entries(const std::string &dir) {
    std::vector<std::string> names;
    DIR *listing = ::opendir(dir.c_str());
    if (listing == nullptr) return names;
    while (const dirent *entry = ::readdir(listing)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) names.emplace_back(entry->d_name);
    }
    ::closedir(listing);
    return names;
}

// The top directory under /tmp that holds the sandbox's scratch and the
// build (a checkout in /tmp), or "" when they lie elsewhere.
std::string checkout_in_tmp() {
    const std::string scratch = sandbox::scratch();
    if (scratch.rfind("/tmp/", 0) != 0) return "";
    return scratch.substr(0, scratch.find('/', 5));
}

// A fresh, empty /tmp for the stand-ins' default directories. A checkout
// under /tmp is bound back in, submounts and all, so the build's libraries
// and the scratch stay reachable.
void fresh_tmp() {
    const std::string kept = checkout_in_tmp();
    const int held = kept.empty() ? -1 : ::open(kept.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    sandbox::mount_tmpfs("/tmp", "mode=1777");
    if (held < 0) return;
    sandbox::make_dirs(kept, 0755);
    const std::string source = "/proc/self/fd/" + std::to_string(held);
    EXPECT_EQ(::mount(source.c_str(), kept.c_str(), nullptr, MS_BIND | MS_REC, nullptr), 0) << std::strerror(errno);
    ::close(held);
}

// What /tmp holds besides a checkout bound back in.
std::vector<std::string> tmp_entries() {
    std::vector<std::string> names = entries("/tmp");
    const std::string kept = checkout_in_tmp();
    if (!kept.empty()) std::erase(names, kept.substr(5));
    return names;
}

void start_clean() {
    ::unsetenv(kPropertyEnv);
    ::unsetenv(kStandinEnv);
    ::unsetenv("XDG_RUNTIME_DIR");
    fresh_tmp();
    ASSERT_NE(display_library(), nullptr);
    ASSERT_NE(perf_library(), nullptr);
    sandbox::capture_android_log();  // the display library's records, off standard error
    sandbox::capture_standard_error();
}

// A state directory someone else could have filled, made at dir with
// `planted` in it; why is the refusal's reason.
struct DirectoryFault {
    const char *what;
    std::function<void(const std::string &dir, const std::string &planted)> make;
    std::string why;
};

void make_with(const std::string &dir, const std::string &planted, mode_t mode) {
    sandbox::make_dirs(dir, 0700);
    if (!planted.empty()) sandbox::write_file(dir + "/" + planted, kPlanted);
    ASSERT_EQ(::chmod(dir.c_str(), mode), 0);
}

const std::vector<DirectoryFault> &directory_faults() {
    static const std::vector<DirectoryFault> rows = {
        {"another user's",
         [](const std::string &dir, const std::string &planted) {
             make_with(dir, planted, 0700);
             ASSERT_EQ(::chown(dir.c_str(), 1000, 1000), 0);
         },
         another_users(1000)},
        {"group-writable", [](const std::string &dir, const std::string &planted) { make_with(dir, planted, 0770); },
         "group or others can write it (mode 0770)"},
        {"writable by all, sticky", [](const std::string &dir, const std::string &planted) { make_with(dir, planted, 01777); },
         "group or others can write it (mode 1777)"},
        {"a symbolic link",
         [](const std::string &dir, const std::string &planted) {
             const std::string target = sandbox::scratch() + "/elsewhere";
             make_with(target, planted, 0700);
             sandbox::make_symlink(target, dir);
         },
         "it is a symbolic link"},
    };
    return rows;
}

TEST(StandinState, NamedDirectorySomeoneElseControlsIsRefusedAndNothingIsWritten) {
    for (const DirectoryFault &fault : directory_faults()) {
        for (const Writer &writer : writers()) {
            SCOPED_TRACE(std::string(fault.what) + ", " + writer.what);
            sandbox::run([&] {
                start_clean();
                const std::string dir = sandbox::scratch() + "/state";
                fault.make(dir, "");
                ::setenv(writer.env_var, dir.c_str(), 1);
                writer.call();
                std::string said;
                for (size_t i = 0; i < writer.files.size(); ++i) said += refusal(dir, fault.why);
                EXPECT_EQ(sandbox::standard_error(), said);
                EXPECT_EQ(entries(dir), std::vector<std::string>{});
                EXPECT_EQ(tmp_entries(), std::vector<std::string>{});  // no default taken instead
            });
        }
    }
}

TEST(StandinState, PropertyPlantedInADirectorySomeoneElseControlsReadsAsUnset) {
    for (const DirectoryFault &fault : directory_faults()) {
        SCOPED_TRACE(fault.what);
        sandbox::run([&] {
            start_clean();
            const std::string dir = sandbox::scratch() + "/state";
            fault.make(dir, kLibraryKey);
            ::setenv(kPropertyEnv, dir.c_str(), 1);
            char value[92];
            EXPECT_EQ(property_get(kLibraryKey, value, ""), 0);
            EXPECT_STREQ(value, "");
            EXPECT_EQ(sandbox::standard_error(), refusal(dir, fault.why));
        });
    }
}

// Each file a stand-in writes, as a link to a file outside its directory.
TEST(StandinState, LinkedFileIsRefusedAndItsTargetLeftAlone) {
    for (const Writer &writer : writers()) {
        for (const std::string &file : writer.files) {
            SCOPED_TRACE(std::string(writer.what) + ", " + file);
            sandbox::run([&] {
                start_clean();
                const std::string dir = sandbox::scratch() + "/state";
                const std::string outside = sandbox::scratch() + "/outside";
                sandbox::make_dirs(dir, 0700);
                sandbox::write_file(outside, "untouched\n");
                sandbox::make_symlink(outside, dir + "/" + file);
                ::setenv(writer.env_var, dir.c_str(), 1);
                writer.call();
                EXPECT_EQ(sandbox::standard_error(), refusal(dir + "/" + file, "it is a symbolic link"));
                EXPECT_EQ(sandbox::read_file(outside), "untouched\n");
                for (const std::string &other : writer.files) {
                    if (other != file) {
                        EXPECT_TRUE(sandbox::exists(dir + "/" + other)) << other;
                    }
                }
            });
        }
    }
}

TEST(StandinState, LinkedPropertyFileReadsAsUnset) {
    sandbox::run([] {
        start_clean();
        sandbox::use_properties();
        const std::string dir = std::getenv(kPropertyEnv);
        const std::string outside = sandbox::scratch() + "/outside";
        sandbox::write_file(outside, kPlanted);
        sandbox::make_symlink(outside, dir + "/" + kLibraryKey);
        char value[92];
        EXPECT_EQ(property_get(kLibraryKey, value, "none"), 4);
        EXPECT_STREQ(value, "none");
        EXPECT_EQ(sandbox::standard_error(), refusal(dir + "/" + kLibraryKey, "it is a symbolic link"));
    });
}

// ---- The default directories ---------------------------------------------

struct DefaultCase {
    const char *what;
    std::function<void()> environment;
    std::string base;  // where the stand-ins' directories go
};

TEST(StandinState, DefaultIsAPrivateDirectoryWhateverTheUmask) {
    const std::string runtime = "/tmp/run-user";
    const std::string own_tmp = "/tmp/ardun-" + std::to_string(::geteuid());
    const DefaultCase cases[] = {
        {"no runtime directory", [] {}, own_tmp},
        {"the caller's runtime directory",
         [&] {
             sandbox::make_dirs(runtime, 0700);
             ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
         },
         runtime + "/ardun"},
        {"another user's runtime directory",
         [&] {
             sandbox::make_dirs(runtime, 0700);
             ASSERT_EQ(::chown(runtime.c_str(), 1000, 1000), 0);
             ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
         },
         own_tmp},
        {"a runtime directory others can write",
         [&] {
             sandbox::make_dirs(runtime, 0777);
             ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
         },
         own_tmp},
    };
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    for (const DefaultCase &c : cases) {
        for (const mode_t mask : {0000, 0022, 0777}) {
            SCOPED_TRACE(std::string(c.what) + ", umask " + std::to_string(mask));
            sandbox::run([&] {
                start_clean();
                c.environment();
                ::umask(mask);
                for (const Writer &writer : writers()) writer.call();
                EXPECT_EQ(sandbox::standard_error(), "");
                EXPECT_EQ(sandbox::owner_of(c.base), (sandbox::Owner{0700, uid, gid}));
                EXPECT_EQ(sandbox::owner_of(c.base + "/properties"), (sandbox::Owner{0700, uid, gid}));
                EXPECT_EQ(sandbox::owner_of(c.base + "/standin"), (sandbox::Owner{0700, uid, gid}));
                EXPECT_EQ(sandbox::read_file(c.base + "/properties/persist.sys.display_cabc"), "3");
                EXPECT_EQ(sandbox::read_file(c.base + "/standin/perf.journal"), "perf_lock_rel(handle=1) = 0\n");
                ::setenv(kPropertyEnv, (c.base + "/properties").c_str(), 1);
                EXPECT_EQ(sandbox::service_requests(), std::vector<std::string>{"tqd_init:powermode high"});
            });
        }
    }
}

// The way in before: a local user makes the shared default directory first
// and names a library of their own in it for a privileged host to load.
TEST(StandinState, DefaultDirectoryPlantedByAnotherUserIsRefused) {
    sandbox::run([] {
        start_clean();
        const std::string base = "/tmp/ardun-" + std::to_string(::geteuid());
        sandbox::make_dirs(base + "/properties", 0755);
        sandbox::write_file(base + "/properties/" + kLibraryKey, kPlanted);
        for (const std::string &dir : {base, base + "/properties"}) ASSERT_EQ(::chown(dir.c_str(), 1000, 1000), 0);
        char value[92];
        EXPECT_EQ(property_get(kLibraryKey, value, ""), 0);
        EXPECT_STREQ(value, "");
        EXPECT_EQ(property_set("persist.sys.display_cabc", "3"), -1);
        EXPECT_EQ(sandbox::standard_error(), refusal(base, another_users(1000)) + refusal(base, another_users(1000)));
        EXPECT_EQ(entries(base + "/properties"), std::vector<std::string>{kLibraryKey});
    });
}

// A runtime directory named through a link is not followed: a link to a
// directory of root's (as /etc) would have root lay its state there.
TEST(StandinState, RuntimeDirectoryThatIsALinkIsNotFollowed) {
    sandbox::run([] {
        start_clean();
        const std::string target = "/tmp/etc";
        sandbox::make_dirs(target, 0755);
        sandbox::make_symlink(target, "/tmp/run-link");
        ::setenv("XDG_RUNTIME_DIR", "/tmp/run-link", 1);
        for (const Writer &writer : writers()) writer.call();
        EXPECT_EQ(sandbox::standard_error(), "");
        EXPECT_EQ(entries(target), std::vector<std::string>{});
        const std::string own_tmp = "/tmp/ardun-" + std::to_string(::geteuid());
        EXPECT_EQ(sandbox::read_file(own_tmp + "/properties/persist.sys.display_cabc"), "3");
    });
}

// A state directory beneath one that someone else can change (swap the
// directory for another between the check and the use) is refused, naming
// that ancestor; a sticky one of root's, as /tmp is, is fine.
TEST(StandinState, NamedDirectoryBeneathAnAncestorOthersCanChangeIsRefused) {
    constexpr uid_t kOther = 4242;  // a uid with no account
    const struct {
        const char *what;
        mode_t mode;
        uid_t owner;
        std::string why;  // "" when accepted
    } cases[] = {
        {"writable by others", 0777, 0, "group or others can write it (mode 0777)"},
        {"group-writable", 0775, 0, "group or others can write it (mode 0775)"},
        {"another user's", 0755, kOther, "it belongs to uid 4242, not to uid 0"},
        {"another user's, sticky", 01777, kOther, "it belongs to uid 4242, not to uid 0"},
        {"root's, sticky", 01777, 0, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        sandbox::run([&] {
            start_clean();
            const std::string parent = sandbox::scratch() + "/parent";
            const std::string dir = parent + "/state";
            sandbox::make_dirs(dir, 0700);
            ASSERT_EQ(::chown(parent.c_str(), c.owner, c.owner), 0);
            ASSERT_EQ(::chmod(parent.c_str(), c.mode), 0);
            ::setenv(kPropertyEnv, dir.c_str(), 1);
            const int result = property_set("persist.sys.display_cabc", "3");
            if (c.why.empty()) {
                EXPECT_EQ(result, 0);
                EXPECT_EQ(sandbox::standard_error(), "");
                EXPECT_EQ(entries(dir), std::vector<std::string>{"persist.sys.display_cabc"});
            } else {
                EXPECT_EQ(result, -1);
                EXPECT_EQ(sandbox::standard_error(), refusal(parent + " (above " + dir + ")", c.why));
                EXPECT_EQ(entries(dir), std::vector<std::string>{});
            }
        });
    }
}

TEST(StandinState, ReadingMakesNoDirectory) {
    sandbox::run([] {
        start_clean();
        char value[92];
        EXPECT_EQ(property_get(kLibraryKey, value, ""), 0);
        EXPECT_EQ(sandbox::standard_error(), "");
        EXPECT_EQ(tmp_entries(), std::vector<std::string>{});
    });
}

}  // namespace
