// The ways a benchmark reports, each by one function, for scripts/bench.sh's
// table: against a peer, a plain figure, skipped with a reason, and a bare
// Google Benchmark figure with no counter of ours; and a pair whose ratio
// names the kind of memory a program it starts runs on.
#include "bench/benchreport.h"
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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

// Ratio 1 as the programs come, 2 where a program started from here may not
// take huge pages (its own THP_enabled: 0), 3 where the C library asks for
// them for every large allocation; 0 for anything else.
void BM_Memory(benchmark::State& state)
{
    std::string status;
    if (FILE* child = popen("cat /proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, child))
            status += line;
        pclose(child);
    }
    const bool thpOff = status.find("THP_enabled:\t0") != std::string::npos;
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    const bool huge = tunables && std::strstr(tunables, "glibc.malloc.hugetlb=1");
    const double kind = thpOff && !huge ? 2 : huge && !thpOff ? 3 : !thpOff && !tunables ? 1 : 0;
    for (auto _ : state)
        state.SetIterationTime(0.001 * kind);
    vlbench::reportPair(state, "probe memory", "probe peer", 0.001 * kind * double(state.iterations()),
                        0.001 * double(state.iterations()));
}
BENCHMARK(BM_Memory)->UseManualTime()->Iterations(2);

}

BENCHMARK_MAIN();
