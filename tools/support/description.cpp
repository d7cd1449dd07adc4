/*
 * Turns the text of a device description into a Device's list of entries and writes such a list
 * back as text. Reading goes line by line: read_entry looks the first word up in kKeywords, works
 * out the names the second word stands for, lets the row's handler read the rest, and adds one
 * entry a name. All steps share one Reader, whose line number goes into error messages, and the
 * first error ends the parse. Writing checks an entry with unfit_name before append_entry prints
 * it, and the writer's special cases mirror what the handlers accept, so the two halves must
 * change together.
 */
#include "description.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

#include "escape.h"
#include "frame/descriptor.h"
#include "number.h"
#include "property_key.h"

namespace support {
namespace {

// Checked against the product of all ranges of a word before any name is built: {0..63}{0..63}
// gives 4096 names and passes, {0..64}{0..63} would give 4160 and is refused.
constexpr size_t kMostExpansions = 4096;  // names of one line
constexpr size_t kMostEntries = 4096;     // of a whole description
// Keeps the product in expand() in range: one range counts at most 2^31 numbers, times at most
// 4096 names so far is 2^43.
constexpr int64_t kHighestRangeEnd = std::numeric_limits<int32_t>::max();
constexpr int64_t kHighestZram = 65535;
// Levels in MiB that stay within int64_t as bytes.
constexpr int64_t kHighestLevelMb = std::numeric_limits<int64_t>::max() >> 20;
// An id is at most 4294967294: chown takes the one above as "leave it as it is".
constexpr int64_t kHighestId = int64_t{std::numeric_limits<uid_t>::max()} - 1;
// kHighestId is derived from uid_t alone but bounds the group too, so the cast to gid_t in
// device_word needs both types to have the same range.
static_assert(std::numeric_limits<gid_t>::max() == std::numeric_limits<uid_t>::max());
constexpr mode_t kSpecialBits = S_ISUID | S_ISGID | S_ISVTX;
constexpr size_t kPathMax = 4095;
constexpr size_t kNameMax = 255;

// One description being read: its text, where the reader is, and the
// first error.
struct Reader {
    // Only a view: the line below, and the words cut from it, point into the caller's text, which
    // must outlive the reader.
    std::string_view text;
    const std::string &name;
    Device &device;
    std::string &error;
    size_t next = 0;  // the start of the next line
    // Counts from 1 once a line is read. A text block moves it on to the block's last line, so
    // read_entry sets it back before it reports a failed handler.
    int number = 0;   // of the line last read
    std::string_view line;
    std::vector<std::string> names;  // of the entry being read, kept for its room

    // Takes the next line without its newline. "a\n" is one line, not two: next is then 2, the
    // size of the text, and the following call returns false. A last line without a newline still
    // counts, and leaves next one past the size, which the test with >= allows for.
    bool read_line() {
        if (next >= text.size()) return false;
        const size_t end = text.find('\n', next);
        const size_t stop = end == std::string_view::npos ? text.size() : end;
        line = text.substr(next, stop - next);
        next = stop + 1;
        ++number;
        return true;
    }

    // Gives "NAME:LINE: what" and always returns false, so that a caller can fail and return in
    // one statement.
    bool fail(const std::string &what) {
        error = name;
        error += ':';
        error += std::to_string(number);
        error += ": ";
        error += what;
        return false;
    }
};

// The words of one line, escapes kept.
struct Words {
    std::string_view line;
    size_t at = 0;

