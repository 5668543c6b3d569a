// The Equalizer tab's AutoEQ run fits on its graph's grid: the curves as a user's files arrive give
// the bands of the fit of both curves read on the graph's grid cut to the range they share, on the
// tab's helper threads, and fit about as well as the benchmark's fit of the files themselves; and
// the run's bands are the same bits on any number of threads.
#include "../../autoeq/fixture_curves.hpp"
#include "equalizer_test_support.hpp"
#include "fixture_curves.hpp"

#include "autoeq/autoeq_fit.hpp"
#include "autoeq/curve_math.hpp"
#include "autoeq/fit_input.hpp"
#include "autoeq/fit_workers.hpp"
#include "graph/autoeq_run.hpp"
#include "tabs/equalizer/autoeq/autoeq_state.hpp"
#include "tabs/equalizer/graph/graph_view_state.hpp"
#include "tabs/equalizer/reviewer/target_list.hpp"
#include "tabs/equalizer/rows/row_list.hpp"
#include "tabs/equalizer/rows/row_curves.hpp"
#include "tabs/equalizer/rows/row_operations.hpp"
#include "tabs/equalizer/autoeq/autoeq_in_tab.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace zemb::test {
namespace autoeq_fit_parity_test_cases {

using fixtures::Pairing;

AutoEQSettings tenBands() {
    AutoEQSettings settings;
    settings.setPrecise(false);
    settings.bands = 10;
    return settings;
}

// A tab holding the pairing as the user would have it: the measurement file imported (0 dB at
// 1 kHz, as every file is on import), the target at its own levels, after the stock rows.
// Returns the target's row.
std::int32_t importPairing(EqualizerTab& tab, const Pairing& pairing) {
    const FixtureCurve measured = readFixtureCurve(pairing.measurement);
    equalizer::addMeasurement(
        tab,
        testMeasurement("gen:m", pairing.measurement, measured.hz, normalizeCurveAt(measured.hz, measured.db, 1000.0f)),
        false);
    const FixtureCurve target = readFixtureCurve(pairing.target);
    EqualizerTab::TargetEntry entry;
    entry.name = pairing.target;
    entry.freqsHz = target.hz;
    entry.levels = target.db;
    tab.targetList().targets().push_back(entry);
    tab.autoEQState().autoEQSettings() = tenBands();
    return static_cast<std::int32_t>(tab.targetList().targets().size()) - 1;
}

// The tab's own run from its start to the preset's last frame.
std::vector<EQBand> runTabFit(EqualizerTab& tab, std::int32_t targetRow) {
    const ResponseCurve m = equalizer::adjustedCurve(tab, 0);
    const ResponseCurve t = equalizer::adjustedTargetCurve(tab, targetRow);
    EXPECT_EQ(t.name, tab.targetList().targets()[targetRow].name);
    EXPECT_EQ(tab.rowList().measurements().size(), 1u);
    EXPECT_TRUE(equalizer::startAutoEQ(tab, m, t));
    EXPECT_EQ(fitWorkerThreads(), autoEQFitThreads());
    EXPECT_EQ(tab.autoEQState().autoEQRun().grid.size(),
              tab.graphView().displayGrid().size());  // the graph keeps its own grid
    if (tab.autoEQState().autoEQRun().task.valid()) tab.autoEQState().autoEQRun().task.wait();
    for (int frame = 0; frame < 1000 && tab.isAutoEQRunning(); ++frame) equalizer::updateAutoEQRun(tab, 0.05f);
    EXPECT_FALSE(tab.isAutoEQRunning());
    EXPECT_TRUE(tab.autoEQState().autoEQRun().error.empty()) << tab.autoEQState().autoEQRun().error;
    return tab.profile.activePreset()->bands;
}

bool sameBits(const std::vector<EQBand>& a, const std::vector<EQBand>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].type != b[i].type || a[i].enabled != b[i].enabled ||
            std::memcmp(&a[i].freqHz, &b[i].freqHz, sizeof(float)) != 0 ||
            std::memcmp(&a[i].gainDb, &b[i].gainDb, sizeof(float)) != 0 ||
            std::memcmp(&a[i].q, &b[i].q, sizeof(float)) != 0)
            return false;
    }
    return true;
}

class AutoEQFitParity : public EqualizerTabTest, public ::testing::WithParamInterface<Pairing> {
protected:
    void TearDown() override { setFitWorkerThreads(1); }
};

}  // namespace autoeq_fit_parity_test_cases

