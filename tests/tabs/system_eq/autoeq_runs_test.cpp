// AutoEQ on the System EQ tab with real measurements: one dropped target fits a new preset that
// is saved (without bands when none are best), a failed fit keeps every preset as it was and says
// why, and a batch of targets becomes presets of the profile, its unusable files counted from the
// start.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <stdexcept>

#include "autoeq/autoeq_fit.hpp"
#include "autoeq/curve_math.hpp"
#include "autoeq/fit_input.hpp"
#include "autoeq/fit_workers.hpp"
#include "graph/autoeq_run.hpp"
#include "held_wake.hpp"
#include "measurements/measurement_text.hpp"
#include "storage/json_files.hpp"
#include "system_eq_test_support.hpp"
#include "tabs/system_eq/autoeq/autoeq_runs.hpp"
#include "tabs/system_eq/autoeq/measurement_usability.hpp"
#include "tabs/system_eq/imports/file_imports.hpp"
#include "tabs/system_eq/model/profile_library.hpp"
#include "tabs/system_eq/shell/application_hooks.hpp"
#include "tabs/system_eq/curves/graph_curves.hpp"

namespace zemb {
namespace autoeq_runs_test_cases {

using test::presetNamed;

std::filesystem::path fixtureFile(const std::string& name) {
    return std::filesystem::path(ZEMB_FIXTURES_DIR) / (name + ".csv");
}

// A tab whose selected profile has one hand-made preset and the AKG K701 as its measurement.
struct MeasuredProfile {
    test::TemporaryFolder folder{"system-eq-autoeq"};
    std::filesystem::path section = folder.path() / "System EQ";
    test::SystemEqTabFixture fixture{section};
    std::unique_ptr<SystemEQTab> tab;
    std::vector<SystemEQTab::ImportFeedback> feedback;

    explicit MeasuredProfile(std::function<void()> wake = [] {}) {
        fixture.wake = std::move(wake);
        test::writeProfile(section, "K701", {presetNamed("Hand made", {test::peak(1000, -2)})});
        tab = fixture.make();
        tab->hooks().importFeedbackHandler = [this](const SystemEQTab::ImportFeedback& f) { feedback.push_back(f); };
        EXPECT_TRUE(tab->fileImports().importMeasurement(loadMeasurementFileDefaults(fixtureFile("akg-k701"))));
    }

    // Drives the run's frames, waiting on the fit itself rather than on the clock.
    void finishRun() {
        for (int frame = 0; frame < 200 && tab->autoEQRuns().run().active; ++frame) {
            tab->autoEQRuns().waitForRunFit();
            tab->autoEQRuns().updateAutoEQRun(0.25f);
        }
        ASSERT_FALSE(tab->autoEQRuns().run().active);
    }

