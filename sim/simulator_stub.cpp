// Device builds have no simulator.
#include "simulator.h"

namespace ardunctl::simulator {

bool built_in() { return false; }
std::string default_state_dir() { return {}; }
// The function passed in is left uncalled; 2 is the status the simulator gives for a usage error,
// so a caller sees failure, not success.
int run(const Invocation &, const std::function<int(std::FILE *)> &) { return 2; }
int run_steps(const Invocation &, const std::function<int(std::FILE *, const Checkpoint &)> &) { return 2; }
int command(const Invocation &, const std::vector<std::string> &, Outcome &) { return 2; }
void print_help(std::FILE *) {}

}  // namespace ardunctl::simulator
