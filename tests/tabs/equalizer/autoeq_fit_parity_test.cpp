// The Equalizer tab's AutoEQ run fits what the benchmark fits: the same curves give the same bands,
// on the fitter's own grid (not the graph's) and on the tab's helper threads.
#include "equalizer_test_support.hpp"
#include "fixture_curves.hpp"

#include "autoeq/autoeq_fit.hpp"
#include "autoeq/curve_math.hpp"
#include "autoeq/fit_input.hpp"
#include "autoeq/fit_workers.hpp"

#include <cmath>

namespace zemb::test {
namespace {

struct Pairing {
    const char* measurement;
    const char* target;
};

class AutoEQFitParity : public EqualizerTabTest, public ::testing::WithParamInterface<Pairing> {
protected:
    void TearDown() override { setFitWorkerThreads(1); }
};

TEST_P(AutoEQFitParity, TheTabsFitIsTheBenchmarksFit) {
    const Pairing pairing = GetParam();
    AutoEQSettings settings;
    settings.setPrecise(false);
    settings.bands = 10;

    auto tab = makeTab();
    // As a file comes in: 0 dB at 1 kHz. The target keeps its own levels.
    const FixtureCurve measured = readFixtureCurve(pairing.measurement);
    tab->addMeasurement(testMeasurement("gen:m", pairing.measurement, measured.hz,
                                        normalizeCurveAt(measured.hz, measured.db, 1000.0f)),
                        false);
    const FixtureCurve target = readFixtureCurve(pairing.target);
    EqualizerTab::TargetEntry entry;
    entry.name = pairing.target;
    entry.freqsHz = target.hz;
    entry.levels = target.db;
    tab->targets.push_back(entry);
    tab->autoEQSettings = settings;
    const ResponseCurve m = tab->adjustedCurve(0);
    const ResponseCurve t = tab->adjustedTargetCurve(0);

    ASSERT_TRUE(tab->startAutoEQ(m, t));
    EXPECT_EQ(fitWorkerThreads(), autoEQFitThreads());
    ASSERT_EQ(tab->autoEQRun.grid.size(), tab->displayGrid.size());  // the graph keeps its own grid
    tab->autoEQRun.task.wait();
    for (int frame = 0; frame < 1000 && tab->isAutoEQRunning(); ++frame) tab->updateAutoEQRun(0.05f);
    ASSERT_FALSE(tab->isAutoEQRunning());
    ASSERT_TRUE(tab->autoEQRun.error.empty()) << tab->autoEQRun.error;
    const std::vector<EQBand> fromTab = tab->profile.activePreset()->bands;

    // The benchmark's fit of the same curves, on one thread.
    setFitWorkerThreads(1);
    const AutoEQInput in = prepareAutoEQInput(autoEQGrid(), m.freqsHz, m.spl, t.freqsHz, t.spl);
    const std::vector<EQBand> fromBench = fitAutoEQ(in.measurement, in.target, in.grid, settings);

    ASSERT_EQ(fromTab.size(), fromBench.size());
    ASSERT_FALSE(fromBench.empty());
    for (std::size_t i = 0; i < fromBench.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(fromTab[i].type, fromBench[i].type);
        EXPECT_NEAR(fromTab[i].freqHz, fromBench[i].freqHz, 1e-9);
        EXPECT_NEAR(fromTab[i].gainDb, fromBench[i].gainDb, 1e-9);
        EXPECT_NEAR(fromTab[i].q, fromBench[i].q, 1e-9);
        EXPECT_EQ(fromTab[i].enabled, fromBench[i].enabled);
    }
}

constexpr const char* kOverEar = "target-harman-over-ear-2018";
constexpr const char* kInEar = "target-harman-in-ear-2019-without-bass";

INSTANTIATE_TEST_SUITE_P(Fixtures, AutoEQFitParity,
                         ::testing::Values(Pairing{"akg-k701", kOverEar}, Pairing{"audeze-lcd-2", kOverEar},
                                           Pairing{"audio-technica-ath-m50x", kOverEar},
                                           Pairing{"beyerdynamic-dt-880", kOverEar},
                                           Pairing{"etymotic-er4sr", kInEar}, Pairing{"moondrop-blessing-2", kInEar}),
                         [](const auto& info) {
                             std::string name = info.param.measurement;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

}  // namespace
}  // namespace zemb::test