    void finishBatch() {
        while (tab->autoEQRuns().batchRunning()) {
            ASSERT_TRUE(tab->autoEQRuns().batchItemPending());
            tab->autoEQRuns().waitForBatchItem();
            tab->autoEQRuns().pollAutoEQBatch();
        }
    }
};

float peakResponse(const Preset& preset, const std::vector<float>& grid) {
    const std::vector<float> response = bandsResponseDb(preset.bands, grid, 48000.0);
    float peak = -1e9f;
    for (const float value : response) peak = std::max(peak, value + preset.preamp);
    return peak;
}

}  // namespace autoeq_runs_test_cases

using namespace autoeq_runs_test_cases;

TEST(SystemEqAutoEQ, DroppedTargetFitsANewPresetThatIsSavedAndRefusesASecondRun) {
    MeasuredProfile page;
    SystemEQTab& tab = *page.tab;
    auto target = loadMeasurementFileDefaults(fixtureFile("target-harman-over-ear-2018"));
    ASSERT_TRUE(target);
    ASSERT_TRUE(tab.autoEQRuns().startAutoEQRun(target));
    ASSERT_EQ(tab.library().activeProfile()->presets.size(), 2u);
    EXPECT_EQ(tab.library().activeProfile()->activePresetIndex, 1);
    EXPECT_EQ(tab.statusText.text(), tab.autoEQRuns().run().label);
    // While it runs another drop adds nothing.
    EXPECT_TRUE(tab.autoEQRuns().startAutoEQRun(target));
    EXPECT_EQ(tab.statusText.text(), "AutoEQ is already running.");
    EXPECT_EQ(tab.library().activeProfile()->presets.size(), 2u);

    page.finishRun();
    const Preset fitted = tab.library().activeProfile()->presets[1];
    EXPECT_EQ(tab.statusText.text(), "AutoEQ: saved preset \"" + fitted.name + "\".");
    EXPECT_EQ(fitted.name, target->name);
    EXPECT_GE(fitted.bands.size(), 3u);
    ASSERT_EQ(fitted.bands.size(), tab.autoEQRuns().run().resultBands.size());
    for (std::size_t b = 0; b < fitted.bands.size(); ++b) {
        EXPECT_EQ(fitted.bands[b].freqHz, tab.autoEQRuns().run().resultBands[b].freqHz);
        EXPECT_EQ(fitted.bands[b].gainDb, tab.autoEQRuns().run().resultBands[b].gainDb);
    }
    // The automatic preamp keeps the equalizer at or below 0 dB, by less than 0.1 dB.
    EXPECT_LE(fitted.preamp, 0.0f);
    EXPECT_LE(peakResponse(fitted, tab.curves().frequencyGrid()), 0.0f + 1e-4f);
    EXPECT_GT(peakResponse(fitted, tab.curves().frequencyGrid()), -0.11f);
    // The fit moves the measurement toward the target: the error left is much smaller.
    const std::vector<float> measured =
        resampleCurve(tab.curves().profileMeasurement()->frequencies, tab.curves().profileMeasurement()->levelsDb, tab.curves().frequencyGrid());
    const std::vector<float> wanted = resampleCurve(target->frequencies, target->levelsDb, tab.curves().frequencyGrid());
    const std::vector<float> eq = bandsResponseDb(fitted.bands, tab.curves().frequencyGrid(), 48000.0);
    auto spread = [&](bool equalized) {
        double mean = 0, square = 0;
        std::size_t n = 0;
        for (std::size_t i = 0; i < tab.curves().frequencyGrid().size(); ++i) {
            if (tab.curves().frequencyGrid()[i] < 30 || tab.curves().frequencyGrid()[i] > 10000) continue;
            const double d = measured[i] + (equalized ? eq[i] : 0.0f) - wanted[i];
            mean += d, square += d * d, ++n;
        }
        mean /= double(n);
        return std::sqrt(square / double(n) - mean * mean);
    };
    EXPECT_LT(spread(true), 0.5 * spread(false));

    // The preset was written: a new tab finds it.
    page.tab.reset();
    auto again = page.fixture.make();
    ASSERT_EQ(again->library().activeProfile()->presets.size(), 2u);
    EXPECT_EQ(again->library().activeProfile()->presets[1].name, fitted.name);
    EXPECT_EQ(again->library().activeProfile()->presets[1].bands.size(), fitted.bands.size());
}

TEST(SystemEqAutoEQ, AFitWithoutBandsSavesAFlatPresetAndAFailedFitRemovesItAndSaysWhy) {
    MeasuredProfile page;
    SystemEQTab& tab = *page.tab;
    auto target = loadMeasurementFileDefaults(fixtureFile("target-harman-over-ear-2018"));
    // No EQ is best: the new preset is kept and saved without bands.
    tab.autoEQRuns().setRunFit([](auto, auto, auto, const AutoEQSettings&) { return std::vector<EQBand>{}; });
    ASSERT_TRUE(tab.autoEQRuns().startAutoEQRun(target));
    page.finishRun();
    ASSERT_EQ(tab.library().activeProfile()->presets.size(), 2u);
    EXPECT_EQ(tab.library().activeProfile()->presets[0].bands.size(), 1u);
    const Preset flat = tab.library().activeProfile()->presets[1];
    EXPECT_EQ(flat.name, target->name);
    EXPECT_TRUE(flat.bands.empty());
    EXPECT_EQ(tab.statusText.text(), "AutoEQ: saved preset \"" + flat.name + "\".");

    // A fit that fails takes its new preset away again and says so.
    tab.autoEQRuns().setRunFit([](auto, auto, auto, const AutoEQSettings&) -> std::vector<EQBand> {
        throw std::runtime_error("no memory left");
    });
    ASSERT_TRUE(tab.autoEQRuns().startAutoEQRun(target));
    ASSERT_EQ(tab.library().activeProfile()->presets.size(), 3u);
    page.finishRun();
    ASSERT_EQ(tab.library().activeProfile()->presets.size(), 2u);
    EXPECT_EQ(tab.statusText.text(), "AutoEQ failed: no memory left");

    // Without a measurement on the profile the page says what to do first.
    tab.curves().setProfileMeasurement(nullptr);
    EXPECT_TRUE(tab.autoEQRuns().startAutoEQRun(loadMeasurementFileDefaults(fixtureFile("akg-k701"))));
    EXPECT_EQ(tab.statusText.text(), "AutoEQ needs a measurement on this profile - drop one on the profile first.");
    EXPECT_EQ(tab.library().activeProfile()->presets.size(), 2u);
}

TEST(SystemEqAutoEQ, BatchFitsEveryUsableTargetIntoThePresetsOfItsProfile) {
    MeasuredProfile page;
    SystemEQTab& tab = *page.tab;
    const auto broken = page.folder.path() / "one point.csv";
    std::ofstream(broken) << "frequency,raw\n1000,3\n";
    using DragDrop::DragItem;
    using DragDrop::ItemType;
    const std::vector<DragItem> items = {
        DragItem(ItemType::Measurement, pathToUtf8(broken)),
        DragItem(ItemType::Measurement, pathToUtf8(fixtureFile("target-harman-over-ear-2018"))),
        DragItem(ItemType::Measurement, pathToUtf8(fixtureFile("target-harman-in-ear-2019-without-bass"))),
    };
    ASSERT_TRUE(tab.autoEQRuns().queueAutoEQBatchFromDrop(items, 0));
    EXPECT_TRUE(tab.autoEQRuns().batchPopupOpen());
    EXPECT_EQ(tab.autoEQRuns().batchCounts().total, 3u);
    EXPECT_EQ(tab.autoEQRuns().batchCounts().done, 1u);
    // A second drop waits for this batch.
    EXPECT_FALSE(tab.autoEQRuns().queueAutoEQBatchFromDrop(items, 0));
    EXPECT_EQ(page.feedback.back().text, "An AutoEQ run is already in progress.");

    page.feedback.clear();
    tab.autoEQRuns().confirmAutoEQBatch();
    ASSERT_TRUE(tab.autoEQRuns().batchRunning());
    ASSERT_GE(page.feedback.size(), 2u);
    EXPECT_EQ(page.feedback[0].text, "AutoEQ 1/3");
    const std::string firstName = tab.autoEQRuns().batchTargets()[0]->name;
    EXPECT_EQ(page.feedback[1].text, "AutoEQ 2/3: " + firstName);
    page.finishBatch();
    EXPECT_EQ(page.feedback.back().kind, 2);
    EXPECT_EQ(page.feedback.back().text, "AutoEQ batch finished: 2 preset(s) created; 1 failed or rejected of 3 "
                                         "file(s).");
    EXPECT_FLOAT_EQ(page.feedback.back().progress, 1.0f);

    // The selected preset stays; the new presets are written with their fitted bands.
    const Profile& profile = *tab.library().activeProfile();
    ASSERT_EQ(profile.presets.size(), 3u);
    EXPECT_EQ(profile.activePresetIndex, 0);
    EXPECT_EQ(profile.presets[1].name, firstName);
    EXPECT_FALSE(profile.presets[1].bands.empty());
    EXPECT_FALSE(profile.presets[2].bands.empty());
    EXPECT_LE(profile.presets[2].preamp, 0.0f);
    page.tab.reset();
    auto again = page.fixture.make();
    EXPECT_EQ(again->library().activeProfile()->presets.size(), 3u);
}

// A program the user has left sleeps until a worker wakes it: the frame that wake brings must find
// the batch item's fit in place, or the batch never finishes. The first wake after the batch starts
// holds its worker until that one frame has looked.
TEST(SystemEqAutoEQ, TheFrameABatchItemWakesFindsItsFitAndFinishesTheBatch) {
    test::HeldWake wake;
    MeasuredProfile page(wake.function());
    SystemEQTab& tab = *page.tab;
    tab.waitForTasks();
    const std::vector<DragDrop::DragItem> items = {
        {DragDrop::ItemType::Measurement, pathToUtf8(fixtureFile("target-harman-over-ear-2018"))}};
    ASSERT_TRUE(tab.autoEQRuns().queueAutoEQBatchFromDrop(items, 0));
    wake.arm();
    tab.autoEQRuns().confirmAutoEQBatch();
    ASSERT_TRUE(wake.waitForWake());
    tab.autoEQRuns().pollAutoEQBatch();
    const bool finished = !tab.autoEQRuns().batchRunning();
    wake.release();
    page.finishBatch();
    EXPECT_TRUE(finished);
    ASSERT_FALSE(page.feedback.empty());
    EXPECT_EQ(page.feedback.back().text.rfind("AutoEQ batch finished: 1 preset(s) created", 0), 0u)
        << page.feedback.back().text;
}

// A single run fits on the page's graph grid where the measurement and the target both reach (the
// measurement's level left out, on the helper threads), and so is a batch item fitted.
TEST(SystemEqAutoEQ, TheSingleRunAndABatchItemFitOnThePagesGrid) {
    MeasuredProfile page;
    SystemEQTab& tab = *page.tab;
    ASSERT_TRUE(
        tab.autoEQRuns().startAutoEQRun(loadMeasurementFileDefaults(fixtureFile("target-harman-over-ear-2018"))));
    EXPECT_EQ(fitWorkerThreads(), autoEQFitThreads());
    page.finishRun();
    const std::vector<EQBand> single = tab.library().activeProfile()->presets[1].bands;

    using DragDrop::DragItem;
    using DragDrop::ItemType;
    const std::vector<DragItem> items = {
        DragItem(ItemType::Measurement, pathToUtf8(fixtureFile("target-harman-over-ear-2018")))};
    ASSERT_TRUE(tab.autoEQRuns().queueAutoEQBatchFromDrop(items, 0));
    const std::shared_ptr<Measurement> batchTarget = tab.autoEQRuns().batchTargets()[0];  // as the rig shows it
    tab.autoEQRuns().confirmAutoEQBatch();
    EXPECT_EQ(fitWorkerThreads(), autoEQFitThreads());
    page.finishBatch();
    ASSERT_EQ(tab.library().activeProfile()->presets.size(), 3u);
    const std::vector<EQBand> batched = tab.library().activeProfile()->presets[2].bands;

    setFitWorkerThreads(1);
    const Measurement& m = *tab.curves().profileMeasurement();
    const ResponseCurve& t = tab.autoEQRuns().run().target;  // the target as the profile's rig shows it
    const std::vector<float> runGrid = commonFrequencyGrid(tab.autoEQRuns().run().grid, m.frequencies, t.freqsHz);
    ASSERT_FALSE(runGrid.empty());
    EXPECT_EQ(runGrid.back(), std::min(m.frequencies.back(), t.freqsHz.back()));  // not the fitter's 20 kHz
    const AutoEQInput in = prepareAutoEQInput(runGrid, m.frequencies, m.levelsDb, t.freqsHz, t.spl);
    const std::vector<EQBand> bench = fitAutoEQ(in.measurement, in.target, in.grid, tab.currentAutoEQSettings());
    const std::vector<float> pageGrid =
        commonFrequencyGrid(tab.curves().frequencyGrid(), m.frequencies, batchTarget->frequencies);
    ASSERT_FALSE(pageGrid.empty());
    const std::vector<EQBand> onPageGrid =
        fitAutoEQ(resampleCurve(m.frequencies, m.levelsDb, pageGrid),
                  resampleCurve(batchTarget->frequencies, batchTarget->levelsDb, pageGrid), pageGrid,
                  tab.currentAutoEQSettings());
    for (const auto& [fit, expected] : {std::pair{&single, &bench}, std::pair{&batched, &onPageGrid}}) {
        ASSERT_FALSE(expected->empty());
        ASSERT_EQ(fit->size(), expected->size());
        for (std::size_t b = 0; b < expected->size(); ++b) {
            EXPECT_EQ((*fit)[b].type, (*expected)[b].type);
            EXPECT_NEAR((*fit)[b].freqHz, (*expected)[b].freqHz, 1e-9);
            EXPECT_NEAR((*fit)[b].gainDb, (*expected)[b].gainDb, 1e-9);
            EXPECT_NEAR((*fit)[b].q, (*expected)[b].q, 1e-9);
        }
    }
}

TEST(SystemEqAutoEQ, BatchRefusalsLeaveNothingQueued) {
    MeasuredProfile page;
    SystemEQTab& tab = *page.tab;
    using DragDrop::DragItem;
    using DragDrop::ItemType;
    // Target curves of another tab and audio files are never fitted.
    EXPECT_FALSE(tab.autoEQRuns().queueAutoEQBatchFromDrop(
        {DragItem(ItemType::TargetCurve, "target:0"), DragItem(ItemType::AudioFile, "/x/a.wav")}, 1));
    EXPECT_EQ(page.feedback.back().text,
              "AutoEQ found no valid measurement targets; rejected 3 file(s).");
    EXPECT_FALSE(tab.autoEQRuns().queueAutoEQBatchFromDrop(
        std::vector<DragItem>(513, DragItem(ItemType::Measurement, "x.csv")), 0));
    EXPECT_EQ(page.feedback.back().text, "AutoEQ batches are limited to 512 entries.");
    // Cancel in the pop-out: nothing stays queued and a new drop is taken at once.
    const std::vector<DragItem> one = {
        DragItem(ItemType::Measurement, pathToUtf8(fixtureFile("target-harman-over-ear-2018"))),
        DragItem(ItemType::Measurement, pathToUtf8(fixtureFile("akg-k701")))};
    ASSERT_TRUE(tab.autoEQRuns().queueAutoEQBatchFromDrop(one, 0));
    tab.autoEQRuns().cancelAutoEQBatch();
    EXPECT_TRUE(tab.autoEQRuns().batchTargets().empty());
    EXPECT_EQ(tab.autoEQRuns().batchCounts().total, 0u);
    EXPECT_TRUE(tab.autoEQRuns().queueAutoEQBatchFromDrop(one, 0));
    tab.curves().setProfileMeasurement(nullptr);
    tab.autoEQRuns().cancelAutoEQBatch();
    EXPECT_FALSE(tab.autoEQRuns().queueAutoEQBatchFromDrop(one, 0));
    EXPECT_EQ(page.feedback.back().text, "AutoEQ needs a valid measurement assigned to this profile first.");
}

TEST(SystemEqAutoEQ, UsableCurvesAndTheAutomaticPreamp) {
    struct Case {
        std::vector<float> hz, db;
        bool usable;
    };
    const float nan = std::nanf("");
    const Case cases[] = {{{20, 40}, {0, 1}, true},       {{20, 20, 40}, {0, 0, 0}, false}, {{0, 40}, {0, 0}, false},
                          {{nan, 40}, {0, 0}, false},     {{20, 40}, {0, nan}, false},      {{20}, {0}, false},
                          {{20, 40, 80}, {0, 0}, false}};
    for (const Case& c : cases) {
        Measurement m;
        m.frequencies = c.hz;
        m.levelsDb = c.db;
        EXPECT_EQ(isUsableMeasurementCurve(m), c.usable) << c.hz.size() << " points";
    }

    test::TemporaryFolder folder{"system-eq-preamp"};
    test::SystemEqTabFixture fixture{folder.path()};
    auto tab = fixture.make();
    // A peak's response at its own centre is its gain, so the grid's highest value is that gain.
    const float centre = tab->curves().frequencyGrid()[400];
    for (const auto& [gain, preamp] : {std::pair{3.04f, -3.1f}, {3.0f, -3.0f}, {-2.0f, 0.0f}}) {
        Preset preset = presetNamed("p", {test::peak(centre, gain, 1.0f)}, 5.0f);
        tab->autoEQRuns().applyAutoPreamp(preset);
        EXPECT_FLOAT_EQ(preset.preamp, preamp) << gain;
    }
}

}  // namespace zemb
