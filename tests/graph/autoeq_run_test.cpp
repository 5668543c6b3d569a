/*
 * Drives an AutoEQ run by hand, frame by frame, with fits the tests control. start() checks the
 * request and sets the fit going as a task; update() is then called with a time step, moves the
 * compensation on while the fit computes, takes the result over once the task is ready, and
 * animates the bands until it returns false. cancel() gives up a fit that may still be computing,
 * so gated fits are used to hold it there. The last test skips the fit and calls the grid and
 * animation functions directly.
 */
#include "graph/autoeq_run.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

namespace zemb {
namespace {

// Builds a small valid request. It has ten start bands of 1 dB whatever bandCount says, as that
// goes into the settings alone, and a doubling grid from 20 to 10240 Hz, since the next step,
// 20480, is past the end.
AutoEQRunRequest request(const char* m, const char* t, int bandCount = 10) {
    AutoEQRunRequest r;
    r.measurement = {m, {20, 1000, 20000}, {0, 2, -1}};
    r.target = {t, {20, 1000, 20000}, {1, 1, 1}};
    for (float f = 20; f <= 20000; f *= 2) r.grid.push_back(f);
    for (int i = 0; i < 10; ++i) r.bands.push_back({EQFilterType::Peaking, 100.0f * (i + 1), 1.0f, 1.0f, true});
    r.settings.bands = bandCount;
    return r;
}

// A fit that waits until the test lets it go, so the run's states can be seen one by one.
struct GatedFit {
    std::shared_ptr<std::promise<void>> gate = std::make_shared<std::promise<void>>();
    // A shared future lets several started fits wait on one gate. It is made from gate, so gate
    // must be declared first.
    std::shared_future<void> opened = gate->get_future().share();
    int bands = 12;
    // Copies the future and the band count into the fit, so a fit that has been abandoned does not
    // depend on this object.
    AutoEQFitFunction function() const {
        return [opened = opened, bands = bands](auto, auto, auto, const AutoEQSettings&) {
            opened.wait();
            std::vector<EQBand> out;
            for (int i = 0; i < bands; ++i) out.push_back({EQFilterType::Peaking, 200.0f * (i + 1), -2.0f, 2.0f, true});
            return out;
        };
    }
};

TEST(AutoEQRun, StartedCancelledRestartedAndFinished) {
    Theme theme;
    AutoEQRun run;
    GatedFit abandoned;
    run.fit = abandoned.function();
    ASSERT_TRUE(run.start(request("A", "B"), theme));
    EXPECT_EQ(run.label, "AutoEQ: A -> B");
    EXPECT_TRUE(run.active);
    EXPECT_TRUE(run.fitting);
    EXPECT_TRUE(run.update(0.09f, theme));
    EXPECT_GT(run.compensation, 0.0f);
    EXPECT_LT(run.compensation, 1.0f);
    EXPECT_TRUE(run.displayedBands.empty());
    const float before = run.compensation;
    run.update(0.0f, theme);
    run.update(-1.0f, theme);
    EXPECT_EQ(run.compensation, before);

    run.cancel();  // returns although the fit still waits
    EXPECT_FALSE(run.active);
    EXPECT_FALSE(run.update(0.1f, theme));
    EXPECT_EQ(run.label, "AutoEQ: A -> B");

    GatedFit fresh;
    run.fit = fresh.function();
    ASSERT_TRUE(run.start(request("C", "D"), theme));
    EXPECT_EQ(run.label, "AutoEQ: C -> D");
    abandoned.gate->set_value();  // the abandoned result never reaches the run
    fresh.gate->set_value();
    // Waiting on the task makes sure that the next update finds the result. That update takes it
    // over and puts the compensation at 1 at once, though just 0.016 has passed.
    run.task.wait();
    ASSERT_TRUE(run.update(0.016f, theme));
    EXPECT_FALSE(run.fitting);
    EXPECT_EQ(run.compensation, 1.0f);
    ASSERT_EQ(run.resultBands.size(), 12u);
    int frames = 0;
    while (run.update(0.05f, theme)) ASSERT_LT(++frames, 1000);
    EXPECT_TRUE(run.finished);
    EXPECT_FALSE(run.active);
    EXPECT_EQ(run.compensation, 0.0f);
    EXPECT_EQ(run.displayedBands.size(), 12u);
    EXPECT_TRUE(run.error.empty());
    // finished holds for one update: the owner must read it right after the update that ended the
    // run, before the next one clears it.
    run.update(0.05f, theme);
    EXPECT_FALSE(run.finished);
}

// A cancelled fit keeps no one waiting: neither the call nor the owner that then lets the run go
// (a tab closing while the fit it gave up still computes). It still ends before the process lets
// the fit helpers go, which waits for it as it ends.
TEST(AutoEQRun, ACancelledFitKeepsItsOwnerFromWaitingAndEndsBeforeTheProcess) {
    Theme theme;
    GatedFit held;
    // Set on the fit's thread and captured by reference, so it must outlive the fit; the wait near
    // the end of the test sees to that.
    std::atomic<bool> ended{false};
    auto run = std::make_unique<AutoEQRun>();
    run->fit = [inner = held.function(), &ended](auto m, auto t, auto g, const AutoEQSettings& s) {
        std::vector<EQBand> bands = inner(m, t, g, s);
        ended = true;
        return bands;
    };
    ASSERT_TRUE(run->start(request("A", "B"), theme));
    run->cancel();  // never waits
    EXPECT_FALSE(ended);
    EXPECT_FALSE(run->active);
    // Destroys the run on another thread, so a destructor that blocks shows up as a timeout and
    // does not hang the test.
    auto destroyed = std::async(std::launch::async, [&run] { run.reset(); });
    const bool returned = destroyed.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    held.gate->set_value();  // lets a waiting destructor go, so that a failure ends too
    destroyed.wait();
    EXPECT_TRUE(returned);
    waitForAbandonedAutoEQFits();
    EXPECT_TRUE(ended);
}

TEST(AutoEQRun, AFailingFitKeepsTheBandsAndAnEmptyFitIsAnimatedTo) {
    Theme theme;
    AutoEQRun run;
    run.fit = [](auto, auto, auto, const AutoEQSettings&) -> std::vector<EQBand> {
        throw std::runtime_error("no memory left");
    };
    const AutoEQRunRequest r = request("A", "B");
    ASSERT_TRUE(run.start(r, theme));
    // wait() does not rethrow. The exception stays in the task until update() fetches the result
    // and turns it into the error text.
    run.task.wait();
    bool more = true;
    EXPECT_NO_THROW(more = run.update(0.016f, theme));
    EXPECT_FALSE(more);
    EXPECT_FALSE(run.active);
    EXPECT_FALSE(run.fitting);
    EXPECT_EQ(run.error, "AutoEQ failed: no memory left");
    EXPECT_EQ(run.displayedBands.size(), r.bands.size());

    // A fit that finds no EQ best is no failure: the start bands flatten and vanish, and the run
    // ends finished with no bands and no error.
    run.fit = [](auto, auto, auto, const AutoEQSettings&) { return std::vector<EQBand>{}; };
    ASSERT_TRUE(run.start(request("A", "B"), theme));
    run.task.wait();
    EXPECT_TRUE(run.update(0.016f, theme));
    EXPECT_TRUE(run.error.empty());
    bool flattening = false;
    int frames = 0;
    for (; frames < 1000 && run.active; ++frames) {
        run.update(0.05f, theme);
        // The start bands have 1 dB, so a gain below that but not zero proves an in-between frame;
        // a sudden jump to no bands would show none.
        for (const EQBand& band : run.displayedBands)
            flattening |= std::fabs(band.gainDb) < 1.0f && band.gainDb != 0.0f;
        if (!run.active) { EXPECT_TRUE(run.finished); }
    }
    EXPECT_FALSE(run.active);
    EXPECT_TRUE(flattening);
    EXPECT_TRUE(run.displayedBands.empty());
    EXPECT_TRUE(run.resultBands.empty());
    EXPECT_TRUE(run.error.empty());
    GatedFit ok;
    run.fit = ok.function();
    ASSERT_TRUE(run.start(request("A", "B"), theme));
    EXPECT_TRUE(run.error.empty());
    ok.gate->set_value();
}

TEST(AutoEQRun, RefusedRequestsAndRepairedSettings) {
    Theme theme;
    AutoEQRun run;
    GatedFit gated;
    run.fit = gated.function();
    AutoEQRunRequest apart = request("A", "B");
    apart.measurement.freqsHz = {30000, 40000, 50000};
    EXPECT_FALSE(run.start(apart, theme));
    AutoEQRunRequest empty = request("A", "B");
    empty.grid.clear();
    EXPECT_FALSE(run.start(empty, theme));
    AutoEQRunRequest offTheGraph = request("A", "B");
    offTheGraph.grid = {2, 5, 10};  // the curves begin at 20 Hz
    EXPECT_FALSE(run.start(offTheGraph, theme));

    struct Case {
        int bands;
        float minHz, maxHz;
        int wantBands;
        float wantMin, wantMax;
    };
    // Band counts are brought into 1 to 64: 0 becomes 1 and 100 becomes 64. The lower limit of 5
    // Hz rises to 10, and an upper limit too close to the lower is moved to 10 Hz above it: 12
    // becomes 20 and 35 becomes 40.
    for (const Case& c :
         {Case{0, 5, 12, 1, 10, 20}, Case{100, 30, 35, 64, 30, 40}, Case{12, 20, 20000, 12, 20, 20000}}) {
        AutoEQRunRequest r = request("", "");
        r.settings.bands = c.bands;
        r.settings.minFreqHz = c.minHz;
        r.settings.maxFreqHz = c.maxHz;
        ASSERT_TRUE(run.start(r, theme));
        EXPECT_EQ(run.settings.bands, c.wantBands);
        EXPECT_EQ(run.settings.minFreqHz, c.wantMin);
        EXPECT_EQ(run.settings.maxFreqHz, c.wantMax);
        EXPECT_EQ(run.label, "AutoEQ:  -> ");
    }
    // A refused request leaves the running one alone.
    EXPECT_FALSE(run.start(apart, theme));
    EXPECT_TRUE(run.active);
    ASSERT_EQ(run.compensationCurve.size(), run.grid.size());
    // At 20 Hz the measurement is 0 and the target is 1, and 0 - 1 gives -1.
    EXPECT_EQ(run.compensationCurve[0], -1.0f);
    run.cancel();
    gated.gate->set_value();
}

TEST(AutoEQRun, CommonGridAndStaggeredMotion) {
    std::vector<float> grid;
    for (float f = 20; f <= 20000; f *= 1.5f) grid.push_back(f);
    const std::vector<float> m = {100, 500, 10000};
    const std::vector<float> t = {20, 20000};
    const std::vector<float> common = commonFrequencyGrid(grid, m, t);
    ASSERT_GE(common.size(), 3u);
    // The ends are the exact limits of the overlap, 100 and 10000, which the grid itself does not
    // contain; the points between come from the grid.
    EXPECT_EQ(common.front(), 100.0f);
    EXPECT_EQ(common.back(), 10000.0f);
    for (std::size_t i = 1; i + 1 < common.size(); ++i) {
        EXPECT_TRUE(std::find(grid.begin(), grid.end(), common[i]) != grid.end());
    }
    EXPECT_TRUE(commonFrequencyGrid(grid, std::vector<float>{0, 10}, t).empty());

    Theme theme;
    AutoEQRun run;
    for (int i = 0; i < 10; ++i) {
        run.startBands.push_back({EQFilterType::Peaking, 100.0f, 0.0f, 1.0f, true});
        run.resultBands.push_back({EQFilterType::Peaking, 200.0f, 4.0f, 2.0f, true});
    }
    // Band 9 of 10 with a stagger of 0.42 moves from progress 0.378 to 0.598.
    run.animateBands(0.378f, theme);
    EXPECT_NEAR(run.displayedBands[9].freqHz, 100.0f, 1e-3f);
    run.animateBands(0.45f, theme);
    EXPECT_GT(run.displayedBands[9].freqHz, 100.5f);
    run.animateBands(0.5981f, theme);
    EXPECT_NEAR(run.displayedBands[9].freqHz, 200.0f, 1e-3f);
    // Ten start bands now face eight results: all ten still show at 0.5, and the two without a
    // result are gone at 1.
    run.resultBands.resize(8);  // two bands flatten and vanish
    run.animateBands(0.5f, theme);
    ASSERT_EQ(run.displayedBands.size(), 10u);
    run.animateBands(1.0f, theme);
    EXPECT_EQ(run.displayedBands.size(), 8u);
    run.resultBands.resize(12, {EQFilterType::Peaking, 200.0f, 4.0f, 3.0f, true});
    run.animateBands(0.0f, theme);
    EXPECT_EQ(run.displayedBands.size(), 10u);  // new bands not yet grown
    // With band animation off, the results show at once, even at progress 0.
    theme.autoEQBandEnabled = false;
    run.animateBands(0.0f, theme);
    ASSERT_EQ(run.displayedBands.size(), 12u);
    EXPECT_EQ(run.displayedBands[11].q, 3.0f);
}

}  // namespace
}  // namespace zemb
