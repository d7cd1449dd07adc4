#include "description.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace sim {
namespace {

struct Keyword {
    const char *word;
    Entry::Kind kind;
};
constexpr Keyword kKeywords[] = {
    {"dir", Entry::Kind::Dir},       {"node", Entry::Kind::Node},     {"text", Entry::Kind::Node},
    {"property", Entry::Kind::Property}, {"zram", Entry::Kind::Zram}, {"kmsg", Entry::Kind::Kmsg},
    {"wsevents", Entry::Kind::Wsevents}, {"memsw", Entry::Kind::Memsw},
};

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
    if (open == std::string::npos || dots == std::string::npos || close == std::string::npos || dots > close) {
        return {text};
    }
    const int from = std::stoi(text.substr(open + 1, dots - open - 1));
    const int to = std::stoi(text.substr(dots + 2, close - dots - 2));
    std::vector<std::string> out;
    for (int i = from; i <= to; ++i) {
        for (const std::string &rest : expanded(text.substr(close + 1))) {
            out.push_back(text.substr(0, open) + std::to_string(i) + rest);
        }
    }
    return out;
}

bool is_device(Entry::Kind kind) {
    return kind == Entry::Kind::Kmsg || kind == Entry::Kind::Wsevents || kind == Entry::Kind::Memsw;
}

// "owner=UID:GID" or "mode=OCTAL" of a device entry.
bool device_word(const std::string &word, Entry &entry) {
    unsigned long uid = 0, gid = 0, mode = 0;
    char end = 0;
    if (std::sscanf(word.c_str(), "owner=%lu:%lu%c", &uid, &gid, &end) == 2) {
        entry.owner_given = true;
        entry.uid = static_cast<uid_t>(uid);
        entry.gid = static_cast<gid_t>(gid);
        return true;
    }
    if (std::sscanf(word.c_str(), "mode=%lo%c", &mode, &end) == 1 && mode <= 07777) {
        entry.mode_given = true;
        entry.mode = static_cast<mode_t>(mode);
        return true;
    }
    return false;
}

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

const Entry *Device::find(Entry::Kind kind) const {
    for (const Entry &e : entries) {
        if (e.kind == kind) return &e;
    }
    return nullptr;
}

std::vector<int> Device::zram_numbers() const {
    std::vector<int> numbers;
    for (const Entry &e : entries) {
        if (e.kind == Entry::Kind::Zram) numbers.push_back(std::stoi(e.path));
    }
    return numbers;
}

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
                if (!std::getline(in, line)) return fail("text " + path + " has no line \"end\"");
                ++number;
                if (line == "end") break;
                body += line + "\n";
            }
            entry.value = body;
        } else if (keyword == "node") {
            entry.value = unescaped(rest_after(line, 2)) + "\n";
        } else if (keyword == "property") {
            entry.value = unescaped(rest_after(line, 2));
        } else if (keyword == "dir") {
            std::string mode;
            entry.mode = (words >> mode) ? static_cast<mode_t>(std::stoul(mode, nullptr, 8)) : 0755;
        } else if (keyword == "memsw") {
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
        if (keyword == "property") {
            device.entries.push_back(entry);
            continue;
        }
        if (path[0] != '/' && keyword != "zram") return fail(path + " is not an absolute path");
        for (const std::string &one : expanded(path)) {
            entry.path = one;
            device.entries.push_back(entry);
        }
    }
    return true;
}

}  // namespace sim