    void skip_blanks() {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    }
    // Returns false at the end of the line and then leaves word as it was. The word still holds
    // its escapes, because a range or a label must be recognised before they are resolved.
    bool next(std::string_view &word) {
        skip_blanks();
        if (at == line.size()) return false;
        const size_t length = escaped_word_length(line.substr(at));
        word = line.substr(at, length);
        at += length;
        return true;
    }
    // Blanks before the rest are dropped, those inside it and at its end are kept as part of the
    // value.
    std::string_view rest() {
        skip_blanks();
        return line.substr(at);
    }
};

// A word of the file as an error shows it, in quotes: bytes that are not
// printable ASCII as \xNN, so that an error line is one line of text
// whatever the file holds.
std::string quoted(std::string_view word) {
    std::string out = "'";
    for (const char c : word) {
        // Without the cast a byte above 0x7f could be negative as a char and print as ffffff80
        // instead of 80.
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7f) {
            out += c;
            continue;
        }
        char code[8];
        (void)std::snprintf(code, sizeof code, "\\x%02x", byte);
        out += code;
    }
    out += "'";
    return out;
}

// A decimal number from 0 to high, digits only: no sign, which a
// description never writes.
const char *unsigned_decimal(std::string_view word, int64_t high, int64_t &value) {
    // The first character is checked here so that a sign or a leading blank is refused whatever
    // parse_number would make of it. As there, nullptr means success and anything else is the
    // reason.
    if (word.empty() || word[0] < '0' || word[0] > '9') return "not a number";
    return parse_number(word, {0, high}, value);
}

// The numbered names an escaped word stands for, ranges expanded; false
// with why for a malformed or too large range.
bool expand(std::string_view word, std::vector<std::string> &names, std::string &why) {
    // Starts with one empty name for the literal parts and ranges to extend, so a word without a
    // range comes out as one name. "/a{1..2}b{3..4}" grows from "" to "/a", then "/a1" and "/a2",
    // then "/a1b" and "/a2b", and ends as /a1b3, /a1b4, /a2b3, /a2b4.
    names.assign(1, std::string());
    size_t literal = 0;
    auto append = [&names](std::string_view part) {
        for (std::string &n : names) n += part;
    };
    for (size_t i = 0; i < word.size(); ++i) {
        // Steps over the escaped byte, so "\{" opens no range. The backslash itself stays in the
        // names, and names_of resolves it afterwards.
        if (word[i] == '\\') {
            ++i;
            continue;
        }
        if (word[i] != '{') continue;
        append(word.substr(literal, i - literal));
        // Both are searched from the brace, so the dots may belong to later text: in "{1}..2" they
        // come after the closing brace, and the word is malformed. The npos and order tests must
        // come first, as the lengths below would wrap without them.
        const size_t dots = word.find("..", i);
        const size_t close = word.find('}', i);
        int64_t from = 0, to = 0;
        if (dots == std::string_view::npos || close == std::string_view::npos || dots > close ||
            unsigned_decimal(word.substr(i + 1, dots - i - 1), kHighestRangeEnd, from) != nullptr ||
            unsigned_decimal(word.substr(dots + 2, close - dots - 2), kHighestRangeEnd, to) != nullptr) {
            why = "malformed range in ";
            why += quoted(word);
            why += " ({A..B} with A and B from 0 to 2147483647; \\{ for a brace)";
            return false;
        }
        // The order test comes first because to - from + 1 may be negative, which the cast would
        // turn into a huge count.
        if (from > to || static_cast<uint64_t>(to - from + 1) * names.size() > kMostExpansions) {
            why = "the range ";
            why += quoted(word.substr(i, close - i + 1));
            why += from > to ? " is empty" : " stands for more than 4096 names";
            return false;
        }
        // Built aside because each old name becomes several new ones. The newest range varies
        // fastest, and numbers get no padding: {8..10} gives 8, 9 and 10.
        std::vector<std::string> grown;
        grown.reserve(names.size() * static_cast<size_t>(to - from + 1));
        for (const std::string &n : names) {
            for (int64_t k = from; k <= to; ++k) {
                grown.push_back(n);
                grown.back() += std::to_string(k);
            }
        }
        names.swap(grown);
        // The next literal part begins after the brace; i stays on the brace because the loop's
        // own step moves past it.
        literal = close + 1;
        i = close;
    }
    append(word.substr(literal));
    return true;
}

// An escaped word as the bytes it stands for.
bool unescaped(std::string_view word, std::string &out, std::string &why) {
    // names_of passes the same string again and again, so what it held before must go first.
    out.clear();
    if (const char *fault = unescape(word, out); fault != nullptr) {
        why = fault;
        why += " in ";
        why += quoted(word);
        return false;
    }
    return true;
}

// A mode word: false, why left empty, when it is no octal mode at all.
bool octal_mode(std::string_view word, mode_t &mode, std::string &why) {
    int64_t bits = 0;
    // The range takes in the special bits so that 4755 gets its own message below instead of being
    // called an unknown word. This function does not clear why: callers do so first, since an
    // empty why is how they tell the two failures apart.
    if (!is_number(word, {0, 07777, 8}, bits)) return false;
    if ((bits & kSpecialBits) != 0) {
        why = "mode ";
        why += word;
        why += " has setuid, setgid or sticky bits, which a simulated phone does not take";
        return false;
    }
    mode = static_cast<mode_t>(bits);
    return true;
}

// Replaces why and always returns false, for use in a return statement. read_property ignores the
// result and adds to the message.
bool unknown(std::string &why, const char *what, std::string_view word, const char *help) {
    why = what;
    why += quoted(word);
    why += help;
    return false;
}


// "owner=UID:GID" or "mode=OCTAL" of a device entry.
bool device_word(std::string_view word, Entry &entry, std::string &why) {
    constexpr std::string_view kOwner = "owner=", kMode = "mode=";
    constexpr const char *kHelp = " (owner=UID:GID, mode=OCTAL)";
    if (word.compare(0, kMode.size(), kMode) == 0) {
        why.clear();
        if (!octal_mode(word.substr(kMode.size()), entry.mode, why)) {
            return why.empty() ? unknown(why, "unknown word ", word, kHelp) : false;
        }
        entry.mode_given = true;
        return true;
    }
    const size_t colon = word.find(':');
    int64_t uid = 0, gid = 0;
    // The prefix is tested before the colon is used: after "owner=" the first colon is at 6 or
    // later, so the length cannot wrap. In "owner=1000:1007" the colon is at 10, which leaves four
    // digits for the user.
    if (word.compare(0, kOwner.size(), kOwner) != 0 || colon == std::string_view::npos ||
        unsigned_decimal(word.substr(kOwner.size(), colon - kOwner.size()), kHighestId, uid) != nullptr ||
        unsigned_decimal(word.substr(colon + 1), kHighestId, gid) != nullptr) {
        return unknown(why, "unknown word ", word, kHelp);
    }
    // Set only once both numbers are good. When a line gives the word twice, the later one
    // replaces the earlier.
    entry.owner_given = true;
    entry.uid = static_cast<uid_t>(uid);
    entry.gid = static_cast<gid_t>(gid);
    return true;
}

bool no_more_words(Words &words, std::string &why) {
    std::string_view extra;
    if (!words.next(extra)) return true;
    return unknown(why, "unexpected word ", extra, "");
}

// ---- One entry per keyword ---------------------------------------------------
// Each reads what follows the path word into entry (or fails with why).
using Handler = bool (*)(Reader &, Words &, Entry &, std::string &why);

bool read_dir(Reader &, Words &words, Entry &entry, std::string &why) {
    // Stands when the line gives no mode, as octal_mode writes to it only on success.
    entry.mode = 0755;
    std::string_view mode;
    why.clear();
    if (words.next(mode) && !octal_mode(mode, entry.mode, why)) {
        return why.empty() ? unknown(why, "unknown mode ", mode, " (OCTAL)") : false;
    }
    return no_more_words(words, why);
}

bool read_node(Reader &, Words &words, Entry &entry, std::string &why) {
    if (!unescaped(words.rest(), entry.value, why)) return false;
    // The newline is what a description leaves unsaid: "node /a 5" holds "5\n", and a node without
    // a value holds "\n". A node that is really empty can therefore only be written as a text
    // block.
    entry.value += '\n';
    return true;
}

// Reads on through the reader, past the entry's own line. The block's lines are taken raw, with no
// escapes and no comments, and only a line that is exactly "end" closes it; " end" is content.
bool read_text(Reader &reader, Words &words, Entry &entry, std::string &why) {
    if (!no_more_words(words, why)) return false;
    // Kept because reader.number is at the end of the text when the closing line turns out to be
    // absent.
    const int start = reader.number;
    while (reader.read_line()) {
        if (reader.line == "end") return true;
        entry.value += reader.line;
        entry.value += '\n';
    }
    why = "text ";
    why += quoted(escape(entry.path, Escaping::Word));
    why += " from line ";
    why += std::to_string(start);
    why += " has no line \"end\"";
    return false;
}

bool read_property(Reader &, Words &words, Entry &entry, std::string &why) {
    // c_str() shows the check only the bytes before a NUL, so a key that holds one has to be
    // caught by the search.
    if (!valid_property_key(entry.path.c_str()) || entry.path.find('\0') != std::string::npos) {
        unknown(why, "property key ", escape(entry.path, Escaping::Word), "");
        why += " is not one the property service takes (not empty, no leading \".\", no \"/\", at most 255 bytes)";
        return false;
    }
    if (!unescaped(words.rest(), entry.value, why)) return false;
    if (entry.value.size() > kPropertyValueMax || entry.value.find('\0') != std::string::npos) {
        why = "the value of property ";
        why += escape(entry.path, Escaping::Word);
        why += " is longer than 91 bytes or holds a NUL byte";
        return false;
    }
    return true;
}

bool read_device(Reader &, Words &words, Entry &entry, std::string &why) {
    std::string_view word;
    while (words.next(word)) {
        if (!device_word(word, entry, why)) return false;
    }
    return true;
}

bool read_memsw(Reader &reader, Words &words, Entry &entry, std::string &why) {
    std::string_view available, swap_free;
    int64_t a = 0, s = 0;
    if (!words.next(available) || !words.next(swap_free) ||
        unsigned_decimal(available, kHighestLevelMb, a) != nullptr ||
        unsigned_decimal(swap_free, kHighestLevelMb, s) != nullptr) {
        why = "memsw needs PATH AVAILABLE_MB SWAP_FREE_MB (whole numbers of MiB)";
        return false;
    }
    // The levels belong to the device, not to the entry: a second memsw line replaces them for
    // both, and append_entry writes the same pair for each.
    reader.device.memsw_available_mb = a;
    reader.device.memsw_swap_free_mb = s;
    return read_device(reader, words, entry, why);
}

// "comp_algorithm=lzo,[lz4],zstd": the names the kernel offers, the
// selected one in brackets, kept as the kernel shows them ("lzo [lz4] zstd").
bool zram_algorithms(Words &words, std::string &value, std::string &why) {
    // Appends to value and tests it for being empty at the end, so the caller must pass an empty
    // string. unfit_name also runs this on what it is about to write.
    constexpr std::string_view kWord = "comp_algorithm=";
    constexpr const char *kHelp = " (comp_algorithm=NAME,[SELECTED],NAME: letters, digits, '-' and '_')";
    std::string_view word;
    // The word is optional; without it value stays empty and the writer leaves the word out again.
    if (!words.next(word)) return true;
    if (word.compare(0, kWord.size(), kWord) != 0) return unknown(why, "unexpected word ", word, "");
    std::string_view list = word.substr(kWord.size());
    bool selected = false;
    while (!list.empty()) {
        // Without a comma the position becomes the size, so the last name needs no case of its
        // own.
        const size_t comma = std::min(list.find(','), list.size());
        std::string_view name = list.substr(0, comma);
        // More than two characters, so that "[]" is not taken for an empty selected name; its
        // brackets then fail the character test.
        const bool bracketed = name.size() > 2 && name.front() == '[' && name.back() == ']';
        if (bracketed) name = name.substr(1, name.size() - 2);
        const bool plain = !name.empty() && name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                                   "0123456789-_") == std::string_view::npos;
        // The last test refuses a comma at the end: in "lzo," the comma is at 3 and the size is 4.
        // The loop would otherwise stop at the empty remainder and accept it. At most one name may
        // be bracketed, and none need be.
        if (!plain || (bracketed && selected) || (comma == list.size() - 1)) {
            return unknown(why, "unknown word ", word, kHelp);
        }
        selected = selected || bracketed;
        if (!value.empty()) value += ' ';
        if (bracketed) value += '[';
        value += name;
        if (bracketed) value += ']';
        list = comma == list.size() ? std::string_view() : list.substr(comma + 1);
    }
    if (value.empty()) return unknown(why, "unknown word ", word, kHelp);
    return no_more_words(words, why);
}

