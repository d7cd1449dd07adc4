#include "library.h"

#include <dlfcn.h>

namespace ardunctl {

void Library::load() {
    if (handle_ != nullptr) return;
    // RTLD_GLOBAL as a host does it: the library's own imports (liblog, the
    // platform libraries) stay visible to what it loads later.
    handle_ = ::dlopen(path_.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (handle_ == nullptr) {
        const char *why = ::dlerror();
        throw CannotRun("cannot load " + path_ + ": " + (why != nullptr ? why : "unknown error"));
    }
}

void *Library::symbol(const char *name) {
    load();
    ::dlerror();
    void *address = ::dlsym(handle_, name);
    if (::dlerror() != nullptr || address == nullptr) {
        throw CannotRun(path_ + " does not export " + name);
    }
    return address;
}

}  // namespace ardunctl
