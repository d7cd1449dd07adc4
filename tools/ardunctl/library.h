// The driver library as the host meets it: loaded with dlopen, each
// function looked up with dlsym when a command needs it, so that the tool
// runs against whatever the library exports.
#pragma once

#include <stdexcept>
#include <string>

namespace ardunctl {

// A command that cannot be carried out at all: the library does not load
// or lacks a function. Ends the tool with exit status 1.
struct CannotRun : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class Library {
public:
    explicit Library(std::string path) : path_(std::move(path)) {}
    Library(const Library &) = delete;
    Library &operator=(const Library &) = delete;

    const std::string &path() const { return path_; }

    // The exported function or data object called name; throws CannotRun
    // when the library cannot be loaded or does not export it.
    void *symbol(const char *name);

    template <class Signature>
    Signature *function(const char *name) {
        return reinterpret_cast<Signature *>(symbol(name));
    }
    template <class T>
    T *data(const char *name) {
        return static_cast<T *>(symbol(name));
    }

private:
    void load();

    std::string path_;
    void *handle_ = nullptr;
};

}  // namespace ardunctl