bool read_zram(Reader &, Words &words, Entry &entry, std::string &why) { return zram_algorithms(words, entry.value, why); }

// "label=CONTEXT" right after the path, when it is there.
bool read_label(Words &words, Entry &entry, std::string &why) {
    constexpr std::string_view kWord = "label=";
    const size_t before = words.at;
    std::string_view word;
    if (!words.next(word) || word.compare(0, kWord.size(), kWord) != 0) {
        // The word belongs to the handler, a mode or the start of a value for instance, so the
        // position goes back to before it.
        words.at = before;
        return true;
    }
    if (!unescaped(word.substr(kWord.size()), entry.label, why)) return false;
    if (entry.label.empty() || entry.label.size() > kNameMax || entry.label.find('\0') != std::string::npos) {
        return unknown(why, "unknown label ", word, " (label=CONTEXT: 1 to 255 bytes, no NUL)");
    }
    return true;
}

// Decides how names_of treats the word: a path or a number may hold ranges and is judged there,
// while a key keeps its braces as plain characters and is judged by read_property.
enum class Name { Path, Key, Number };

struct Keyword {
    const char *word;
    Entry::Kind kind;
    Name name;
    Handler read;
};
// "node" and "text" are two spellings of one kind, and append_node chooses between them. A new
// kind also needs a case in append_entry, and unfit_name treats a kind it does not list as having
// a path.
constexpr Keyword kKeywords[] = {
    {"dir", Entry::Kind::Dir, Name::Path, read_dir},
    {"node", Entry::Kind::Node, Name::Path, read_node},
    {"text", Entry::Kind::Node, Name::Path, read_text},
    {"property", Entry::Kind::Property, Name::Key, read_property},
    {"zram", Entry::Kind::Zram, Name::Number, read_zram},
    {"kmsg", Entry::Kind::Kmsg, Name::Path, read_device},
    {"wsevents", Entry::Kind::Wsevents, Name::Path, read_device},
    {"memsw", Entry::Kind::Memsw, Name::Path, read_memsw},
};

