// A measurement file whose levels are all moved by one decimal constant gives the fit the very same
// input, and so the very same bands, bit for bit, when it arrives as a user's file does: read as a
// dropped file is read, kept in the library as the program writes it, read back from there and
// prepared for the fit. Every fixture measurement of the fit tests, moved -20 to +20 dB in steps of
// 0.25 dB and by 0.05 dB either way, and by random moves of 0.001 to 40 dB either way (a fixed seed)
// written with 1 to 6 decimals; each moved file is written with as many decimals as the file and
// the move need, as a file at another level is.

#include "autoeq/autoeq_fit.hpp"
#include "autoeq/fit_input.hpp"
#include "fixture_list.hpp"
#include "moved_files.hpp"
#include "same_bits.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace level_shifted_files_test_cases {

using namespace zemb;
using fixtures::DecimalMove;
using fixtures::formatDecimal;
using fixtures::sameBits;
using fixtures::throughProgram;

// Moves of 0.001 to 40 dB either way, equally spread in log, written with 1 to 6 decimals.
std::vector<DecimalMove> randomMoves(std::mt19937& rng, int count) {
    std::uniform_real_distribution<double> exponent(-3.0, std::log10(40.0));
    std::uniform_int_distribution<int> decimals(1, 6);
    std::vector<DecimalMove> out;
    for (int i = 0; i < count; ++i) {
        const int d = decimals(rng);
        const std::int64_t unit = fixtures::powerOfTen(6 - d);
        const double level = std::pow(10.0, exponent(rng));
        const std::int64_t units = std::max<std::int64_t>(1, std::llround(level * 1e6 / static_cast<double>(unit)));
        out.push_back({(rng() % 2 == 0 ? units : -units) * unit, d});
    }
    return out;
}

// The library's levels and the fit's whole input, for the sweep and 24 random moves of each of the
// 26 fixture files.
TEST(LevelShiftedFiles, EveryDecimalMoveOfEveryFixtureFileGivesTheFitTheSameInput) {
    std::mt19937 rng(20261217);
    for (const auto& [measurement, target] : fixtures::everyMeasurement()) {
        SCOPED_TRACE(measurement);
        const std::string text = fixtures::fixtureText(measurement);
        ASSERT_FALSE(text.empty());
        const fixtures::Curve t = fixtures::readResponseCsv(target);
        const fixtures::ThroughProgram unmoved = throughProgram(text, measurement, t);
        ASSERT_FALSE(unmoved.input.grid.empty());
        std::vector<DecimalMove> moves = fixtures::levelSweepMoves();
        const std::vector<DecimalMove> random = randomMoves(rng, 24);
        moves.insert(moves.end(), random.begin(), random.end());
        int levelsDiffering = 0;
        int inputsDiffering = 0;
        std::string first;
        for (const DecimalMove move : moves) {
            const fixtures::ThroughProgram moved = throughProgram(fixtures::movedText(text, move), measurement, t);
            EXPECT_TRUE(moved.failure.empty()) << formatDecimal(move) << ": " << moved.failure;
            const bool sameLevels = sameBits(moved.libraryLevels, unmoved.libraryLevels);
            const bool sameInput = sameBits(moved.input.grid, unmoved.input.grid) &&
                                   sameBits(moved.input.measurement, unmoved.input.measurement) &&
                                   sameBits(moved.input.target, unmoved.input.target);
            if ((!sameLevels || !sameInput) && first.empty()) first = formatDecimal(move);
            levelsDiffering += sameLevels ? 0 : 1;
            inputsDiffering += sameInput ? 0 : 1;
        }
        EXPECT_EQ(levelsDiffering, 0) << "library levels, of " << moves.size() << " moves; the first " << first;
        EXPECT_EQ(inputsDiffering, 0) << "fit inputs, of " << moves.size() << " moves; the first " << first;
    }
}

// Whole fits of a file whose bands the import's floats changed while they were rounded level by level
// (moved by -37.125 dB it gave other bands), moved by decimal levels: the same bits at every level.
TEST(LevelShiftedFiles, MovedFilesGiveTheSameBands) {
    AutoEQSettings settings;
    settings.setPrecise(false);
    settings.bands = 10;
    const std::vector<std::pair<std::string, std::string>> all = fixtures::everyMeasurement();
    const DecimalMove moves[] = {{10000000, 3}, {-3250000, 2}, {50000, 2}, {-37125000, 3}};
    for (const char* name : {"64-audio-n8"}) {
        const auto file = std::find_if(all.begin(), all.end(), [&](const auto& f) { return f.first == name; });
        ASSERT_NE(file, all.end()) << name;
        SCOPED_TRACE(name);
        const std::string text = fixtures::fixtureText(file->first);
        const fixtures::Curve t = fixtures::readResponseCsv(file->second);
        const AutoEQInput unmoved = throughProgram(text, file->first, t).input;
        ASSERT_FALSE(unmoved.grid.empty());
        const std::vector<EQBand> bands = fitAutoEQ(unmoved.measurement, unmoved.target, unmoved.grid, settings);
        ASSERT_FALSE(bands.empty());
        for (const DecimalMove move : moves) {
            SCOPED_TRACE(formatDecimal(move));
            const AutoEQInput in = throughProgram(fixtures::movedText(text, move), file->first, t).input;
            EXPECT_TRUE(sameBits(fitAutoEQ(in.measurement, in.target, in.grid, settings), bands));
        }
    }
}

}  // namespace level_shifted_files_test_cases
