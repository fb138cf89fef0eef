// Times two ways of doing one piece of work side by side: each benchmark
// iteration runs both once, taking turns at which goes first (the second
// finds the data in the cache), and adds up their wall times in
// microseconds. `beforeEach` runs untimed ahead of both (choosing the
// iteration's input).
//
// Every thread's CPU is read around each turn and booked to the side whose
// turn it was (work a side leaves to its threads after its turn is booked to
// the next one: give such work a way to finish inside its turn). The state's
// counters get, per iteration, each side's CPU in all threads
// (engine_cpu_us, by_hand_cpu_us), in the benchmark's own thread
// (engine_main_cpu_us, by_hand_main_cpu_us), how many threads ran in its
// turns (engine_threads, by_hand_threads), and the ratios of wall time and
// of CPU (ratio, cpu_ratio: engine over by hand).
#pragma once

#include "bench/thread_cpu.h"

#include <benchmark/benchmark.h>

#include <chrono>

template <class Engine, class ByHand, class Step>
void TakeTurns(benchmark::State& state, Engine&& engine, ByHand&& byHand, double* engineUs, double* byHandUs,
               Step&& beforeEach) {
    using Clock = std::chrono::steady_clock;
    ThreadCpuNs engineCpu, byHandCpu;
    auto timed = [](auto& work, double* total, ThreadCpuNs* cpu) {
        const ThreadCpuNs before = ReadThreadCpu();
        const auto t0 = Clock::now();
        work();
        *total += std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
        AddCpuBetween(before, ReadThreadCpu(), cpu);
    };
    bool engineFirst = true;
    for (auto _ : state) {
        beforeEach();
        if (engineFirst) timed(engine, engineUs, &engineCpu), timed(byHand, byHandUs, &byHandCpu);
        else timed(byHand, byHandUs, &byHandCpu), timed(engine, engineUs, &engineCpu);
        engineFirst = !engineFirst;
    }
    const double n = double(state.iterations());
    const pid_t self = pid_t(gettid());
    auto report = [&](const char* side, const ThreadCpuNs& cpu) {
        double all = 0;
        for (const auto& [tid, ns] : cpu) all += double(ns);
        const auto main = cpu.find(self);
        state.counters[std::string(side) + "_cpu_us"] = all / 1000 / n;
        state.counters[std::string(side) + "_main_cpu_us"] = main == cpu.end() ? 0 : double(main->second) / 1000 / n;
        state.counters[std::string(side) + "_threads"] = double(cpu.size());
        return all;
    };
    const double engineAll = report("engine", engineCpu), byHandAll = report("by_hand", byHandCpu);
    state.counters["ratio"] = *byHandUs > 0 ? *engineUs / *byHandUs : 0;
    state.counters["cpu_ratio"] = byHandAll > 0 ? engineAll / byHandAll : 0;
}
