// Time of one fit per fixture, band count and fit thread count on a 512-point
// grid, with the fit's own error measures and the plain weighted RMS figure
// beside it; and the median 10-band fit over all fixtures, in wall and CPU time
// (the CPU of every thread of the fit). Bands are the same on any thread count;
// only the time differs. And the same fits as the program makes them: a tab's AutoEQ run started
// with the curves as a user's files arrive, timed from the start to the bands.

#include "autoeq/autoeq_fit.hpp"
#include "autoeq/band_set_evaluation.hpp"
#include "autoeq/fit_workers.hpp"
#include "fixture_curves.hpp"
#include "graph/autoeq_run.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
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
    // Error measures of the result against the (unsmoothed) correction over the fit range, without
    // the constant the bands leave over (a constant level difference is the preamp's).
    const TrigGrid trig = makeTrigGrid(in.grid, 48000.0);
    const std::vector<float> correction =
        fixtures::levelFree(fixtures::correctionOnFitLevel(in, settings), in.grid, trig, result, settings);
    const BandSetEvaluation e = evaluateBandSet(correction, in.grid, trig, result, settings, false);
    state.counters["score"] = e.score;
    state.counters["peakDb"] = e.peakErrorDb;
    state.counters["wRmsDb"] = e.rmsErrorDb;
    state.counters["roughDb"] = e.roughnessDb;
    state.counters["plainWRmsDb"] = fixtures::plainWeightedRmsDb(in, result);
    state.counters["bands"] = static_cast<double>(result.size());
    setFitWorkerThreads(1);
}

double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

// Every fixture fitted once per iteration; the iteration's time is the median fit's wall time.
void fitMedianOfFixtures(benchmark::State& state) {
    const int bands = static_cast<int>(state.range(0));
    setFitWorkerThreads(static_cast<int>(state.range(1)));
    std::vector<fixtures::FitInput> inputs;
    for (const auto& pairing : fixtures::pairings()) {
        inputs.push_back(fixtures::prepareFitInput(pairing, 512));
    }
    AutoEQSettings settings;
    settings.setPrecise(false);
    settings.bands = bands;
    std::vector<double> cpuMedians;
    std::vector<std::vector<EQBand>> results(inputs.size());
    for (auto _ : state) {
        std::vector<double> walls;
        std::vector<double> cpus;
        for (std::size_t f = 0; f < inputs.size(); ++f) {
            const auto& in = inputs[f];
            const double cpu0 = processCpuSeconds();
            const auto wall0 = std::chrono::steady_clock::now();
            results[f] = fitAutoEQ(in.measurement, in.target, in.grid, settings);
            walls.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count());
            cpus.push_back(processCpuSeconds() - cpu0);
        }
        state.SetIterationTime(median(walls));
        cpuMedians.push_back(median(cpus));
    }
    state.counters["medianCpuMs"] = median(cpuMedians) * 1e3;
    // Error measures of the fits: the mean and the worst over the fixtures.
    double sumWRms = 0.0;
    double worstWRms = 0.0;
    double worstPeak = 0.0;
    for (std::size_t f = 0; f < inputs.size(); ++f) {
        const auto& in = inputs[f];
        const TrigGrid trig = makeTrigGrid(in.grid, 48000.0);
        const std::vector<float> correction =
            fixtures::levelFree(fixtures::correctionOnFitLevel(in, settings), in.grid, trig, results[f], settings);
        const BandSetEvaluation e = evaluateBandSet(correction, in.grid, trig, results[f], settings, false);
        sumWRms += e.rmsErrorDb;
        worstWRms = std::max(worstWRms, e.rmsErrorDb);
        worstPeak = std::max(worstPeak, e.peakErrorDb);
    }
    state.counters["meanWRmsDb"] = sumWRms / static_cast<double>(inputs.size());
    state.counters["worstWRmsDb"] = worstWRms;
    state.counters["worstPeakDb"] = worstPeak;
    setFitWorkerThreads(1);
}

// A 10-band fit per fixture through a tab's run: the measurement at 0 dB at 1 kHz as a file is on
// import, the target at its own level, the tab's 512-point graph grid, the threads a tab gives its
// fits. The iteration's time is the median fit's wall time, from the start of the run to its bands.
void fitInTheProgram(benchmark::State& state) {
    const std::vector<float> graphGrid = logFrequencyGrid(20.0f, 20000.0f, 512);
    std::vector<AutoEQRunRequest> requests;
    for (const auto& pairing : fixtures::pairings()) {
        const fixtures::Curve m = fixtures::readResponseCsv(pairing.measurement);
        const fixtures::Curve t = fixtures::readResponseCsv(pairing.target);
        AutoEQRunRequest request;
        request.measurement = {pairing.measurement, m.freqsHz, normalizeCurveAt(m.freqsHz, m.levelsDb, 1000.0f)};
        request.target = {pairing.target, t.freqsHz, t.levelsDb};
        request.grid = graphGrid;
        request.settings.setPrecise(false);
        request.settings.bands = static_cast<int>(state.range(0));
        requests.push_back(std::move(request));
    }
    setFitWorkerThreads(autoEQFitThreads());
    const Theme theme;
    AutoEQRun run;
    double bandCount = 0.0;
    std::vector<double> cpuMedians;
    for (auto _ : state) {
        std::vector<double> walls;
        std::vector<double> cpus;
        bandCount = 0.0;
        for (const AutoEQRunRequest& request : requests) {
            const double cpu0 = processCpuSeconds();
            const auto wall0 = std::chrono::steady_clock::now();
            if (!run.start(request, theme)) {
                state.SkipWithError("the run did not start");
                return;
            }
            const std::vector<EQBand> bands = run.task.get();
            walls.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count());
            cpus.push_back(processCpuSeconds() - cpu0);
            bandCount += static_cast<double>(bands.size());
            run.cancel();
        }
        state.SetIterationTime(median(walls));
        cpuMedians.push_back(median(cpus));
    }
    state.counters["medianCpuMs"] = median(cpuMedians) * 1e3;
    state.counters["threads"] = autoEQFitThreads();
    state.counters["meanBands"] = bandCount / static_cast<double>(requests.size());
    setFitWorkerThreads(1);
}

const bool registered = [] {
    benchmark::RegisterBenchmark("fitAutoEQ/programPath", fitInTheProgram)
        ->ArgNames({"bands"})
        ->Arg(10)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("fitAutoEQ/medianOfFixtures", fitMedianOfFixtures)
        ->ArgNames({"bands", "threads"})
        ->Args({10, 1})
        ->Args({10, 4})
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    for (const auto& pairing : fixtures::pairings()) {
        benchmark::RegisterBenchmark((std::string("fitAutoEQ/") + pairing.measurement).c_str(), fitFixture, pairing)
            ->ArgNames({"bands", "threads"})
            ->Args({5, 1})
            ->Args({10, 1})
            ->Args({10, 4})
            ->Args({20, 1})
            ->MeasureProcessCPUTime()
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