const Keyword *keyword_of(std::string_view word) {
    for (const Keyword &k : kKeywords) {
        if (word == k.word) return &k;
    }
    return nullptr;
}

// Whether an escaped word holds a "{" that no backslash escapes.
bool has_range(std::string_view word) {
    // Must skip escapes just as expand() does, or the two would disagree on what a range is.
    for (size_t i = 0; i < word.size(); ++i) {
        if (word[i] == '\\') {
            ++i;
        } else if (word[i] == '{') {
            return true;
        }
    }
    return false;
}

bool judge_number(std::string &name, std::string &why) {
    int64_t number = 0;
    if (const char *fault = unsigned_decimal(name, kHighestZram, number); fault != nullptr) {
        why = "zram ";
        why += quoted(escape(name, Escaping::Word));
        why += " is ";
        why += fault;
        why += " (a device number from 0 to 65535)";
        return false;
    }
    // Rewritten so that a number has one spelling in the entries, however the line wrote it.
    name = std::to_string(number);
    return true;
}

bool judge_path(const std::string &name, std::string &why) {
    const char *fault = unfit_path(name);
    if (fault == nullptr) return true;
    why = quoted(escape(name, Escaping::Word));
    why += ": ";
    why += fault;
    return false;
}

// The names of one entry's word: expanded, unescaped and judged.
bool names_of(const Keyword &k, std::string_view word, std::vector<std::string> &names, std::string &why) {
    if (k.name == Name::Key || !has_range(word)) {
        // The vector may still hold the names of the previous entry; one string is kept for its
        // room and overwritten.
        names.resize(1);
        if (!unescaped(word, names[0], why)) return false;
    } else {
        // Ranges come before escapes: resolved first, "\{" would be a bare brace and open a range.
        if (!expand(word, names, why)) return false;
        std::string raw;
        for (std::string &n : names) {
            if (!unescaped(n, raw, why)) return false;
            n.swap(raw);
        }
    }
    for (std::string &n : names) {
        if (k.name == Name::Number && !judge_number(n, why)) return false;
        if (k.name == Name::Path && !judge_path(n, why)) return false;
    }
    return true;
}

