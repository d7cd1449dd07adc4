#include "state.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <sstream>

#include "beneath.h"
#include "support/descriptor.h"
#include "support/file_type.h"
#include "support/listing.h"
#include "support/number.h"
#include "support/whole_file.h"

namespace sim {

// Written without a trailing slash: on_host appends them to the device directory as they are, and
// in_device_tree looks for the slash after them itself.
const char *const kDeviceTrees[4] = {"/sys", "/proc/sys/vm", "/dev", "/data"};

namespace {

// The most a snapshot keeps of one regular file, 65536 bytes. walk reads the file whole and then
// cuts it, so two versions that differ only past this point compare equal.
constexpr size_t kContentLimit = size_t{64} * 1024;

// Adds host and all below it to files, keyed by device path. lstat makes a link count as itself,
// so a link to a directory is recorded but not entered. A path that cannot be examined is left out
// together with what lies under it.
void walk(const std::string &host, const std::string &device_path, std::map<std::string, FileState> &files) {
    struct stat st;
    if (::lstat(host.c_str(), &st) != 0) return;
    // The mask keeps the permission bits with setuid, setgid and sticky, the same range file_line
    // accepts when the baseline is read back.
    FileState f{support::file_type_letter(st.st_mode), static_cast<mode_t>(st.st_mode & 07777), st.st_uid, st.st_gid, {}};
    if (f.type == 'f') {
        read_text(host, f.content);
        if (f.content.size() > kContentLimit) f.content.resize(kContentLimit);
    } else if (f.type == 'c' || f.type == 'b') {
        f.content = std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
    } else if (f.type == 'l') {
        char link[4096];
        const ssize_t n = ::readlink(host.c_str(), link, sizeof link);
        // readlink writes no terminating NUL, so the length has to come from its result.
        if (n > 0) f.content.assign(link, static_cast<size_t>(n));
    }
    files[device_path] = f;
    if (f.type != 'd') return;
    support::Listing listing(AT_FDCWD, host.c_str());
    while (const dirent *entry = listing.next()) {
        const std::string child = std::string("/").append(entry->d_name);
        walk(host + child, device_path + child, files);
    }
}

// Reads the files of dir by name: those ending in ".journal" when journals is true, the others
// when it is false. Names that start with a dot and files that cannot be read are left out.
std::map<std::string, std::string> files_in(const std::string &dir, bool journals) {
    std::map<std::string, std::string> out;
    support::Listing listing(AT_FDCWD, dir.c_str());
    while (const dirent *entry = listing.next()) {
        const std::string name = entry->d_name;
        if (name[0] == '.') continue;
        const bool journal = name.size() > 8 && name.compare(name.size() - 8, 8, ".journal") == 0;
        if (journal != journals) continue;
        std::string content;
        if (read_text(std::string(dir).append("/").append(name), content)) out[name] = content;
    }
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

// A missing file counts as 0 bytes, so a journal first created after the snapshot is later
// reported from its start.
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
        // A record cut short at the end is dropped. The bytes 4, "init", NUL, "ok", NUL put
        // tag_end at 5 and msg_end at 8, give prio 4 tag "init": ok, and leave pos at 9 for the
        // next record.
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

// Only one trailing newline is dropped, so a node holding "1" and a newline reads as 1 while
// further blank lines still show.
std::string shown(const FileState &f) {
    switch (f.type) {
        case 'd': return "(directory)";
        case 'p': return "(fifo)";
        case 's': return "(socket)";
        case '?': return "(unknown file type)";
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

// Two passes: the first finds new and altered keys, the second those that are gone. "(unset)"
// stands for the missing side, which keeps an absent key apart from one with an empty value.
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

int State::open_in_device(const std::string &device_path, int flags, mode_t mode) const {
    if (!beneath::unfit_path(device_path).empty()) {
        errno = EINVAL;
        return -1;
    }
    // Opened in two steps so that device_path is resolved beneath device/ and not merely beneath
    // the state directory, where the journals and the baseline lie too.
    const support::Descriptor device(beneath::open(fd, "device", O_RDONLY | O_DIRECTORY));
    return device.is_open() ? beneath::open(device.get(), device_path, flags, mode) : -1;
}

bool in_device_tree(const std::string &path) {
    for (const char *tree : kDeviceTrees) {
        const size_t n = std::strlen(tree);
        // The slash is required after the prefix: "/dev/zram0" passes, while "/dev" itself and
        // "/devices/x" do not.
        if (path.compare(0, n, tree) == 0 && path.size() > n && path[n] == '/') return true;
    }
    return false;
}

int State::open_journal(const char *name) const {
    // O_APPEND puts each write at the current end, so sizes taken in earlier snapshots stay valid
    // as offsets.
    return ::open(journal(name).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
}

bool write_text(const std::string &path, const std::string &text, mode_t mode) {
    return support::write_file(AT_FDCWD, path.c_str(), text, support::kCreateOrTruncate, mode);
}

bool read_text(const std::string &path, std::string &text) {
    // Non-blocking, so that a FIFO planted where a file was is read as empty
    // instead of waiting for a writer.
    const support::Descriptor fd(support::open_file(AT_FDCWD, path.c_str(), O_RDONLY | O_NONBLOCK, 0,
                                                    support::Links::Followed));
    return fd.is_open() && support::read_all(fd.get(), text, SIZE_MAX);
}

std::vector<std::string> words_of(const std::string &text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    std::string word;
    while (in >> word) words.push_back(word);
    return words;
}

bool names_in(int dir, std::vector<std::string> &names) {
    return support::list_names(dir, ".", names);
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

namespace {

// The baseline's lines of a map: its letter and the map.
struct MapLine {
    const char *kind;
    std::map<std::string, std::string> Snapshot::*map;
};
// Saving and loading both go through this table. The letters must differ from each other and from
// the "F" of file lines, and changing one makes existing baselines unreadable.
constexpr MapLine kMapLines[] = {
    {"P", &Snapshot::properties}, {"S", &Snapshot::standin_state}, {"D", &Snapshot::driver_state}};

}  // namespace

bool save_baseline(const State &state, const Snapshot &snapshot) {
    std::string out;
    for (const auto &[path, f] : snapshot.files) {
        char head[64];
        (void)std::snprintf(head, sizeof head, "\t%c\t%o\t%u\t%u\t", f.type, f.mode, f.uid, f.gid);  // fits
        // The field order must match file_line. A file /dev/a with mode 0644, owner 0:0 and
        // content 5 becomes F, /dev/a, f, 644, 0, 0, 5. Path and content are escaped because the
        // reader splits on newlines and tabs.
        out.append("F\t").append(escaped(path)).append(head).append(escaped(f.content)).append("\n");
    }
    for (const MapLine &m : kMapLines) {
        for (const auto &[key, value] : snapshot.*m.map) {
            out.append(m.kind).append("\t").append(escaped(key)).append("\t").append(escaped(value)).append("\n");
        }
    }
    return write_text(state.dir + "/baseline", out);
}

namespace {

// One baseline field's text; false when the field is not one the baseline writes.
bool unescaped(const std::string &field, std::string &text) {
    text.clear();
    return support::unescape(field, text) == nullptr;
}

// A file's line: F, path, type, mode (octal), uid, gid and the content.
bool file_line(const std::vector<std::string> &fields, Snapshot &snapshot) {
    // The mode is read in base 8, as save_baseline prints it: "644" gives 0644.
    constexpr support::NumberRange kMode{0, 07777, 8}, kId{0, UINT32_MAX};
    int64_t mode = 0, uid = 0, gid = 0;
    std::string path;
    FileState f;
    // Nothing is stored unless every field is accepted. The content is optional because getline
    // yields no field after a final tab, so the line of an entry without content may stop at the
    // gid.
    if (fields[2].size() != 1 || !support::is_number(fields[3], kMode, mode) || !support::is_number(fields[4], kId, uid) ||
        !support::is_number(fields[5], kId, gid) || !unescaped(fields[1], path) ||
        (fields.size() > 6 && !unescaped(fields[6], f.content))) {
        return false;
    }
    f.type = fields[2][0];
    f.mode = static_cast<mode_t>(mode);
    f.uid = static_cast<uid_t>(uid);
    f.gid = static_cast<gid_t>(gid);
    snapshot.files[path] = f;
    return true;
}

// A key and value line of one of the maps.
bool map_line(const std::vector<std::string> &fields, std::map<std::string, std::string> &map) {
    std::string key, value;
    if (fields.size() != 3 || !unescaped(fields[1], key) || !unescaped(fields[2], value)) return false;
    map[key] = value;
    return true;
}

}  // namespace

bool load_baseline(const State &state, Snapshot &snapshot) {
    std::string text;
    if (!read_text(state.dir + "/baseline", text)) return false;
    for (const std::string &line : lines_of(text)) {
        std::vector<std::string> fields;
        std::istringstream in(line);
        std::string field;
        while (std::getline(in, field, '\t')) fields.push_back(field);
        if (fields.empty()) continue;
        // The count is checked first because file_line indexes up to fields[5]. A line whose
        // letter is neither F nor in kMapLines leaves read false and ends the load, with the lines
        // before it already in snapshot.
        bool read = fields[0] == "F" && fields.size() >= 6 && file_line(fields, snapshot);
        for (const MapLine &m : kMapLines) {
            if (fields[0] == m.kind) read = map_line(fields, snapshot.*m.map);
        }
        if (!read) return false;  // not a baseline this simulator wrote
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
        // Content and ownership are checked separately, so a file that was both rewritten and
        // given another mode yields a "node" and a "mode" change.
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
        // With 120 bytes recorded before and 150 in the file now, the last 30 are taken. A journal
        // absent from before, as after load_baseline, is read from 0.
        const std::string added = tail_of(file, it == before.journals.end() ? 0 : it->second);
        if (added.empty()) continue;
        // These records are delimited by NULs and start with a raw priority byte, so splitting
        // them at newlines would break them.
        if (kind == "wsevents") {
            for (const std::string &r : wsevents_records(added)) out.push_back({kind, {}, {}, r});
        } else {
            for (const std::string &r : lines_of(added)) out.push_back({kind, {}, {}, r});
        }
    }
    return out;
}

}  // namespace sim
