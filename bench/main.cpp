// Benchmark driver. Runs in a private mount namespace of its own (root),
// where fixtures can stand over the device paths. After Google Benchmark's
// own report it prints one table of every benchmark: its time against its
// baseline NAME_baseline (and its floor NAME_floor, the bare system calls of
// the job, where it has one) measured in the same run, as a ratio, with the
// system calls and heap allocations of one iteration and the counters the
// benchmark reports itself. The table is also written to the report file.
#include <benchmark/benchmark.h>
#include <elf.h>
#include <link.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "costs.h"

namespace {

// Google Benchmark (1.7) runs min(16, iterations) iterations for the costs.
constexpr double kCostIterations = 16;

bool ends_with(const std::string &text, const char *suffix) {
    const size_t n = std::strlen(suffix);
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

struct Row {
    std::string name;
    std::string error;
    double ns = 0;
    double iterations = 0;
    std::optional<bench::Costs> costs;
    std::string reported;  // the benchmark's own counters
};

std::string human_time(double ns) {
    char text[32];
    if (ns >= 1e6) {
        std::snprintf(text, sizeof text, "%.2f ms", ns / 1e6);
    } else if (ns >= 1e3) {
        std::snprintf(text, sizeof text, "%.2f us", ns / 1e3);
    } else {
        std::snprintf(text, sizeof text, "%.1f ns", ns);
    }
    return text;
}

std::string number(double value) {
    if (value < 0) return "-";
    char text[32];
    std::snprintf(text, sizeof text, value == static_cast<long long>(value) ? "%.0f" : "%.2f", value);
    return text;
}

// File size and the bytes its loadable segments map.
std::string library_size(const char *path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < sizeof(ElfW(Ehdr))) return "unreadable";
    const auto *ehdr = reinterpret_cast<const ElfW(Ehdr) *>(bytes.data());
    unsigned long long mapped = 0;
    for (int i = 0; i < ehdr->e_phnum; ++i) {
        const size_t at = ehdr->e_phoff + static_cast<size_t>(i) * ehdr->e_phentsize;
        if (at + sizeof(ElfW(Phdr)) > bytes.size()) break;
        const auto *phdr = reinterpret_cast<const ElfW(Phdr) *>(bytes.data() + at);
        if (phdr->p_type == PT_LOAD) mapped += phdr->p_memsz;
    }
    std::ostringstream out;
    out << mapped << " bytes mapped (" << bytes.size() << " bytes on disk, with debug information)";
    return out.str();
}

class ReportTable : public benchmark::ConsoleReporter {
public:
    explicit ReportTable(const bench::CostCounter &costs) : costs_(costs) {}

    bool ReportContext(const Context &context) override {
        cpus_ = context.cpu_info.num_cpus;
        mhz_ = context.cpu_info.cycles_per_second / 1e6;
        return ConsoleReporter::ReportContext(context);
    }

    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.run_type != Run::RT_Iteration) continue;
            Row row;
            row.name = run.benchmark_name();
            if (run.error_occurred) row.error = run.error_message;
            row.ns = run.GetAdjustedRealTime() * 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
            row.iterations = static_cast<double>(run.iterations);
            if (run.memory_result != nullptr) row.costs = costs_.costs(run.memory_result);
            for (const auto &[name, counter] : run.counters) {
                row.reported += (row.reported.empty() ? "" : ", ") + name + " " + number(counter.value);
            }
            rows_.push_back(row);
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        const std::string table = markdown();
        std::printf("\n%s", table.c_str());
        std::ofstream out(ARDUN_BENCH_REPORT);
        out << table;
        std::printf("\n(written to %s)\n", out ? ARDUN_BENCH_REPORT : "nowhere: the report file cannot be written");
    }

