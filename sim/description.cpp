/*
 * Parses a device description line by line into a flat list of entries. The keyword picks the kind
 * through kKeywords, and a branch per keyword fills in the value, mode or memory levels. Ranges in
 * the path are expanded last, so each resulting entry shares what was parsed. The first invalid
 * line ends the load with its file and line number. Device's own methods then search the finished
 * list.
 */
#include "description.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>

namespace sim {
namespace {

struct Keyword {
    const char *word;
    Entry::Kind kind;
};
// "text" and "node" share a kind because both end up as a path with content; load_description()
// tells them apart by the keyword itself.
constexpr Keyword kKeywords[] = {
    {"dir", Entry::Kind::Dir},       {"node", Entry::Kind::Node},     {"text", Entry::Kind::Node},
    {"property", Entry::Kind::Property}, {"zram", Entry::Kind::Zram}, {"kmsg", Entry::Kind::Kmsg},
    {"wsevents", Entry::Kind::Wsevents}, {"memsw", Entry::Kind::Memsw},
};

// The character after a backslash is consumed with it, so an escaped backslash followed by n gives
// a backslash and an n, not a newline. A lone backslash at the end stays.
std::string unescaped(const std::string &text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char next = text[++i];
        out += next == 'n' ? '\n' : next == 't' ? '\t' : next;
    }
    return out;
}

// Expands the first {A..B} in text, then the rest of it.
std::vector<std::string> expanded(const std::string &text) {
    const size_t open = text.find('{');
    const size_t dots = text.find("..", open);
    const size_t close = text.find('}', open);
    // The dots must lie between the braces; otherwise the text is returned as its own single
    // result.
    if (open == std::string::npos || dots == std::string::npos || close == std::string::npos || dots > close) {
        return {text};
    }
    // In "cpu{4..7}" open is 3, dots 5 and close 8, so the two substrings are "4" and "7".
    const int from = std::stoi(text.substr(open + 1, dots - open - 1));
    const int to = std::stoi(text.substr(dots + 2, close - dots - 2));
    std::vector<std::string> out;
    for (int i = from; i <= to; ++i) {
        // The recursion makes later ranges vary fastest: "/a{0..1}/b{2..3}" gives /a0/b2, /a0/b3,
        // /a1/b2, /a1/b3. Numbers are written without leading zeros.
        for (const std::string &rest : expanded(text.substr(close + 1))) {
            out.push_back(text.substr(0, open) + std::to_string(i) + rest);
        }
    }
    return out;
}

// The kinds whose lines may end in owner= and mode= words.
bool is_device(Entry::Kind kind) {
    return kind == Entry::Kind::Kmsg || kind == Entry::Kind::Wsevents || kind == Entry::Kind::Memsw;
}

// The whole text as an unsigned number in base, at most high: digits only
// (strtoul alone would take blanks, a sign and "0x"), no overflow.
bool unsigned_number(const std::string &text, int base, unsigned long high, unsigned long &value) {
    if (text.empty() || text.find_first_not_of(base == 8 ? "01234567" : "0123456789") != std::string::npos) {
        return false;
    }
    // strtoul sets errno on overflow but does not clear it on success, so an old error would make
    // a good number fail.
    errno = 0;
    char *end = nullptr;
    const unsigned long parsed = std::strtoul(text.c_str(), &end, base);
    if (errno != 0 || end != text.c_str() + text.size() || parsed > high) return false;
    value = parsed;
    return true;
}

// "owner=UID:GID" or "mode=OCTAL" of a device entry. An id is at most
// 4294967294: chown takes the one above as "leave it as it is".
bool device_word(const std::string &word, Entry &entry) {
    // One bound serves both ids, which the assertion below justifies by requiring equal ranges.
    constexpr unsigned long kHighestId = std::numeric_limits<uid_t>::max() - 1;
    static_assert(std::numeric_limits<gid_t>::max() == std::numeric_limits<uid_t>::max());
    unsigned long uid = 0, gid = 0, mode = 0;
    const size_t colon = word.find(':');
    // For "owner=1000:2000" colon is 10, so the ids are the 4 characters from 6 and all from 11. A
    // second colon would land in the group and be refused as a non-digit. entry changes only when
    // both ids are valid.
    if (word.starts_with("owner=") && colon != std::string::npos &&
        unsigned_number(word.substr(6, colon - 6), 10, kHighestId, uid) &&
        unsigned_number(word.substr(colon + 1), 10, kHighestId, gid)) {
        entry.owner_given = true;
        entry.uid = static_cast<uid_t>(uid);
        entry.gid = static_cast<gid_t>(gid);
        return true;
    }
    if (word.starts_with("mode=") && unsigned_number(word.substr(5), 8, 07777, mode)) {
        entry.mode_given = true;
        entry.mode = static_cast<mode_t>(mode);
        return true;
    }
    return false;
}

// Cuts the value from the raw line, since reading it word by word would lose the blanks inside it:
// "node /a x  y" with 2 words skipped gives "x  y". A line with no more than those words gives an
// empty string.
std::string rest_after(const std::string &line, size_t words) {
    size_t pos = 0;
    for (size_t i = 0; i < words; ++i) {
        pos = line.find_first_not_of(" \t", pos);
        pos = line.find_first_of(" \t", pos);
        if (pos == std::string::npos) return {};
    }
    pos = line.find_first_not_of(" \t", pos);
    return pos == std::string::npos ? std::string() : line.substr(pos);
}

}  // namespace

