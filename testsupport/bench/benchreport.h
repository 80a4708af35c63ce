#pragma once
// Side-by-side timings of one of our paths and its named peer, run in the same
// process on the same input. Each row becomes counters ours_ms, peer_ms and ratio
// (ours over peer: above 1 is slower) and a label "path | peer | N threads";
// scripts/bench.sh collects every row into its summary table.
#include <benchmark/benchmark.h>
#include <opencv2/core/utility.hpp>
#include <functional>
#include <string>

namespace vlbench {

inline void reportPair(benchmark::State& state, const std::string& path, const std::string& peer, double oursSeconds,
                       double peerSeconds)
{
    const double n = state.iterations() > 0 ? double(state.iterations()) : 1.0;
    state.counters["ours_ms"] = 1000.0 * oursSeconds / n;
    state.counters["peer_ms"] = 1000.0 * peerSeconds / n;
    state.counters["ratio"] = peerSeconds > 0 ? oursSeconds / peerSeconds : 0.0;
    state.SetLabel(path + " | " + peer + " | " + std::to_string(cv::getNumThreads()) + " threads");
}

// A figure that has no peer doing the same work in this run: counter ours_ms
// and a label "path | none | N threads", which scripts/bench.sh shows as a plain
// figure rather than as a ratio.
inline void reportPlain(benchmark::State& state, const std::string& path, double oursSeconds)
{
    const double n = state.iterations() > 0 ? double(state.iterations()) : 1.0;
    state.counters["ours_ms"] = 1000.0 * oursSeconds / n;
    state.SetLabel(path + " | none | " + std::to_string(cv::getNumThreads()) + " threads");
}

// Runs both sides of a pair, each iteration the other one first, so neither
// always runs on the caches (and the processor clock) the other left.
inline void inTurns(int& turn, const std::function<void()>& ours, const std::function<void()>& peer)
{
    if (turn++ % 2) {
        ours();
        peer();
    } else {
        peer();
        ours();
    }
}

// OpenCV's worker count for one benchmark: 0 means all the process may use
// (under taskset, the CPUs it is pinned to). Restores the default on exit.
class Threads
{
public:
    explicit Threads(int n) { cv::setNumThreads(n > 0 ? n : -1); }
    ~Threads() { cv::setNumThreads(-1); }
    Threads(const Threads&) = delete;
    Threads& operator=(const Threads&) = delete;
};

}
