// The console report of a benchmark run, followed by the throughput of each
// benchmark against the one it is measured beside: "A / B = 0.93" means that
// A runs at 93% of B's speed (B's time per iteration over A's).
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
            if (run.run_type == Run::RT_Iteration && !times_.count(run.run_name.str()))
                times_[run.run_name.str()] = run.GetAdjustedRealTime();
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                medians_[run.run_name.str()] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const auto& [name, time] : medians_) times_[name] = time;
        for (const auto& [measured, reference] : pairs_) {
            auto a = times_.find(measured), b = times_.find(reference);
            if (a == times_.end() || b == times_.end() || a->second <= 0) continue;
            std::printf("%s / %s = %.3f\n", measured.c_str(), reference.c_str(), b->second / a->second);
        }
    }

private:
    std::vector<std::pair<std::string, std::string>> pairs_;
    std::map<std::string, double> times_;
    std::map<std::string, double> medians_;
};