// The first match in description order. The pointer goes into entries, so adding an entry can
// invalidate it.
const Entry *Device::find(Entry::Kind kind) const {
    for (const Entry &e : entries) {
        if (e.kind == kind) return &e;
    }
    return nullptr;
}

// Ranges are already expanded here: "zram {0..1}" was stored as two entries and gives 0 and 1.
std::vector<int> Device::zram_numbers() const {
    std::vector<int> numbers;
    for (const Entry &e : entries) {
        if (e.kind == Entry::Kind::Zram) numbers.push_back(std::stoi(e.path));
    }
    return numbers;
}

// Entries are appended to device without clearing it, and on failure those of the earlier lines
// remain.
bool load_description(const std::string &file, Device &device, std::string &error) {
    std::ifstream in(file);
    if (!in) {
        error = file + ": cannot read the device description";
        return false;
    }
    std::string line;
    int number = 0;
    auto fail = [&](const std::string &what) {
        error = file + ":" + std::to_string(number) + ": " + what;
        return false;
    };
    while (std::getline(in, line)) {
        ++number;
        std::istringstream words(line);
        std::string keyword, path;
        if (!(words >> keyword) || keyword[0] == '#') continue;
        const Keyword *known = nullptr;
        for (const Keyword &k : kKeywords) {
            if (keyword == k.word) known = &k;
        }
        if (known == nullptr) return fail("unknown entry '" + keyword + "'");
        if (!(words >> path)) return fail(keyword + " needs a path");
        Entry entry;
        entry.kind = known->kind;
        entry.path = path;
        if (keyword == "text") {
            std::string body;
            for (;;) {
                // The body is taken as it stands: no escapes, and a line starting with "#" is
                // content. Only a line that is exactly "end" closes it, and number keeps counting
                // so that later errors name the right line.
                if (!std::getline(in, line)) return fail("text " + path + " has no line \"end\"");
                ++number;
                if (line == "end") break;
                body += line + "\n";
            }
            entry.value = body;
        } else if (keyword == "node") {
            // The newline is added after unescaping, so a node without a value holds just a
            // newline.
            entry.value = unescaped(rest_after(line, 2)) + "\n";
        } else if (keyword == "property") {
            entry.value = unescaped(rest_after(line, 2));
        } else if (keyword == "dir") {
            std::string mode;
            unsigned long bits = 0755;
            // Without a mode word, bits keeps 0755.
            if ((words >> mode) && !unsigned_number(mode, 8, 07777, bits)) {
                return fail("unknown mode '" + mode + "' (OCTAL)");
            }
            entry.mode = static_cast<mode_t>(bits);
        } else if (keyword == "memsw") {
            // The levels belong to the whole device, so a later memsw line overwrites them.
            // Reading them here leaves the stream at the optional device words.
            if (!(words >> device.memsw_available_mb >> device.memsw_swap_free_mb)) {
                return fail("memsw needs PATH AVAILABLE_MB SWAP_FREE_MB");
            }
        }
        if (is_device(known->kind)) {
            std::string word;
            while (words >> word) {
                if (!device_word(word, entry)) return fail("unknown word '" + word + "' (owner=UID:GID, mode=OCTAL)");
            }
        }
        // A key is not a path, so it skips the absolute-path check and its braces are not
        // expanded.
        if (keyword == "property") {
            device.entries.push_back(entry);
            continue;
        }
        if (path[0] != '/' && keyword != "zram") return fail(path + " is not an absolute path");
        // "node /a{0..1} 5" adds /a0 and /a1, both with the content "5" and a newline.
        for (const std::string &one : expanded(path)) {
            entry.path = one;
            device.entries.push_back(entry);
        }
    }
    return true;
}

}  // namespace sim
