// The room every fuzz target runs in. Fuzz input reaches code that writes
// files named by that input (profile lines name nodes), so a target first
// moves into a mount namespace of its own where the host's whole tree is
// read-only, /dev is a tmpfs holding only null, zero, random and urandom
// (and /dev/kmsg as another null device), and the only writable places are a
// scratch tmpfs, which becomes the working directory, and the directories
// libFuzzer itself writes: the first corpus directory and the artifact
// prefix's directory (the starting working directory unless one is given;
// relative paths among libFuzzer's arguments are made absolute). Call
// enter() from LLVMFuzzerInitialize; it aborts the run when the room cannot
// be made, rather than fuzz on the host's files.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz {

void enter(int *argc, char ***argv);

// A size-limited tmpfs of this target's, writable (the host's tree is not).
const std::string &scratch();

// A fresh tmpfs over the existing directory path (size-limited; nodev when
// asked, so that device nodes in it exist but cannot be opened).
void mount_tmpfs(const std::string &path, bool nodev = false);
// The directory and those above it, never through a link.
void make_dirs(const std::string &path);
// Remove what stands at path, if anything does.
void remove_file(const std::string &path);
void remove_directory(const std::string &path);
// Replaces the contents of path (created when missing, never through a
// link) with the bytes.
void write_file(const std::string &path, const void *data, size_t size);
void write_file(const std::string &path, const std::string &text);
// Binds the file source over the existing file target.
void bind_file(const std::string &source, const std::string &target);
// A FIFO at path, in place of whatever stood there.
void make_fifo(const std::string &path);
void make_block_device(const std::string &path, unsigned major, unsigned minor);

// Drops every Android-log record of this process.
void quiet_android_log();

// Prints why and aborts: a target whose oracle fails is a finding.
[[noreturn]] void fail(const char *what, const std::string &detail);

}  // namespace fuzz
