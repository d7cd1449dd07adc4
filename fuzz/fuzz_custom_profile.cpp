// Custom profiles with hostile contents and names: set_cpu_with_userprofile
// reads every line of the file, platform_set_cpu_custprofile checks the name
// and builds the profile path, get_cpu_param_path looks a name up. Nodes that
// profile lines name are opened in the jail, where only the scratch tmpfs
// (also the working directory, for relative nodes) can be written.
#include <string>
#include <string_view>

#include "ardun_drv.h"
#include "input.h"
#include "jail.h"

namespace {

std::string g_profile;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    fuzz::enter(argc, argv);
    fuzz::quiet_android_log();
    const std::string store = fuzz::scratch() + "/properties";  // no vendor library: core counts fail quietly
    fuzz::make_dirs(store);
    ::setenv("ARDUN_PROPERTY_DIR", store.c_str(), 1);
    g_profile = fuzz::scratch() + "/profile";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Input in(data, size);
    const std::string name = in.text();
    fuzz::write_file(g_profile, in.rest());
    if (set_cpu_with_userprofile(g_profile.c_str()) != 0) fuzz::fail("readable profile refused", name);
    // There is no /data in the jail: every plain name fails at the open.
    if (platform_set_cpu_custprofile(name.c_str()) != -1) fuzz::fail("profile applied", name);
    const char *node = get_cpu_param_path(name.c_str());
    if (node != nullptr && std::string_view(node).find(name) == std::string_view::npos) fuzz::fail("node", name);
    return 0;
}
