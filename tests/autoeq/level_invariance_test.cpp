// A measurement moved up or down by any level gives the fit the very same input, and so the very
// same bands, bit for bit: random levels from 0.001 to 40 dB either way (a fixed seed) of every
// fixture and of copies of it smoothed, noised and cut to other ranges, through the program's own
// preparation of a fit's input and through the fit's entry.
//
// Curves and levels here sit on a 2^-16 dB lattice, so that every move is exact in floats. A move
// whose float sum is rounded changes the measurement itself by up to half a unit in its last place;
// no rounding of the input can promise the same bits for that (a point that lands on a rounding
// boundary goes either way), and the benchmark bench_autoeq_levels counts how often it happens.

#include "autoeq/autoeq_fit.hpp"
#include "autoeq/curve_math.hpp"
#include "autoeq/fit_input.hpp"
#include "autoeq/level_alignment.hpp"
#include "fixture_list.hpp"
#include "same_bits.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace level_invariance_test_cases {

using namespace zemb;
using fixtures::sameBits;

float onLattice(double v) { return static_cast<float>(std::ldexp(std::round(std::ldexp(v, 16)), -16)); }

struct Named {
    std::string name;
    fixtures::Curve measurement;
    fixtures::Curve target;
};

// Every fixture measurement with its target, and three copies of each: smoothed over a third of an
// octave, with up to 0.5 dB of noise added, and cut to 100 Hz .. 8 kHz. All on the lattice.
std::vector<Named> curvesUnderTest() {
    const std::vector<std::pair<std::string, std::string>> files = fixtures::everyMeasurement();
    std::mt19937 noise(7);
    std::vector<Named> out;
    for (const auto& [measurement, target] : files) {
        const fixtures::Curve m = fixtures::readResponseCsv(measurement);
        fixtures::Curve t = fixtures::readResponseCsv(target);
        for (float& v : t.levelsDb) v = onLattice(v);
        Named plain{measurement, m, t};
        Named smoothed{measurement + " smoothed", m, t};
        smoothed.measurement.levelsDb = smoothFractionalOctave(m.levelsDb, m.freqsHz, 1.0f / 3.0f);
        Named noised{measurement + " noised", m, t};
        std::uniform_real_distribution<double> half(-0.5, 0.5);
        for (float& v : noised.measurement.levelsDb) v = static_cast<float>(v + half(noise));
        Named cut{measurement + " cut", {}, t};
        for (std::size_t i = 0; i < m.freqsHz.size(); ++i) {
            if (m.freqsHz[i] >= 100.0f && m.freqsHz[i] <= 8000.0f) {
                cut.measurement.freqsHz.push_back(m.freqsHz[i]);
                cut.measurement.levelsDb.push_back(m.levelsDb[i]);
            }
        }
        for (Named* n : {&plain, &smoothed, &noised, &cut}) {
            for (float& v : n->measurement.levelsDb) v = onLattice(v);
            out.push_back(std::move(*n));
        }
    }
    return out;
}

// Levels from 0.001 to 40 dB, up or down, equally spread in log, on the lattice.
std::vector<float> randomLevels(std::mt19937& rng, int count) {
    std::uniform_real_distribution<double> exponent(-3.0, std::log10(40.0));
    std::vector<float> out;
    for (int i = 0; i < count; ++i) {
        const double level = std::pow(10.0, exponent(rng));
        out.push_back(onLattice(rng() % 2 == 0 ? level : -level));
    }
    return out;
}

fixtures::Curve moved(fixtures::Curve c, float levelDb) {
    for (float& v : c.levelsDb) {
        v += levelDb;
        EXPECT_LT(std::fabs(v), 128.0f);  // where the lattice keeps the sum exact
    }
    return c;
}

// The input every fit of the program is given, and what the fit's entry makes of it, for 24
// levels of each of 104 curves.
TEST(LevelInvariance, EveryLevelOfEveryCurveGivesTheFitTheSameInput) {
    AutoEQSettings settings;
    settings.setPrecise(false);
    std::mt19937 rng(20261217);
    for (const Named& c : curvesUnderTest()) {
        SCOPED_TRACE(c.name);
        const AutoEQInput unmoved = autoEQFitInput(c.measurement.freqsHz, c.measurement.levelsDb, c.target.freqsHz,
                                                   c.target.levelsDb);
        ASSERT_FALSE(unmoved.grid.empty());
        std::vector<float> onGrid = unmoved.measurement;
        for (float& v : onGrid) v = onLattice(v);
        const std::vector<float> onGridLevelFree = levelFreeMeasurement(onGrid, unmoved.target, unmoved.grid, settings);
        int differing = 0;
        for (const float level : randomLevels(rng, 24)) {
            const fixtures::Curve m = moved(c.measurement, level);
            const AutoEQInput in = autoEQFitInput(m.freqsHz, m.levelsDb, c.target.freqsHz, c.target.levelsDb);
            differing += sameBits(in.measurement, unmoved.measurement) ? 0 : 1;
            // The fit's own entry, handed a curve on the grid moved by the level.
            std::vector<float> movedOnGrid = onGrid;
            for (float& v : movedOnGrid) v += level;
            differing += sameBits(levelFreeMeasurement(movedOnGrid, unmoved.target, unmoved.grid, settings),
                                  onGridLevelFree)
                             ? 0
                             : 1;
        }
        EXPECT_EQ(differing, 0);
    }
}

// Whole fits, 40 dB up or down and at a random level, of a real measurement and of a copy cut to
// another range: the bands are the same bits at every level.
TEST(LevelInvariance, FitsAtAnyLevelGiveTheSameBands) {
    AutoEQSettings settings;
    settings.setPrecise(false);
    settings.bands = 10;
    std::mt19937 rng(4);
    const std::vector<Named> all = curvesUnderTest();
    const char* chosen[] = {"hifiman-re600s", "philips-she3855 cut"};
    for (const char* name : chosen) {
        const auto c = std::find_if(all.begin(), all.end(), [&](const Named& n) { return n.name == name; });
        ASSERT_NE(c, all.end()) << name;
        SCOPED_TRACE(name);
        const AutoEQInput unmoved = autoEQFitInput(c->measurement.freqsHz, c->measurement.levelsDb,
                                                   c->target.freqsHz, c->target.levelsDb);
        const std::vector<EQBand> bands = fitAutoEQ(unmoved.measurement, unmoved.target, unmoved.grid, settings);
        ASSERT_FALSE(bands.empty());
        std::vector<float> levels = randomLevels(rng, 1);
        levels.push_back(onLattice(std::string(name).size() % 2 == 0 ? 40.0 : -40.0));
        for (const float level : levels) {
            SCOPED_TRACE(level);
            const fixtures::Curve m = moved(c->measurement, level);
            const AutoEQInput in = autoEQFitInput(m.freqsHz, m.levelsDb, c->target.freqsHz, c->target.levelsDb);
            EXPECT_TRUE(sameBits(fitAutoEQ(in.measurement, in.target, in.grid, settings), bands));
        }
    }
}

}  // namespace level_invariance_test_cases
