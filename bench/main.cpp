// Benchmark driver. Runs in a private mount namespace of its own (root),
// where fixtures can stand over the device paths, pinned to the quietest CPU.
// Every benchmark runs in several short rounds: each round runs them all once,
// in their order, so a benchmark and its baseline NAME_baseline (or its floor
// NAME_floor, the bare system calls of the job) run next to each other and
// meet the same moments of a shared machine. The first round is Google
// Benchmark's own report and counts the costs; benchmarks of a fixed
// iteration count run in it only, in repetitions of their own. At the end it
// prints one table of every benchmark: its median time, its baseline's, the
// median and the range of their ratios round by round, the system calls and
// heap allocations of one iteration and the counters the benchmark reports
// itself. The table is also written to the report file.
#include <benchmark/benchmark.h>
#include <elf.h>
#include <link.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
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
#include <utility>
#include <vector>

#include "costs.h"
#include "cpu_pin.h"
#include "instructions.h"

namespace {

// Google Benchmark (1.7) runs min(16, iterations) iterations for the costs.
constexpr double kCostIterations = 16;

bool ends_with(const std::string &text, const char *suffix) {
    const size_t n = std::strlen(suffix);
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

constexpr int kRounds = 7;
constexpr const char *kMinTimeFlag = "--benchmark_min_time=";
constexpr const char *kDefaultMinTime = "--benchmark_min_time=0.1";  // per round
constexpr const char *kFilterFlag = "--benchmark_filter=";
// Of the later rounds: every benchmark without a fixed iteration count.
constexpr const char *kLaterRounds = "-/iterations:";
// Instruction counts: written by a run under callgrind, read by the timed run.
constexpr const char *kInstructionsOutFlag = "--ardun_instructions_out=";
constexpr const char *kInstructionsFlag = "--ardun_instructions=";

struct Row {
    std::string name;
    std::string error;
    std::vector<double> ns;  // of each round (or repetition), in the order they ran
    double iterations = 0;
    long long stamp = 0;  // of its counted run; 0 for none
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
    out << mapped << " bytes mapped (" << bytes.size() << " bytes on disk)";
    return out.str();
}

class ReportTable : public benchmark::ConsoleReporter {
public:
    ReportTable(const bench::CostCounter &costs, int cpu, std::string min_time)
        : costs_(costs), cpu_(cpu), min_time_(std::move(min_time)) {}

    bool ReportContext(const Context &context) override {
        cpus_ = context.cpu_info.num_cpus;
        mhz_ = context.cpu_info.cycles_per_second / 1e6;
        return quiet_ || ConsoleReporter::ReportContext(context);
    }

    // Later rounds only add their times to the table.
    void quiet() { quiet_ = true; }

    void show_instructions(std::map<std::string, double> instructions) { instructions_ = std::move(instructions); }

    // The counted runs' stamps, for the instruction counts of a callgrind run.
    std::map<std::string, bench::instructions::Counted> counted_runs() const {
        std::map<std::string, bench::instructions::Counted> counted;
        for (const Row &row : rows_) {
            if (row.stamp > 0) counted[row.name] = {row.stamp, std::min(kCostIterations, row.iterations)};
        }
        return counted;
    }

    void ReportRuns(const std::vector<Run> &runs) override {
        const bool repeated = runs.size() > 1;
        std::vector<Run> shown;
        for (const Run &run : runs) {
            if (!repeated || run.run_type == Run::RT_Aggregate) shown.push_back(run);
            if (run.run_type != Run::RT_Iteration) continue;
            Row &row = row_of(run.benchmark_name());
            if (run.error_occurred) row.error = run.error_message;
            row.ns.push_back(run.GetAdjustedRealTime() * 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit));
            if (row.ns.size() > 1) continue;  // the first repetition's costs; every repetition is alike
            row.iterations = static_cast<double>(run.iterations);
            if (run.memory_result != nullptr) {
                const double cost_iterations = std::min(kCostIterations, row.iterations);
                row.stamp = std::llround(run.allocs_per_iter * cost_iterations);
                row.costs = costs_.costs(row.stamp);
            }
            for (const auto &[name, counter] : run.counters) {
                row.reported += (row.reported.empty() ? "" : ", ") + name + " " + number(counter.value);
            }
        }
        if (!quiet_) ConsoleReporter::ReportRuns(shown);
    }

    void Finalize() override {
        if (!quiet_) ConsoleReporter::Finalize();
    }

    void write_table() const {
        const std::string table = markdown();
        std::printf("\n%s", table.c_str());
        std::ofstream out(ARDUN_BENCH_REPORT);
        out << table;
        std::printf("\n(written to %s)\n", out ? ARDUN_BENCH_REPORT : "nowhere: the report file cannot be written");
    }

private:
    Row &row_of(const std::string &name) {
        const auto it = std::find_if(rows_.begin(), rows_.end(), [&](const Row &r) { return r.name == name; });
        if (it != rows_.end()) return *it;
        Row &row = rows_.emplace_back();
        row.name = name;
        return row;
    }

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
            out << "skipped: " << row.error << " | | | | | | | | | | |\n";
            return;
        }
        out << human_time(median(row.ns)) << " | " << instructions_of(row) << " | ";
        if (base != nullptr && base->error.empty()) {
            const std::vector<double> ratios = pairwise_ratios(row.ns, base->ns);
            const double fastest = *std::min_element(row.ns.begin(), row.ns.end());
            const double fastest_base = *std::min_element(base->ns.begin(), base->ns.end());
            out << human_time(median(base->ns)) << " | " << instructions_of(*base) << " | " << ratio(median(ratios))
                << " | " << ratio_range(ratios) << " | " << ratio(fastest / fastest_base) << " | ";
        } else {
            out << "- | - | - | - | - | ";
        }
        out << number(mine.syscalls) << " | " << (base != nullptr ? number(per_iteration(*base).syscalls) : "-") << " | "
            << number(mine.allocations) << " | " << row.reported << " |\n";
    }

    std::string instructions_of(const Row &row) const {
        const auto it = instructions_.find(row.name);
        return it == instructions_.end() ? "-" : number(std::round(it->second));
    }

    static double median(std::vector<double> values) {
        if (values.empty()) return 0;
        std::sort(values.begin(), values.end());
        const size_t half = values.size() / 2;
        return values.size() % 2 != 0 ? values[half] : (values[half - 1] + values[half]) / 2;
    }

    static std::string ratio(double value) {
        char text[32];
        std::snprintf(text, sizeof text, "%.3f", value);
        return text;
    }

    // The ratio of the k-th round (or repetition) of a benchmark to the k-th of its baseline.
    static std::vector<double> pairwise_ratios(const std::vector<double> &mine, const std::vector<double> &base) {
        std::vector<double> ratios;
        for (size_t k = 0; k < mine.size() && k < base.size(); ++k) ratios.push_back(mine[k] / base[k]);
        return ratios;
    }

    static std::string ratio_range(const std::vector<double> &ratios) {
        if (ratios.size() < 2) return "-";
        const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
        return ratio(*low) + "-" + ratio(*high);
    }

    std::string pinning() const {
        return cpu_ >= 0 ? "pinned to CPU " + std::to_string(cpu_) + " (eight-thread runs on every CPU)" : "not pinned";
    }

    std::string markdown() const {
        std::ostringstream out;
        char when[64];
        const std::time_t now = std::time(nullptr);
        std::strftime(when, sizeof when, "%Y-%m-%d", std::gmtime(&now));
        out << "Measured " << when << " on " << cpus_ << " CPUs at " << static_cast<long>(mhz_) << " MHz, "
            << ARDUN_BUILD_TYPE << " build, " << pinning() << ". Times are real time per iteration, the median "
            << "of " << kRounds << " rounds, each running every benchmark once (at least " << min_time_
            << " s), a benchmark next to its baseline; benchmarks of a fixed iteration count run in repetitions "
            << "of their own instead. The ratio is the median of the ratios round by round (the k-th round against "
            << "the baseline's k-th), the range their lowest and highest; the ratio of minima is that of the "
            << "fastest rounds. System calls and heap allocations are "
            << "those of one timed iteration (set-up and paused parts left out), and so are the instructions "
            << "(user space, counted by callgrind in a run of its own"
            << (instructions_.empty() ? "; not counted in this run" : "") << ").\n\n"
            << "| benchmark | time | instructions | baseline | baseline's | ratio | ratio's range | ratio of minima | "
            << "system calls | baseline's | allocations | reported by the benchmark |\n"
            << "|---|---|---|---|---|---|---|---|---|---|---|---|\n";
        std::vector<Row> rows = rows_;  // repetitions end in random order
        std::sort(rows.begin(), rows.end(), [](const Row &a, const Row &b) { return a.name < b.name; });
        for (const Row &row : rows) {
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
    const int cpu_;
    const std::string min_time_;
    bool quiet_ = false;
    std::vector<Row> rows_;
    std::map<std::string, double> instructions_;
    int cpus_ = 0;
    double mhz_ = 0;
};

// The value of a --name=value argument, or null.
const char *flag_value(const std::vector<char *> &args, const char *prefix) {
    for (const char *arg : args) {
        if (std::strncmp(arg, prefix, std::strlen(prefix)) == 0) return arg + std::strlen(prefix);
    }
    return nullptr;
}

// The value of the bench's own --name=value argument, taken out of args
// (Google Benchmark knows it not); null when absent.
const char *take_flag(std::vector<char *> &args, const char *prefix) {
    const char *value = flag_value(args, prefix);
    if (value != nullptr) {
        args.erase(std::find_if(args.begin(), args.end(),
                                [&](const char *arg) { return std::strncmp(arg, prefix, std::strlen(prefix)) == 0; }));
    }
    return value;
}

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
    const int cpu = bench::pin_to_quietest_cpu();
    std::vector<char *> args(argv, argv + argc);
    const char *instructions_out = take_flag(args, kInstructionsOutFlag);
    const char *instructions_in = take_flag(args, kInstructionsFlag);
    if (instructions_out != nullptr && !bench::instructions::under_callgrind()) {
        std::fprintf(stderr, "ardun_bench: %s is for a run under callgrind\n", kInstructionsOutFlag);
        return 1;
    }
    const int rounds = instructions_out != nullptr ? 1 : kRounds;
    const char *min_time = flag_value(args, kMinTimeFlag);
    if (min_time == nullptr) {
        args.insert(args.begin() + 1, const_cast<char *>(kDefaultMinTime));
        min_time = kDefaultMinTime + std::strlen(kMinTimeFlag);
    }
    const char *filter = flag_value(args, kFilterFlag);
    const std::string later_rounds = filter != nullptr ? filter : kLaterRounds;
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    bench::CostCounter costs;
    benchmark::RegisterMemoryManager(&costs);
    ReportTable reporter(costs, cpu, min_time);
    if (instructions_in != nullptr) reporter.show_instructions(bench::instructions::read(instructions_in));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::RegisterMemoryManager(nullptr);
    if (instructions_out != nullptr) {
        const bool written = bench::instructions::write_names(instructions_out, reporter.counted_runs());
        benchmark::Shutdown();
        if (!written) std::fprintf(stderr, "ardun_bench: cannot write %s/names\n", instructions_out);
        return written ? 0 : 1;
    }
    reporter.quiet();
    for (int round = 2; round <= rounds; ++round) {
        std::printf("round %d of %d\n", round, rounds);
        std::fflush(stdout);
        benchmark::RunSpecifiedBenchmarks(&reporter, later_rounds);
    }
    reporter.write_table();
    benchmark::Shutdown();
    return 0;
}
