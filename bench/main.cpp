// Benchmark driver. Runs in a private mount namespace of its own (root),
// where fixtures can stand over the device paths, and prints, after Google
// Benchmark's own report, the ratio of every benchmark NAME to its baseline
// NAME_baseline measured in the same run.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

namespace {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            times_[run.benchmark_name()] = run.GetAdjustedRealTime();
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n%-48s %12s %12s %8s\n", "benchmark", "time", "baseline", "ratio");
        for (const auto &[name, time] : times_) {
            const size_t cut = name.find('/');
            const std::string stem = name.substr(0, cut);
            const std::string rest = cut == std::string::npos ? "" : name.substr(cut);
            if (stem.size() > 9 && stem.compare(stem.size() - 9, 9, "_baseline") == 0) continue;
            if (stem.size() > 6 && stem.compare(stem.size() - 6, 6, "_floor") == 0) continue;
            // NAME against NAME_baseline, and against NAME_floor, the bare
            // system calls of the job, where a benchmark has one.
            for (const char *suffix : {"_baseline", "_floor"}) {
                const auto base = times_.find(stem + suffix + rest);
                if (base == times_.end()) continue;
                const std::string label = suffix[1] == 'b' ? name : name + " vs floor";
                std::printf("%-48s %12.1f %12.1f %8.3f\n", label.c_str(), time, base->second, time / base->second);
            }
        }
    }

private:
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char **argv) {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        std::fprintf(stderr, "ardun_bench: needs root for a private mount namespace: %s\n", std::strerror(errno));
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
