// Times two ways of doing one piece of work side by side: each benchmark
// iteration runs both once, taking turns at which goes first (the second
// finds the data in the cache), and adds up their times in microseconds.
// `beforeEach` runs untimed ahead of both (choosing the iteration's input).
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>

template <class Engine, class ByHand, class Step>
void TakeTurns(benchmark::State& state, Engine&& engine, ByHand&& byHand, double* engineUs, double* byHandUs,
               Step&& beforeEach) {
    using Clock = std::chrono::steady_clock;
    auto timed = [](auto& work, double* total) {
        const auto t0 = Clock::now();
        work();
        *total += std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
    };
    bool engineFirst = true;
    for (auto _ : state) {
        beforeEach();
        if (engineFirst) timed(engine, engineUs), timed(byHand, byHandUs);
        else timed(byHand, byHandUs), timed(engine, engineUs);
        engineFirst = !engineFirst;
    }
}
