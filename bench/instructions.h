// Instruction counts of the timed stretches, from a run of the bench under
// callgrind. Times on a shared machine move with its load; instruction
// counts do not, so the table carries both.
//
// `make bench` runs the bench twice. First under callgrind with
// --ardun_instructions_out=DIR (collection off at start): only the
// counting round runs, collection is switched on for each timed stretch of
// a counted run and the run's counts are dumped under its stamp when it
// stops; the bench then writes DIR/names (stamp, benchmark, iterations
// counted). Then natively with --ardun_instructions=DIR: the table reads
// the dumps back and shows the instructions of one iteration.
#pragma once

#include <map>
#include <string>

namespace bench::instructions {

// Under callgrind: collection on and off around a timed stretch, the counts
// of a counted run dumped as that of `stamp`. Each does nothing when the
// bench runs natively.
void stretch_begins();
void stretch_ends();
void run_ends(long long stamp);
bool under_callgrind();

struct Counted {
    long long stamp = 0;
    double iterations = 0;
};

// DIR/names: the stamp and counted iterations of each benchmark.
bool write_names(const std::string &dir, const std::map<std::string, Counted> &names);

// Instructions per iteration of each benchmark, from DIR; empty when DIR
// holds no complete callgrind run.
std::map<std::string, double> read(const std::string &dir);

}  // namespace bench::instructions