bool read_entry(Reader &reader) {
    Words words{reader.line};
    std::string_view word;
    // Empty lines and comments succeed without an entry. A "#" starts a comment only as the first
    // character of the first word.
    if (!words.next(word) || word[0] == '#') return true;
    const Keyword *k = keyword_of(word);
    if (k == nullptr) {
        std::string what;
        unknown(what, "unknown entry ", word, "");
        return reader.fail(what);
    }
    std::string_view name;
    if (!words.next(name)) {
        std::string what(k->word);
        what += k->name == Name::Path ? " needs a path" : k->name == Name::Key ? " needs a key" : " needs a number";
        return reader.fail(what);
    }
    std::vector<std::string> &names = reader.names;
    std::string why;
    if (!names_of(*k, name, names, why)) return reader.fail(why);
    // A phone has a few hundred entries; ranges must not make the simulator
    // lay out millions.
    if (reader.device.entries.size() + names.size() > kMostEntries) {
        return reader.fail("the description has more than 4096 entries");
    }
    Entry entry;
    entry.kind = k->kind;
    // The handlers see the first name only: read_text names it in its error, and read_property
    // judges it, which is enough because a key is never expanded.
    entry.path = names[0];
    const int line = reader.number;
    why.clear();
    if (k->name == Name::Path && !read_label(words, entry, why)) return reader.fail(why);
    if (!k->read(reader, words, entry, why)) {
        // A text block without its end has moved the number to the last line of the text; the
        // error should point at the line that began the entry.
        reader.number = line;
        return reader.fail(why);
    }
    // One entry a name, the last one moved rather than copied.
    for (size_t i = 0; i + 1 < names.size(); ++i) {
        // Entries are added only after the handler succeeded, so a failed line adds none of its
        // names. The swap leaves a spare copy of the first path in names, which the next entry
        // overwrites.
        reader.device.entries.push_back(entry);
        reader.device.entries.back().path.swap(names[i]);
    }
    entry.path.swap(names.back());
    reader.device.entries.push_back(std::move(entry));
    return true;
}

