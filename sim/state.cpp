#include "state.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace sim {

const char *const kDeviceTrees[4] = {"/sys", "/proc/sys/vm", "/dev", "/data"};

namespace {

constexpr size_t kContentLimit = size_t{64} * 1024;

bool make_parent_dirs(const std::string &path) {
    for (size_t pos = 1; pos < path.size(); ++pos) {
        if (path[pos] != '/') continue;
        const std::string prefix = path.substr(0, pos);
        if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    return true;
}

char type_of(mode_t mode) {
    if (S_ISDIR(mode)) return 'd';
    if (S_ISCHR(mode)) return 'c';
    if (S_ISBLK(mode)) return 'b';
    if (S_ISFIFO(mode)) return 'p';
    if (S_ISLNK(mode)) return 'l';
    return 'f';
}

void walk(const std::string &host, const std::string &device_path, std::map<std::string, FileState> &files) {
    struct stat st;
    if (::lstat(host.c_str(), &st) != 0) return;
    FileState f{type_of(st.st_mode), static_cast<mode_t>(st.st_mode & 07777), st.st_uid, st.st_gid, {}};
    if (f.type == 'f') {
        read_text(host, f.content);
        if (f.content.size() > kContentLimit) f.content.resize(kContentLimit);
    } else if (f.type == 'c' || f.type == 'b') {
        f.content = std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
    } else if (f.type == 'l') {
        char link[4096];
        const ssize_t n = ::readlink(host.c_str(), link, sizeof link);
        if (n > 0) f.content.assign(link, static_cast<size_t>(n));
    }
    files[device_path] = f;
    if (f.type != 'd') return;
    DIR *dir = ::opendir(host.c_str());
    if (dir == nullptr) return;
    while (const dirent *entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::string child = "/" + name;
        walk(host + child, device_path + child, files);
    }
    ::closedir(dir);
}

std::map<std::string, std::string> files_in(const std::string &dir, bool journals) {
    std::map<std::string, std::string> out;
    DIR *d = ::opendir(dir.c_str());
    if (d == nullptr) return out;
    while (const dirent *entry = ::readdir(d)) {
        const std::string name = entry->d_name;
        if (name[0] == '.') continue;
        const bool journal = name.size() > 8 && name.compare(name.size() - 8, 8, ".journal") == 0;
        if (journal != journals) continue;
        std::string content;
        if (read_text(std::string(dir).append("/").append(name), content)) out[name] = content;
    }
    ::closedir(d);
    return out;
}

// Every journal: its file and the kind of record it holds.
std::vector<std::pair<std::string, std::string>> journal_files(const State &state) {
    std::vector<std::pair<std::string, std::string>> out = {
        {state.properties() + "/init.journal", "request"},
        {state.journal("kmsg"), "kmsg"},
        {state.journal("wsevents"), "wsevents"},
        {state.journal("android"), "log"},
        {state.journal("mounts"), "mount"},
        {state.journal("drivers"), "driver"},
    };
    for (const auto &[name, content] : files_in(state.standins(), true)) {
        const std::string stem = name.substr(0, name.size() - 8);
        const std::string kind = stem == "qdutils" ? "display" : stem.find("perf") != std::string::npos ? "perf" : stem;
        out.emplace_back(state.standins() + "/" + name, kind);
    }
    return out;
}

size_t file_size(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
}

std::string tail_of(const std::string &path, size_t from) {
    std::string content;
    if (!read_text(path, content) || content.size() <= from) return {};
    return content.substr(from);
}

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// Wsevents records: the priority byte, the tag and its NUL, the message and its NUL.
std::vector<std::string> wsevents_records(const std::string &bytes) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < bytes.size()) {
        const unsigned prio = static_cast<unsigned char>(bytes[pos++]);
        const size_t tag_end = bytes.find('\0', pos);
        if (tag_end == std::string::npos) break;
        const size_t msg_end = bytes.find('\0', tag_end + 1);
        if (msg_end == std::string::npos) break;
        out.push_back("prio " + std::to_string(prio) + " tag \"" + escaped(bytes.substr(pos, tag_end - pos)) + "\": " +
                      escaped(bytes.substr(tag_end + 1, msg_end - tag_end - 1)));
        pos = msg_end + 1;
    }
    return out;
}

