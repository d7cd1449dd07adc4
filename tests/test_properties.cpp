// The property stand-in: libcutils' calls over a directory of files.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "property_read_cases.h"
#include "sandbox.h"

extern "C" {
int property_get(const char *key, char *value, const char *default_value);
int property_set(const char *key, const char *value);
}

namespace {

TEST(PropertyStandIn, ReadsLikeTheCutilsCalls) {
    for (const property_cases::Read &c : property_cases::reads()) {
        SCOPED_TRACE(c.what);
        sandbox::run([&] {
            sandbox::use_properties();
            if (c.stored) sandbox::set_property(property_cases::kKey, *c.stored);
            // 91 bytes of value plus the terminating zero.
            char value[92];
            // Filling the buffer makes a missing terminator or an untouched buffer show up in the
            // comparison below.
            std::memset(value, 'x', sizeof value);
            EXPECT_EQ(property_get(property_cases::kKey, value, c.fallback), static_cast<int>(c.value.size()));
            EXPECT_EQ(std::string(value), c.value);
        });
    }
}

TEST(PropertyStandIn, SetThenGet) {
    sandbox::run([] {
        sandbox::use_properties();
        EXPECT_EQ(property_set("persist.sys.oxbow.power_profile", "high"), 0);
        char value[92] = {};
        // The result is the length of the stored "high"; falling back to "middle" would give 6.
        EXPECT_EQ(property_get("persist.sys.oxbow.power_profile", value, "middle"), 4);
        EXPECT_STREQ(value, "high");
        EXPECT_EQ(sandbox::property("persist.sys.oxbow.power_profile"), "high");
    });
}

TEST(PropertyStandIn, ValuesUpTo91BytesLongerRefused) {
    sandbox::run([] {
        sandbox::use_properties();
        const std::string fits(91, 'v');
        const std::string too_long(92, 'w');
        EXPECT_EQ(property_set("k", fits.c_str()), 0);
        EXPECT_LT(property_set("k", too_long.c_str()), 0);
        char value[92] = {};
        // The refused 92-byte value leaves the earlier one whole, neither replaced nor cut short.
        EXPECT_EQ(property_get("k", value, ""), 91);
        EXPECT_EQ(std::string(value), fits);
    });
}

TEST(PropertyStandIn, ReadOnlyKeysAreWrittenOnce) {
    sandbox::run([] {
        sandbox::use_properties();
        EXPECT_EQ(property_set("ro.vendor.extension_library", "libfirst.so"), 0);
        EXPECT_LT(property_set("ro.vendor.extension_library", "libsecond.so"), 0);
        // A refused second write must also leave the first value in place.
        EXPECT_EQ(sandbox::property("ro.vendor.extension_library"), "libfirst.so");
    });
}

TEST(PropertyStandIn, SeparateProcessesShareTheStore) {
    sandbox::run([] {
        sandbox::use_properties();
        const pid_t writer = ::fork();
        // _exit ends the child without running the exit handlers or flushing the buffers it
        // inherited from the test program; its status carries the result of the write.
        if (writer == 0) _exit(property_set("persist.sys.display_cabc", "3") == 0 ? 0 : 1);
        int status = 0;
        ::waitpid(writer, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        char value[92] = {};
        // The fallback "1" differs from the written "3", so a write lost between the processes
        // would be noticed.
        property_get("persist.sys.display_cabc", value, "1");
        EXPECT_STREQ(value, "3");
    });
}

TEST(PropertyStandIn, CtlStartIsJournalledOneLinePerRequest) {
    sandbox::run([] {
        sandbox::use_properties();
        EXPECT_EQ(property_set("ctl.start", "tqd_init:memory swap 100"), 0);
        EXPECT_EQ(property_set("ctl.start", "tqd_init:powermode high"), 0);
        EXPECT_EQ(sandbox::service_requests(),
                  (std::vector<std::string>{"tqd_init:memory swap 100", "tqd_init:powermode high"}));
        // ctl.start is an order and not a value, so nothing can be read back under that key.
        EXPECT_FALSE(sandbox::property("ctl.start").has_value());
    });
}

TEST(PropertyStandIn, InvalidKeysAreRefused) {
    sandbox::run([] {
        sandbox::use_properties();
        // Keys name files in the store's directory: "../escape" would lead out of it.
        EXPECT_LT(property_set("", "v"), 0);
        EXPECT_LT(property_set("../escape", "v"), 0);
        EXPECT_LT(property_set(".hidden", "v"), 0);
    });
}

TEST(PropertyStandIn, LibraryResolvesThePropertyCallsToTheStandIn) {
    Dl_info info{};
    ASSERT_NE(dladdr(reinterpret_cast<void *>(&property_get), &info), 0);
    EXPECT_EQ(std::string(info.dli_fname), std::string(ARDUN_PLATFORM_DIR).append("/libcutils.so"));
    // RTLD_NOLOAD loads nothing: a handle comes back only if the library is already in this
    // process.
    void *library = dlopen(ARDUN_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr);
    // RTLD_DEFAULT searches in the global symbol order, so this finds the definition that comes
    // first there.
    void *seen_by_library = dlsym(RTLD_DEFAULT, "property_get");
    EXPECT_EQ(seen_by_library, reinterpret_cast<void *>(&property_get));
    dlclose(library);
}

}  // namespace