// ---- The writer ----------------------------------------------------------------

// Everything is appended to one text: a description of thousands of
// entries is written without a string per entry.
void append_octal(std::string &out, mode_t mode) {
    char text[16];
    // At least four digits, so 0755 keeps its leading zero. A 32-bit value needs at most 11 digits
    // and the NUL, which fits.
    const int n = std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode));
    if (n > 0) out.append(text, static_cast<size_t>(n));
}

void append_path(std::string &out, const char *keyword, const Entry &e) {
    out += keyword;
    escape_onto(e.path, Escaping::Word, out);
}

// The keyword, the name and the label word of an entry that has one.
void append_name(std::string &out, const char *keyword, const Entry &e) {
    append_path(out, keyword, e);
    // The reader looks for a label only after a path; on a property line the word would be read as
    // part of the value.
    if (e.label.empty() || e.kind == Entry::Kind::Property || e.kind == Entry::Kind::Zram) return;
    out += " label=";
    escape_onto(e.label, Escaping::Word, out);
}

// A comment for a mode written without the bits a description refuses.
void append_masked_note(std::string &out, const Entry &e) {
    if ((e.mode & kSpecialBits) == 0) return;
    append_path(out, "# ", e);
    out += " has mode ";
    // Shows the full mode in the comment, as the entry's own line cannot hold it: octal_mode would
    // refuse it on reading.
    append_octal(out, e.mode & 07777);
    out += "; it is written without its setuid, setgid and sticky bits\n";
}

void append_device_words(std::string &out, const Entry &e) {
    if (e.owner_given) {
        out += " owner=";
        out += std::to_string(e.uid);
        out += ':';
        out += std::to_string(e.gid);
    }
    if (e.mode_given) {
        out += " mode=";
        append_octal(out, e.mode & 0777);
    }
}

