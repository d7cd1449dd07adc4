/*
 * Marks off timed stretches for callgrind and later turns its dumps into instructions per
 * iteration. In the counting run the stretch calls switch collection and run_ends dumps the counts
 * under a stamp, which write_names ties to a benchmark name. A later run's read joins dumps and
 * names by that stamp. Without the valgrind header the hooks do nothing.
 */
#include "instructions.h"

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define ARDUN_BENCH_CALLGRIND 1
#endif

#include <dirent.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "support/listing.h"

namespace bench::instructions {
namespace {

constexpr const char *kStampPrefix = "ardun-stamp ";
constexpr const char *kDescription = "desc: Trigger: Client Request: ";

// The stamp and the collected instructions of one callgrind dump file;
// stamp 0 when it is not one of a counted run.
Counted dump_of(const std::string &path, long long &instructions) {
    std::ifstream in(path);
    Counted found;
    instructions = -1;
    const std::string description = std::string(kDescription) + kStampPrefix;
    for (std::string line; std::getline(in, line);) {
        if (line.compare(0, description.size(), description) == 0) {
            found.stamp = std::atoll(line.c_str() + description.size());
        } else if (line.compare(0, 8, "summary:") == 0 || line.compare(0, 7, "totals:") == 0) {
            // atoll stops after the first number, so of several event counts only the first is
            // taken.
            instructions = std::atoll(line.c_str() + line.find(':') + 1);
        }
    }
    // A dump without a total gets stamp 0, which no counted run has, so read passes it over.
    if (instructions < 0) found.stamp = 0;
    return found;
}

}  // namespace

#ifdef ARDUN_BENCH_CALLGRIND
bool under_callgrind() { return RUNNING_ON_VALGRIND != 0; }
// This flips the state rather than setting it, so collection must start off and begins and ends
// must strictly alternate; one unpaired call would count the untimed parts instead.
void stretch_begins() { CALLGRIND_TOGGLE_COLLECT; }
void stretch_ends() { CALLGRIND_TOGGLE_COLLECT; }
void run_ends(long long stamp) {
    char description[64];
    std::snprintf(description, sizeof description, "%s%lld", kStampPrefix, stamp);
    // The description ends up in the dump's "desc: Trigger" line, where dump_of finds the stamp.
    // Dumping also zeroes the counts, so the next run starts afresh.
    CALLGRIND_DUMP_STATS_AT(description);
}
#else
bool under_callgrind() { return false; }
void stretch_begins() {}
void stretch_ends() {}
void run_ends(long long) {}
#endif

bool write_names(const std::string &dir, const std::map<std::string, Counted> &names) {
    std::ofstream out(dir + "/names");
    for (const auto &[name, counted] : names) out << counted.stamp << '\t' << counted.iterations << '\t' << name << '\n';
    return static_cast<bool>(out);
}

std::map<std::string, double> read(const std::string &dir) {
    std::map<long long, std::pair<std::string, double>> by_stamp;
    std::ifstream names(dir + "/names");
    for (std::string line; std::getline(names, line);) {
        std::istringstream fields(line);
        long long stamp = 0;
        double iterations = 0;
        std::string name;
        // The name is the rest of the line, so it may hold blanks; requiring iterations above 0
        // protects the division below.
        if (fields >> stamp >> iterations && std::getline(fields >> std::ws, name) && iterations > 0) {
            by_stamp[stamp] = {name, iterations};
        }
    }
    std::map<std::string, double> per_iteration;
    support::Listing listing(AT_FDCWD, dir.c_str());
    while (const dirent *entry = listing.next()) {
        const std::string file = entry->d_name;
        if (file.compare(0, 13, "callgrind.out") != 0) continue;
        long long instructions = 0;
        const Counted dump = dump_of(dir + "/" + file, instructions);
        const auto it = by_stamp.find(dump.stamp);
        // For example, 32000 instructions over 16 iterations give 2000.
        if (it != by_stamp.end()) per_iteration[it->second.first] = double(instructions) / it->second.second;
    }
    return per_iteration;
}

}  // namespace bench::instructions
