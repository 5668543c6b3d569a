#pragma once
// Ours and a peer measured alternately on the same job, one after the other in every
// iteration, so that their ratio shares whatever load the machine carries at that moment.
// Counters: each one's median CPU time per frame (ns) and the ratio of the medians (ours over
// the peer's: below 1 means ours is faster). The label names the vector path our kernels took
// (simd=scalar, avx2 or avx512: the processor's widest, or what ZEMB_SIMD forces).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "platform/cpu_features.hpp"

namespace zemb::bench {

// Labels a comparison with the vector path our kernels take in this process.
inline void labelVectorPath(benchmark::State& state) {
    state.SetLabel(std::string("simd=") + platform::vectorLevelName(platform::vectorLevel()));
}

// CPU seconds of the whole process: peers that hand work to threads of their own are counted
// in full (run pinned to one core, their threads share it with the caller).
inline double processSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

inline double medianOf(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n == 0 ? 0.0 : (n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]));
}

// Runs `ours` and `peer` once each per iteration; each call does `frames` frames of work.
template <typename Ours, typename Peer>
void alternate(benchmark::State& state, const std::string& peerName, double frames, Ours ours, Peer peer) {
    std::vector<double> oursSeconds, peerSeconds;
    for (auto _ : state) {
        const double t0 = processSeconds();
        ours();
        benchmark::ClobberMemory();
        const double t1 = processSeconds();
        peer();
        benchmark::ClobberMemory();
        const double t2 = processSeconds();
        oursSeconds.push_back(t1 - t0);
        peerSeconds.push_back(t2 - t1);
    }
    const double oursNs = 1e9 * medianOf(oursSeconds) / frames, peerNs = 1e9 * medianOf(peerSeconds) / frames;
    state.counters["ours_ns_per_frame"] = oursNs;
    state.counters[peerName + "_ns_per_frame"] = peerNs;
    state.counters["ratio"] = peerNs > 0.0 ? oursNs / peerNs : 0.0;
    labelVectorPath(state);
}

}  // namespace zemb::bench