// Several lines (the last one ended by a newline), none of them "end" and
// no byte a text block should not hold raw.
bool fits_a_text_block(const std::string &body) {
    // At least two lines are asked for, so "a\n" (newline at 1, size 2) goes to a node line and
    // "a\nb\n" to a block. The final newline matters because read_text adds one to each line.
    const size_t first = body.find('\n');
    if (first == std::string::npos || first + 1 == body.size() || body.back() != '\n') return false;
    if (body.find('\r') != std::string::npos || body.find('\0') != std::string::npos) return false;
    // Either form would close the block early and leave the rest to be read as entries.
    return body.find("\nend\n") == std::string::npos && body.compare(0, 4, "end\n") != 0;
}

void append_value(std::string &out, std::string_view value) {
    if (value.empty()) return;
    out += ' ';
    escape_onto(value, Escaping::Value, out);
}

void append_node(std::string &out, const Entry &e) {
    if (e.value.empty() || fits_a_text_block(e.value)) {
        append_name(out, "text ", e);
        out += '\n';
        out += e.value;
        out += "end\n";
        return;
    }
    std::string_view value = e.value;
    // read_node puts this newline back: "5\n" is written as 5 and read as "5\n", and a lone "\n"
    // becomes a node line without a value.
    if (value.back() == '\n') value.remove_suffix(1);
    append_name(out, "node ", e);
    // A value that begins like a label word is no label: its first byte escaped.
    if (value.compare(0, 6, "label=") == 0) {
        // read_label compares the word before escapes are resolved, so it passes this one by, and
        // read_node then restores the letter.
        out += " \\x6c";
        escape_onto(value.substr(1), Escaping::Value, out);
    } else {
        append_value(out, value);
    }
    out += '\n';
}

// Expects an entry that unfit_name has accepted, as nothing is checked here.
void append_entry(std::string &out, const Entry &e, const Device &device) {
    switch (e.kind) {
        case Entry::Kind::Dir:
            append_masked_note(out, e);
            append_name(out, "dir ", e);
            out += ' ';
            append_octal(out, e.mode & 0777);
            break;
        // Returns at once because append_node ends its own last line; a break would add an empty
        // one.
        case Entry::Kind::Node: append_node(out, e); return;
        case Entry::Kind::Property:
            append_name(out, "property ", e);
            append_value(out, e.value);
            break;
        case Entry::Kind::Zram:
            append_name(out, "zram ", e);
            if (!e.value.empty()) {
                out += " comp_algorithm=";
                for (char c : e.value) out += c == ' ' ? ',' : c;
            }
            break;
        case Entry::Kind::Kmsg:
        case Entry::Kind::Wsevents:
            append_masked_note(out, e);
            append_name(out, e.kind == Entry::Kind::Kmsg ? "kmsg " : "wsevents ", e);
            append_device_words(out, e);
            break;
        case Entry::Kind::Memsw:
            append_masked_note(out, e);
            append_name(out, "memsw ", e);
            out += ' ';
            out += std::to_string(device.memsw_available_mb);
            out += ' ';
            out += std::to_string(device.memsw_swap_free_mb);
            append_device_words(out, e);
            break;
    }
    out += '\n';
}

// Why an entry's name cannot be written, or nullptr.
const char *unfit_name(const Entry &e) {
    int64_t number = 0;
    switch (e.kind) {
        case Entry::Kind::Property:
            if (!valid_property_key(e.path.c_str()) || e.path.find('\0') != std::string::npos) return "not a property key";
            if (e.value.size() > kPropertyValueMax || e.value.find('\0') != std::string::npos) return "not a property value";
            return nullptr;
        case Entry::Kind::Zram: {
            if (const char *fault = unsigned_decimal(e.path, kHighestZram, number); fault != nullptr) return fault;
            if (e.value.empty()) return nullptr;
            // The choices as the reader would take them back.
            std::string word = "comp_algorithm=";
            for (char c : e.value) word += c == ' ' ? ',' : c;
            // Words holds a view, so the string it reads must be a variable that outlives it.
            Words words{word};
            std::string again, why;
            // Reading it back and comparing finds what would not survive the trip: "lzo,lz4" with
            // a comma inside parses well but comes back as "lzo lz4", which differs.
            if (!zram_algorithms(words, again, why) || again != e.value) return "not a zram algorithm list";
            return nullptr;
        }
        default:
            if (e.label.size() > kNameMax || e.label.find('\0') != std::string::npos) return "has no label a description holds";
            return unfit_path(e.path);
    }
}

}  // namespace