private:
    const Row *find(const std::string &name) const {
        const auto it = std::find_if(rows_.begin(), rows_.end(), [&](const Row &r) { return r.name == name; });
        return it == rows_.end() ? nullptr : &*it;
    }

    struct PerIteration {
        double syscalls = -1;
        double allocations = -1;
    };

    static PerIteration per_iteration(const Row &row) {
        PerIteration per;
        if (!row.costs) return per;
        const double iterations = std::min(kCostIterations, row.iterations);
        if (row.costs->syscalls >= 0) per.syscalls = double(row.costs->syscalls) / iterations;
        if (row.costs->allocations >= 0) per.allocations = double(row.costs->allocations) / iterations;
        return per;
    }

    void line(std::ostringstream &out, const Row &row, const Row *base, const std::string &label) const {
        const PerIteration mine = per_iteration(row);
        out << "| " << label << " | ";
        if (!row.error.empty()) {
            out << "skipped: " << row.error << " | | | | | | |\n";
            return;
        }
        out << human_time(row.ns) << " | ";
        if (base != nullptr && base->error.empty()) {
            char ratio[32];
            std::snprintf(ratio, sizeof ratio, "%.3f", row.ns / base->ns);
            out << human_time(base->ns) << " | " << ratio << " | ";
        } else {
            out << "- | - | ";
        }
        out << number(mine.syscalls) << " | " << (base != nullptr ? number(per_iteration(*base).syscalls) : "-") << " | "
            << number(mine.allocations) << " | " << row.reported << " |\n";
    }

    std::string markdown() const {
        std::ostringstream out;
        char when[64];
        const std::time_t now = std::time(nullptr);
        std::strftime(when, sizeof when, "%Y-%m-%d", std::gmtime(&now));
        out << "Measured " << when << " on " << cpus_ << " CPUs at " << static_cast<long>(mhz_) << " MHz, "
            << ARDUN_BUILD_TYPE << " build. Times are real time per iteration; system calls and heap "
            << "allocations are those of one timed iteration (set-up and paused parts left out).\n\n"
            << "| benchmark | time | baseline | ratio | system calls | baseline's | allocations | "
            << "reported by the benchmark |\n|---|---|---|---|---|---|---|---|\n";
        for (const Row &row : rows_) {
            const size_t cut = row.name.find('/');
            const std::string stem = row.name.substr(0, cut);
            const std::string rest = cut == std::string::npos ? "" : row.name.substr(cut);
            if (ends_with(stem, "_baseline") || ends_with(stem, "_floor")) continue;
            line(out, row, find(stem + "_baseline" + rest), row.name);
            if (const Row *floor = find(stem + "_floor" + rest)) line(out, row, floor, row.name + " vs floor");
        }
        if (const char *why = costs_.syscalls_unavailable()) out << "\nSystem calls not counted: " << why << ".\n";
        out << "\nlibardun_drv.so: " << library_size(ARDUN_LIBRARY_PATH) << "; the trivial library of the "
            << "same toolchain, link options and platform libraries: " << library_size(ARDUN_TRIVIAL_LIBRARY_PATH)
            << ".\n";
        return out.str();
    }

    const bench::CostCounter &costs_;
    std::vector<Row> rows_;
    int cpus_ = 0;
    double mhz_ = 0;
};

}  // namespace

int main(int argc, char **argv) {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        std::fprintf(stderr, "ardun_bench: needs root for a private mount namespace: %s\n", std::strerror(errno));
        return 1;
    }
    // Kernel-log records of every benchmark go nowhere, never to the host's log.
    if (::mount("/dev/null", "/dev/kmsg", nullptr, MS_BIND, nullptr) != 0) {
        std::fprintf(stderr, "ardun_bench: cannot bind /dev/null over /dev/kmsg: %s\n", std::strerror(errno));
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    bench::CostCounter costs;
    benchmark::RegisterMemoryManager(&costs);
    ReportTable reporter(costs);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::RegisterMemoryManager(nullptr);
    benchmark::Shutdown();
    return 0;
}