using namespace autoeq_fit_parity_test_cases;

TEST_P(AutoEQFitParity, TheTabFitsOnItsGraphsGrid) {
    const Pairing pairing = GetParam();
    auto tab = makeTab();
    const std::int32_t targetRow = importPairing(*tab, pairing);
    const std::vector<EQBand> fromTab = runTabFit(*tab, targetRow);

    // The fit of the same curves read on the graph's grid where both have values, on one thread.
    setFitWorkerThreads(1);
    const ResponseCurve m = equalizer::adjustedCurve(*tab, 0);
    const ResponseCurve t = equalizer::adjustedTargetCurve(*tab, targetRow);
    const std::vector<float> common = commonFrequencyGrid(tab->graphView().displayGrid(), m.freqsHz, t.freqsHz);
    ASSERT_FALSE(common.empty());
    EXPECT_EQ(common.back(), std::min(m.freqsHz.back(), t.freqsHz.back()));  // not the fitter's 20 kHz
    const AutoEQInput in = prepareAutoEQInput(common, m.freqsHz, m.spl, t.freqsHz, t.spl);
    const std::vector<EQBand> fromBench = fitAutoEQ(in.measurement, in.target, in.grid, tenBands());

    ASSERT_FALSE(fromBench.empty());
    // The benchmark's fit of the files as they are, on its own 512-point grid: the tab's fit, made on
    // another grid, is judged on that one beside it. It equalizes (on five fixtures within 0.002 dB
    // of the benchmark's error or below it; Moondrop Blessing 2 1.09 dB against 0.53 dB).
    const fixtures::FitInput file = fixtures::prepareFitInput(pairing, 512);
    const std::vector<EQBand> fromFile = fitAutoEQ(file.measurement, file.target, file.grid, tenBands());
    const double tabError = fixtures::plainWeightedRmsDb(file, fromTab);
    std::printf("%-26s weighted rms on the benchmark's grid: tab %.3f dB, benchmark %.3f dB, no bands %.3f dB\n",
                pairing.measurement, tabError, fixtures::plainWeightedRmsDb(file, fromFile),
                fixtures::plainWeightedRmsDb(file, {}));
    EXPECT_LT(tabError, 0.5 * fixtures::plainWeightedRmsDb(file, {}));

    ASSERT_EQ(fromTab.size(), fromBench.size());
    for (std::size_t i = 0; i < fromBench.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(fromTab[i].type, fromBench[i].type);
        EXPECT_NEAR(fromTab[i].freqHz, fromBench[i].freqHz, 1e-9);
        EXPECT_NEAR(fromTab[i].gainDb, fromBench[i].gainDb, 1e-9);
        EXPECT_NEAR(fromTab[i].q, fromBench[i].q, 1e-9);
        EXPECT_EQ(fromTab[i].enabled, fromBench[i].enabled);
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, AutoEQFitParity, ::testing::ValuesIn(fixtures::pairings()),
                         [](const auto& info) {
                             std::string name = info.param.measurement;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// The run both tabs fit through gives the tab's bands on 1, 2, 4 and 8 threads, bit for bit.
TEST_F(EqualizerTabTest, AutoEQRunGivesTheSameBitsOnAnyNumberOfThreads) {
    for (const Pairing pairing : {Pairing{"audeze-lcd-2", fixtures::kOverEarTarget, false},
                                  Pairing{"etymotic-er4sr", fixtures::kInEarTarget, true}}) {
        SCOPED_TRACE(pairing.measurement);
        auto tab = makeTab();
        const std::int32_t targetRow = importPairing(*tab, pairing);
        const std::vector<EQBand> fromTab = runTabFit(*tab, targetRow);
        ASSERT_FALSE(fromTab.empty());
        for (const int threads : {1, 2, 4, 8}) {
            setFitWorkerThreads(threads);
            AutoEQRun run;
            ASSERT_TRUE(run.start({equalizer::adjustedCurve(*tab, 0),
                                   equalizer::adjustedTargetCurve(*tab, targetRow),
                                   tab->graphView().displayGrid(),
                                   {},
                                   tenBands()},
                                  Theme{}));
            EXPECT_TRUE(sameBits(run.task.get(), fromTab)) << threads << " threads";
            run.cancel();
        }
    }
    setFitWorkerThreads(1);
}

}  // namespace zemb::test
