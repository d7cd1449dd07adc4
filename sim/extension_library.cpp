#include "extension_library.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "support/descriptor.h"

#ifndef ARDUN_SIM_STANDIN_DIR
#error "ARDUN_SIM_STANDIN_DIR names the build's stand-in directory"
#endif
#ifndef ARDUN_SIM_STANDIN_LIBRARY
#error "ARDUN_SIM_STANDIN_LIBRARY names the vendor library's stand-in"
#endif

namespace sim {

const char kExtensionLibraryKey[] = "ro.vendor.extension_library";

bool is_standin_library(const std::string &name) {
    // Without a slash or dot name, the lookup cannot leave the directory opened below.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return false;
    const support::Descriptor dir(::open(ARDUN_SIM_STANDIN_DIR, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st;
    // The entry itself is judged, so a symbolic link is refused even when it points to a regular
    // file.
    return dir.is_open() && ::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

bool confine_extension_library(const State &state, std::vector<std::string> &notes) {
    const std::string file = state.properties() + "/" + kExtensionLibraryKey;
    std::string value;
    if (!read_text(file, value) || is_standin_library(value)) return true;  // unset, or a stand-in
    // Replaced before anything is recorded, so a failure here leaves neither note nor record.
    if (!write_text(file, ARDUN_SIM_STANDIN_LIBRARY, 0644)) return false;
    const std::string record = escaped(value);
    const std::string line = std::string(kExtensionLibraryKey) + ": the phone's " + record + " replaced by the stand-in " +
                             ARDUN_SIM_STANDIN_LIBRARY + " (nothing a description names is loaded here)";
    notes.push_back(line);
    std::string kept;
    read_text(state.dir + "/replaced", kept);
    write_text(state.dir + "/replaced", kept + kExtensionLibraryKey + "\t" + record + "\n", 0600);
    return true;
}

}  // namespace sim
