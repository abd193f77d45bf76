// What the benchmark programs share: the reporter that keeps each benchmark's time for the
// closing ratio lines, the default of several interleaved rounds, and the goal lines.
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

// The middle of the values (the mean of the two middle ones for an even count); 0 for none.
inline double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

enum class Bound { AtMost, AtLeast };

namespace detail {
inline bool& unmeasured() {
    static bool any = false;
    return any;
}
}  // namespace detail

// One line per goal, the same in every benchmark:
//   "goal met: <what> at most 1.50 (1.23)"
//   "goal gap: <what> at most 1.50 (2.07, 0.57 over)", or "... (0.40, 0.10 short)" for at least
//   "goal not measured: <what> (a side is missing)"
// A negative value is one not measured (a side could not run); exitStatus() then says so.
// Returns whether the goal was met.
inline bool goal(const std::string& what, double value, Bound bound, double limit) {
    const char* relation = bound == Bound::AtMost ? "at most" : "at least";
    if (value < 0) {
        detail::unmeasured() = true;
        std::printf("goal not measured: %s %s %.2f (a side is missing)\n", what.c_str(), relation, limit);
        return false;
    }
    const bool met = bound == Bound::AtMost ? value <= limit : value >= limit;
    if (met)
        std::printf("goal met: %s %s %.2f (%.2f)\n", what.c_str(), relation, limit, value);
    else
        std::printf("goal gap: %s %s %.2f (%.2f, %.2f %s)\n", what.c_str(), relation, limit, value,
                    bound == Bound::AtMost ? value - limit : limit - value, bound == Bound::AtMost ? "over" : "short");
    std::fflush(stdout);
    return met;
}

// A goal that could not be measured at all.
inline void goalNotMeasured(const std::string& what, const std::string& why) {
    detail::unmeasured() = true;
    std::printf("goal not measured: %s (%s)\n", what.c_str(), why.c_str());
    std::fflush(stdout);
}

// A figure printed for the record, with no goal named for it.
inline void noGoal(const std::string& what) {
    std::printf("goal none: %s (report only)\n", what.c_str());
    std::fflush(stdout);
}

// The exit status of a benchmark: 1 when a goal could not be measured, else 0. A gap is a
// result, not a failure.
inline int exitStatus() { return detail::unmeasured() ? 1 : 0; }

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
            const double v = measure_ == Measure::FastestCpuTime ? r.GetAdjustedCPUTime() : r.GetAdjustedRealTime();
            t.runs.push_back(v);
            if (measure_ == Measure::FastestCpuTime || measure_ == Measure::FastestRealTime) {
                t.total = t.count ? std::min(t.total, v) : v;
                t.count = 1;
            } else {
                t.total += v;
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

    // Prints "<label>: <ours / baseline>" and its goal line (goal()).
    void printRatioGoal(const std::string& label, const char* ours, const char* baseline, Bound bound, double limit) const {
        printRatio(label, ours, baseline);
        goal(label, ratio(ours, baseline), bound, limit);
    }

    // Prints how far the rounds of both sides spread: "<label>: spread over N rounds: ours
    // <fastest>-<slowest>, baseline <fastest>-<slowest> (<unit>); ratio of the fastest rounds
    // <r>, of the slowest <r>". Nothing when either benchmark has no time.
    void printSpread(const std::string& label, const char* ours, const char* baseline, const char* unit) const {
        const auto a = times_.find(ours);
        const auto b = times_.find(baseline);
        if (a == times_.end() || b == times_.end()) return;
        const auto ra = std::minmax_element(a->second.runs.begin(), a->second.runs.end());
        const auto rb = std::minmax_element(b->second.runs.begin(), b->second.runs.end());
        std::printf("%s: spread over %zu rounds: ours %.2f-%.2f, baseline %.2f-%.2f %s; ratio of the fastest rounds "
                    "%.2f, of the slowest %.2f\n",
                    label.c_str(), a->second.runs.size(), *ra.first, *ra.second, *rb.first, *rb.second, unit,
                    *ra.first / *rb.first, *ra.second / *rb.second);
    }

    // Prints "<label>: <ours / baseline>" for the record, with no goal named (noGoal()), or
    // that it was not measured.
    void printRatioNoGoal(const std::string& label, const char* ours, const char* baseline) const {
        printRatio(label, ours, baseline);
        if (ratio(ours, baseline) < 0)
            goalNotMeasured(label, "a side did not run");
        else
            noGoal(label);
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
        std::vector<double> runs;  // each run's time, in the order run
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

// The path of a baseline program in PATH or the system's sbin folders, "" when none.
inline std::string findProgram(const char* name) {
    const char* path = std::getenv("PATH");
    const std::string folders = std::string(path ? path : "") + ":/usr/sbin:/usr/local/sbin:/sbin";
    for (size_t at = 0; at <= folders.size();) {
        size_t end = folders.find(':', at);
        if (end == std::string::npos) end = folders.size();
        const std::string candidate = folders.substr(at, end - at) + "/" + name;
        if (end > at && access(candidate.c_str(), X_OK) == 0) return candidate;
        at = end + 1;
    }
    return "";
}

// The p-th percentile (0-100) of a sample, 0 for none.
inline double percentile(std::vector<double> values, int p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, values.size() * static_cast<size_t>(p) / 100)];
}

}  // namespace qobench
