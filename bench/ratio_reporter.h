// The console report of a benchmark run, followed by the throughput of each
// benchmark against the one it is measured beside: "A / B = 0.93" means that
// A runs at 93% of B's speed (B's time per iteration over A's), in wall time
// and in CPU time (every thread's, for benchmarks that measure the process's
// CPU time).
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
public:
    // (measured, reference) pairs of benchmark names, as the report names them.
    explicit RatioReporter(std::vector<std::pair<std::string, std::string>> pairs) : pairs_(std::move(pairs)) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        // With repetitions, the median stands for the benchmark.
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const std::string name = run.run_name.str();
            const std::pair<double, double> times{run.GetAdjustedRealTime(), run.GetAdjustedCPUTime()};
            if (run.run_type == Run::RT_Iteration && !times_.count(name)) times_[name] = times;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") medians_[name] = times;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const auto& [name, time] : medians_) times_[name] = time;
        for (const auto& [measured, reference] : pairs_) {
            auto a = times_.find(measured), b = times_.find(reference);
            if (a == times_.end() || b == times_.end() || a->second.first <= 0 || a->second.second <= 0) continue;
            std::printf("%s / %s = %.3f (CPU %.3f)\n", measured.c_str(), reference.c_str(),
                        b->second.first / a->second.first, b->second.second / a->second.second);
        }
    }

private:
    std::vector<std::pair<std::string, std::string>> pairs_;
    std::map<std::string, std::pair<double, double>> times_;  // wall, CPU
    std::map<std::string, std::pair<double, double>> medians_;
};
