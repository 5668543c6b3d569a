// Time of one fit per fixture, band count and fit thread count on a 512-point
// grid, with the fit's own error measures and the plain weighted RMS figure
// beside it. Bands are the same on any thread count; only the time differs.

#include "autoeq/autoeq_fit.hpp"
#include "autoeq/band_set_evaluation.hpp"
#include "autoeq/fit_workers.hpp"
#include "fixture_curves.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using namespace zemb;

void fitFixture(benchmark::State& state, fixtures::Pairing pairing) {
    const int bands = static_cast<int>(state.range(0));
    setFitWorkerThreads(static_cast<int>(state.range(1)));
    const fixtures::FitInput in = fixtures::prepareFitInput(pairing, 512);
    AutoEQSettings settings;
    settings.setPrecise(false);
    settings.bands = bands;
    std::vector<EQBand> result;
    for (auto _ : state) {
        result = fitAutoEQ(in.measurement, in.target, in.grid, settings);
        benchmark::DoNotOptimize(result.data());
    }
    // Error measures of the result against the (unsmoothed) correction over the fit range.
    std::vector<float> correction(in.grid.size());
    for (std::size_t i = 0; i < correction.size(); ++i) {
        correction[i] = in.target[i] - in.measurement[i];
    }
    const TrigGrid trig = makeTrigGrid(in.grid, 48000.0);
    const BandSetEvaluation e = evaluateBandSet(correction, in.grid, trig, result, settings, false);
    state.counters["score"] = e.score;
    state.counters["peakDb"] = e.peakErrorDb;
    state.counters["wRmsDb"] = e.rmsErrorDb;
    state.counters["roughDb"] = e.roughnessDb;
    state.counters["plainWRmsDb"] = fixtures::plainWeightedRmsDb(in, result);
    state.counters["bands"] = static_cast<double>(result.size());
    setFitWorkerThreads(1);
}

const bool registered = [] {
    for (const auto& pairing : fixtures::pairings()) {
        benchmark::RegisterBenchmark((std::string("fitAutoEQ/") + pairing.measurement).c_str(), fitFixture, pairing)
            ->ArgNames({"bands", "threads"})
            ->Args({5, 1})
            ->Args({10, 1})
            ->Args({10, 4})
            ->Args({20, 1})
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
