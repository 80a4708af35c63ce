// The ways a benchmark reports, each by one function, for scripts/bench.sh's
// table: against a peer, a plain figure, skipped with a reason, and a bare
// Google Benchmark figure with no counter of ours.
#include "bench/benchreport.h"
#include <benchmark/benchmark.h>

namespace {

void BM_Paired(benchmark::State& state)
{
    for (auto _ : state)
        state.SetIterationTime(0.004);
    vlbench::reportPair(state, "probe path", "probe peer", 0.004 * double(state.iterations()),
                        0.002 * double(state.iterations()));
}
BENCHMARK(BM_Paired)->UseManualTime()->Iterations(2);

void BM_Plain(benchmark::State& state)
{
    for (auto _ : state)
        state.SetIterationTime(0.5);
    vlbench::reportPlain(state, "probe plain figure", 0.5 * double(state.iterations()));
}
BENCHMARK(BM_Plain)->UseManualTime()->Iterations(2);

void BM_Skipped(benchmark::State& state)
{
    state.SkipWithError("probe peer missing");
    for (auto _ : state) {
    }
}
BENCHMARK(BM_Skipped);

void BM_Bare(benchmark::State& state)
{
    for (auto _ : state)
        state.SetIterationTime(0.03);
}
BENCHMARK(BM_Bare)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

}

BENCHMARK_MAIN();
