// Custom power profiles: text files in the profile directory whose lines
// "value>node" set a node or ask the vendor library for core counts.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "ardun_drv.h"
#include "common/line_reader.h"
#include "common/node_io.h"
#include "common/text.h"
#include "frame/descriptor.h"
#include "frame/format.h"
#include "frame/log.h"
#include "frame/properties.h"
#include "power/cpu_gpu_nodes.h"
#include "power/current_profile.h"
#include "power/perf_lock.h"
#include "power/service_text.h"

namespace ardun {
namespace {

struct ParameterNode {
    const char *name;
    const char *node;
};

// Compared in this order by get_cpu_param_path. A profile line is acted on
// only when it holds one of these names somewhere.
constexpr ParameterNode kParameters[] = {
    {"min_sample_time", cpu_gpu_nodes::kMinSampleTime},
    {"max_cpus", cpu_gpu_nodes::kMaxCpus},
    {"min_cpus", cpu_gpu_nodes::kMinCpus},
    {"offline_delay_ms", cpu_gpu_nodes::kOfflineDelayMs},
    {"task_thres", cpu_gpu_nodes::kTaskThres},
    {"max_gpuclk", cpu_gpu_nodes::kMaxGpuClk},
};

struct CoreCountNode {
    const char *node;
    int (*request)(int duration, int n);
};

// A node of exactly one of these names is a request to the vendor library;
// every other node is a file path.
constexpr CoreCountNode kCoreCountNodes[] = {
    {"max_cpus", perf_lock_max_cpus},
    {"min_cpus", perf_lock_min_cpus},
};

// On this model an unprivileged host applies profiles itself.
constexpr const char *kSelfApplyingModel = "QX PANEL 7S";

// "tqd_init:powermode custom_profile " leaves 57 of the request's 91 characters.
constexpr size_t kForwardedNameMax = kPowerRequestSize - 1 - (sizeof "tqd_init:powermode custom_profile " - 1);

constexpr size_t kProfilePathSize = 128;

// Profile lines are short ("30000>/sys/...", at most a node path and a
// number). A longer line is read to its end and skipped, so that a file of
// one endless line costs no memory.
constexpr size_t kProfileLineSize = 4096;

constexpr char kOpenFailed[] = "open %s for read error, %s\n";

// Profiles are regular files. The open does not wait for a peer (a FIFO
// without a writer, a terminal line), and NOCTTY keeps a terminal from
// becoming the host's; for a regular file neither flag changes anything.
constexpr int kProfileOpenFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

bool names_a_parameter(std::string_view line) {
    for (const ParameterNode &parameter : kParameters) {
        if (line.find(parameter.name) != std::string_view::npos) return true;
    }
    return false;
}

// The first two pieces between ">", split without touching the line.
// False when the line has fewer than two.
bool split_value_node(std::string_view line, std::string_view *value, std::string_view *node) {
    std::string_view pieces[2];
    size_t found = 0;
    text::for_each_piece(line, '>', [&](std::string_view piece) {
        pieces[found++] = piece;
        return found < 2;
    });
    if (found < 2) return false;
    *value = pieces[0];
    *node = pieces[1];
    return true;
}

// A node path longer than the kernel takes fails as its open would.
void write_node(std::string_view node, std::string_view value) {
    char path[PATH_MAX];
    int err = ENAMETOOLONG;
    if (node.size() < sizeof path) {
        std::memcpy(path, node.data(), node.size());
        path[node.size()] = '\0';
        if (node::write_text(path, value) == 0) return;
        err = errno;
    }
    node::report_open_error(node, true, err);
}

void apply_to_node(std::string_view node, std::string_view value) {
    for (const CoreCountNode &core_count : kCoreCountNodes) {
        if (node == core_count.node) {
            core_count.request(0, text::atoi(value));
            return;
        }
    }
    write_node(node, value);
}

// The line as C text: a NUL inside it ends it.
void apply_profile_line(std::string_view line) {
    line = text::up_to(line, '\0');
    if (!names_a_parameter(line)) return;
    std::string_view value;
    std::string_view node;
    if (!split_value_node(line, &value, &node)) return;
    log::info("profile: node:%.*s, value:%.*s.\n", text::print_length(node), node.data(), text::print_length(value),
              value.data());
    apply_to_node(node, value);
    log::info("done");
}

bool is_plain_file_name(const char *name) {
    return name[0] != '\0' && *::strchrnul(name, '/') == '\0' && std::strcmp(name, ".") != 0 &&
           std::strcmp(name, "..") != 0;
}

bool applies_profiles_itself() {
    return caller_is_privileged() || std::strcmp(gModel, kSelfApplyingModel) == 0;
}

const char *parameter_node(const char *name) {
    for (const ParameterNode &parameter : kParameters) {
        if (std::strcmp(parameter.name, name) == 0) return parameter.node;
    }
    return nullptr;
}

// 0 for a regular file, else the error its use as a profile gets: a
// directory would read as an empty profile, and a FIFO or device could feed
// the host for ever.
int profile_type_error(const Descriptor &fd) {
    struct stat status;
    if (::fstat(fd.get(), &status) != 0) return errno;
    if (S_ISREG(status.st_mode)) return 0;
    return S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
}

// The profile at path, open; a failure, or a file that is no regular file,
// is logged as the failed open, with errno set.
Descriptor open_profile(const char *path) {
    Descriptor fd(::open(path, kProfileOpenFlags));
    const int error = fd.is_open() ? profile_type_error(fd) : errno;
    if (error == 0) return fd;
    log::error(kOpenFailed, path, std::strerror(error));
    errno = error;
    return Descriptor(-1);
}

int apply_profile_file(const char *path) {
    const Descriptor fd = open_profile(path);
    if (!fd.is_open()) return -1;
    if (!perf_lock_library_loaded()) perf_lock_load_library();
    char line_buffer[kProfileLineSize];
    LineReader reader(fd.get(), line_buffer, sizeof line_buffer);
    std::string_view line;
    while (reader.next(&line)) apply_profile_line(line);
    return 0;
}

int apply_named_profile(const char *name) {
    // A name is one file of the profile directory, whoever asks.
    if (!is_plain_file_name(name)) return -1;
    if (!applies_profiles_itself()) {
        // The name becomes an argument of a root service: one argument, whole.
        if (!is_single_service_argument(name, kForwardedNameMax)) return -1;
        return request_service(kPowerRequestSize, "tqd_init:powermode custom_profile %s", name);
    }
    // The record holds 91 characters: a longer name is refused, never cut.
    if (::strnlen(name, kProfileNameMax + 1) > kProfileNameMax) return -1;
    char path[kProfilePathSize];
    (void)format::snprint(path, sizeof path, "%s%s", kProfileDirectory, name);  // fits: the name was measured
    const int result = apply_profile_file(path);
    if (result != 0) return result;
    save_current_power_profile(name);
    write_property(kPowerProfileProperty, "custom");
    return 0;
}

}  // namespace
}  // namespace ardun

extern "C" ARDUN_API const char *get_cpu_param_path(const char *name) { return ardun::parameter_node(name); }
extern "C" ARDUN_API int set_cpu_with_userprofile(const char *path) { return ardun::apply_profile_file(path); }
extern "C" ARDUN_API int platform_set_cpu_custprofile(const char *name) { return ardun::apply_named_profile(name); }