std::string owner_text(const FileState &f) {
    char text[48];
    (void)std::snprintf(text, sizeof text, "%u:%u %04o", f.uid, f.gid, f.mode);  // fits
    return text;
}

std::string shown(const FileState &f) {
    switch (f.type) {
        case 'd': return "(directory)";
        case 'p': return "(fifo)";
        case 'c': return "(char device " + f.content + ")";
        case 'b': return "(block device " + f.content + ")";
        case 'l': return "-> " + f.content;
        default: break;
    }
    std::string text = f.content;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return escaped(text);
}

std::string value_text(std::string text) {
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return escaped(text);
}

void compare_maps(const std::map<std::string, std::string> &before, const std::map<std::string, std::string> &now,
                  const char *kind, std::vector<Change> &out) {
    for (const auto &[key, value] : now) {
        const auto it = before.find(key);
        if (it == before.end()) {
            out.push_back({kind, key, "(unset)", value_text(value)});
        } else if (it->second != value) {
            out.push_back({kind, key, value_text(it->second), value_text(value)});
        }
    }
    for (const auto &[key, value] : before) {
        if (!now.count(key)) out.push_back({kind, key, value_text(value), "(unset)"});
    }
}

}  // namespace

bool State::laid_out() const {
    struct stat st;
    return ::stat(description().c_str(), &st) == 0;
}

