/*
 * Checks how ringing of an equalizer band set is measured, judged against a threshold and
 * repaired. The measuring tests go from inactive bands and hand-made figures to small grids and
 * phase lists, then to real bands at three sample rates. Group delay and bump are also worked out
 * again by a slow helper that keeps nothing between calls, and the measures have to equal its
 * figures exactly. The repair tests start from one band that fails the check and one that passes,
 * and verify the repaired set by evaluating it anew.
 */
#include "autoeq/band_set_evaluation.hpp"
#include "autoeq/ringing_metrics.hpp"
#include "autoeq/ringing_repair.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <optional>
#include <vector>

namespace zemb {
namespace {

constexpr std::array<double, 3> kRates = {44100.0, 48000.0, 96000.0};
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Fields run type, frequency, gain, Q, enabled. This narrow, deep cut fails the ring check at
// threshold 1.6 and the broad 3 dB boost below passes it; the later tests rely on that contrast,
// so changing either band can empty them of meaning.
const EQBand kRinging{EQFilterType::Peaking, 60.0f, -15.0f, 12.0f, true};
const EQBand kGentle{EQFilterType::Peaking, 2000.0f, 3.0f, 1.0f, true};

TEST(RingingMetrics, InactiveBandsMeasureNothing) {
    // Three separate ways to take no part: zero gain on a peaking band, switched off, and a Q of
    // zero.
    const std::vector<EQBand> inactive = {{EQFilterType::Peaking, 1000.0f, 0.0f, 4.0f, true},
                                          {EQFilterType::Peaking, 1000.0f, 9.0f, 4.0f, false},
                                          {EQFilterType::Peaking, 1000.0f, 9.0f, 0.0f, true}};
    const RingingMetrics m = measureRingingAtRates(inactive, kRates);
    EXPECT_EQ(m.groupDelayMs, 0.0);
    EXPECT_EQ(m.decayMs, 0.0);
    EXPECT_EQ(m.tailDb, 0.0);
    EXPECT_EQ(m.bumpDb, 0.0);
    // A tail of 0 dB passes here, while -2.9 dB fails in ThresholdRules, so the verdict on the
    // tail depends on more than the tail figure.
    EXPECT_TRUE(passesRingCheck(m, 0.5));
    EXPECT_TRUE(withinRingLimits(m, 0.5));
    // Zero gain doesn't silence a notch, which cuts whatever its gain says. A sample rate of zero
    // makes even a normal band inactive.
    EXPECT_TRUE(isBandActive({EQFilterType::Notch, 1000.0f, 0.0f, 4.0f, true}, 48000.0));
    EXPECT_FALSE(isBandActive(kGentle, 0.0));
}

TEST(RingingMetrics, ThresholdRules) {
    // A zero, negative or NaN threshold refuses even default figures, so a broken setting can't
    // turn into a pass.
    for (double bad : {0.0, -1.0, std::nan("")}) {
        EXPECT_FALSE(withinRingLimits(RingingMetrics{}, bad));
        EXPECT_FALSE(passesRingCheck(RingingMetrics{}, bad));
    }
    // Figures are group delay, decay, tail, bump. At 1.6 the limits are inclusive: 1.6 ms, 32 ms
    // and 4 dB still pass, and each of the next three lines pushes one of them just over.
    EXPECT_TRUE(withinRingLimits({1.6, 32.0, -50.0, 4.0}, 1.6));
    EXPECT_FALSE(withinRingLimits({1.7, 32.0, -50.0, 4.0}, 1.6));
    EXPECT_FALSE(withinRingLimits({1.0, 33.0, -50.0, 4.0}, 1.6));
    EXPECT_FALSE(withinRingLimits({1.0, 30.0, -50.0, 4.1}, 1.6));
    // The full check also looks at the tail: -3 dB passes and -2.9 dB doesn't. An infinite decay
    // fails however quiet the tail is.
    EXPECT_TRUE(passesRingCheck({1.0, 30.0, -3.0, 1.0}, 1.6));
    EXPECT_FALSE(passesRingCheck({1.0, 30.0, -2.9, 1.0}, 1.6));
    EXPECT_FALSE(passesRingCheck({1.0, kInfinity, -50.0, 1.0}, 1.6));
}

TEST(RingingMetrics, SingleMeasures) {
    EXPECT_NEAR(ringAnalysisGrid(44100.0).back(), 20000.0f, 0.05f);
    EXPECT_EQ(ringAnalysisGrid(44100.0).size(), 2048u);
    // At a 40 Hz rate the highest representable frequency is 20 Hz, and the grid comes back empty.
    // The measure then has to report infinity, because zero would read as no ringing at all.
    EXPECT_TRUE(ringAnalysisGrid(40.0).empty());
    const RingingMetrics slow = measureRingingAtRates(std::vector<EQBand>{kGentle}, std::vector<double>{40.0});
    EXPECT_EQ(slow.groupDelayMs, kInfinity);

    // A pole on the unit circle never decays.
    EXPECT_EQ(poleDecayMs({1.0, 0.0, 0.0, 0.0, 1.0}, 48000.0), kInfinity);
    EXPECT_GT(poleDecayMs(designBandBiquad(kRinging, 48000.0), 48000.0), 32.0);

    // Points lie 1% apart, so a third of an octave spans about 23 of them (1.01^23 is about 1.26).
    // A single 6 dB point therefore hardly lifts its surroundings and must stand out by more than
    // 5.5 dB, while a constant 3 dB has no bump.
    std::vector<float> grid(64);
    for (std::size_t i = 0; i < grid.size(); ++i) {
        grid[i] = 100.0f * std::pow(1.01f, static_cast<float>(i));
    }
    EXPECT_EQ(maxThirdOctaveBump(std::vector<double>(grid.size(), 3.0), grid), 0.0);
    std::vector<double> spike(grid.size(), 0.0);
    spike[32] = 6.0;
    EXPECT_GT(maxThirdOctaveBump(spike, grid), 5.5);

    // A phase jump of just over pi between neighbours is unwrapped by one turn,
    // so a pure delay of d samples shows up as d samples of group delay.
    const double rate = 48000.0;
    // The points are 12000 Hz apart, a quarter of the rate, so the phase falls by 2 pi * 0.25 *
    // 2.1 = 1.05 pi per step. The list is already continuous, and 2.1 samples are 0.04375 ms;
    // folding a step to +0.95 pi would give -1.9 samples instead.
    const std::vector<float> g = {1000.0f, 13000.0f, 25000.0f};
    std::vector<double> phases;
    for (float f : g) {
        phases.push_back(-2.0 * std::numbers::pi * f / rate * 2.1);
    }
    EXPECT_NEAR(maxGroupDelayMs(phases, g, rate), 2.1 * 1000.0 / rate, 1e-9);
}

TEST(RingingMetrics, NarrowDeepBandFailsGentleBandPasses) {
    const RingingMetrics bad = measureRingingAtRates(std::vector<EQBand>{kRinging}, kRates);
    EXPECT_FALSE(passesRingCheck(bad, 1.6));
    const RingingMetrics good = measureRingingAtRates(std::vector<EQBand>{kGentle}, kRates);
    EXPECT_TRUE(passesRingCheck(good, 1.6));
    // The quick measure on a caller's grid has to reach the same two verdicts as the full one.
    const auto grid = logFrequencyGrid(20.0f, 20000.0f, 512);
    EXPECT_FALSE(withinRingLimits(measurePhaseAtRates(std::vector<EQBand>{kRinging}, grid, kRates), 1.6));
    EXPECT_TRUE(withinRingLimits(measurePhaseAtRates(std::vector<EQBand>{kGentle}, grid, kRates), 1.6));
}

// Group delay and bump of the active bands alone and together, worked out point by point from
// each frequency on its own: what the measures must give whatever they kept from earlier calls.
RingingMetrics phaseFiguresPointByPoint(const std::vector<EQBand>& bands, const std::vector<float>& grid,
                                        double rate) {
    std::vector<BiquadCoefficients> sections;
    for (const EQBand& b : bands) {
        if (isBandActive(b, rate)) {
            sections.push_back(designBandBiquad(b, rate));
        }
    }
    // Decay and tail keep their defaults here; callers read just the group delay and the bump.
    RingingMetrics m;
    // Takes sections first up to, but not including, last. Sections in series multiply their
    // complex responses.
    const auto add = [&](std::size_t first, std::size_t last) {
        std::vector<double> phases(grid.size());
        std::vector<double> levels(grid.size());
        for (std::size_t i = 0; i < grid.size(); ++i) {
            std::complex<double> h(1.0, 0.0);
            for (std::size_t s = first; s < last; ++s) {
                const BiquadResponse r = biquadComplexResponse(sections[s], static_cast<double>(grid[i]), rate);
                h *= std::complex<double>(r.real, r.imag);
            }
            phases[i] = std::atan2(h.imag(), h.real());
            // The small addend keeps the logarithm finite where the response is zero: -600 dB
            // instead of minus infinity.
            levels[i] = 20.0 * std::log10(std::abs(h) + 1e-30);
        }
        // Unwraps in place, so the previous phase may already be several turns away, hence loops
        // and not a single correction. From 3.0 to -3.0, d is -6.0, becomes 0.283 and gives 3.283.
        // Results are compared with EXPECT_EQ, so even an algebraically equal rewrite can break
        // the tests through rounding.
        for (std::size_t i = 1; i < phases.size(); ++i) {
            double d = phases[i] - phases[i - 1];
            while (d > std::numbers::pi) {
                d -= 2.0 * std::numbers::pi;
            }
            while (d < -std::numbers::pi) {
                d += 2.0 * std::numbers::pi;
            }
            phases[i] = d + phases[i - 1];
        }
        m.groupDelayMs = std::max(m.groupDelayMs, maxGroupDelayMs(phases, grid, rate));
        m.bumpDb = std::max(m.bumpDb, maxThirdOctaveBump(levels, grid));
    };
    // Each band alone, then the whole cascade; the worst case counts. Without active bands the
    // defaults are returned.
    for (std::size_t s = 0; s < sections.size(); ++s) {
        add(s, s + 1);
    }
    if (!sections.empty()) {
        add(0, sections.size());
    }
    return m;
}

// The measures keep work between calls (per grid and per band list); sets that differ in one bit
// of one band, or only in a band being switched off, measured in turn and again, each get their
// own figures, on the analysis grids and on two fitting grids of the same size.
TEST(RingingMetrics, SetsMeasuredInTurnEachGetTheirOwnFigures) {
    const std::vector<EQBand> a = {kRinging, kGentle, {EQFilterType::HighShelf, 9000.0f, -4.0f, 0.7f, true}};
    std::vector<EQBand> oneBit = a;
    // One float step from -15 dB: work kept under a rounded or loosely compared key would return
    // the figures of the first set.
    oneBit[0].gainDb = std::nextafter(oneBit[0].gainDb, 0.0f);
    std::vector<EQBand> switchedOff = a;
    switchedOff[0].enabled = false;
    const std::vector<std::vector<EQBand>> sets = {a, oneBit, switchedOff};
    const std::vector<std::vector<float>> fittingGrids = {logFrequencyGrid(20.0f, 20000.0f, 200),
                                                          logFrequencyGrid(25.0f, 19000.0f, 200)};
    for (int pass = 0; pass < 2; ++pass) {
        for (const auto& bands : sets) {
            // The tail starts at minus infinity because real tails are negative and a start of 0
            // would hide them in the maximum. Decay isn't compared here.
            RingingMetrics full{0.0, 0.0, -kInfinity, 0.0};
            for (double rate : kRates) {
                const RingingMetrics m = phaseFiguresPointByPoint(bands, ringAnalysisGrid(rate), rate);
                full.groupDelayMs = std::max(full.groupDelayMs, m.groupDelayMs);
                full.bumpDb = std::max(full.bumpDb, m.bumpDb);
                full.tailDb = std::max(full.tailDb, impulseTailDb(bands, rate));
            }
            const RingingMetrics measured = measureRingingAtRates(bands, kRates);
            EXPECT_EQ(measured.groupDelayMs, full.groupDelayMs) << "pass " << pass;
            EXPECT_EQ(measured.bumpDb, full.bumpDb) << "pass " << pass;
            EXPECT_EQ(measured.tailDb, full.tailDb) << "pass " << pass;
            for (const auto& grid : fittingGrids) {
                RingingMetrics quick;
                for (double rate : kRates) {
                    const RingingMetrics m = phaseFiguresPointByPoint(bands, grid, rate);
                    quick.groupDelayMs = std::max(quick.groupDelayMs, m.groupDelayMs);
                    quick.bumpDb = std::max(quick.bumpDb, m.bumpDb);
                }
                const RingingMetrics q = measurePhaseAtRates(bands, grid, kRates);
                EXPECT_EQ(q.groupDelayMs, quick.groupDelayMs) << "pass " << pass;
                EXPECT_EQ(q.bumpDb, quick.bumpDb) << "pass " << pass;
            }
        }
    }
}

// The cascade's phase and magnitude, of one band alone or of the whole set, give the figures the
// quick check takes from them, bit for bit.
TEST(RingingMetrics, CascadePhaseAndMagnitudeGiveTheQuickChecksFigures) {
    // The third band has zero gain, so the loop below skips it, yet it stays in the list given to
    // the cascade functions.
    const std::vector<EQBand> bands = {kRinging, kGentle, {EQFilterType::Peaking, 1000.0f, 0.0f, 2.0f, true}};
    const std::vector<float> grid = logFrequencyGrid(20.0f, 20000.0f, 200);
    for (double rate : kRates) {
        RingingMetrics expected;
        const auto add = [&](std::optional<EQBand> single) {
            expected.groupDelayMs =
                std::max(expected.groupDelayMs, maxGroupDelayMs(cascadePhaseOnGrid(bands, grid, rate, single), grid, rate));
            expected.bumpDb =
                std::max(expected.bumpDb, maxThirdOctaveBump(cascadeMagnitudeDbOnGrid(bands, grid, rate, single), grid));
        };
        for (const EQBand& band : bands) {
            if (isBandActive(band, rate)) add(band);
        }
        add(std::nullopt);
        const RingingMetrics measured = measurePhaseOnGrid(bands, grid, rate);
        EXPECT_EQ(measured.groupDelayMs, expected.groupDelayMs) << rate;
        EXPECT_EQ(measured.bumpDb, expected.bumpDb) << rate;
    }
    // A band that takes no part measures flat, whether alone or as the whole set.
    const std::vector<EQBand> off = {{EQFilterType::Peaking, 1000.0f, 6.0f, 2.0f, false}};
    EXPECT_EQ(cascadePhaseOnGrid(off, grid, 48000.0), std::vector<double>(grid.size(), 0.0));
    EXPECT_EQ(cascadeMagnitudeDbOnGrid(off, grid, 48000.0, off[0]), std::vector<double>(grid.size(), 0.0));
}

TEST(RingingRepair, WithoutNoRingOnlyScores) {
    const auto grid = logFrequencyGrid(20.0f, 20000.0f, 128);
    const TrigGrid trig = makeTrigGrid(grid, 48000.0);
    std::vector<EQBand> bands = {kRinging};
    const std::vector<float> correction(grid.size(), 0.0f);
    AutoEQSettings s;
    float score = 0.0f;
    EXPECT_TRUE(repairRinging(correction, grid, trig, bands, s, true, score));
    // The Q is untouched although this band fails the ring check: without noRing the call succeeds
    // and just fills in the score.
    EXPECT_EQ(bands[0].q, kRinging.q);
    EXPECT_FLOAT_EQ(score, bandSetScore(correction, grid, trig, bands, s));
}

TEST(RingingRepair, RepairedSetPassesAtItsTolerance) {
    const auto grid = logFrequencyGrid(20.0f, 20000.0f, 128);
    const TrigGrid trig = makeTrigGrid(grid, 48000.0);
    // The wanted correction is the ringing band's own response, so the repair has to work against
    // the best match.
    const std::vector<float> correction = bandsResponseDb(std::vector<EQBand>{kRinging}, grid, 48000.0);
    AutoEQSettings s;
    s.noRing = true;
    for (bool perBand : {true, false}) {
        std::vector<EQBand> bands = {kRinging, kGentle};
        float score = 0.0f;
        const bool ok = repairRinging(correction, grid, trig, bands, s, perBand, score);
        EXPECT_TRUE(ok);
        AutoEQSettings strict = s;
        // The repair must leave a margin: its result is held to 95% of the threshold, as 1.52
        // below is 95% of 1.6.
        strict.ringThreshold = 0.95f * s.ringThreshold;
        EXPECT_TRUE(evaluateBandSet(correction, grid, trig, bands, strict, false).ringingOk);
        // Bands passing one by one is required only in per-band mode, and a repair may have
        // emptied the list.
        if (perBand && !bands.empty()) {
            EXPECT_TRUE(evaluateBandSet(correction, grid, trig, bands, strict, true).ringingOk);
        }
    }
    // A band that passes alone is left as it is.
    EQBand gentle = kGentle;
    tameBandRinging(gentle, grid, kRates, 1.52, 0.5);
    EXPECT_EQ(gentle.q, kGentle.q);
    EXPECT_EQ(gentle.gainDb, kGentle.gainDb);
    // A failing band is widened (or softened) until it passes alone.
    EQBand ringing = kRinging;
    tameBandRinging(ringing, grid, kRates, 1.52, 0.2);
    EXPECT_LT(ringing.q, kRinging.q);
    EXPECT_TRUE(bandPassesPhaseCheck(ringing, grid, kRates, 1.52));
}

TEST(RingingRepair, NoFactorPassesLeavesAllGainsZero) {
    const auto grid = logFrequencyGrid(20.0f, 20000.0f, 64);
    const TrigGrid trig = makeTrigGrid(grid, 48000.0);
    AutoEQSettings s;
    s.noRing = true;
    s.ringThreshold = std::numeric_limits<float>::quiet_NaN();  // nothing can pass this
    std::vector<EQBand> bands = {kGentle};
    const std::vector<float> correction(grid.size(), 0.0f);
    scaleGainsUntilRingFree(correction, grid, trig, bands, s, false);
    EXPECT_EQ(bands[0].gainDb, 0.0f);
    // The NaN threshold refuses even silent bands, so dropping goes on until the list is empty.
    dropRingingBands(correction, grid, trig, bands, s);
    EXPECT_TRUE(bands.empty());
}

}  // namespace
}  // namespace zemb
