// What the benchmark programs share: the reporter that keeps each benchmark's time for the
// closing ratio lines, and the default of several interleaved rounds.
#pragma once

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace qobench {

// Prints as usual and keeps a time per benchmark for the closing ratios: either the mean
// real time of its runs, or its fastest CPU time per iteration (on a busy machine the
// fastest run is the one least disturbed), or its fastest real time per iteration (for work
// shared with a stand-in in another process, whose time the CPU time of this one misses).
class RatioReporter : public benchmark::ConsoleReporter {
public:
    enum class Measure { MeanRealTime, FastestCpuTime, FastestRealTime };

    explicit RatioReporter(Measure measure = Measure::MeanRealTime, OutputOptions options = OO_Defaults)
        : ConsoleReporter(options), measure_(measure) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
            Time& t = times_[r.run_name.function_name];
            if (measure_ == Measure::FastestCpuTime || measure_ == Measure::FastestRealTime) {
                const double v = measure_ == Measure::FastestCpuTime ? r.GetAdjustedCPUTime() : r.GetAdjustedRealTime();
                t.total = t.count ? std::min(t.total, v) : v;
                t.count = 1;
            } else {
                t.total += r.GetAdjustedRealTime();
                ++t.count;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Prints "<label>: <ours / baseline>", nothing when either benchmark has no time.
    void printRatio(const std::string& label, const char* ours, const char* baseline) const {
        const double r = ratio(ours, baseline);
        if (r >= 0) std::printf("%s: %.2f\n", label.c_str(), r);
    }

    // ours / baseline, or -1 when either benchmark has no time.
    double ratio(const char* ours, const char* baseline) const {
        const auto a = times_.find(ours);
        const auto b = times_.find(baseline);
        if (a == times_.end() || b == times_.end()) return -1;
        return a->second.value() / b->second.value();
    }

private:
    struct Time {
        double total = 0;
        int count = 0;
        double value() const { return total / count; }
    };
    Measure measure_;
    std::map<std::string, Time> times_;
};

// Colours only on a terminal, so that logs stay plain text.
inline benchmark::ConsoleReporter::OutputOptions plainUnlessTerminal() {
    return isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_Defaults : benchmark::ConsoleReporter::OO_Tabular;
}

// benchmark::Initialize with several rounds, interleaved, unless the command line says
// otherwise: load that comes and goes then falls on both sides of a ratio. False when an
// argument is not known.
inline bool initializeInterleaved(int argc, char** argv) {
    static std::vector<char*> args;
    static char repetitions[] = "--benchmark_repetitions=5";
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.assign(argv, argv + argc);
    auto given = [&](const char* flag) {
        for (int k = 1; k < argc; ++k)
            if (std::strncmp(argv[k], flag, std::strlen(flag)) == 0) return true;
        return false;
    };
    if (!given("--benchmark_repetitions")) args.push_back(repetitions);
    if (!given("--benchmark_enable_random_interleaving")) args.push_back(interleave);
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    return !benchmark::ReportUnrecognizedArguments(count, args.data());
}

// The value of a "--name=value" option of the bench's own, taken out of argv so that the
// benchmark library sees only its options; nullptr when not given.
inline const char* takeFlag(int& argc, char** argv, const char* flag) {
    const size_t length = std::strlen(flag);
    for (int k = 1; k < argc; ++k)
        if (std::strncmp(argv[k], flag, length) == 0) {
            const char* value = argv[k] + length;
            for (int j = k; j + 1 < argc; ++j) argv[j] = argv[j + 1];
            argv[--argc] = nullptr;
            return value;
        }
    return nullptr;
}

// The p-th percentile (0-100) of a sample, 0 for none.
inline double percentile(std::vector<double> values, int p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, values.size() * static_cast<size_t>(p) / 100)];
}

}  // namespace qobench