int State::open_journal(const char *name) const {
    return ::open(journal(name).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
}

bool write_text(const std::string &path, const std::string &text, mode_t mode) {
    if (!make_parent_dirs(path)) return false;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return false;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

bool read_text(const std::string &path, std::string &text) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    text.clear();
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    return n == 0;
}

std::string escaped(const std::string &text) {
    std::string out;
    for (unsigned char c : text) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c >= 0x7f) {
            char code[5];
            (void)std::snprintf(code, sizeof code, "\\x%02x", c);
            out += code;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string unescape(const std::string &text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 >= text.size()) {
            out += text[i];
            continue;
        }
        const char c = text[++i];
        if (c == 'n') {
            out += '\n';
        } else if (c == 't') {
            out += '\t';
        } else if (c == 'x' && i + 2 < text.size() + 1) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

bool remove_tree(const std::string &path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
    if (!S_ISDIR(st.st_mode)) return ::unlink(path.c_str()) == 0;
    DIR *dir = ::opendir(path.c_str());
    if (dir == nullptr) return false;
    bool ok = true;
    while (const dirent *entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        ok = remove_tree(std::string(path).append("/").append(name)) && ok;
    }
    ::closedir(dir);
    return ::rmdir(path.c_str()) == 0 && ok;
}

Snapshot take_snapshot(const State &state) {
    Snapshot s;
    for (const char *tree : kDeviceTrees) walk(state.on_host(tree), tree, s.files);
    s.properties = files_in(state.properties(), false);
    s.standin_state = files_in(state.standins(), false);
    s.driver_state = files_in(state.dir + "/drivers", false);
    for (const auto &[file, kind] : journal_files(state)) s.journals[file] = file_size(file);
    return s;
}

bool save_baseline(const State &state, const Snapshot &snapshot) {
    std::string out;
    for (const auto &[path, f] : snapshot.files) {
        char head[64];
        (void)std::snprintf(head, sizeof head, "\t%c\t%o\t%u\t%u\t", f.type, f.mode, f.uid, f.gid);  // fits
        out += "F\t" + escaped(path) + head + escaped(f.content) + "\n";
    }
    for (const auto &[key, value] : snapshot.properties) out += "P\t" + escaped(key) + "\t" + escaped(value) + "\n";
    for (const auto &[key, value] : snapshot.standin_state) out += "S\t" + escaped(key) + "\t" + escaped(value) + "\n";
    for (const auto &[key, value] : snapshot.driver_state) out += "D\t" + escaped(key) + "\t" + escaped(value) + "\n";
    return write_text(state.dir + "/baseline", out);
}

bool load_baseline(const State &state, Snapshot &snapshot) {
    std::string text;
    if (!read_text(state.dir + "/baseline", text)) return false;
    for (const std::string &line : lines_of(text)) {
        std::vector<std::string> fields;
        std::istringstream in(line);
        std::string field;
        while (std::getline(in, field, '\t')) fields.push_back(field);
        if (fields.size() == 3 && fields[0] == "P") snapshot.properties[unescape(fields[1])] = unescape(fields[2]);
        if (fields.size() == 3 && fields[0] == "S") snapshot.standin_state[unescape(fields[1])] = unescape(fields[2]);
        if (fields.size() == 3 && fields[0] == "D") snapshot.driver_state[unescape(fields[1])] = unescape(fields[2]);
        if (fields.size() >= 6 && fields[0] == "F") {
            FileState f{fields[2][0], static_cast<mode_t>(std::stoul(fields[3], nullptr, 8)),
                        static_cast<uid_t>(std::stoul(fields[4])), static_cast<gid_t>(std::stoul(fields[5])),
                        fields.size() > 6 ? unescape(fields[6]) : std::string()};
            snapshot.files[unescape(fields[1])] = f;
        }
    }
    return true;  // journals start empty at the layout: every record counts
}

std::vector<Change> changes(const State &state, const Snapshot &before, const Snapshot &now) {
    std::vector<Change> out;
    for (const auto &[path, f] : now.files) {
        const auto it = before.files.find(path);
        if (it == before.files.end()) {
            out.push_back({"new", path, {}, shown(f)});
            continue;
        }
        const FileState &old = it->second;
        if (old.type != f.type || old.content != f.content) out.push_back({"node", path, shown(old), shown(f)});
        if (old.mode != f.mode || old.uid != f.uid || old.gid != f.gid) {
            out.push_back({"mode", path, owner_text(old), owner_text(f)});
        }
    }
    for (const auto &[path, f] : before.files) {
        if (!now.files.count(path)) out.push_back({"removed", path, shown(f), {}});
    }
    compare_maps(before.properties, now.properties, "property", out);
    compare_maps(before.standin_state, now.standin_state, "standin", out);
    compare_maps(before.driver_state, now.driver_state, "driver-state", out);
    for (const auto &[file, kind] : journal_files(state)) {
        const auto it = before.journals.find(file);
        const std::string added = tail_of(file, it == before.journals.end() ? 0 : it->second);
        if (added.empty()) continue;
        if (kind == "wsevents") {
            for (const std::string &r : wsevents_records(added)) out.push_back({kind, {}, {}, r});
        } else {
            for (const std::string &r : lines_of(added)) out.push_back({kind, {}, {}, r});
        }
    }
    return out;
}

namespace {

struct DevNode {
    const char *name;
    unsigned major, minor;
};
// What a program expects to find in /dev besides the device's own nodes.
constexpr DevNode kBasicNodes[] = {{"null", 1, 3}, {"zero", 1, 5}, {"full", 1, 7},
                                    {"random", 1, 8}, {"urandom", 1, 9}, {"tty", 5, 0}};

bool lay_basic_dev(const State &state) {
    const std::string dev = state.on_host("/dev");
    for (const DevNode &n : kBasicNodes) {
        const std::string path = dev + "/" + n.name;
        if (::mknod(path.c_str(), S_IFCHR | 0666, makedev(n.major, n.minor)) != 0) return false;
        ::chmod(path.c_str(), 0666);
    }
    const std::pair<const char *, const char *> links[] = {
        {"fd", "/proc/self/fd"}, {"stdin", "/proc/self/fd/0"}, {"stdout", "/proc/self/fd/1"}, {"stderr", "/proc/self/fd/2"}};
    for (const auto &[name, target] : links) {
        if (::symlink(target, (dev + "/" + name).c_str()) != 0) return false;
    }
    return ::mkdir((dev + "/block").c_str(), 0755) == 0;
}

bool lay_entry(const State &state, const Entry &e) {
    const std::string host = state.on_host(e.path);
    switch (e.kind) {
        case Entry::Kind::Dir:
            if (!make_parent_dirs(host + "/")) return false;
            return ::chmod(host.c_str(), e.mode) == 0;
        case Entry::Kind::Node:
            return write_text(host, e.value);
        case Entry::Kind::Property:
            return write_text(state.properties() + "/" + e.path, e.value);
        case Entry::Kind::Zram: {
            const std::string block = state.on_host("/sys/block/zram" + e.path);
            const std::string algorithms = e.value.empty() ? "lzo [lz4] zstd" : e.value;
            return write_text(block + "/disksize", "0\n") && write_text(block + "/comp_algorithm", algorithms + "\n") &&
                   write_text(block + "/max_comp_streams", "8\n") && write_text(block + "/mem_limit", "0\n");
        }
        case Entry::Kind::Kmsg:
            return write_text(host, "", 0644);
        case Entry::Kind::Wsevents:
        case Entry::Kind::Memsw:
            if (!make_parent_dirs(host)) return false;
            if (::mkfifo(host.c_str(), 0600) != 0) return false;
            return e.kind != Entry::Kind::Memsw || write_text(state.driver("memsw_state"), "0 0\n");
    }
    return false;
}

// An entry's SELinux label as the description gives it, in the user
// attribute that doctor reads where no security.selinux is set (setting
// that one takes a kernel with SELinux). A file system without user
// attributes keeps no label: doctor then reports it as not known.
void give_label(const State &state, const Entry &e) {
    if (e.label.empty() || e.kind == Entry::Kind::Property || e.kind == Entry::Kind::Zram) return;
    (void)::lsetxattr(state.on_host(e.path).c_str(), "user.selinux", e.label.data(), e.label.size(), 0);
}

// A device's owner and mode as the description gives them.
bool give_owner_and_mode(const State &state, const Entry &e) {
    const std::string host = state.on_host(e.path);
    if (e.owner_given && ::chown(host.c_str(), e.uid, e.gid) != 0) return false;
    return !e.mode_given || ::chmod(host.c_str(), e.mode) == 0;
}

}  // namespace

bool lay_out(const State &state, const std::string &description_file, std::string &error) {
    Device device;
    if (!load_description(description_file, device, error)) return false;
    std::string text;
    if (!read_text(description_file, text)) {
        error = description_file + ": " + std::strerror(errno);
        return false;
    }
    struct stat st;
    if (::lstat(state.dir.c_str(), &st) == 0 && !state.laid_out()) {
        DIR *dir = ::opendir(state.dir.c_str());
        bool empty = true;
        while (dir != nullptr) {
            const dirent *entry = ::readdir(dir);
            if (entry == nullptr) break;
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) empty = false;
        }
        if (dir != nullptr) ::closedir(dir);
        if (!empty) {
            error = state.dir + " holds files but no simulated device; refusing to clear it";
            return false;
        }
    }
    if (!remove_tree(state.dir)) {
        error = "cannot clear " + state.dir + ": " + std::strerror(errno);
        return false;
    }
    ::umask(022);
    for (const char *tree : kDeviceTrees) make_parent_dirs(state.on_host(tree) + "/");
    for (const std::string &dir : {state.properties(), state.standins(), state.dir + "/journal", state.dir + "/drivers",
                                   state.backing()}) {
        make_parent_dirs(dir + "/");
    }
    // The state is the caller's alone, as the stand-ins' own directories are.
    for (const std::string &dir : {state.dir, state.properties(), state.standins()}) ::chmod(dir.c_str(), 0700);
    if (!lay_basic_dev(state)) {
        error = "cannot make the basic nodes of /dev in " + state.on_host("/dev") + ": " + std::strerror(errno) +
                " (the state directory's file system must allow device nodes)";
        return false;
    }
    for (const Entry &e : device.entries) {
        if (!lay_entry(state, e) || !give_owner_and_mode(state, e)) {
            error = "cannot lay out " + e.path + ": " + std::strerror(errno);
            return false;
        }
        give_label(state, e);
    }
    if (!write_text(state.description(), text) || !save_baseline(state, take_snapshot(state))) {
        error = "cannot write " + state.dir + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace sim
