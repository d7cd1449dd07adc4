// include/ardun_drv.h is the host's reference: every name the library
// exports (src/libardun_drv.map) is declared there once, with a comment of
// its own right above the declaration.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A file that cannot be opened gives an empty string, not an error, so callers notice it only
// through what they then fail to find.
std::string read_file(const std::string &path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Blank lines are kept as empty strings, so index i is always line i + 1 of the text and
// comment_above can see a gap.
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string trimmed(const std::string &line) {
    const size_t first = line.find_first_not_of(" \t");
    // Blank input must leave here, before npos enters the length arithmetic below.
    if (first == std::string::npos) return "";
    return line.substr(first, line.find_last_not_of(" \t") - first + 1);
}

// The names between "global:" and "local:" of a version script.
std::vector<std::string> exported_names(const std::string &map) {
    const size_t global = map.find("global:");
    const size_t local = map.find("local:");
    if (global == std::string::npos || local == std::string::npos) return {};
    // The 7 is the length of "global:", so " f; g; " remains of "global: f; g; local:".
    const std::string list = map.substr(global + 7, local - global - 7);
    std::vector<std::string> names;
    const std::regex name(R"([A-Za-z_][A-Za-z0-9_]*)");
    // Any identifier between the two labels counts as a name, so a word in a comment there would
    // too.
    for (auto it = std::sregex_iterator(list.begin(), list.end(), name); it != std::sregex_iterator(); ++it) {
        names.push_back(it->str());
    }
    return names;
}

// The prefix must open the line, so "#define ARDUN_API" is no declaration, and a name is found
// only on the same line as ARDUN_API.
bool is_declaration(const std::string &line) { return trimmed(line).rfind("ARDUN_API ", 0) == 0; }

// The declaration names `name`: after a space or "*", before "(", "[" or ";".
bool declares(const std::string &line, const std::string &name) {
    if (!is_declaration(line)) return false;
    // The first hit may lie inside another word: for "f" in "ARDUN_API float f(void);" the hit in
    // "float" is followed by "l" and rejected, and the search goes on to the one before "(".
    for (size_t at = line.find(name); at != std::string::npos; at = line.find(name, at + 1)) {
        const size_t after = line.find_first_not_of(' ', at + name.size());
        if (at > 0 && (line[at - 1] == ' ' || line[at - 1] == '*') && after != std::string::npos &&
            std::string("([;").find(line[after]) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// The comment that ends on the line right above `at`, or "" when that line
// ends no comment. A section rule ("---- Group ----") is not a contract.
std::string comment_above(const std::vector<std::string> &lines, size_t at) {
    if (at == 0) return "";
    const std::string last = trimmed(lines[at - 1]);
    if (last.size() < 2 || last.compare(last.size() - 2, 2, "*/") != 0) return "";
    std::string comment;
    // The test comes before the decrement, so i runs from at - 1 down to 0 without the unsigned
    // index wrapping.
    for (size_t i = at; i-- > 0;) {
        comment = trimmed(lines[i]) + "\n" + comment;
        if (lines[i].find("/*") != std::string::npos) break;
    }
    return comment.find("/* ----") == 0 ? "" : comment;
}

// What is wrong with the header's documentation of names, one line each.
std::vector<std::string> undocumented(const std::string &header, const std::vector<std::string> &names) {
    const std::vector<std::string> lines = lines_of(header);
    std::vector<std::string> faults;
    for (const std::string &name : names) {
        std::vector<size_t> found;
        for (size_t i = 0; i < lines.size(); ++i) {
            if (declares(lines[i], name)) found.push_back(i);
        }
        // Zero means the header lacks the export; two or more would leave it unclear which comment
        // is the contract.
        if (found.size() != 1) {
            faults.push_back(name + ": declared " + std::to_string(found.size()) + " times");
            continue;
        }
        const std::string comment = comment_above(lines, found[0]);
        constexpr size_t kShortest = 40;  // a sentence, not a label
        if (comment.size() < kShortest) faults.push_back(name + ": no comment of its own above line " +
                                                         std::to_string(found[0] + 1));
    }
    return faults;
}

std::string joined(const std::vector<std::string> &faults) {
    std::string out;
    for (const std::string &fault : faults) out += fault + "\n";
    return out;
}

TEST(HeaderContract, EveryExportedNameHasItsOwnCommentAboveItsDeclaration) {
    const std::vector<std::string> names = exported_names(read_file(ARDUN_SOURCE_DIR "/src/libardun_drv.map"));
    // This stops the test, since an unreadable script yields no names and undocumented would then
    // find no faults. A new export has to raise the count.
    ASSERT_EQ(names.size(), 51u) << "the version script lists 44 functions and 7 data objects";
    const std::vector<std::string> faults = undocumented(read_file(ARDUN_SOURCE_DIR "/include/ardun_drv.h"), names);
    EXPECT_TRUE(faults.empty()) << joined(faults);
}

// The reverse of the test above: together they hold the header and the version script to the same
// set of names.
TEST(HeaderContract, DeclaresNothingTheLibraryDoesNotExport) {
    const std::vector<std::string> names = exported_names(read_file(ARDUN_SOURCE_DIR "/src/libardun_drv.map"));
    for (const std::string &line : lines_of(read_file(ARDUN_SOURCE_DIR "/include/ardun_drv.h"))) {
        if (!is_declaration(line)) continue;
        bool exported = false;
        for (const std::string &name : names) exported = exported || declares(line, name);
        EXPECT_TRUE(exported) << "declared but not exported: " << line;
    }
}

// The checker itself: each way of leaving a name undocumented is caught.
TEST(HeaderContract, CheckerFindsEachKindOfMissingComment) {
    struct Case {
        const char *header;
        const char *fault;  // empty: documented
    };
    // Each faulty case breaks one rule only: the comment before the blank line has 56 characters
    // and the group heading is longer than 40 too, so length is not what rejects them.
    const Case cases[] = {
        {"/*\n * Does one thing to the device and returns 0, or -1 on failure.\n */\nARDUN_API int f(void);\n", ""},
        {"/* Does one thing to the device and returns 0, or -1 on failure. */\nARDUN_API int f(void);\n", ""},
        {"ARDUN_API int f(void);\n", "f: no comment of its own above line 1"},
        {"/* Does one thing to the device and returns 0, or -1. */\n\nARDUN_API int f(void);\n",
         "f: no comment of its own above line 3"},
        {"/* ---- Group of calls that do things to the device ---- */\nARDUN_API int f(void);\n",
         "f: no comment of its own above line 2"},
        {"/* f. */\nARDUN_API int f(void);\n", "f: no comment of its own above line 2"},
        {"/* Does one thing to the device and returns 0, or -1 on failure. */\nARDUN_API int g(void);\n"
         "ARDUN_API int f(void);\n",
         "f: no comment of its own above line 3"},
        {"/* Storage the host fills, read by nobody in the library at all. */\nARDUN_API extern char f[92];\n", ""},
        {"/* Does one thing. */\nint f(void);\n", "f: declared 0 times"},
    };
    for (const Case &c : cases) {
        const std::vector<std::string> faults = undocumented(c.header, {"f"});
        // joined ends each fault with a newline, so the expected text gets one as well, unless the
        // case is documented and nothing is reported.
        EXPECT_EQ(joined(faults), c.fault[0] ? std::string(c.fault) + "\n" : "") << c.header;
    }
}

}  // namespace