// The first entry of the kind, in the order of the list. The pointer leads into entries, so it is
// good only while that element stays in place.
const Entry *Device::find(Entry::Kind kind) const {
    for (const Entry &e : entries) {
        if (e.kind == kind) return &e;
    }
    return nullptr;
}

std::vector<int> Device::zram_numbers() const {
    std::vector<int> numbers;
    for (const Entry &e : entries) {
        int64_t number = 0;
        // An entry whose path is no number in range is passed over, which also keeps the cast to
        // int within 65535.
        if (e.kind == Entry::Kind::Zram && unsigned_decimal(e.path, kHighestZram, number) == nullptr) {
            numbers.push_back(static_cast<int>(number));
        }
    }
    return numbers;
}

const char *unfit_path(std::string_view path) {
    if (path.empty() || path[0] != '/') return "not an absolute path";
    if (path.size() > kPathMax) return "longer than 4095 bytes";
    if (path.find('\0') != std::string_view::npos) return "holds a NUL byte";
    // The bound is inclusive so that an empty last component is seen: for "/a/" the second round
    // starts at 3, the size, and finds nothing there. "/" alone is refused in the same way in the
    // first round.
    for (size_t at = 1; at <= path.size();) {
        size_t end = path.find('/', at);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view component = path.substr(at, end - at);
        if (component.empty() || component == "." || component == "..") {
            return "has an empty, \".\" or \"..\" component";
        }
        if (component.size() > kNameMax) return "has a component longer than 255 bytes";
        at = end + 1;
    }
    return nullptr;
}

// Adds to device without clearing it, and after a failure the entries of the lines before the
// error are still there. Entries already present count towards the limit of 4096.
bool parse_description(std::string_view text, const std::string &name, Device &device, std::string &error) {
    Reader reader{
        .text = text, .name = name, .device = device, .error = error, .next = 0, .number = 0, .line = {}, .names = {}};
    while (reader.read_line()) {
        if (!read_entry(reader)) return false;
    }
    return true;
}

bool read_description(const std::string &file, std::string &text, std::string &error) {
    auto fail = [&](const char *why) {
        error = file;
        error += ": cannot read the device description: ";
        error += why;
        return false;
    };
    // Non-blocking, so that a FIFO named here is refused, not waited on.
    const ardun::Descriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat status;
    if (fd.get() < 0 || ::fstat(fd.get(), &status) != 0) return fail(std::strerror(errno));
    if (!S_ISREG(status.st_mode)) return fail("it is not a regular file");
    // Refuses a large file before reading any of it. The loop checks again, since the file may
    // grow meanwhile and some file systems report a size of 0.
    if (static_cast<uint64_t>(status.st_size) > kDescriptionMax) return fail("it is larger than 16 MiB");
    text.clear();
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        // A signal interrupted the read before it delivered anything, so it is simply tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(std::strerror(errno));
        if (n == 0) return true;
        if (text.size() + static_cast<size_t>(n) > kDescriptionMax) return fail("it is larger than 16 MiB");
        text.append(buffer, static_cast<size_t>(n));
    }
}

bool load_description(const std::string &file, Device &device, std::string &error) {
    std::string text;
    // The file's name is passed on as the description's name, so parse errors begin with it and
    // the line number.
    return read_description(file, text, error) && parse_description(text, file, device, error);
}

// An empty result means the entry was refused, since a written one has at least its keyword and a
// newline. skipped may be null and is set only on refusal.
std::string write_entry(const Entry &entry, const Device &device, std::string *skipped) {
    std::string out;
    if (const char *why = unfit_name(entry); why != nullptr) {
        if (skipped != nullptr) *skipped = why;
        return out;
    }
    append_entry(out, entry, device);
    return out;
}

std::string write_description(const Device &device) {
    std::string text;
    for (const Entry &e : device.entries) {
        // Entries that cannot be written are left out without a word; write_entry is the one that
        // gives the reason.
        if (unfit_name(e) == nullptr) append_entry(text, e, device);
    }
    return text;
}

}  // namespace support
