// examples/host.c in the simulated phone, the way "ardunctl --sim" runs its
// own commands: inside the simulator's mount namespace, with its stand-ins
// and its kernel layer (sysfs stores, the kernel log, the memsw_state
// driver), which this executable carries as ardunctl does. Afterwards it
// reports what changed on the phone.
//
//   host_in_sim STATE_DIR LIBRARY [host options]
#include <cstdio>
#include <string>
#include <vector>

#include "simulator.h"

// examples/host.c's main, compiled into this program under this name.
extern "C" int ardun_host_example_main(int argc, char **argv);

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: host_in_sim STATE_DIR LIBRARY [host options]\n");
        return 2;
    }
    ardunctl::simulator::Invocation invocation;
    invocation.state_dir = argv[1];
    invocation.library = argv[2];
    std::string name = "host", library_option = "--library";
    std::vector<char *> host_argv = {name.data(), library_option.data(), argv[2]};
    for (int i = 3; i < argc; ++i) host_argv.push_back(argv[i]);
    host_argv.push_back(nullptr);
    return ardunctl::simulator::run(invocation, [&](std::FILE *) {
        return ardun_host_example_main(static_cast<int>(host_argv.size() - 1), host_argv.data());
    });
}
